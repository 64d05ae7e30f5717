/*
 * Caches the PC and mobile presence of users, asks the server for fresh states and sends the
 * user's own state changes. Requests are built in lambdas run through IssueRequest and leave as
 * asynchronous Ice calls over the cached command session, so answers reach callback objects later.
 * A background thread periodically posts its watched ids to its own window, whose handler makes
 * the request. State changes queue behind the one in flight. The cache, the send queue, the thread
 * handle and the callback servant each have their own mutex. QueueRefresh refuses ids until
 * StartRefreshThread has run.
 */
#include "login/UserPresenceManager.h"

#include "login/LoginCookie.h"
#include "login/ZelkDeviceSessionCallback.h"
#include "login/ZelkUserManagerCallback.h"
#include "ZelkRequestRoad.h"

#include <Glacier2/SessionHelper.h>
#include <glog/logging.h>
#include <win/Clock.h>
#include <win/MessageWindow.h>

#include <algorithm>
#include <mutex>

namespace Zelk {

namespace {

// The starting record for a user first seen through UpdatePresence. Both halves begin as Offline,
// so the half that the update doesn't touch reads as offline.
PresenceRecord UnknownUser(int userId)
{
    PresenceRecord record;
    record.userID = userId;
    record.pDeviceID = 0;
    record.pPresence = Offline;
    record.mDeviceID = 0;
    record.mPresence = Offline;
    record.mdeviceType = 1;
    record.mosPlatform = 1;
    return record;
}

// SetPresenceRecord skips the store when this returns true, so a field added to PresenceRecord has
// to be compared here too, or a change in it alone would be lost.
bool SameRecord(const PresenceRecord& a, const PresenceRecord& b)
{
    return a.userID == b.userID && a.pDeviceID == b.pDeviceID && a.pPresence == b.pPresence &&
           a.mDeviceID == b.mDeviceID && a.mPresence == b.mPresence && a.mdeviceType == b.mdeviceType &&
           a.mosPlatform == b.mosPlatform;
}

// Throws instead of returning null when there is no cached session, so the request lambdas can use
// the result directly.
Ice::CommunicatorPtr CommandCommunicator()
{
    Glacier2::SessionHelperPtr helper = ZelkIceLib::GetSingleCommandCoordinatorPrx()->GetCacheSessionHelper();
    if (!helper)
        throw Ice::ConnectionLostException(__FILE__, __LINE__);
    return helper->communicator();
}

} // namespace

// ---- refresh thread ----------------------------------------------------------------

RefreshPresenceThread::RefreshPresenceThread()
{
    // The window is made in the constructor, before start(), so its handle exists when run() posts
    // the first list.
    Create(nullptr, nullptr, L"RefreshPresenceThreadWnd", 0, 0, 0, 0, 0, 0, nullptr);
}

RefreshPresenceThread::~RefreshPresenceThread() = default;

void RefreshPresenceThread::AddUserId(int userId)
{
    IceUtil::Mutex::Lock lock(m_mutex);
    // Whole departments are queued at once: a search of the list per person
    // would make opening one quadratic.
    if (m_watched.insert(userId).second)
        m_userIds.push_back(userId);
}

void RefreshPresenceThread::Stop()
{
    // The flag is set before the event, so that run() finds it true when it wakes. The other way
    // round it could wake, see false and wait through another period.
    m_stop = true;
    m_wakeUp->Set();
}

void RefreshPresenceThread::run()
{
    while (!m_stop) {
        std::unique_ptr<std::vector<int>> ids;
        {
            IceUtil::Mutex::Lock lock(m_mutex);
            // The list is copied, not emptied, so a user queued once is asked for again in each
            // later round. Posting happens after the lock is released and doesn't hold up
            // AddUserId.
            if (!m_userIds.empty())
                ids.reset(new std::vector<int>(m_userIds));
        }
        if (ids)
            win::PostOwned(GetHwnd(), kRefreshMessage, 0, std::move(ids));
        // The pause runs on the program's time source, so it follows the
        // virtual time of tests like every window timer.
        std::shared_ptr<win::Event> wakeUp = m_wakeUp;
        // The timer's lambda holds its own reference to the event, so the event outlives this
        // object if the timer fires late.
        const std::uint64_t wake = win::Schedule(kRefreshPeriodMs, [wakeUp] { wakeUp->Set(); });
        m_wakeUp->Wait(win::INFINITE);
        // Stop() can end the wait early with the timer still pending; cancelling keeps it from
        // setting the event afterwards.
        win::CancelScheduled(wake);
    }
}

win::LRESULT RefreshPresenceThread::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    if (msg != kRefreshMessage)
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    // Takes back the list that run() released into the message. This comes before the conditions
    // below, so the list is freed even when the round is skipped.
    std::unique_ptr<std::vector<int>> ids(reinterpret_cast<std::vector<int>*>(lParam));
    UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
    // A message posted before Stop() may be handled after it, hence the check of m_stop. A user
    // whose own PC state is offline or not cached asks for nobody.
    if (ids && !ids->empty() && !m_stop && !presence->IsPcOffline(LoginUnities::GetInstance()->GetUserId()))
        presence->ReqGetUserState(*ids, false);
    return 0;
}

