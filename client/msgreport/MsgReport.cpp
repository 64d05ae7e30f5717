/*
 * Turns the server's receipt answers and pushed notices into stored rows and window signals.
 * Successful answers are queued and handled by the worker in Run, while notices are handled on the
 * thread that delivers them. Both take the same path: FindChatKeys names the local messages,
 * StoreReport merges the rows, then the signals go out. An id must have been given to MapMsgId or
 * QueueMsgId before its answer is handled, or the answer is dropped with a log line. FindChatKeys
 * releases m_mutex before m_reportOrder is taken, and m_storeMutex is taken inside m_reportOrder.
 */
#include "msgreport/MsgReport.h"

#include "common/OutsideJson.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <json/json.h>

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace Zelk {

namespace {

// The notice type OnSignalNotifyEvent accepts, in any letter case.
constexpr char kReportNotice[] = "IM_MESSAGE_REPORT";
// retCode of a receipt request for a message the server keeps no receipts of.
constexpr int kNoReports = 613;
constexpr win::DWORD kStopWaitMs = 10000;

// Compares byte by byte after folding case and lets a shorter prefix sort first: "ab" against
// "ABC" finds two equal pairs, then 2 < 3 gives -1. ChatKeyLess and SameChatKey both rely on it,
// so they agree on which ids are equal.
int CompareNoCase(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // tolower takes values of unsigned char; a byte above 127 passed as a negative char would
        // be undefined behaviour.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The store files receipts by session; the server's message id is passed beside this key, not in
// it.
Quarn::MsgReportKey StoreKey(int sessionType, int key)
{
    Quarn::MsgReportKey k;
    k.k0 = sessionType;
    k.k1 = key;
    return k;
}

Quarn::MsgReportRow ToRow(const MessageReportItem& item)
{
    Quarn::MsgReportRow row;
    row.user_id = item.userID;
    row.user_name = item.userName;
    row.user_nameen = item.userNameEN;
    row.user_nametc = item.userNameTC;
    row.department_id = item.departmentID;
    row.mobile_report = item.mobileReport;
    row.pc_report = item.pcReport;
    row.lastupdate_time = item.lastUpdate;
    return row;
}

// Must compare every field ToRow fills. StoreReport skips a row that compares equal, so a field
// left out here could change without reaching the store.
bool SameRow(const Quarn::MsgReportRow& a, const Quarn::MsgReportRow& b)
{
    return a.user_id == b.user_id && a.user_name == b.user_name && a.user_nameen == b.user_nameen &&
           a.user_nametc == b.user_nametc && a.department_id == b.department_id &&
           a.mobile_report == b.mobile_report && a.pc_report == b.pc_report &&
           a.lastupdate_time == b.lastupdate_time;
}

MessageReportItem ToItem(const Quarn::MsgReportRow& row)
{
    MessageReportItem item;
    item.userID = row.user_id;
    item.userName = row.user_name;
    item.userNameEN = row.user_nameen;
    item.userNameTC = row.user_nametc;
    item.departmentID = row.department_id;
    item.mobileReport = row.mobile_report;
    item.pcReport = row.pc_report;
    item.lastUpdate = row.lastupdate_time;
    return item;
}

// Builds the row kept for a message this user sent. msg_sendedflag stays false because it marks
// receipts sent for other people's messages, which OnSignalReqSendMessageReport records.
Quarn::SendedFlag SenderFlag(int msgId, int total, int unread)
{
    Quarn::SendedFlag flag;
    flag.msg_id = msgId;
    flag.msg_sendedflag = false;
    flag.msg_isender = true;
    flag.msg_isneedreport = true;
    flag.msg_sumnum = total;
    flag.msg_unreadnum = unread;
    return flag;
}

// A pushed receipt notice as the server's answer would carry it; false when
// the text is no such notice.
bool ParseNotice(const std::string& content, GetMessageReportResponse& out)
{
    Json::Value root;
    if (!ParseJsonObject(content, root))
        return false;
    const Json::Value& list = JsonMember(root, "messageReportList");
    if (!list.isArray())
        return false;
    // The notice is dressed as a successful answer with state 1, so StoreReport can treat it like
    // any other.
    out.retCode = 0;
    out.msgState = 1;
    // The first element's id stands for the whole notice; the ids of later elements are not read.
    out.msgID = MemberInt(JsonElement(list, 0), "msgID");
    for (const Json::Value& e : list) {
        // An element that is no object is passed over and the remaining receivers still count.
        if (!e.isObject())
            continue;
        MessageReportItem item;
        item.userID = MemberInt(e, "userID");
        item.userName = MemberText(e, "userName");
        item.userNameEN = MemberText(e, "userNameEN");
        item.userNameTC = MemberText(e, "userNameTC");
        item.departmentID = MemberInt(e, "departmentID");
        item.mobileReport = MemberText(e, "mobileReport");
        item.pcReport = MemberText(e, "pcReport");
        // A time that is no number counts as 0: the next request then asks
        // for every row again, which repairs it.
        const std::string time = MemberText(e, "lastUpdate");
        char* end = nullptr;
        const long long seconds = std::strtoll(time.c_str(), &end, 10);
        // The whole text must be a number: "170x" stops at the x and gives 0. Empty text needs its
        // own test, because there the end pointer already stands on the terminating zero.
        item.lastUpdate = end && *end == '\0' && !time.empty() ? seconds : 0;
        out.reportList.push_back(item);
    }
    return true;
}

} // namespace

// Keys that differ only in the case of their message id are one entry in m_idMap and m_pending.
// The fields must be compared in a fixed order for the maps to stay consistent.
bool ChatKeyLess::operator()(const _tagChatKey& a, const _tagChatKey& b) const
{
    if (a.nSessionType != b.nSessionType)
        return a.nSessionType < b.nSessionType;
    if (a.nKey != b.nKey)
        return a.nKey < b.nKey;
    return CompareNoCase(a.strMsgID, b.strMsgID) < 0;
}

// Has to call equal exactly the keys that ChatKeyLess orders neither way.
bool SameChatKey(const _tagChatKey& a, const _tagChatKey& b)
{
    return a.nSessionType == b.nSessionType && a.nKey == b.nKey && CompareNoCase(a.strMsgID, b.strMsgID) == 0;
}

bool IsReportRead(const MessageReportItem& item) { return item.mobileReport == "1" || item.pcReport == "1"; }

// ---- the chat helper as the request sink -----------------------------------------------

class CMsgReport::HelperRequests : public IMsgReportRequests {
public:
    explicit HelperRequests(const ZelkChatMsgHelperPtr& helper) : m_helper(helper) {}
    bool ReqSendMessageReport(const SendMessageReportReqUI& reqUI) override
    {
        return m_helper && m_helper->ReqSendMessageReport(reqUI);
    }
    bool ReqGetMessageReport(const GetMessageReportReqUI& reqUI) override
    {
        return m_helper && m_helper->ReqGetMessageReport(reqUI);
    }

private:
    ZelkChatMsgHelperPtr m_helper;
};

namespace {
// Atomic so that GetInstance can read it on one thread while another sets it, without a lock.
std::atomic<CMsgReport*> g_testInstance{nullptr};
} // namespace

void CMsgReport::SetInstanceForTesting(CMsgReport* instance) { g_testInstance = instance; }

CMsgReport* CMsgReport::GetInstance()
{
    // Tested before the static below, so a test that sets its own object first never builds the
    // real one.
    if (CMsgReport* test = g_testInstance)
        return test;
    // The language runs this initializer once even when several threads make the first call
    // together.
    static CMsgReport* instance = [] {
        Quarn::IZelkMsgReportDB* store = nullptr;
        // A missing store leaves the pointer null. The object is still made, and its methods test
        // m_store before each use.
        Quarn::QueryDataSource(Quarn::LoadDataSource(), Quarn::IID_IZelkMsgReportDB, store);
        if (!store)
            LOG(ERROR) << "[CMsgReport]==>the receipt store is missing: receipts are neither stored nor shown";
        // Lives until the process ends, like the chat helper it listens to.
        return new CMsgReport(ZelkChatMsgHelper::GetInstance(), store);
    }();
    return instance;
}

// A requests object passed in is borrowed and has to outlive this one, as does the store; only the
// helper's adapter made here is owned.
CMsgReport::CMsgReport(const ZelkChatMsgHelperPtr& helper, Quarn::IZelkMsgReportDB* store,
                       IMsgReportRequests* requests)
    : m_helper(helper), m_store(store)
{
    if (!requests) {
        m_ownRequests = std::make_unique<HelperRequests>(helper);
        requests = m_ownRequests.get();
    }
    // Set before the signals are connected, because NotifyMsgState may use it as soon as a notice
    // arrives.
    m_requests = requests;
    if (m_helper) {
        m_helper->SignalNotifyEvent.connect(this, &CMsgReport::OnSignalNotifyEvent);
        m_helper->SignalReqSendMessageReport.connect(this, &CMsgReport::OnSignalReqSendMessageReport);
        m_helper->SignalReqGetMessageReport.connect(this, &CMsgReport::OnSignalReqGetMessageReport);
        m_helper->SignalMessageState.connect(this, &CMsgReport::NotifyMsgState);
    }
    // Comes last, when all members are ready for the worker. An answer that arrives between
    // connecting and this call waits in m_queue, and Run finds it there without needing a
    // notification.
    Start();
}

// Disconnects first so that the signals bring no new work, then ends the worker. Answers still
// queued are dropped, since Run looks at m_running before the queue.
CMsgReport::~CMsgReport()
{
    if (m_helper) {
        m_helper->SignalNotifyEvent.disconnect(this);
        m_helper->SignalReqSendMessageReport.disconnect(this);
        m_helper->SignalReqGetMessageReport.disconnect(this);
        m_helper->SignalMessageState.disconnect(this);
    }
    {
        // The flag changes under the lock so that it cannot fall between the worker's test and its
        // sleep; the wake-up below would then be lost.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_cv.notify_all();
    Stop(kStopWaitMs);
}

// ---- the id maps --------------------------------------------------------------------------

void CMsgReport::MapMsgId(const _tagChatKey& key, int msgId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_idMap.find(key);
    if (it != m_idMap.end()) {
        // The key keeps its old place in m_idOrder, so its age counts from the first mapping and
        // not from the latest id.
        it->second = msgId;
        return;
    }
    m_idMap.emplace(key, msgId);
    m_idOrder.push_back(key);
    // Both containers hold the same keys, so erasing the front of the order removes the oldest
    // mapping. With 20000 entries, one more new key pushes out the first.
    while (m_idMap.size() > kMaxMappedIds && !m_idOrder.empty()) {
        m_idMap.erase(m_idOrder.front());
        m_idOrder.pop_front();
    }
}

// Ids are not checked for duplicates. The 1001st entry pushes out the oldest, after which that
// broadcast's answers find no session.
void CMsgReport::QueueMsgId(int msgId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_broadcastIds.push_back(msgId);
    while (m_broadcastIds.size() > kMaxBroadcastIds)
        m_broadcastIds.pop_front();
}

// The list has no size limit. An entry leaves it in OnSignalReqSendMessageReport, once the server
// has accepted the receipt.
void CMsgReport::AddPendingReadReport(const _tagChatKey& key, int msgId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.emplace(key, msgId);
}

bool CMsgReport::FindChatKeys(int msgId, const char* logPrefix, std::vector<_tagChatKey>& keys)
{
    keys.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The map is keyed by local message, so finding a server id means walking all of it under
        // the lock. Matches come out in ChatKeyLess order, which decides the front key that
        // callers store under.
        for (const auto& entry : m_idMap) {
            if (entry.second == msgId)
                keys.push_back(entry.first);
        }
        // A mapped message wins over a broadcast id, so the broadcast session is used just for ids
        // with no local message. That key carries no message id of its own.
        if (!keys.empty())
            return true;
        if (std::find(m_broadcastIds.begin(), m_broadcastIds.end(), msgId) != m_broadcastIds.end()) {
            _tagChatKey key;
            key.nSessionType = kSessionBroadcast;
            key.nKey = kBroadcastSessionKey;
            keys.push_back(key);
            return true;
        }
    }
    LOG(INFO) << logPrefix << " No nMsgIDMAPstrMsgID:[msgID=" << msgId << "]";
    return false;
}

// ---- requests -----------------------------------------------------------------------------

bool CMsgReport::MaxLastUpdate(const std::pair<int, int>& session, int msgId, int64_t& time)
{
    // Cleared first, so that without a store the caller asks from time 0, that is for the whole
    // list.
    time = 0;
    return m_store && m_store->GetMaxLastUpdatetime(StoreKey(session.first, session.second), msgId, time);
}

// unread and total are read as well as written: without a stored row the caller's own values
// decide what follows. The result tells whether the row was found, not whether a request went out.
// A one-to-one message at unread 0, total 1 returns early, while unread 1, total 1 asks the server
// again.
bool CMsgReport::CheckAndReqMsgReport(const _tagChatKey& key, int msgId, int& unread, int& total)
{
    int64_t lastUpdate = 0;
    MaxLastUpdate({key.nSessionType, key.nKey}, msgId, lastUpdate);
    Quarn::SendedFlag flag;
    flag.msg_id = msgId;
    const bool found = m_store && m_store->GetSendedMsgReportFlag(StoreKey(key.nSessionType, key.nKey), flag);
    if (found) {
        unread = flag.msg_unreadnum;
        total = flag.msg_sumnum;
    }
    // The only receiver of a one-to-one message has read it: nothing can change.
    if (key.nSessionType == kSessionP2P && unread == 0 && total == 1)
        return found;
    GetMessageReportReqUI reqUI;
    reqUI.msgKey.msgType = key.nSessionType;
    reqUI.msgKey.typeId = key.nKey;
    reqUI.msgIndex = 0;
    reqUI.strMsgID = key.strMsgID;
    reqUI.msgID = msgId;
    reqUI.lastUpdate = lastUpdate;
    // With no total known yet the request is marked -1. OnSignalReqGetMessageReport looks for that
    // mark when the server keeps no receipts, and then reports 0 of 0.
    reqUI.flag = total == 0 ? -1 : 0;
    m_requests->ReqGetMessageReport(reqUI);
    return found;
}

// Works only for a message already mapped, since the server knows it by its own id. The lock
// covers the lookup alone; the store and the request run after it is released.
bool CMsgReport::ReqMsgReportList(const std::pair<int, int>& session, const std::string& msgId)
{
    _tagChatKey key;
    key.nSessionType = session.first;
    key.nKey = session.second;
    key.strMsgID = msgId;
    int serverId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_idMap.find(key);
        if (it == m_idMap.end()) {
            LOG(INFO) << "==>ReqMsgReportList Don't Find nMsgID From strMsgID[strMsgID=" << msgId << "]";
            return false;
        }
        serverId = it->second;
    }
    GetMessageReportReqUI reqUI;
    reqUI.msgKey.msgType = session.first;
    reqUI.msgKey.typeId = session.second;
    reqUI.msgIndex = 0;
    reqUI.strMsgID = msgId;
    reqUI.msgID = serverId;
    MaxLastUpdate(session, serverId, reqUI.lastUpdate);
    reqUI.flag = 0;
    return m_requests->ReqGetMessageReport(reqUI);
}

// Reads the store and asks nothing of the server. An unmapped message leaves out untouched;
// without a store out gets the server id but the result is false. retCode is not set here.
bool CMsgReport::GetLocalReportList(const _tagChatKey& key, GetMessageReportResponse& out)
{
    int serverId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_idMap.find(key);
        if (it == m_idMap.end())
            return false;
        serverId = it->second;
    }
    out.msgID = serverId;
    if (!m_store)
        return false;
    Quarn::MsgReportList list;
    list.msg_id = serverId;
    const bool ok = m_store->GetMsgReportList(StoreKey(key.nSessionType, key.nKey), list);
    out.msgState = list.msg_State;
    out.reportList.clear();
    for (const Quarn::MsgReportRow& row : list.rows)
        out.reportList.push_back(ToItem(row));
    return ok;
}

