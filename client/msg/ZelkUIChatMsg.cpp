/*
 * Holds the one chat helper, which keeps messages and chat files in the local store and sends chat
 * requests to the server over Ice. Message and file calls get the store from Store(), which logs
 * and gives null when there is none or its opening failed. Requests run inside Issue or
 * IssueRequest and return at once; their results come later through the callback objects, which
 * end in the helper's signals or at the session manager. A timed request also has a notify in the
 * time-out queue, and whichever claims that notify first makes the one report.
 */
#include "ZelkUIChatMsg.h"

#include "ZelkRequestCommon.h"
#include "ZelkRequestRoad.h"
#include "login/LoginCookie.h"
#include "login/PushReceivers.h"
#include "login/ZelkUserManagerCallback.h"
#include "msg/SendGroupMessageTimoutNotify.h"
#include "msg/SendUserMessageTimoutNotify.h"
#include "msg/SessionMessageTimoutNotify.h"
#include "msg/ZelkBroadcastMessageCallback.h"
#include "msg/ZelkChatMsgCookie.h"
#include "msg/ZelkGroupSessionMessageCallback.h"
#include "msg/ZelkMessageSessionCallback.h"
#include "msg/ZelkP2PMessageCallback.h"

#include "common/StringHelper.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkImmsgDB.h>
#include <ZelkIce/CoordinatorProxy.h>
#include <win/Clock.h>

#include <Glacier2/SessionHelper.h>
#include <Ice/Initialize.h>
#include <Ice/Logger.h>
#include <glog/logging.h>

#include <exception>
#include <mutex>

namespace Zelk {

namespace {

// Guards g_instance, which is asked for both by Ice callbacks and by the code that issues
// requests.
std::mutex g_instanceMutex;
ZelkChatMsgHelperPtr g_instance;

// Written by the send answers' slot on Ice threads, read where messages are
// stamped on the user-interface thread.
std::mutex g_offsetMutex;
// Turns true with the first server time; from then on SetServerTimeOffset leaves the offset alone.
bool g_offsetSet = false;
// Server time minus local time in whole seconds, 0 until the first server time is known.
int g_serverTimeOffset = 0;

// The store knows a conversation by this pair, so saves and reads must both map through here, or a
// message saved under one key would not be found under another.
Quarn::ConversationKey ToConversation(const ChatMsgKey& key)
{
    Quarn::ConversationKey conversation;
    conversation.k0 = key.msgType;
    conversation.k1 = key.typeId;
    return conversation;
}

// The plain text the history search looks in, unless the caller gave one.
void FillBodyText(Quarn::ChatMessage& message)
{
    // Text already present is kept even if content has changed since. A caller that edits content
    // must clear body_content to have it worked out again.
    if (!message.body_content.empty())
        return;
    // Content that cannot be read must not cost the user the message: the exception ends here,
    // body_content stays empty and the save goes on. The log gives the id and the size, not the
    // content.
    try {
        message.body_content = GetMsgContentText(std::string(message.content.begin(), message.content.end()));
    } catch (const std::exception& e) {
        LOG(ERROR) << "[ZelkChatMsgHelper]==>FillBodyText: content not readable [msgID=" << message.msg_gid
                   << "][bytes=" << message.content.size() << "]";
    }
}

Ice::CommunicatorPtr CommandCommunicator()
{
    Glacier2::SessionHelperPtr helper = ZelkIceLib::GetSingleCommandCoordinatorPrx()->GetCacheSessionHelper();
    // There may be no session, as after a dropped connection. Throwing an Ice exception makes this
    // look like any failed call, which the request functions already handle.
    if (!helper)
        throw Ice::ConnectionLostException(__FILE__, __LINE__);
    return helper->communicator();
}

std::mutex g_proxySourceMutex;
// Empty unless SetProxySourceForTesting filled it; when set, proxies come from it and no session
// is needed.
ZelkChatMsgHelper::ProxySource g_proxySource;

// Makes a typed proxy for an identity without a remote call: uncheckedCast does not ask the server
// for the type, so a wrong identity or interface shows only when a method is called.
template <class Prx>
Prx MakeProxy(const char* identity)
{
    ZelkChatMsgHelper::ProxySource source;
    {
        // The source is copied under the lock and called after it is released, so a slow source,
        // or one that sets a new source, does not block on this mutex.
        std::lock_guard<std::mutex> lock(g_proxySourceMutex);
        source = g_proxySource;
    }
    if (source)
        return Prx::uncheckedCast(source(identity));
    return Prx::uncheckedCast(CommandCommunicator()->stringToProxy(identity));
}

// Arms the reply time-out of a timed request; a failed schedule is logged by
// the queue and the request goes on without one.
void ArmTimeout(const ChatTimeoutNotifyPtr& notify)
{
    ZelkTimeoutQueque::GetInstance()->Schedule(notify, kChatReplyTimeoutMs);
}

// A timed request that could not be issued reports -2 at once, on the
// caller's thread; its queued time-out is withdrawn, and would find the
// notify used anyway.
void ReportNotIssued(const ChatTimeoutNotifyPtr& notify)
{
    // Requests without a time-out arrive here with no notify, and nothing is signalled for them.
    if (!notify)
        return;
    ZelkTimeoutQueque::GetInstance()->Cancel(notify);
    notify->timeoutNotify();
}

} // namespace

// ---- object ----------------------------------------------------------------------

ZelkChatMsgHelperPtr ZelkChatMsgHelper::GetInstance()
{
    // The lock covers the test and the creation, or two threads could each build a helper. The
    // constructor runs under it, so nothing it calls may come back to GetInstance, which would
    // take the same non-recursive mutex again.
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new ZelkChatMsgHelper();
    return g_instance;
}

// Setting a null instance makes the next GetInstance build a new helper.
void ZelkChatMsgHelper::SetInstanceForTesting(const ZelkChatMsgHelperPtr& instance)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance = instance;
}