// ---- manager ------------------------------------------------------------------------

namespace {

std::mutex g_instanceMutex;
UserPresenceManagerPtr g_instance;

} // namespace

UserPresenceManagerPtr UserPresenceManager::GetInstance()
{
    // The lock covers the first creation as well as a swap by SetInstanceForTesting. After a null
    // is set there, the next call here creates a new manager.
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new UserPresenceManager();
    return g_instance;
}

void UserPresenceManager::SetInstanceForTesting(const UserPresenceManagerPtr& instance)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance = instance;
}

bool UserPresenceManager::ReqGetUserState(const std::vector<int>& userIds, bool flag)
{
    // The server refuses a longer list of users whole: the users watched
    // after a few large departments were opened would all go without
    // presence. A longer list is asked for in parts.
    constexpr size_t kUsersPerAsk = 1000;
    if (userIds.size() > kUsersPerAsk) {
        bool all = true;
        // 2500 ids go out as 0 to 999, 1000 to 1999 and 2000 to 2499. Each part is within the
        // limit, so the inner call doesn't split again.
        for (size_t from = 0; from < userIds.size(); from += kUsersPerAsk) {
            const size_t to = std::min(userIds.size(), from + kUsersPerAsk);
            // The call stands left of && so that it runs even after an earlier part failed; the
            // other order would skip the remaining users.
            all = ReqGetUserState(std::vector<int>(userIds.begin() + from, userIds.begin() + to), flag) && all;
        }
        return all;
    }
    return IssueRequest("[ReqGetUserState]==>", [&] {
        LoginUnitiesPtr context = LoginUnities::GetInstance();
        GetUserStateRequest request;
        request.deviceRegId = context->GetDeviceRegId();
        request.userId = context->GetUserId();
        request.loginTicket = context->GetLoginTicket();
        request.userIds = userIds;
        // uncheckedCast makes the typed proxy without asking the server about its type, so
        // building the request costs no extra round trip.
        UserManagerPrx manager = UserManagerPrx::uncheckedCast(CommandCommunicator()->stringToProxy("Zelk.UserManager.ID"));
        ZelkUserManagerCallbackPtr callback =
            new ZelkUserManagerCallback(Ice::getProcessLogger(), ZelkIceLib::GetSingleCommandCoordinatorPrx());
        manager->begin_getUserState(request, newCallback_UserManager_getUserState(
                                                 callback, &ZelkUserManagerCallback::getUserStateCB,
                                                 &ZelkUserManagerCallback::failureCB));
    });
}

bool UserPresenceManager::ReqGetOneUserState(int userId, bool flag)
{
    return ReqGetUserState(std::vector<int>(1, userId), flag);
}

