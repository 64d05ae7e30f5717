// The chat request helper: the one object through which the client sends its
// chat requests (history pages, one-to-one and group sends, read marks,
// recalls, receipts, session deletion) and the chat part of the local message
// store. Each request returns at once; its answer, failure or time-out comes
// back with the caller's UI record on one of the signals below.
#pragma once

#include <ZelkSlice/ZelkMessage.h>

#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Shared.h>
#include <sigslot/sigslot.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace Quarn {
class IZelkImmsgDB;
class IZelkStoreFile;
struct ChatMessage;
struct ChatFile;
struct ChatFileKey;
struct SearchQuery;
struct ConversationHitCount;
} // namespace Quarn

namespace Zelk {

// The state a message-state push reports; the server's values pass through
// unchanged, so the type holds any int.
enum EMsgState : int {
    MsgStateNone = 0,
};

// The conversation a message belongs to: session type and session key.
struct ChatMsgKey {
    int msgType = 0;
    int typeId = 0;
};

// Identifies one outgoing message (one-to-one or group).
struct SendUserMessageReqUI {
    ChatMsgKey msgKey;
    double msgIndex = 0.0;
    std::string strMsgID;
};

// A recall, by the sender or by an administrator.
struct CancelMessageReqUI : SendUserMessageReqUI {
    int sessionID = 0;
    int msgID = 0;
    int msgIdx = 0;
};

// Server ids of messages the user has read.
struct SendMessageReportReqUI : SendUserMessageReqUI {
    std::vector<int> msgIDs;
};

// The receipts of one sent message newer than lastUpdate; flag is the
// caller's own and comes back untouched.
struct GetMessageReportReqUI : SendUserMessageReqUI {
    int msgID = 0;
    int64_t lastUpdate = 0;
    int flag = 0;
};

// One page of history, from msgIdx back.
struct SessionMessageReqUI {
    int sessionType = 0;
    int key = 0;
    int sessionID = 0;
    int msgIdx = 0;
    int count = 0;
    bool clickMore = false;
};

// A read mark: the server index of the newest message read.
struct ReadUserMessageReqUI {
    ChatMsgKey msgKey;
    int sessionID = 0;
    int msgIdx = 0;
};

// Named by SignalSessionList only; nothing in the client fills it.
struct SessionListReqUI {
    int64_t lastTime = 0;
    int count = 0;
};

// Second form of the session-list answer; no operation produces it.
struct GetSessionListResponse2 {
    int retCode = 0;
    SessionRecordSeq sessionList;
};

// Result codes of the made-up responses.
constexpr int kRetIceFailure = -1;
constexpr int kRetTimeout = -2;
// Reply time-out of history pages and sends.
constexpr int kChatReplyTimeoutMs = 60000;

class ZelkChatMsgHelper;
typedef IceUtil::Handle<ZelkChatMsgHelper> ZelkChatMsgHelperPtr;
class ZelkMessageSessionCallback;
typedef IceUtil::Handle<ZelkMessageSessionCallback> ZelkMessageSessionCallbackPtr;
class ZelkBroadcastMessageCallback;
typedef IceUtil::Handle<ZelkBroadcastMessageCallback> ZelkBroadcastMessageCallbackPtr;

class ZelkChatMsgHelper : public IceUtil::Shared {
public:
    // Created on the first call (any thread) and kept for the process.
    static ZelkChatMsgHelperPtr GetInstance();
    // Replaces the process-wide helper (tests); null makes the next
    // GetInstance create the usual one.
    static void SetInstanceForTesting(const ZelkChatMsgHelperPtr& instance);
    // A helper over the given message store (null: none).
    explicit ZelkChatMsgHelper(Quarn::IZelkImmsgDB* immsgDB);

    // Where the requests' proxies come from: the command connection's session
    // in the program; tests serve the interfaces themselves. Empty restores it.
    typedef std::function<Ice::ObjectPrx(const std::string& identity)> ProxySource;
    static void SetProxySourceForTesting(const ProxySource& source);