// An empty source puts MakeProxy back on the command session's communicator.
void ZelkChatMsgHelper::SetProxySourceForTesting(const ProxySource& source)
{
    std::lock_guard<std::mutex> lock(g_proxySourceMutex);
    g_proxySource = source;
}

namespace {

// The push servant's way in: each push goes to the helper of the moment.
class ChatPushForwarder final : public IChatPushReceiver {
public:
    void OnUserMsgArrived(int clock) override { ZelkChatMsgHelper::GetInstance()->SetLastMsgClock(clock); }
    void OnMsgState(int msgID, int msgState, int userNum, int sessionID) override
    {
        ZelkChatMsgHelper::GetInstance()->SignalMessageState(msgID, static_cast<EMsgState>(msgState), userNum,
                                                             sessionID);
    }
    void OnNotifyEvent(const std::string& type, const std::string& content) override
    {
        ZelkChatMsgHelper::GetInstance()->SignalNotifyEvent(type, content);
    }
};

// Lives as long as the program because its address is registered with PushReceivers. It holds no
// state, so every helper can register this same object.
ChatPushForwarder g_pushForwarder;

} // namespace

// The usual helper finds its store through the data-source library. If that fails, m_immsgDB is
// null and the object is still of use: requests work, while Store() turns down message and file
// calls.
ZelkChatMsgHelper::ZelkChatMsgHelper()
{
    PushReceivers::RegisterChat(&g_pushForwarder);
    Quarn::QueryDataSource(Quarn::LoadDataSource(), Quarn::IID_IZelkImmsgDB, m_immsgDB);
    if (!m_immsgDB)
        LOG(ERROR) << "[ZelkChatMsgHelper]==>no message store: the data-source library or its interface is missing";
}

// Takes a store that exists already and loads nothing. A null store is treated like one that was
// not found.
ZelkChatMsgHelper::ZelkChatMsgHelper(Quarn::IZelkImmsgDB* immsgDB) : m_immsgDB(immsgDB)
{
    PushReceivers::RegisterChat(&g_pushForwarder);
}

// The gate before message and file calls: gives the store, or null after logging which operation
// was refused and why. Callers must test the result.
Quarn::IZelkImmsgDB* ZelkChatMsgHelper::Store(const char* operation) const
{
    // The flag is copied under the lock, which is released before the store is used. The message
    // clock shares m_mutex, so holding it through store work would hold up incoming pushes.
    bool openFailed = false;
    {
        IceUtil::Mutex::Lock lock(m_mutex);
        openFailed = m_openFailed;
    }
    if (m_immsgDB && !openFailed)
        return m_immsgDB;
    LOG(ERROR) << "[ZelkChatMsgHelper]==>" << operation
               << (m_immsgDB ? ": the message store failed to open" : ": no message store");
    return nullptr;
}

// ---- the message store --------------------------------------------------------------

bool ZelkChatMsgHelper::OpenDB(const std::string& path)
{
    // Not asked through Store(): after a failed open that would refuse, and a second OpenDB could
    // never clear the flag.
    if (!m_immsgDB) {
        LOG(ERROR) << "[ZelkChatMsgHelper]==>OpenDB: no message store";
        return false;
    }
    const int result = m_immsgDB->OpenDB(path.c_str());
    // 1 opened, 3 opened after the session table gained columns.
    const bool opened = result == 1 || result == 3;
    {
        // Result 3 makes opened true and clears the flag; a result such as 0 or 2 sets it, and
        // Store() refuses from then on until a later OpenDB succeeds.
        IceUtil::Mutex::Lock lock(m_mutex);
        m_openFailed = !opened;
    }
    if (!opened)
        LOG(ERROR) << "[ZelkChatMsgHelper]==>OpenDB error:[result=" << result << "]";
    return opened;
}

bool ZelkChatMsgHelper::CloseDB()
{
    // Passed on even after a failed open, since the flag is not looked at; false when there is no
    // store.
    return m_immsgDB ? m_immsgDB->CloseDB() : false;
}

