/*
 * Holds one process-wide pointer to the recent-sessions object; it is atomic, not owned, and null
 * until set.
 */
#include "main/session_label/IRecentSessions.h"

#include <atomic>

namespace Zelk {

namespace {
std::atomic<IRecentSessions*> g_recentSessions{nullptr};
} // namespace

IRecentSessions* GetRecentSessions() { return g_recentSessions.load(); }

void SetRecentSessions(IRecentSessions* sessions) { g_recentSessions.store(sessions); }

} // namespace Zelk
