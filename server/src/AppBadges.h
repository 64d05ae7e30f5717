#pragma once

#include "AppCatalogue.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace ZelkStandIn {

// The demo apps' badge counts per user: the catalogue's counts until a to-do
// notice adds one or the control interface sets one. The apps answer the
// client's count requests from here, so a pushed count and the next answer
// agree.
class AppBadges
{
public:
    explicit AppBadges(std::shared_ptr<const AppCatalogue> catalogue) : m_catalogue(std::move(catalogue)) {}

    void Get(int userId, int appId, int& todo, int& toread) const;
    void SetTodo(int userId, int appId, int todo);
    // One more to do; returns the new count.
    int AddTodo(int userId, int appId);

private:
    std::shared_ptr<const AppCatalogue> m_catalogue;
    mutable std::mutex m_mutex;
    std::map<std::pair<int, int>, int> m_todo;
};

} // namespace ZelkStandIn