// The same store seen through its file interface. It can be null, and it is handed out even if
// opening failed.
Quarn::IZelkStoreFile* ZelkChatMsgHelper::StoreFile() const { return m_immsgDB; }

// Goes by the outcome of the last OpenDB; the store itself is not asked.
bool ZelkChatMsgHelper::IsDBOpen() const
{
    IceUtil::Mutex::Lock lock(m_mutex);
    return m_immsgDB && !m_openFailed;
}

// Refuses a store written by a newer client and stamps any other with this client's version. With
// current 5, a stored 7 gives false and stays as it is; with current 7, a stored 5 is replaced by
// 7 and the result is true.
bool ZelkChatMsgHelper::CheckMsgVersion()
{
    Quarn::IZelkImmsgDB* db = Store("CheckMsgVersion");
    if (!db)
        return false;
    const int32_t current = db->GetCurrentMsgVersion();
    int32_t stored = 0;
    // If the stored version cannot be read it does not count as newer, and the current version is
    // written over it.
    if (db->GetMsgVersion(&stored) && current < stored) {
        LOG(ERROR) << "[ZelkChatMsgHelper]==>CheckMsgVersion: written by a newer client [stored=" << stored
                   << "][current=" << current << "]";
        return false;
    }
    // Only a newer client's store stops the start. A version that cannot be
    // written now (a full disk, a damaged page) is written at a later start;
    // the store's damage is dealt with once the main window watches it.
    if (!db->SetMsgVersion(current))
        LOG(ERROR) << "[ZelkChatMsgHelper]==>CheckMsgVersion: the version could not be written";
    return true;
}

// message is not const because its body text is filled in before the save, so the caller finds
// body_content set afterwards.
bool ZelkChatMsgHelper::SaveMessage(const ChatMsgKey& key, Quarn::ChatMessage& message)
{
    Quarn::IZelkImmsgDB* db = Store("SaveMessage");
    if (!db)
        return false;
    FillBodyText(message);
    return db->SaveMessage(ToConversation(key), message);
}

bool ZelkChatMsgHelper::SaveMessageList(const ChatMsgKey& key, std::vector<Quarn::ChatMessage>& messages)
{
    Quarn::IZelkImmsgDB* db = Store("SaveMessageList");
    if (!db)
        return false;
    // One unreadable message does not stop the loop; it is saved with the rest, without body text.
    for (Quarn::ChatMessage& message : messages)
        FillBodyText(message);
    return db->SaveMessageList(ToConversation(key), messages);
}

bool ZelkChatMsgHelper::UpdateMessage(const ChatMsgKey& key, double msgIdx, Quarn::ChatMessage& message)
{
    Quarn::IZelkImmsgDB* db = Store("UpdateMessage");
    if (!db)
        return false;
    // Must come before the store call, or the history search would not find the text of a message
    // updated without body_content.
    FillBodyText(message);
    return db->UpdateMessage(ToConversation(key), msgIdx, message);
}

// Reads with inclusive set, so the message at msgIdx itself belongs to the range.
bool ZelkChatMsgHelper::GetMessagesUpTo(const ChatMsgKey& key, double msgIdx, int count,
                                        std::vector<Quarn::ChatMessage>& messages)
{
    return GetMessagesBefore(key, msgIdx, count, true, messages);
}

// False means either no usable store or a failed read; only the first leaves a line from Store()
// in the log. The other lookups below follow the same pattern.
bool ZelkChatMsgHelper::GetMessagesBefore(const ChatMsgKey& key, double msgIdx, int count, bool inclusive,
                                          std::vector<Quarn::ChatMessage>& messages)
{
    Quarn::IZelkImmsgDB* db = Store("GetMessagesBefore");
    return db && db->GetMessagesBefore(ToConversation(key), msgIdx, count, inclusive, messages);
}

bool ZelkChatMsgHelper::GetMessageByIdx(const ChatMsgKey& key, double msgIdx, Quarn::ChatMessage& message)
{
    Quarn::IZelkImmsgDB* db = Store("GetMessageByIdx");
    return db && db->GetMessageByIdx(ToConversation(key), msgIdx, message);
}

// Looks up by the server's whole-number index, unlike GetMessageByIdx, whose index can carry the
// fraction that GetNewMsgIdx adds.
bool ZelkChatMsgHelper::GetMessageByServerIdx(const ChatMsgKey& key, int serverIdx, Quarn::ChatMessage& message)
{
    Quarn::IZelkImmsgDB* db = Store("GetMessageByServerIdx");
    return db && db->GetMessageByServerIdx(ToConversation(key), serverIdx, message);
}

bool ZelkChatMsgHelper::DeleteMessage(const ChatMsgKey& key, double msgIdx)
{
    Quarn::IZelkImmsgDB* db = Store("DeleteMessage");
    return db && db->DeleteMessage(ToConversation(key), msgIdx);
}

double ZelkChatMsgHelper::GetLastMsgIdx(const ChatMsgKey& key)
{
    Quarn::IZelkImmsgDB* db = Store("GetLastMsgIdx");
    // Without a usable store the result is 0.0 and not an error, so GetNewMsgIdx then gives 0.001.
    return db ? db->GetLastMsgIdx(ToConversation(key)) : 0.0;
}

