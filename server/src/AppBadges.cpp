#include "AppBadges.h"

namespace ZelkStandIn {

void AppBadges::Get(int userId, int appId, int& todo, int& toread) const
{
    m_catalogue->BadgeOf(appId, todo, toread);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_todo.find({userId, appId});
    if (it != m_todo.end())
        todo = it->second;
}

void AppBadges::SetTodo(int userId, int appId, int todo)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_todo[{userId, appId}] = todo;
}

int AppBadges::AddTodo(int userId, int appId)
{
    int todo = 0;
    int toread = 0;
    Get(userId, appId, todo, toread);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_todo[{userId, appId}] = todo + 1;
}

} // namespace ZelkStandIn
