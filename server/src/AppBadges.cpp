/*
 * Combines the catalogue's default badge counts with per-user to-do counts from the database. A
 * stored row replaces the to-do default, even when it holds 0, while the unread count comes from
 * the catalogue.
 */
#include "AppBadges.h"

#include "Database.h"

namespace ZelkStandIn {

void AppBadges::Get(int userId, int appId, int& todo, int& toread) const
{
    m_catalogue->BadgeOf(appId, todo, toread);
    Database::Transaction tx(m_db);
    Database::Statement st = m_db.Query("SELECT todo FROM app_badges WHERE user_id = ?1 AND app_id = ?2", userId, appId);
    if (st.Step())
        todo = st.Int(0);
}

void AppBadges::SetTodo(int userId, int appId, int todo)
{
    Database::Transaction tx(m_db);
    m_db.Exec("INSERT OR REPLACE INTO app_badges (user_id, app_id, todo) VALUES (?1, ?2, ?3)", userId, appId, todo);
    tx.Commit();
}

int AppBadges::AddTodo(int userId, int appId)
{
    Database::Transaction tx(m_db);
    int todo = 0;
    int toread = 0;
    // For the to-do app without a stored row, Get yields 3, so 4 is stored and returned. The outer
    // transaction spans the read and the write, whose methods open transactions of their own
    // inside it.
    Get(userId, appId, todo, toread);
    SetTodo(userId, appId, todo + 1);
    tx.Commit();
    return todo + 1;
}

} // namespace ZelkStandIn