// Places a new local message just behind the last stored one: after 12.0 comes 12.001, and once
// that is saved, 12.002. Nothing is reserved here, so two calls without a save between them give
// the same index.
double ZelkChatMsgHelper::GetNewMsgIdx(const ChatMsgKey& key)
{
    return GetLastMsgIdx(key) + 0.001;
}

bool ZelkChatMsgHelper::SaveChatFile(const Quarn::ChatFileKey& key, const Quarn::ChatFile& file)
{
    Quarn::IZelkImmsgDB* db = Store("SaveChatFile");
    return db && db->SaveChatFile(key, file);
}

bool ZelkChatMsgHelper::GetChatFileByPath(const Quarn::ChatFileKey& key, Quarn::ChatFile& file)
{
    Quarn::IZelkImmsgDB* db = Store("GetChatFileByPath");
    return db && db->GetChatFileByPath(key, file);
}

bool ZelkChatMsgHelper::GetChatFileState(const Quarn::ChatFileKey& key, int& state)
{
    Quarn::ChatFile file;
    // state keeps the caller's value when the file is not found, so the result must be checked
    // before state is used.
    if (!GetChatFileByPath(key, file))
        return false;
    state = file.sstate;
    return true;
}

bool ZelkChatMsgHelper::SearchMessages(const Quarn::SearchQuery& query, std::vector<Quarn::ChatMessage>& messages)
{
    Quarn::IZelkImmsgDB* db = Store("SearchMessages");
    return db && db->SearchMessages(query, messages);
}

bool ZelkChatMsgHelper::CountSearchHits(const Quarn::SearchQuery& query, int& count)
{
    Quarn::IZelkImmsgDB* db = Store("CountSearchHits");
    // Counted into a local of the store's type, so count is written only on success and keeps its
    // old value otherwise.
    int32_t hits = 0;
    if (!db || !db->CountSearchHits(query, &hits))
        return false;
    count = hits;
    return true;
}

bool ZelkChatMsgHelper::CountSearchHitsPerConversation(const std::vector<Quarn::SearchQuery>& queries,
                                                       std::vector<Quarn::ConversationHitCount>& counts)
{
    Quarn::IZelkImmsgDB* db = Store("CountSearchHitsPerConversation");
    return db && db->CountSearchHitsPerConversation(queries, counts);
}

bool ZelkChatMsgHelper::CountMessagesUpTo(const ChatMsgKey& key, double msgIdx, int& count)
{
    Quarn::IZelkImmsgDB* db = Store("CountMessagesUpTo");
    // As in CountSearchHits, a failure leaves the caller's count as it was.
    int32_t n = 0;
    if (!db || !db->CountMessagesUpTo(ToConversation(key), msgIdx, &n))
        return false;
    count = n;
    return true;
}

// ---- clocks ----------------------------------------------------------------------------

bool ZelkChatMsgHelper::ResetLastMsgClock()
{
    // The same millisecond clock the push servant stamps arrivals with (here
    // clock() counts processor time, not time passed).
    const int now = static_cast<int>(win::GetTickCount64() & 0x7fffffff);
    // The mask above keeps 31 bits, so the stamp fits an int and is never negative, as
    // SetLastMsgClock demands. It starts again from 0 after 2^31 milliseconds, about 24.9 days.
    IceUtil::Mutex::Lock lock(m_mutex);
    m_lastMsgClock = now;
    return true;
}

bool ZelkChatMsgHelper::SetLastMsgClock(int clock)
{
    // A negative stamp is refused and the last one kept. The push forwarder does not look at the
    // result, so such a push simply leaves the clock unchanged.
    if (clock < 0)
        return false;
    IceUtil::Mutex::Lock lock(m_mutex);
    m_lastMsgClock = clock;
    return true;
}

int ZelkChatMsgHelper::GetLastMsgClock() const
{
    IceUtil::Mutex::Lock lock(m_mutex);
    return m_lastMsgClock;
}

// Takes two millisecond stamps and drops the part of a second: from 1000 to 4999 is 3999
// milliseconds and gives 3, from 1000 to 1500 gives 0.
bool ZelkChatMsgHelper::ElapsedSeconds(int from, int to, int& seconds)
{
    seconds = (to - from) / 1000;
    return true;
}

void SetServerTimeOffset(int serverSeconds)
{
    std::lock_guard<std::mutex> lock(g_offsetMutex);
    // The first server time wins. Later answers arrive with differing delays, and following them
    // would shift the time stamps of messages in the middle of a run.
    if (g_offsetSet)
        return;
    // Subtracted in 64 bits and narrowed afterwards. A server at 1000100 and a local clock at
    // 1000000 give 100; a local clock that is 5 seconds fast gives -5.
    g_serverTimeOffset = static_cast<int>(static_cast<int64_t>(serverSeconds) - static_cast<int64_t>(::time(nullptr)));
    g_offsetSet = true;
}

