// The idle chat-window reaper. Every chat window the session manager makes
// stays alive when the user switches to another session; this bounds their
// number. Every ten minutes it asks its owner to mark the sessions still in
// use, then asks it to close the chat windows idle for longer than the limit,
// always sparing the keep count of most recently active ones. It owns no
// windows: it keeps the sessions whose chat windows exist with the time each
// was last active.
#pragma once

#include "main/session_label/ISessionClear.h"
#include "main/session_label/ISessionReaper.h"

#include <duilib/UIWindow.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace DuiLib {

class CSessionHelper : public CWindowWnd, public Zelk::ISessionReaper {
public:
    static constexpr UINT_PTR kSweepTimer = 1;
    static constexpr UINT kSweepPeriodMs = 600000;
    static constexpr unsigned kMinIdleSeconds = 600;
    static constexpr unsigned kMaxIdleSeconds = 86400;

    // Seconds since 1970; the wall clock unless a test gives its own.
    using Clock = std::function<std::int64_t()>;

    explicit CSessionHelper(Zelk::ISessionClear* owner, Clock clock = nullptr);
    ~CSessionHelper() override;

    // A negative value counts as a very large one, as the settings file's
    // text is read unsigned.
    void SetIdleLimit(int seconds) override;
    void SetKeepCount(int count) override;
    void Start() override;
    void Stop() override;
    void Touch(int sessionType, int key) override;
    void Track(int sessionType, int key) override;
    void Forget(int sessionType, int key) override;

    unsigned GetIdleLimit() const { return m_idleLimit; }
    unsigned GetKeepCount() const { return m_keepCount; }
    size_t TrackedCount() const { return m_entries.size(); }

    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CSessionHelper"; }

private:
    struct Entry {
        int key;
        int sessionType;
        std::int64_t lastActive;
    };
    Entry* Find(int sessionType, int key);
    void Sweep();

    Zelk::ISessionClear* m_owner;
    Clock m_clock;
    std::vector<Entry> m_entries;
    unsigned m_idleLimit = kMinIdleSeconds;
    unsigned m_keepCount = 10;
};

} // namespace DuiLib