    // ---- the message store -------------------------------------------------
    // Opens the account's message store; false (and an error line) when the
    // store could not be opened, after which every store call fails.
    bool OpenDB(const std::string& path);
    bool CloseDB();
    bool IsDBOpen() const;
    // The store's file, for what it tells beside the store's operations.
    Quarn::IZelkStoreFile* StoreFile() const;
    // False when the store was written by a newer client.
    bool CheckMsgVersion();

    // Fills the message's search text when it has none. False whenever the
    // row was not written (no store, store not open, write refused): a send
    // that depends on the stored row must not go out then.
    bool SaveMessage(const ChatMsgKey& key, Quarn::ChatMessage& message);
    bool SaveMessageList(const ChatMsgKey& key, std::vector<Quarn::ChatMessage>& messages);
    bool UpdateMessage(const ChatMsgKey& key, double msgIdx, Quarn::ChatMessage& message);
    bool GetMessagesUpTo(const ChatMsgKey& key, double msgIdx, int count, std::vector<Quarn::ChatMessage>& messages);
    bool GetMessagesBefore(const ChatMsgKey& key, double msgIdx, int count, bool inclusive,
                           std::vector<Quarn::ChatMessage>& messages);
    bool GetMessageByIdx(const ChatMsgKey& key, double msgIdx, Quarn::ChatMessage& message);
    bool GetMessageByServerIdx(const ChatMsgKey& key, int serverIdx, Quarn::ChatMessage& message);
    bool DeleteMessage(const ChatMsgKey& key, double msgIdx);
    double GetLastMsgIdx(const ChatMsgKey& key);
    // The local index of a new outgoing message: the largest stored one plus 0.001.
    double GetNewMsgIdx(const ChatMsgKey& key);
    bool SaveChatFile(const Quarn::ChatFileKey& key, const Quarn::ChatFile& file);
    bool GetChatFileByPath(const Quarn::ChatFileKey& key, Quarn::ChatFile& file);
    bool GetChatFileState(const Quarn::ChatFileKey& key, int& state);
    bool SearchMessages(const Quarn::SearchQuery& query, std::vector<Quarn::ChatMessage>& messages);
    bool CountSearchHits(const Quarn::SearchQuery& query, int& count);
    bool CountSearchHitsPerConversation(const std::vector<Quarn::SearchQuery>& queries,
                                        std::vector<Quarn::ConversationHitCount>& counts);
    bool CountMessagesUpTo(const ChatMsgKey& key, double msgIdx, int& count);

    // ---- clocks --------------------------------------------------------------
    // The clock() reading (milliseconds) of the last received message.
    bool ResetLastMsgClock();
    // Negative readings are refused.
    bool SetLastMsgClock(int clock);
    int GetLastMsgClock() const;
    static bool ElapsedSeconds(int from, int to, int& seconds);

    // ---- requests ------------------------------------------------------------
    // True when the call was started. The three timed ones (history page and
    // both sends) report exactly once on their signal: the answer, -1 for a
    // transport failure, -2 for a time-out or, before returning false, for a
    // request that could not be issued.
    bool ReqDeleteSession(int sessionID);
    bool ReqSessionMessage(const SessionMessageReqUI& reqUI);
    bool ReqSendUserMessage(const SendUserMessageReqUI& reqUI, const SendUserMessageRequest& request);
    bool ReqReadUserMessage(const ReadUserMessageReqUI& reqUI);
    bool ReqSendGroupMessage(const SendUserMessageReqUI& reqUI, const SendGroupMsgRequest& request);
    // The same with the request built here around the message.
    bool ReqSendUserMessage(const SendUserMessageReqUI& reqUI, const SessionMessage& message);
    bool ReqSendGroupMessage(const SendUserMessageReqUI& reqUI, const SessionMessage& message);
    bool ReqReadGroupMessage(const ReadUserMessageReqUI& reqUI);
    bool ReqCancelMessage(const CancelMessageReqUI& reqUI);
    bool ReqCancelMessageByAdmin(const CancelMessageReqUI& reqUI);
    bool ReqSendMessageReport(const SendMessageReportReqUI& reqUI);
    bool ReqGetMessageReport(const GetMessageReportReqUI& reqUI);