// Tells whether the server has accepted this user's receipt for the message. No store and no row
// both count as not sent.
bool CMsgReport::GetSentReportFlag(const std::pair<int, int>& session, int msgId)
{
    Quarn::SendedFlag flag;
    flag.msg_id = msgId;
    if (!m_store || !m_store->GetSendedMsgReportFlag(StoreKey(session.first, session.second), flag))
        return false;
    return flag.msg_sendedflag;
}

bool CMsgReport::SendPendingReadReports(const std::pair<int, int>& session)
{
    SendMessageReportReqUI reqUI;
    reqUI.msgKey.msgType = session.first;
    reqUI.msgKey.typeId = session.second;
    reqUI.msgIndex = 0;
    {
        // The ids stay in m_pending after being copied, so receipts whose request fails or gets no
        // answer go out again with the next call. Calling twice before the answer arrives sends
        // the same ids twice.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_pending)
            if (entry.first.nSessionType == session.first && entry.first.nKey == session.second)
                reqUI.msgIDs.push_back(entry.second);
    }
    // A session that owes nothing asks nothing of the server.
    if (reqUI.msgIDs.empty())
        return false;
    return m_requests->ReqSendMessageReport(reqUI);
}

// ---- answers and notices --------------------------------------------------------------------

void CMsgReport::OnSignalReqSendMessageReport(const SendMessageReportReqUI& reqUI,
                                              const SendMessageReportResponse& response)
{
    // On a refusal the receipts remain pending for the next read mark.
    if (response.retCode != 0)
        return;
    // Receipts the server took are owed no more: a later read mark of the
    // session sends only what is still pending.
    {
        // The request's own ids decide what is removed, so a message that became pending while the
        // request was under way is kept.
        const std::set<int> sent(reqUI.msgIDs.begin(), reqUI.msgIDs.end());
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // The session is matched as well as the id. erase returns the next entry, which is why
            // the loop steps forward only in the other branch.
            if (it->first.nSessionType == reqUI.msgKey.msgType && it->first.nKey == reqUI.msgKey.typeId &&
                sent.count(it->second))
                it = m_pending.erase(it);
            else
                ++it;
        }
    }
    if (!m_store || reqUI.msgIDs.empty())
        return;
    std::vector<Quarn::SendedFlag> flags;
    for (int id : reqUI.msgIDs) {
        Quarn::SendedFlag flag;
        flag.msg_id = id;
        flag.msg_sendedflag = true;
        flags.push_back(flag);
    }
    m_store->UpdateSendedMsgReportFlagList(StoreKey(reqUI.msgKey.msgType, reqUI.msgKey.typeId), flags);
}

