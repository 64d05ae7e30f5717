/*
 * Keeps a last-active time for each tracked session and has the owner close chat windows left idle
 * too long. Track adds an entry, Touch renews it and Forget drops it. The timer begun by Start
 * reaches Sweep through HandleMessage; Sweep only asks, so an entry remains until Forget is called
 * for it.
 */
#include "main/session_label/SessionHelper.h"

#include <algorithm>
#include <ctime>

namespace DuiLib {

CSessionHelper::CSessionHelper(Zelk::ISessionClear* owner, Clock clock)
    : m_owner(owner), m_clock(clock ? std::move(clock) : Clock([] { return std::int64_t(std::time(nullptr)); }))
{
}

CSessionHelper::~CSessionHelper() { Stop(); }

void CSessionHelper::SetIdleLimit(int seconds)
{
    // The cast comes before the clamp: -1 turns into 4294967295 and ends at 86400, while 0 is
    // raised to 600.
    const unsigned value = static_cast<unsigned>(seconds);
    m_idleLimit = std::min(std::max(value, kMinIdleSeconds), kMaxIdleSeconds);
}

// A negative count becomes huge, so Sweep then closes nothing.
void CSessionHelper::SetKeepCount(int count) { m_keepCount = static_cast<unsigned>(count); }

void CSessionHelper::Start()
{
    if (m_hWnd)
        return;
    // A hidden window only for its timer: it is never shown.
    if (Create(nullptr, L"", 0x80, 0))
        SetTimer(m_hWnd, kSweepTimer, kSweepPeriodMs);
}

void CSessionHelper::Stop()
{
    if (!m_hWnd)
        return;
    KillTimer(m_hWnd, kSweepTimer);
    DestroyWindow();
}

CSessionHelper::Entry* CSessionHelper::Find(int sessionType, int key)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& e) { return e.key == key && e.sessionType == sessionType; });
    return it == m_entries.end() ? nullptr : &*it;
}

void CSessionHelper::Track(int sessionType, int key)
{
    // Tracking a session again leaves its time as it was; only Touch renews it.
    if (!Find(sessionType, key))
        m_entries.push_back(Entry{key, sessionType, m_clock()});
}

void CSessionHelper::Touch(int sessionType, int key)
{
    if (Entry* e = Find(sessionType, key))
        e->lastActive = m_clock();
}

void CSessionHelper::Forget(int sessionType, int key)
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& e) { return e.key == key && e.sessionType == sessionType; }),
                    m_entries.end());
}

LRESULT CSessionHelper::HandleMessage(UINT msg, WPARAM w, LPARAM l)
{
    if (msg == win::WM_TIMER && w == kSweepTimer)
        Sweep();
    return CWindowWnd::HandleMessage(msg, w, l);
}

void CSessionHelper::Sweep()
{
    // This comes before the ranking so that times renewed here already count in it.
    if (m_owner)
        m_owner->RefreshSessionActivity();
    if (!m_owner || m_entries.size() <= m_keepCount)
        return;
    // Newest first; equal times keep the order they were added in. The
    // entries themselves stay: they leave through Forget once the owner has
    // closed the window.
    std::vector<Entry> byActivity = m_entries;
    std::stable_sort(byActivity.begin(), byActivity.end(),
                     [](const Entry& a, const Entry& b) { return a.lastActive > b.lastActive; });
    const std::int64_t now = m_clock();
    // With 12 entries and a keep count of 10, only indexes 10 and 11 are checked; at a limit of
    // 600, 600 idle seconds stay and 601 are cleared. The loop reads the copy, so a Forget during
    // ClearSession cannot upset it.
    for (size_t i = m_keepCount; i < byActivity.size(); ++i) {
        const Entry& e = byActivity[i];
        if (now - e.lastActive > static_cast<std::int64_t>(m_idleLimit))
            m_owner->ClearSession(e.key, e.sessionType);
    }
}

} // namespace DuiLib