// To be added to local time to get server time. Before the first server time it is 0, which means
// local time as it stands.
int GetServerTimeOffset()
{
    std::lock_guard<std::mutex> lock(g_offsetMutex);
    return g_serverTimeOffset;
}

void ResetServerTimeOffsetForTesting()
{
    std::lock_guard<std::mutex> lock(g_offsetMutex);
    // The flag has to be cleared along with the value, or the next SetServerTimeOffset would be
    // ignored.
    g_offsetSet = false;
    g_serverTimeOffset = 0;
}

// ---- requests ------------------------------------------------------------------------------

namespace {

// Runs the steps of one request with a fresh cookie. For a timed request the
// notify goes into the cookie and its time-out is armed first. An Ice failure
// on the way (among them the missing session of a dropped connection) is
// logged and, for a timed request, reported at once as not issued.
bool Issue(const char* method, const std::function<void(const ZelkChatMsgCookiePtr&)>& start,
           const ChatTimeoutNotifyPtr& notify = nullptr)
{
    // The steps use start and notify by reference, so they rely on being run before this call
    // returns.
    return IssueRequest(
        std::string("[ZelkChatMsgHelper]==>") + method + " error:",
        [&] {
            ZelkChatMsgCookiePtr cookie = new ZelkChatMsgCookie();
            if (notify) {
                // Both must happen before the request goes out. The answer may come on an Ice
                // thread at once, and it needs the notify to claim the report; a time-out armed
                // after that would be queued for a request already settled.
                cookie->notify = notify;
                ArmTimeout(notify);
            }
            start(cookie);
        },
        [&](const RequestOutcome&) { ReportNotIssued(notify); });
}

// Made anew for each request, so a request after a reconnect uses the communicator of the session
// cached then.
MessageSessionPrx SessionProxy()
{
    return MakeProxy<MessageSessionPrx>("Zelk.MessageSession.ID");
}

// Has no owner, so it suits the methods that report on the helper's signals; a method that needs
// an owner would drop its answer.
ZelkMessageSessionCallbackPtr SessionAnswer()
{
    return new ZelkMessageSessionCallback();
}

ZelkP2PMessageCallbackPtr P2PAnswer()
{
    return new ZelkP2PMessageCallback();
}

ZelkGroupSessionMessageCallbackPtr GroupAnswer()
{
    return new ZelkGroupSessionMessageCallback();
}

} // namespace

// The server has no separate delete call here: a deletion goes out as a configuration change with
// the fixed values below.
bool ZelkChatMsgHelper::ReqDeleteSession(int sessionID)
{
    return Issue("ReqDeleteSession", [sessionID](const ZelkChatMsgCookiePtr& cookie) {
        SetSessionConfigRequest request;
        FillRequestHeader(request);
        request.sessionID = sessionID;
        request.configType = 0;
        request.configValue = 1;
        request.config = "D";
        cookie->sessionID = sessionID;
        // Marks the change as a deletion for setSessionConfigCB and its failure method; without it
        // neither would signal anything. The cookie is filled before the begin call because the
        // answer may arrive before that call returns.
        cookie->kind = 1;
        SessionProxy()->begin_setSessionConfig(
            request,
            newCallback_MessageSession_setSessionConfig(SessionAnswer(), &ZelkMessageSessionCallback::setSessionConfigCB,
                                                        &ZelkMessageSessionCallback::setSessionConfigFailureCB),
            cookie);
    });
}

bool ZelkChatMsgHelper::ReqSessionMessage(const SessionMessageReqUI& reqUI)
{
    // This request is timed. The notify below keeps its own copy of reqUI, so a time-out signals
    // the same record as an answer would.
    return Issue(
        "ReqSessionMessage",
        [&reqUI](const ZelkChatMsgCookiePtr& cookie) {
            GetSessionMessageRequest request;
            FillRequestHeader(request);
            request.sessionID = reqUI.sessionID;
            request.msgIdx = reqUI.msgIdx;
            request.count = reqUI.count;
            cookie->sessionMessageReqUI = reqUI;
            SessionProxy()->begin_getSessionMessage(
                request,
                newCallback_MessageSession_getSessionMessage(SessionAnswer(),
                                                             &ZelkMessageSessionCallback::getSessionMessageCB,
                                                             &ZelkMessageSessionCallback::getSessionMessageFailureCB),
                cookie);
        },
        new SessionMessageTimoutNotify(reqUI));
}

// Takes a finished request, header included, as MakeSendUserMessageRequest builds it; reqUI is not
// sent but comes back with the result. An answer, a failure, a time-out and a failed issue all end
// in the same signal, and the claim lets one of them through.
bool ZelkChatMsgHelper::ReqSendUserMessage(const SendUserMessageReqUI& reqUI, const SendUserMessageRequest& request)
{
    return Issue(
        "ReqSendUserMessage",
        [&](const ZelkChatMsgCookiePtr& cookie) {
            cookie->sendUserMessageReqUI = reqUI;
            MakeProxy<P2PMessagePrx>("Zelk.P2PMessage.ID")
                ->begin_sendUserMessage(request,
                                        newCallback_P2PMessage_sendUserMessage(
                                            P2PAnswer(), &ZelkP2PMessageCallback::sendUserMessageCB,
                                            &ZelkP2PMessageCallback::sendUserMessageFailureCB),
                                        cookie);
        },
        new SendUserMessageTimoutNotify(reqUI));
}

