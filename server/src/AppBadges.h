#pragma once

#include "AppCatalogue.h"

#include <memory>
#include <utility>

namespace ZelkStandIn {

class Database;

// The demo apps' badge counts per user: the catalogue's counts until a to-do
// notice adds one or the control interface sets one. The apps answer the
// client's count requests from here, so a pushed count and the next answer
// agree. The counts given are kept in the database.
class AppBadges
{
public:
    AppBadges(std::shared_ptr<const AppCatalogue> catalogue, Database& db)
        : m_catalogue(std::move(catalogue)), m_db(db)
    {
    }

    void Get(int userId, int appId, int& todo, int& toread) const;
    void SetTodo(int userId, int appId, int todo);
    // One more to do; returns the new count.
    int AddTodo(int userId, int appId);

private:
    std::shared_ptr<const AppCatalogue> m_catalogue;
    Database& m_db;
};

} // namespace ZelkStandIn