// Lets one state change be under way at a time, so that the server gets them in the order they
// were made. True can also mean that the record was only queued.
bool UserPresenceManager::ReqSetUserState(const PresenceRecord& record)
{
    bool givenUp = false;
    {
        std::lock_guard<std::mutex> lock(m_setMutex);
        const std::uint64_t now = win::GetTickCount64();
        if (m_setInFlight) {
            // Queued before the age of the pending change is checked, so even when that one is
            // given up the new record goes behind those already waiting.
            m_setWaiting.push_back(record);
            if (now - m_setSentAt < kSetAnswerWaitMs)
                return true;
            // An answer lost with its connection never comes: after a while
            // the changes are not held back by it.
            givenUp = true;
        } else {
            // Set before the lock is released, so a second caller arriving during the send below
            // queues its record instead of overtaking this one.
            m_setInFlight = true;
            m_setSentAt = now;
        }
    }
    if (givenUp) {
        // Called outside the block above because it locks m_setMutex itself, and a std::mutex
        // can't be locked twice by one thread.
        UserStateAnswered();
        return true;
    }
    if (SendUserState(record))
        return true;
    // Not sent: what came meanwhile goes now.
    UserStateAnswered();
    return false;
}

// Sends the next waiting change or, with none left, marks the way as free. The loop goes on only
// after a failed send, and the failed record is dropped: with A, B and C waiting and A failing, B
// is sent and C stays for the next call.
void UserPresenceManager::UserStateAnswered()
{
    for (;;) {
        PresenceRecord next;
        {
            std::lock_guard<std::mutex> lock(m_setMutex);
            if (m_setWaiting.empty()) {
                m_setInFlight = false;
                return;
            }
            next = m_setWaiting.front();
            m_setWaiting.pop_front();
            // Restarts the clock for this record; otherwise ReqSetUserState would measure its age
            // from the previous send and give it up too early.
            m_setSentAt = win::GetTickCount64();
        }
        if (SendUserState(next))
            return;
    }
}

bool UserPresenceManager::SendUserState(const PresenceRecord& record)
{
    return IssueRequest("[ReqSetUserState]==>", [&] {
        LoginUnitiesPtr context = LoginUnities::GetInstance();
        SetUserStateRequest request;
        request.deviceRegId = context->GetDeviceRegId();
        request.userId = context->GetUserId();
        request.loginTicket = context->GetLoginTicket();
        request.state = record;
        UserManagerPrx manager = UserManagerPrx::uncheckedCast(CommandCommunicator()->stringToProxy("Zelk.UserManager.ID"));
        ZelkUserManagerCallbackPtr callback =
            new ZelkUserManagerCallback(Ice::getProcessLogger(), ZelkIceLib::GetSingleCommandCoordinatorPrx());
        // The cookie carries the record along with the call, so the callbacks can tell which state
        // this answer is about.
        manager->begin_setUserState(request,
                                    newCallback_UserManager_setUserState(callback, &ZelkUserManagerCallback::setUserStateCB,
                                                                         &ZelkUserManagerCallback::failureSetUserStateCB),
                                    new RegUserPresenceCookie(record));
    });
}

bool UserPresenceManager::ReqGetOnlineUser()
{
    return IssueRequest("[ReqGetOnlineUser]==>", [&] {
        GetOnlineUserRequest request;
        // The question is about the whole corporation, so the request carries its id and neither a
        // user nor a ticket.
        request.corpId = LoginUnities::GetInstance()->GetCorpId();
        SystemStatPrx stat = SystemStatPrx::uncheckedCast(CommandCommunicator()->stringToProxy("Zelk.SystemStat.ID"));
        ZelkSystemStatCallbackPtr callback = new ZelkSystemStatCallback();
        stat->begin_getOnlineUser(request, newCallback_SystemStat_getOnlineUser(
                                               callback, &ZelkSystemStatCallback::getOnlineUserCB,
                                               &ZelkSystemStatCallback::getOnlineUserFailureCB));
    });
}