// Not timed: the signal comes when Ice delivers an answer or a failure, and a read mark that
// cannot be issued is only logged.
bool ZelkChatMsgHelper::ReqReadUserMessage(const ReadUserMessageReqUI& reqUI)
{
    return Issue("ReqReadUserMessage", [&reqUI](const ZelkChatMsgCookiePtr& cookie) {
        ReadUserMessageRequest request;
        FillRequestHeader(request);
        request.sessionID = reqUI.sessionID;
        request.msgIdx = reqUI.msgIdx;
        cookie->readUserMessageReqUI = reqUI;
        MakeProxy<P2PMessagePrx>("Zelk.P2PMessage.ID")
            ->begin_readUserMessage(request,
                                    newCallback_P2PMessage_readUserMessage(
                                        P2PAnswer(), &ZelkP2PMessageCallback::readUserMessageCB,
                                        &ZelkP2PMessageCallback::readUserMessageFailureCB),
                                    cookie);
    });
}

bool ZelkChatMsgHelper::ReqSendGroupMessage(const SendUserMessageReqUI& reqUI, const SendGroupMsgRequest& request)
{
    return Issue(
        "ReqSendGroupMessage",
        [&](const ZelkChatMsgCookiePtr& cookie) {
            // Group sends use the same cookie field as one-to-one sends, and sendGroupMsgCB reads
            // it back from there.
            cookie->sendUserMessageReqUI = reqUI;
            MakeProxy<GroupMessagePrx>("Zelk.GroupMessage.ID")
                ->begin_sendGroupMsg(request,
                                     newCallback_GroupMessage_sendGroupMsg(
                                         GroupAnswer(), &ZelkGroupSessionMessageCallback::sendGroupMsgCB,
                                         &ZelkGroupSessionMessageCallback::sendGroupMsgFailureCB),
                                     cookie);
        },
        new SendGroupMessageTimoutNotify(reqUI));
}

// Takes the same record type as ReqReadUserMessage but goes to the group service and comes back on
// the group signal, so the caller must choose by the kind of session.
bool ZelkChatMsgHelper::ReqReadGroupMessage(const ReadUserMessageReqUI& reqUI)
{
    return Issue("ReqReadGroupMessage", [&reqUI](const ZelkChatMsgCookiePtr& cookie) {
        ReadGroupMessageRequest request;
        FillRequestHeader(request);
        request.sessionID = reqUI.sessionID;
        request.msgIdx = reqUI.msgIdx;
        cookie->readUserMessageReqUI = reqUI;
        MakeProxy<GroupMessagePrx>("Zelk.GroupMessage.ID")
            ->begin_readGroupMessage(request,
                                     newCallback_GroupMessage_readGroupMessage(
                                         GroupAnswer(), &ZelkGroupSessionMessageCallback::readGroupMessageCB,
                                         &ZelkGroupSessionMessageCallback::readGroupMessageFailureCB),
                                     cookie);
    });
}

// Sends both the message's id and its index. The whole record travels in the cookie, so the
// receiver can find the message again when the result is signalled.
bool ZelkChatMsgHelper::ReqCancelMessage(const CancelMessageReqUI& reqUI)
{
    return Issue("ReqCancelMessage", [&reqUI](const ZelkChatMsgCookiePtr& cookie) {
        CancelMessageRequest request;
        FillRequestHeader(request);
        request.sessionID = reqUI.sessionID;
        request.msgID = reqUI.msgID;
        request.msgIdx = reqUI.msgIdx;
        cookie->cancelMessageReqUI = reqUI;
        SessionProxy()->begin_cancelMessage(
            request,
            newCallback_MessageSession_cancelMessage(SessionAnswer(), &ZelkMessageSessionCallback::cancelMessageCB,
                                                     &ZelkMessageSessionCallback::cancelMessageFailureCB),
            cookie);
    });
}

// Takes the same record as ReqCancelMessage; the server call and the signal are different, so a
// listener for plain cancels does not hear this one.
bool ZelkChatMsgHelper::ReqCancelMessageByAdmin(const CancelMessageReqUI& reqUI)
{
    return Issue("ReqCancelMessageByAdmin", [&reqUI](const ZelkChatMsgCookiePtr& cookie) {
        CancelMessageByAdminRequest request;
        FillRequestHeader(request);
        request.sessionID = reqUI.sessionID;
        request.msgID = reqUI.msgID;
        request.msgIdx = reqUI.msgIdx;
        cookie->cancelMessageReqUI = reqUI;
        SessionProxy()->begin_cancelMessageByAdmin(
            request,
            newCallback_MessageSession_cancelMessageByAdmin(SessionAnswer(),
                                                            &ZelkMessageSessionCallback::cancelMessageByAdminCB,
                                                            &ZelkMessageSessionCallback::cancelMessageByAdminFailureCB),
            cookie);
    });
}

