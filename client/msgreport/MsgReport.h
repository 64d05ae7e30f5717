// The client's side of read receipts, one object per process.
//
// It remembers which server message id belongs to which local message, asks
// the server for the receipt lists of the user's own messages and stores the
// answers in the receipt store, takes the server's pushed receipt and
// message-state notices, and collects the read receipts the user owes for
// other people's messages until their session is marked read. Every change
// of a message's receipt list is announced on two signals.
//
// Threads: the operations run on their callers' threads (user interface, Ice
// answers); the request answers arrive on Ice client threads and the notices
// on the push thread. Answers are stored on the object's own worker thread so
// that Ice threads only copy and queue. One mutex guards the maps, the
// broadcast ids and the queue; it is never held while the store or a signal
// runs. The signals are emitted on the worker, an Ice client or the push
// thread: a listener that touches a window hands the work on.
#pragma once

#include "base/Thread.h"
#include "main/session_label/SessionKey.h"
#include "ZelkUIChatMsg.h"

#include <ZelkDataSource/IZelkMsgReportDB.h>
#include <sigslot/sigslot.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Zelk {

// Orders local messages by session type, key, then message id without
// regard to case.
struct ChatKeyLess {
    bool operator()(const _tagChatKey& a, const _tagChatKey& b) const;
};

bool SameChatKey(const _tagChatKey& a, const _tagChatKey& b);

// A receiver has read a message when either device reports "1".
bool IsReportRead(const MessageReportItem& item);

// The two receipt requests as the worker issues them; the program sends them
// through the chat request helper, tests record them.
class IMsgReportRequests {
public:
    virtual ~IMsgReportRequests() = default;
    virtual bool ReqSendMessageReport(const SendMessageReportReqUI& reqUI) = 0;
    virtual bool ReqGetMessageReport(const GetMessageReportReqUI& reqUI) = 0;
};

class CMsgReport : public CThread, public sigslot::has_slots<> {
public:
    struct Signals {
        // (message, unread, total): the counts may have changed.
        sigslot::signal3<const _tagChatKey&, const int&, const int&> SignalReportCount;
        // (message, every stored row of it): its receipt list changed.
        sigslot::signal2<const _tagChatKey&, const GetMessageReportResponse&> SignalReportList;
    };

    // Made on the first call over the chat helper and the data-source
    // library's receipt store; kept until the process ends.
    static CMsgReport* GetInstance();
    // Makes GetInstance return the given object (tests); null restores the usual one.
    static void SetInstanceForTesting(CMsgReport* instance);

    // helper: whose answer and push signals the object listens to; store may
    // be null (nothing is stored or read then); requests null: the helper's.
    CMsgReport(const ZelkChatMsgHelperPtr& helper, Quarn::IZelkMsgReportDB* store,
               IMsgReportRequests* requests = nullptr);
    ~CMsgReport() override;

    // An existing entry for the message takes the new id.
    void MapMsgId(const _tagChatKey& key, int msgId);
    // The server id of a broadcast this client sent.
    void QueueMsgId(int msgId);
    // Refreshes the counts of one of the user's own messages; true when the
    // store has its sent-message row (unread and total then come from it).
    bool CheckAndReqMsgReport(const _tagChatKey& key, int msgId, int& unread, int& total);
    bool ReqMsgReportList(const std::pair<int, int>& session, const std::string& msgId);
    bool GetLocalReportList(const _tagChatKey& key, GetMessageReportResponse& out);
    bool GetSentReportFlag(const std::pair<int, int>& session, int msgId);
    // Keeps the first id when the message is pending already.
    void AddPendingReadReport(const _tagChatKey& key, int msgId);
    // Sends the read receipts still owed in the session; false when none are
    // owed (nothing goes out) or the request could not be sent.
    bool SendPendingReadReports(const std::pair<int, int>& session);
    Signals& GetSignals() { return m_signals; }

    // ---- slots of the chat helper's signals -------------------------------------------
    void OnSignalNotifyEvent(const std::string& type, const std::string& content);
    void OnSignalReqSendMessageReport(const SendMessageReportReqUI& reqUI, const SendMessageReportResponse& response);
    void OnSignalReqGetMessageReport(const GetMessageReportReqUI& reqUI, const GetMessageReportResponse& response);
    void NotifyMsgState(int msgID, EMsgState msgState, int userNum, int sessionID);

    // ---- for tests ---------------------------------------------------------------------
    // Waits until the worker has stored every queued answer.
    bool WaitIdleForTesting(int timeoutMs);
    size_t PendingCountForTesting();
    size_t MappedCountForTesting();
    size_t BroadcastIdCountForTesting();

    // How many mapped ids and broadcast ids are remembered; the oldest go first.
    static constexpr size_t kMaxMappedIds = 20000;
    static constexpr size_t kMaxBroadcastIds = 1000;

protected:
    void Run() override;

private:
    class HelperRequests;

    void ProcessMessageReport(const GetMessageReportResponse& response);
    // The local messages of a server id: every mapped one (a message stored
    // again under the server's id has two), else the broadcast session for
    // a broadcast this client sent. False (logged with the caller's prefix)
    // for an id known in neither.
    bool FindChatKeys(int msgId, const char* logPrefix, std::vector<_tagChatKey>& keys);
    // Writes the rows and the sender's flag row, reads the stored list back
    // and emits the list signal; returns the stored list and unread count.
    void StoreReport(const _tagChatKey& key, const GetMessageReportResponse& response,
                     GetMessageReportResponse& stored, int& unread);
    bool MaxLastUpdate(const std::pair<int, int>& session, int msgId, int64_t& time);

    ZelkChatMsgHelperPtr m_helper;
    Quarn::IZelkMsgReportDB* m_store;
    std::unique_ptr<IMsgReportRequests> m_ownRequests;
    IMsgReportRequests* m_requests;
    Signals m_signals;

    std::mutex m_mutex;
    // Answers and pushed notices of one message arrive on different threads:
    // each merges with what is stored under this lock.
    std::mutex m_storeMutex;
    // Held from the store step to the signals of an answer or notice, so
    // that the windows get the counts in the order the store took them: an
    // answer counted before a read must not be told after the read's notice.
    std::mutex m_reportOrder;
    std::condition_variable m_cv;
    std::map<_tagChatKey, int, ChatKeyLess> m_idMap;
    std::deque<_tagChatKey> m_idOrder; // insertion order of m_idMap, for pruning
    std::map<_tagChatKey, int, ChatKeyLess> m_pending;
    std::deque<int> m_broadcastIds;
    std::deque<GetMessageReportResponse> m_queue;
    bool m_running = true;
    bool m_busy = false;
};

} // namespace Zelk