// Changes one half of a record and keeps the other. Device type 0 is the PC half, where os is
// ignored; other types fill the mobile half. For an uncached user and type 2, the mobile fields
// are set and pPresence stays Offline. The result is true even if the values were the same as
// before.
bool UserPresenceManager::UpdatePresence(int userID, int deviceID, int deviceType, int os, int presence)
{
    IceUtil::Mutex::Lock lock(m_cacheMutex);
    auto it = m_cache.find(userID);
    if (it == m_cache.end())
        it = m_cache.insert(std::make_pair(userID, UnknownUser(userID))).first;
    PresenceRecord& record = it->second;
    if (deviceType == 0) {
        record.pDeviceID = deviceID;
        record.pPresence = presence;
    } else {
        record.mDeviceID = deviceID;
        record.mPresence = presence;
        record.mdeviceType = deviceType;
        record.mosPlatform = os;
    }
    return true;
}

// Replaces both halves at once. False isn't a failure: it means that the cached record was already
// equal, so a caller can tell a real change from a repeated answer.
bool UserPresenceManager::SetPresenceRecord(int userId, const PresenceRecord& record)
{
    IceUtil::Mutex::Lock lock(m_cacheMutex);
    auto it = m_cache.find(userId);
    if (it != m_cache.end() && SameRecord(it->second, record))
        return false;
    m_cache[userId] = record;
    return true;
}

// Hands out a copy made under the lock, so the caller can read it while other threads update the
// cache. On a miss, record is left as it was.
bool UserPresenceManager::FindPresenceRecord(int userId, PresenceRecord& record)
{
    IceUtil::Mutex::Lock lock(m_cacheMutex);
    auto it = m_cache.find(userId);
    if (it == m_cache.end())
        return false;
    record = it->second;
    return true;
}

// Takes both values from a single lookup, so they belong to the same moment. For an uncached user
// the outputs are not written.
bool UserPresenceManager::GetUserPresence(int userId, int& pPresence, int& mPresence)
{
    PresenceRecord record;
    if (!FindPresenceRecord(userId, record))
        return false;
    pPresence = record.pPresence;
    mPresence = record.mPresence;
    return true;
}

// Looks up many users under one lock. The callback gets the position in userIds, not the id, and
// uncached users are skipped: for {5, 9, 7} with 9 unknown it is called with 0 and 2. It runs with
// m_cacheMutex held, so it must not call this manager's cache methods, which lock the same mutex.
void UserPresenceManager::GetUserPresences(const std::vector<int>& userIds,
                                           const std::function<void(size_t, int, int)>& found)
{
    IceUtil::Mutex::Lock lock(m_cacheMutex);
    for (size_t i = 0; i < userIds.size(); ++i) {
        auto it = m_cache.find(userIds[i]);
        if (it != m_cache.end())
            found(i, it->second.pPresence, it->second.mPresence);
    }
}

// A user without a cached record counts as offline, so true doesn't prove that the server reported
// it.
bool UserPresenceManager::IsPcOffline(int userId)
{
    PresenceRecord record;
    return !FindPresenceRecord(userId, record) || record.pPresence == Offline;
}

bool UserPresenceManager::IsOtherDeviceOffline(int userId)
{
    PresenceRecord record;
    return !FindPresenceRecord(userId, record) || record.mPresence == Offline;
}

bool UserPresenceManager::QueueRefresh(int userId)
{
    IceUtil::Mutex::Lock lock(m_threadMutex);
    if (!m_thread)
        return false;
    // m_threadMutex stays held while AddUserId takes the thread's own mutex. Code that needs both
    // must lock them in this order; run() takes only the inner one.
    m_thread->AddUserId(userId);
    return true;
}

