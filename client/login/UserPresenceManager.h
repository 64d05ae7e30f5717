// Presence: a cache of every known user's PC and mobile states, filled from
// getUserState answers and notifyUserState pushes, refreshed every 20000 ms
// for the watched users, and announced through UserPresenceSignals. Also the
// registration of the push servant and the reconnection of the command
// connection.
#pragma once

#include "base/BaseWnd.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

#include <Ice/LocalObject.h>
#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Shared.h>
#include <IceUtil/Thread.h>
#include <sigslot/sigslot.h>
#include <win/Sync.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Zelk {

class UserPresenceSignals {
public:
    sigslot::signal1<const std::vector<int>&> SignalUserStates;
    // A user's state changed: once a user. Told through TellPresenceChanged,
    // which tells SignalPresencesChanged too.
    sigslot::signal1<const int&> SignalPresenceChanged;
    // The users whose states changed together (one answer, one push): once
    // for them all, for the listeners that take many at a time (an answer
    // for a department brings thousands).
    sigslot::signal1<const std::vector<int>&> SignalPresencesChanged;
    // Tells both signals of these users' changes; nothing when empty.
    void TellPresenceChanged(const std::vector<int>& ids)
    {
        if (ids.empty())
            return;
        for (const int id : ids)
            SignalPresenceChanged(id);
        SignalPresencesChanged(ids);
    }
    sigslot::signal1<const int&> SignalPcOffline;
    sigslot::signal2<const int&, const int&> SignalOnlineUser;
    sigslot::signal1<const ZelkIceLib::CoordinatorProxyPtr> SignalLoginFinished;
};

// The cookie of the presence calls: setCallback carries onlyRegister,
// setUserState a copy of the requested record.
class RegUserPresenceCookie : public Ice::LocalObject {
public:
    explicit RegUserPresenceCookie(int onlyRegister) : onlyRegister(onlyRegister) {}
    explicit RegUserPresenceCookie(const PresenceRecord& record) : record(record) {}

    int onlyRegister = 0;
    PresenceRecord record = PresenceRecord();
};
typedef IceUtil::Handle<RegUserPresenceCookie> RegUserPresenceCookiePtr;

// Asks the server every 20000 ms for the states of every watched user. The
// thread only copies the list and posts it to its window; the request is made
// on the window's thread (the user-interface thread).
class RefreshPresenceThread : public IceUtil::Thread, public CBaseWnd {
public:
    static constexpr win::UINT kRefreshMessage = 2025;
    static constexpr std::uint32_t kRefreshPeriodMs = 20000;

    // Creates the hidden window on the calling thread.
    RefreshPresenceThread();
    ~RefreshPresenceThread() override;

    void run() override;
    void AddUserId(int userId);
    // Ends the loop at its next wake-up (which this call brings about).
    void Stop();
    bool IsStopping() const { return m_stop; }
    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    IceUtil::Mutex m_mutex;
    std::vector<int> m_userIds;
    std::unordered_set<int> m_watched; // m_userIds, to find one at once
    std::atomic<bool> m_stop{false};
    // Shared with the scheduled wake-up: cancelling cannot stop one the timer
    // thread has already taken, and that one may run after this object is gone.
    std::shared_ptr<win::Event> m_wakeUp = std::make_shared<win::Event>();
};
typedef IceUtil::Handle<RefreshPresenceThread> RefreshPresenceThreadPtr;

class UserPresenceManager;
typedef IceUtil::Handle<UserPresenceManager> UserPresenceManagerPtr;

class UserPresenceManager : public IceUtil::Shared {
public:
    // First called on the user-interface thread.
    static UserPresenceManagerPtr GetInstance();
    // Tests: the instance GetInstance gives from now on; null makes the next
    // GetInstance start an empty cache.
    static void SetInstanceForTesting(const UserPresenceManagerPtr& instance);

    bool ReqGetUserState(const std::vector<int>& userIds, bool flag);
    bool ReqGetOneUserState(int userId, bool flag);
    // The own state changes go to the server one at a time, in the order
    // they were made: the server may take one user's requests on several
    // threads at once, so two changes sent together could be applied (and
    // pushed to the others) in the wrong order. A change made while another
    // is unanswered waits for that answer; true when it was sent or waits.
    bool ReqSetUserState(const PresenceRecord& record);
    // The answer to the state change sent last came (or it failed): the next
    // waiting one goes.
    void UserStateAnswered();
    static constexpr std::uint64_t kSetAnswerWaitMs = 30000;
    bool ReqGetOnlineUser();

    bool UpdatePresence(int userID, int deviceID, int deviceType, int os, int presence);
    // True when the record was new or differed and has been stored.
    bool SetPresenceRecord(int userId, const PresenceRecord& record);
    bool FindPresenceRecord(int userId, PresenceRecord& record);
    bool GetUserPresence(int userId, int& pPresence, int& mPresence);
    // The states of several users under one lock: found(index in ids, PC
    // state, other device's state) for each one in the cache, called with
    // the lock held.
    void GetUserPresences(const std::vector<int>& userIds,
                          const std::function<void(size_t index, int pPresence, int mPresence)>& found);
    bool IsPcOffline(int userId);
    bool IsOtherDeviceOffline(int userId);

    bool QueueRefresh(int userId);
    bool StartRefreshThread();
    bool StopRefreshThread();

    UserPresenceSignals& GetSignals() { return m_signals; }

    // Registers the push servant on the command session (setCallback): a
    // new one for a new session, the one already added on the same session.
    bool SetCallback(win::HWND hwnd, bool onlyRegister);

private:
    bool SendUserState(const PresenceRecord& record);

    // The servant added last and the session it was added on. The server
    // pushes to every servant a session registered: a second one on the
    // same session would bring every message, notice and kick-off twice.
    std::mutex m_servantMutex;
    Glacier2::SessionHelperPtr m_servantSession;
    DeviceCallbackPrx m_servant;

    std::mutex m_setMutex;
    bool m_setInFlight = false;
    // When the change in flight was sent (the program's clock, ms): an
    // answer that has not come in kSetAnswerWaitMs is not waited for.
    std::uint64_t m_setSentAt = 0;
    std::deque<PresenceRecord> m_setWaiting;
    IceUtil::Mutex m_cacheMutex;
    std::unordered_map<int, PresenceRecord> m_cache;
    UserPresenceSignals m_signals;
    IceUtil::Mutex m_threadMutex;
    RefreshPresenceThreadPtr m_thread;
};

// Reconnects the command connection for the main window.
class UserDeviceManager;
typedef IceUtil::Handle<UserDeviceManager> UserDeviceManagerPtr;

class UserDeviceManager : public IceUtil::Shared {
public:
    static UserDeviceManagerPtr GetInstance();
    bool ConnectCommand();
    bool Stop() { return true; }
};

} // namespace Zelk