// Runs on an Ice thread, so a successful answer is merely queued for the worker. Any other code is
// dropped, except the no-receipts case below.
void CMsgReport::OnSignalReqGetMessageReport(const GetMessageReportReqUI& reqUI,
                                             const GetMessageReportResponse& response)
{
    if (response.retCode == 0) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(response);
        }
        m_cv.notify_all();
        return;
    }
    // Answers the request CheckAndReqMsgReport made while no total was known. Where a total was
    // already known, the counts shown are left as they are.
    if (response.retCode == kNoReports && reqUI.flag == -1) {
        _tagChatKey key;
        key.nSessionType = reqUI.msgKey.msgType;
        key.nKey = reqUI.msgKey.typeId;
        key.strMsgID = reqUI.strMsgID;
        m_signals.SignalReportCount(key, 0, 0);
    }
}

// Merges an answer into the stored rows, then returns the full list as the store holds it. Suppose
// a receiver is stored with mobile "1" at time 200 and a late answer says "0" at 150: the row
// becomes "1" at 200 again, equal to the old one, and is skipped if the state is unchanged.
// Signals are left to the callers. Without a store the result holds just the message id, with
// unread 0.
void CMsgReport::StoreReport(const _tagChatKey& key, const GetMessageReportResponse& response,
                             GetMessageReportResponse& stored, int& unread)
{
    stored = GetMessageReportResponse();
    stored.msgID = response.msgID;
    unread = 0;
    if (!m_store)
        return;
    const Quarn::MsgReportKey storeKey = StoreKey(key.nSessionType, key.nKey);
    // Reading, merging and writing must be one step. Otherwise two threads could both start from
    // the old rows, and the later write would undo the read the other had just stored.
    std::lock_guard<std::mutex> lock(m_storeMutex);
    // An answer the server made before a receiver read the message can come
    // after the notice of the read: a read never goes back to unread.
    Quarn::MsgReportList before;
    before.msg_id = response.msgID;
    const bool hadRows = m_store->GetMsgReportList(storeKey, before);
    // Points into before.rows, which must therefore not change until the merge below is done.
    std::map<int, const Quarn::MsgReportRow*> known;
    for (const Quarn::MsgReportRow& row : before.rows)
        known[row.user_id] = &row;
    // Each receiver's read brings the message's whole list (of a large one,
    // what fits a notice) while one row changed: a row stored as it comes is
    // not written again, unless the message's state, kept in every row, moved.
    const bool sameState = hadRows && before.msg_State == response.msgState;
    Quarn::MsgReportList rows;
    rows.msg_id = response.msgID;
    rows.msg_State = response.msgState;
    for (const MessageReportItem& item : response.reportList) {
        Quarn::MsgReportRow row = ToRow(item);
        auto it = known.find(row.user_id);
        if (it != known.end()) {
            const Quarn::MsgReportRow& old = *it->second;
            if (old.pc_report == "1")
                row.pc_report = old.pc_report;
            if (old.mobile_report == "1")
                row.mobile_report = old.mobile_report;
            // The time must not go back, because MaxLastUpdate takes the starting point of the
            // next request from the stored times.
            row.lastupdate_time = std::max(row.lastupdate_time, old.lastupdate_time);
            if (sameState && SameRow(row, old))
                continue;
        }
        rows.rows.push_back(row);
    }
    // rows may be empty here when every receiver was stored already.
    m_store->UpdateMsgReportList(storeKey, rows);
    // The answer may cover only some receivers, so the totals come from the store: a notice with 3
    // rows for a message with 50 stored still gives a total of 50.
    Quarn::MsgReportList list;
    list.msg_id = response.msgID;
    m_store->GetMsgReportList(storeKey, list);
    stored.msgState = list.msg_State;
    for (const Quarn::MsgReportRow& row : list.rows)
        stored.reportList.push_back(ToItem(row));
    unread = m_store->GetMsgReportUnreadCount(storeKey, response.msgID);
    // Replaces the first estimate NotifyMsgState wrote from the number of users by what the stored
    // rows show.
    m_store->UpdateSendedMsgReportFlag(storeKey,
                                       SenderFlag(response.msgID, static_cast<int>(list.rows.size()), unread));
}