// Can be called again while the thread runs: the thread is kept, but the own record is reset and
// requested anew. The thread is created first because QueueRefresh at the end refuses the id
// without one.
bool UserPresenceManager::StartRefreshThread()
{
    {
        IceUtil::Mutex::Lock lock(m_threadMutex);
        if (!m_thread) {
            m_thread = new RefreshPresenceThread();
            m_thread->start();
        }
    }
    LoginUnitiesPtr context = LoginUnities::GetInstance();
    const int ownId = context->GetUserId();
    PresenceRecord own;
    own.userID = ownId;
    own.pDeviceID = context->GetDeviceRegId();
    own.pPresence = 0;
    own.mDeviceID = 0;
    own.mPresence = Offline;
    own.mdeviceType = 1;
    own.mosPlatform = 1;
    // Without a record for the own id, IsPcOffline answers true and HandleMessage skips its
    // rounds, so one is stored before the server's answer arrives.
    SetPresenceRecord(ownId, own);
    ReqGetOneUserState(ownId, true);
    QueueRefresh(ownId);
    return true;
}

bool UserPresenceManager::StopRefreshThread()
{
    // The handle is moved out under the lock, so a second call finds none and returns false.
    // Joining happens after the lock is released, so QueueRefresh isn't blocked meanwhile, and the
    // local handle keeps the object alive until the thread has ended.
    RefreshPresenceThreadPtr thread;
    {
        IceUtil::Mutex::Lock lock(m_threadMutex);
        thread = m_thread;
        m_thread = 0;
    }
    if (!thread)
        return false;
    thread->Stop();
    thread->getThreadControl().join();
    return true;
}

bool UserPresenceManager::SetCallback(win::HWND hwnd, bool onlyRegister)
{
    return IssueRequest("[SetCallback]==>", [&] {
        ZelkIceLib::CoordinatorProxyPtr command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
        Glacier2::SessionHelperPtr helper = command->GetCacheSessionHelper();
        if (!helper)
            throw Ice::ConnectionLostException(__FILE__, __LINE__);
        ZelkDeviceSessionCallbackPtr answer = new ZelkDeviceSessionCallback(Ice::getProcessLogger(), command, hwnd);
        DeviceSessionPrx session = DeviceSessionPrx::uncheckedCast(helper->session());
        // The session proxy can be null although a helper exists; uncheckedCast passes the null
        // on, and calling through it would fail.
        if (!session)
            throw Ice::ConnectionLostException(__FILE__, __LINE__);
        DeviceCallbackPrx callback;
        {
            std::lock_guard<std::mutex> lock(m_servantMutex);
            // The servant is registered once per session helper and reused, so repeated calls
            // don't add more servants to the same session. A different helper has its own object
            // adapter, so the old proxy can't serve it and a new one is made.
            if (!m_servant || m_servantSession.get() != helper.get()) {
                m_servant = DeviceCallbackPrx::uncheckedCast(helper->addWithUUID(new DeviceCallbackI(hwnd)));
                m_servantSession = helper;
            }
            callback = m_servant;
        }
        LOG(INFO) << "callback==> ice_toString: " << callback->ice_toString()
                  << ", proxyToString: " << helper->communicator()->proxyToString(callback);
        // onlyRegister isn't sent to the server: it travels in the cookie as 1 or 0 for the
        // answer's callback to read.
        session->begin_setCallback(callback,
                                   newCallback_DeviceSession_setCallback(answer, &ZelkDeviceSessionCallback::setCallbackCB,
                                                                         &ZelkDeviceSessionCallback::setCallbackFailureCB),
                                   new RegUserPresenceCookie(onlyRegister ? 1 : 0));
    });
}

// ---- reconnection -----------------------------------------------------------------------

UserDeviceManagerPtr UserDeviceManager::GetInstance()
{
    // C++ initialises a local static once even if several threads arrive together, so no mutex is
    // needed; UserPresenceManager has one because its instance can be replaced.
    static UserDeviceManagerPtr instance = new UserDeviceManager();
    return instance;
}

// Starts the login again with the router endpoints and category that the login context loads. It
// uses the same shared coordinator from which the presence requests take their session helper.
bool UserDeviceManager::ConnectCommand()
{
    LoginUnitiesPtr context = LoginUnities::GetInstance();
    ZelkEndpointSeq endpoints;
    std::string category;
    context->LoadRouterEndpoints(endpoints, category);
    return context->BeginReqLogin(ZelkIceLib::GetSingleCommandCoordinatorPrx(), endpoints, category, true);
}

} // namespace Zelk