bool ZelkChatMsgHelper::ReqSendMessageReport(const SendMessageReportReqUI& reqUI)
{
    return Issue("ReqSendMessageReport", [&reqUI](const ZelkChatMsgCookiePtr& cookie) {
        SendMessageReportRequest request;
        FillRequestHeader(request);
        request.msgIDs = reqUI.msgIDs;
        cookie->sendMessageReportReqUI = reqUI;
        SessionProxy()->begin_sendMessageReport(
            request,
            newCallback_MessageSession_sendMessageReport(SessionAnswer(), &ZelkMessageSessionCallback::sendMessageReportCB,
                                                         &ZelkMessageSessionCallback::sendMessageReportFailureCB),
            cookie);
        // Logged after the begin call, so these lines appear only if the request went out without
        // an exception.
        for (int id : reqUI.msgIDs)
            LOG(WARNING) << "==>ReqSendMessageReport:" << "[msgID=" << id << "]" << "[userID=" << request.userId << "]";
    });
}

// The record with msgID comes back beside the result, which lets a receiver match the report to
// its message when several are under way.
bool ZelkChatMsgHelper::ReqGetMessageReport(const GetMessageReportReqUI& reqUI)
{
    return Issue("ReqGetMessageReport", [&reqUI](const ZelkChatMsgCookiePtr& cookie) {
        GetMessageReportRequest request;
        FillRequestHeader(request);
        request.msgID = reqUI.msgID;
        request.lastUpdate = reqUI.lastUpdate;
        cookie->getMessageReportReqUI = reqUI;
        SessionProxy()->begin_getMessageReport(
            request,
            newCallback_MessageSession_getMessageReport(SessionAnswer(), &ZelkMessageSessionCallback::getMessageReportCB,
                                                        &ZelkMessageSessionCallback::getMessageReportFailureCB),
            cookie);
    });
}

// ---- the session manager's calls ---------------------------------------------------------

namespace {

// Shared by the info, pin and reminder calls, so this prefix alone does not say which of them
// failed.
const char kSessionOperationLabel[] = "[OnSignalHandle]==>";
const char kBroadcastMessageId[] = "Zelk.BroadcastMessage.ID";

// A request of one session (pin, reminders): header and sessionID.
template <class Request>
Request OneSessionRequest(int sessionID)
{
    Request request;
    FillRequestHeader(request);
    request.sessionID = sessionID;
    return request;
}

} // namespace

// Issued with an answer object that has no owner, so the list comes back on the helper's signal
// and not through ISessionAnswers. There is no cookie, and lastTime and count do not come back
// with the result.
bool ZelkChatMsgHelper::ReqSessionList(int64_t lastTime, int count)
{
    return IssueRequest("[CSessionManager]==>getSessionList:", [&] {
        GetSessionListRequest request;
        FillRequestHeader(request);
        request.lastTime = lastTime;
        request.count = count;
        SessionProxy()->begin_getSessionList(
            request,
            newCallback_MessageSession_getSessionList(SessionAnswer(), &ZelkMessageSessionCallback::getSessionListCB,
                                                      &ZelkMessageSessionCallback::sessionFailureCB));
    });
}

// answer stands in for a cookie here: it must have been built with its owner and context numbers,
// since the response is dropped when owner is null.
bool ZelkChatMsgHelper::ReqSessionInfo(int sessionID, const ZelkMessageSessionCallbackPtr& answer)
{
    return IssueRequest(kSessionOperationLabel, [&] {
        GetSessionInfoRequest request;
        FillRequestHeader(request);
        // The server takes a list of sessions; this method asks for one.
        request.sessionIDs.push_back(sessionID);
        SessionProxy()->begin_getSessionInfo(
            request, newCallback_MessageSession_getSessionInfo(answer, &ZelkMessageSessionCallback::getSessionInfoCB,
                                                               &ZelkMessageSessionCallback::sessionFailureCB));
    });
}

// If the call fails later, sessionFailureCB only logs it, so the owner must not treat the pin as
// done until SetTopSessionS2C brings a good retCode.
bool ZelkChatMsgHelper::ReqSetTopSession(int sessionID, const ZelkMessageSessionCallbackPtr& answer)
{
    return IssueRequest(kSessionOperationLabel, [&] {
        SessionProxy()->begin_setTopSession(
            OneSessionRequest<SetTopSessionRequest>(sessionID),
            newCallback_MessageSession_setTopSession(answer, &ZelkMessageSessionCallback::setTopSessionCB,
                                                     &ZelkMessageSessionCallback::sessionFailureCB));
    });
}