// Called by Run with m_mutex released, as FindChatKeys takes that lock itself and it cannot be
// taken twice.
void CMsgReport::ProcessMessageReport(const GetMessageReportResponse& response)
{
    std::vector<_tagChatKey> keys;
    if (!FindChatKeys(response.msgID, "==>OnSignalReqGetMessageReport", keys))
        return;
    std::lock_guard<std::mutex> order(m_reportOrder);
    GetMessageReportResponse stored;
    int unread = 0;
    // A server id names one message of one session: its rows are stored once.
    StoreReport(keys.front(), response, stored, unread);
    const int total = static_cast<int>(stored.reportList.size());
    for (const _tagChatKey& key : keys) {
        m_signals.SignalReportList(key, stored);
        // State 0 with no rows and no unread receivers says nothing about the counts, so the
        // windows keep theirs. With state 1 even 0 of 0 is announced.
        if (response.msgState != 0 || unread != 0 || total != 0)
            m_signals.SignalReportCount(key, unread, total);
    }
}

// Handles the notice at once on the delivering thread, not through m_queue. It can therefore
// overtake answers still queued, which is why StoreReport never turns a read back to unread.
void CMsgReport::OnSignalNotifyEvent(const std::string& type, const std::string& content)
{
    if (CompareNoCase(type, kReportNotice) != 0)
        return;
    GetMessageReportResponse notice;
    if (!ParseNotice(content, notice)) {
        LOG(ERROR) << "==>OnSignalNotifyEvent parse json fail!:[jsdata=" << content << "]";
        return;
    }
    std::vector<_tagChatKey> keys;
    if (!FindChatKeys(notice.msgID, "==>OnSignalNotifyEvent", keys))
        return;
    std::lock_guard<std::mutex> order(m_reportOrder);
    GetMessageReportResponse stored;
    int unread = 0;
    StoreReport(keys.front(), notice, stored, unread);
    for (const _tagChatKey& key : keys) {
        m_signals.SignalReportList(key, stored);
        m_signals.SignalReportCount(key, unread, static_cast<int>(stored.reportList.size()));
    }
}