    // The session manager's whole-session calls: built and started here, each
    // answered to the answer object the caller gives (which reports to it);
    // the session list's answer goes out on SignalGetSessionList.
    bool ReqSessionList(int64_t lastTime, int count);
    bool ReqSessionInfo(int sessionID, const ZelkMessageSessionCallbackPtr& answer);
    bool ReqSetTopSession(int sessionID, const ZelkMessageSessionCallbackPtr& answer);
    bool ReqCancelTopSession(int sessionID, const ZelkMessageSessionCallbackPtr& answer);
    bool ReqSwitchMessageOff(int sessionID, const ZelkMessageSessionCallbackPtr& answer);
    bool ReqSwitchMessageOn(int sessionID, const ZelkMessageSessionCallbackPtr& answer);
    // A broadcast to the people, departments and other receivers given, and
    // the broadcast read mark up to readIndex, each answered to answer.
    bool ReqSendBroadcast(const IntSeq& userIds, const IntSeq& departmentIds, const IntSeq& otherIds,
                          const SessionMessage& message, const ZelkBroadcastMessageCallbackPtr& answer);
    bool ReqReadBroadcast(int readIndex, const ZelkBroadcastMessageCallbackPtr& answer);

    // The send requests of an outgoing message: the request header and the
    // message as the caller made it.
    static SendUserMessageRequest MakeSendUserMessageRequest(const SessionMessage& message);
    static SendGroupMsgRequest MakeSendGroupMsgRequest(const SessionMessage& message);

    // ---- signals (slots run on the emitting thread) ----------------------------
    sigslot::signal2<const int&, const bool&> SignalReqDeleteSession;
    sigslot::signal1<const GetSessionListResponse&> SignalGetSessionList;
    sigslot::signal2<const SessionListReqUI&, const GetSessionListResponse2&> SignalSessionList;
    sigslot::signal2<const SessionMessageReqUI&, const GetSessionMessageResponse&> SignalReqSessionMessage;
    sigslot::signal2<const SendUserMessageReqUI&, const SendUserMessageResponse&> SignalReqSendUserMessage;
    sigslot::signal2<const ReadUserMessageReqUI&, const ReadUserMessageResponse&> SignalReqReadUserMessage;
    sigslot::signal2<const SendUserMessageReqUI&, const SendGroupMsgResponse&> SignalReqSendGroupMessage;
    sigslot::signal2<const ReadUserMessageReqUI&, const ReadGroupMessageResponse&> SignalReqReadGroupMessage;
    sigslot::signal2<const CancelMessageReqUI&, const CancelMessageResponse&> SignalReqCancelMessage;
    sigslot::signal2<const SendMessageReportReqUI&, const SendMessageReportResponse&> SignalReqSendMessageReport;
    sigslot::signal2<const GetMessageReportReqUI&, const GetMessageReportResponse&> SignalReqGetMessageReport;
    // msgID, msgState, userNum, sessionID of a message-state push.
    sigslot::signal4<int, EMsgState, int, int> SignalMessageState;
    sigslot::signal2<const CancelMessageReqUI&, const CancelMessageByAdminResponse&> SignalReqCancelMessageByAdmin;
    // Type and content text of a notice push.
    sigslot::signal2<const std::string&, const std::string&> SignalNotifyEvent;

private:
    ZelkChatMsgHelper();
    // The store, or null with an error line naming the operation.
    Quarn::IZelkImmsgDB* Store(const char* operation) const;

    Quarn::IZelkImmsgDB* m_immsgDB = nullptr;
    mutable IceUtil::Mutex m_mutex;
    int m_lastMsgClock = 0;
    bool m_openFailed = false;
};

// The offset between the server's clock and ours, in seconds: taken from the
// first confirmed send of the process; later calls change nothing.
void SetServerTimeOffset(int serverSeconds);
// 0 until set.
int GetServerTimeOffset();
// For tests: forgets the offset.
void ResetServerTimeOffsetForTesting();

} // namespace Zelk