// Has its own answer method, so the owner knows from the method called which of the two pin
// changes was answered.
bool ZelkChatMsgHelper::ReqCancelTopSession(int sessionID, const ZelkMessageSessionCallbackPtr& answer)
{
    return IssueRequest(kSessionOperationLabel, [&] {
        SessionProxy()->begin_cancelTopSession(
            OneSessionRequest<CancelTopSessionRequest>(sessionID),
            newCallback_MessageSession_cancelTopSession(answer, &ZelkMessageSessionCallback::cancelTopSessionCB,
                                                        &ZelkMessageSessionCallback::sessionFailureCB));
    });
}

// Switching off and on are two server calls with no flag between them; the answer method must
// match the call, or the owner would be told the opposite change.
bool ZelkChatMsgHelper::ReqSwitchMessageOff(int sessionID, const ZelkMessageSessionCallbackPtr& answer)
{
    return IssueRequest(kSessionOperationLabel, [&] {
        SessionProxy()->begin_switchMessageOff(
            OneSessionRequest<SwitchMessageOffRequest>(sessionID),
            newCallback_MessageSession_switchMessageOff(answer, &ZelkMessageSessionCallback::switchMessageOffCB,
                                                        &ZelkMessageSessionCallback::sessionFailureCB));
    });
}

bool ZelkChatMsgHelper::ReqSwitchMessageOn(int sessionID, const ZelkMessageSessionCallbackPtr& answer)
{
    return IssueRequest(kSessionOperationLabel, [&] {
        SessionProxy()->begin_switchMessageOn(
            OneSessionRequest<SwitchMessageOnRequest>(sessionID),
            newCallback_MessageSession_switchMessageOn(answer, &ZelkMessageSessionCallback::switchMessageOnCB,
                                                       &ZelkMessageSessionCallback::sessionFailureCB));
    });
}

// The outcome reaches the owner and the session hub through TellSent, whether the server answered
// or the call failed on the way.
bool ZelkChatMsgHelper::ReqSendBroadcast(const IntSeq& userIds, const IntSeq& departmentIds, const IntSeq& otherIds,
                                         const SessionMessage& message, const ZelkBroadcastMessageCallbackPtr& answer)
{
    return IssueRequest(RequestLabel("SendBroadcastMessageC2S"), [&] {
        SendBroadcastRequest request;
        FillRequestHeader(request);
        request.userIds = userIds;
        request.departmentIds = departmentIds;
        request.otherIds = otherIds;
        request.msg = message;
        // Made inside the steps, so an Ice exception from getting the session is handled like one
        // from the call itself.
        const RequestSession session;
        session.Proxy<BroadcastMessagePrx>(kBroadcastMessageId)
            ->begin_sendBroadcast(request, newCallback_BroadcastMessage_sendBroadcast(
                                               answer, &ZelkBroadcastMessageCallback::sendBroadcastCB,
                                               &ZelkBroadcastMessageCallback::sendBroadcastFailureCB));
    });
}

bool ZelkChatMsgHelper::ReqReadBroadcast(int readIndex, const ZelkBroadcastMessageCallbackPtr& answer)
{
    // The read mark's failure is logged under the send's label, as it always was.
    return IssueRequest(RequestLabel("SendBroadcastMessageC2S"), [&] {
        const RequestSession session;
        ReadBroadcastRequest request;
        FillRequestHeader(request);
        request.readIndex = readIndex;
        // Uses the failure method that only logs. A lost read mark is not told to the owner,
        // whereas a lost broadcast send is reported as refused.
        session.Proxy<BroadcastMessagePrx>(kBroadcastMessageId)
            ->begin_readBroadcast(request, newCallback_BroadcastMessage_readBroadcast(
                                               answer, &ZelkBroadcastMessageCallback::readBroadcastCB,
                                               &ZelkBroadcastMessageCallback::broadcastFailureCB));
    });
}

// Builds the request with a fresh header and hands it to the timed overload, so the time-out and
// claim rules are the same.
bool ZelkChatMsgHelper::ReqSendUserMessage(const SendUserMessageReqUI& reqUI, const SessionMessage& message)
{
    return ReqSendUserMessage(reqUI, MakeSendUserMessageRequest(message));
}

bool ZelkChatMsgHelper::ReqSendGroupMessage(const SendUserMessageReqUI& reqUI, const SessionMessage& message)
{
    return ReqSendGroupMessage(reqUI, MakeSendGroupMsgRequest(message));
}

// Kept apart from sending so that a caller can build the request first and pass it to the overload
// that takes one. The message is copied, so later changes to the caller's object do not reach the
// request.
SendUserMessageRequest ZelkChatMsgHelper::MakeSendUserMessageRequest(const SessionMessage& message)
{
    SendUserMessageRequest request;
    FillRequestHeader(request);
    request.msg = message;
    return request;
}

// The group counterpart has its own request type, so a request built here cannot be sent as a
// one-to-one message by mistake.
SendGroupMsgRequest ZelkChatMsgHelper::MakeSendGroupMsgRequest(const SessionMessage& message)
{
    SendGroupMsgRequest request;
    FillRequestHeader(request);
    request.msg = message;
    return request;
}

} // namespace Zelk