// Takes up the notice that a message reached state 1: writes starting counts, then asks for the
// real list. Other states are only logged, and an id known to neither map is left alone.
void CMsgReport::NotifyMsgState(int msgID, EMsgState msgState, int userNum, int sessionID)
{
    if (msgState != 1) {
        LOG(INFO) << "==>NotifyMsgState Sending:[msgID=" << msgID << "][msgState=" << static_cast<int>(msgState)
                  << "][userNum=" << userNum << "][sessionID=" << sessionID << "]";
        return;
    }
    std::vector<_tagChatKey> keys;
    if (!FindChatKeys(msgID, "==>OnSignalNotifyEvent", keys))
        return;
    const _tagChatKey& key = keys.front();
    // Nobody has read a message that was just sent, so total and unread start equal: with 5 users
    // the row says 5 unread of 5.
    if (m_store)
        m_store->UpdateSendedMsgReportFlag(StoreKey(key.nSessionType, key.nKey), SenderFlag(msgID, userNum, userNum));
    GetMessageReportReqUI reqUI;
    reqUI.msgKey.msgType = key.nSessionType;
    reqUI.msgKey.typeId = key.nKey;
    reqUI.msgIndex = 0;
    reqUI.strMsgID = key.strMsgID;
    reqUI.msgID = msgID;
    // Asks from the beginning rather than from the newest stored time.
    reqUI.lastUpdate = 0;
    reqUI.flag = 0;
    m_requests->ReqGetMessageReport(reqUI);
}

// ---- the worker ---------------------------------------------------------------------------

void CMsgReport::Run()
{
    // The lock is held except during the wait and while an answer is processed, so the store and
    // the listeners run without it.
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return !m_running || !m_queue.empty(); });
        if (!m_running)
            return;
        const GetMessageReportResponse response = m_queue.front();
        m_queue.pop_front();
        // Set before the lock is released; otherwise WaitIdleForTesting would see an empty queue
        // and report idle while this answer was still being stored.
        m_busy = true;
        lock.unlock();
        ProcessMessageReport(response);
        lock.lock();
        m_busy = false;
        // Wakes WaitIdleForTesting, which waits on the same condition variable as this loop.
        m_cv.notify_all();
    }
}

// Returns false when the time runs out with work still queued or under way.
bool CMsgReport::WaitIdleForTesting(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_queue.empty() && !m_busy; });
}

size_t CMsgReport::PendingCountForTesting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

size_t CMsgReport::MappedCountForTesting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idMap.size();
}

size_t CMsgReport::BroadcastIdCountForTesting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_broadcastIds.size();
}

} // namespace Zelk
