// The per-account chat message store ("immsgexe.db"): the recent-session list,
// the transcript of every conversation with its chat files, and the small
// records with which the client finds local files again and resends messages.
// Texts are UTF-8 unless a signature says otherwise; times are seconds since
// 1970 (UTC).
#pragma once

#include <ZelkDataSource/IZelkStoreFile.h>
#include <ZelkSlice/ZelkTypes.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Quarn {

// k0: session type (0 one-to-one, 1 group, 2 discussion, 4 broadcast, 5 to-do,
// 6 SMS); k1: the session key (peer, group, or the fixed keys 1213/1214/1215).
struct ConversationKey {
    int32_t k0 = 0;
    int32_t k1 = 0;

    bool operator<(const ConversationKey& other) const
    {
        return k0 != other.k0 ? k0 < other.k0 : k1 < other.k1;
    }
    bool operator==(const ConversationKey& other) const
    {
        return k0 == other.k0 && k1 == other.k1;
    }
};

// The server's record followed by what only this client keeps.
struct ChatMessage : public Zelk::SessionMessage {
    // Local index, stored rounded to three decimals: the key of the row.
    double msg_idx = 0.0;
    int32_t read_status = 0;
    int32_t msg_status = 0;
    std::string msg_gid;
    // Plain text of the content, searched by keyword; written, never read back.
    std::string body_content;
};

// A conversation and the value of the chat-file row's path column.
struct ChatFileKey : public ConversationKey {
    std::string path;
};

// Saving writes first into fid and second into name; reading by path fills
// first from name and second from path.
struct ChatFile {
    std::string first;
    std::string second;
    int32_t ttype = 0;
    int32_t associated_type = 0;
    int32_t sstate = 0;
};

enum SearchFilter : uint8_t {
    kSearchByContentType = 1 << 0,
    kSearchFromTime = 1 << 1,
    kSearchUntilTime = 1 << 2,
};

struct SearchQuery {
    int32_t k0 = 0;
    int32_t k1 = 0;
    int32_t pageIndex = 0;
    int32_t pageSize = 0;
    int32_t contentType = 0;
    // Matched literally anywhere in the message text; only its first 1024
    // bytes are used.
    std::string keyword;
    int64_t startTime = 0;
    int64_t endTime = 0;
    uint8_t filterFlags = 0; // SearchFilter bits
};

struct ConversationHitCount {
    int32_t k0 = 0;
    int32_t k1 = 0;
    int32_t count = 0;
};

struct SESSION_INFO {
    int32_t sessionID = 0;
    int32_t sessionType = 0;
    int32_t typeID = 0;
    std::string typeName;
    int32_t creater = 0;
    std::string createrName;
    int32_t maxMessageIndex = 0;
    int32_t userReadIndex = 0;
    int64_t activeTime = 0;
    int64_t setTopTime = 0;
    int32_t pMsgOffFlag = 1;
    int32_t mMsgOffFlag = 1;
    int32_t memberState = 0;
    int32_t contentType = 0;
    std::string lastMessage;
    int32_t lastSender = 0;
    std::string senderName;
    std::string userConfig;
    int32_t localStatus = 0;
    int32_t atState = 0;
    int32_t atMsgID = 0;
    // The server's own key of the record; the store works the row key out itself.
    int32_t key = 0;
    std::vector<int32_t> atMemberList;
    int64_t lastMsgTime = 0;
    // Client only, never stored.
    int64_t draftTime = 0;
    std::string localUserConfig;
};

using SessionInfoList = std::vector<SESSION_INFO>;

struct FileInfo {
    std::string szFileID;
    std::string szFullFileName;
    std::string szMD5;
    std::string szToName;
    int64_t llSendTime = 0;
    int32_t nFileIdx = 0;
    int64_t llFileSize = 0;
    int32_t nKey = 0;
    int32_t nSessionType = 0;
    bool bIsComplety = false;
    bool bIsUpload = true;
};

using ChatMessageList = std::vector<ChatMessage>;
using ConversationMessageMap = std::map<ConversationKey, ChatMessageList>;

class IZelkImmsgDB : public IZelkStoreFile {
public:
    virtual ~IZelkImmsgDB() = default;

    // 1 opened, 2 failure, 3 opened and the session table gained columns.
    virtual int OpenDB(const char* path) = 0;
    virtual bool UpgradeMsgTables() = 0;
    virtual bool CloseDB() = 0;

    virtual bool SetImageAssociated(int32_t table, const std::string& imageId,
                                    const std::string& fileName) = 0;
    virtual std::string GetImageAssociated(int32_t table, const std::string& imageId) = 0;
    virtual bool SetImageTemp(int32_t table, const std::string& fileId, const std::string& fileName) = 0;
    virtual std::string GetImageTemp(int32_t table, const std::string& fileId) = 0;

    virtual bool SaveSessionList(int32_t ownUserId, const SessionInfoList& sessions) = 0;
    virtual bool SaveSession(int32_t ownUserId, const SESSION_INFO& session) = 0;
    // All or nothing, in one transaction.
    virtual bool SaveSessionListEx(int32_t ownUserId, const SessionInfoList& sessions) = 0;
    // found is set to true when a row was read, never to false.
    virtual SESSION_INFO GetSessionById(int32_t sessionId, bool* found) = 0;
    virtual SESSION_INFO GetSession(int32_t sessionType, int32_t key, bool* found) = 0;
    virtual void ClearSessions() = 0;
    // count > 0: a page, pinned then most recent first; otherwise every row.
    virtual SessionInfoList GetSessionList(int32_t offset, int32_t count) = 0;
    virtual bool GetLocalUserConfig(int32_t sessionType, int32_t key, std::string& config) = 0;
    virtual bool SetLocalUserConfig(int32_t sessionType, int32_t key, const std::string& config) = 0;

    virtual bool SaveFileTransferRecord(const char* msgId, const wchar_t* fullFileName) = 0;
    // found tells that the record table could be read, not that a row matched.
    virtual std::wstring GetFileTransferRecord(const char* msgId, bool* found) = 0;
    // Another file now lies at fullFileName: every record naming it is
    // dropped but those of the ids in owners (the message that wrote it and
    // its file's uri). Returns the ids dropped; empty when none were, or the
    // records could not be changed.
    virtual std::vector<std::string> ReleaseFileTransferPath(const wchar_t* fullFileName,
                                                             const std::vector<std::string>& owners) = 0;
    virtual bool SaveFileInfo(const FileInfo& info) = 0;
    virtual bool UpdateFileInfo(int32_t key, int32_t sessionType, std::string fileId, bool complete) = 0;
    virtual bool DeleteFileInfo(int32_t key, int32_t sessionType, std::string fileId, bool all) = 0;
    virtual bool GetFileInfo(int32_t key, int32_t sessionType, std::string fileId, FileInfo& info) = 0;
    virtual std::vector<FileInfo> GetFileInfoList(int32_t key, int32_t sessionType) = 0;

    virtual bool CreateSendTxtPicParamTable(int32_t table) = 0;
    virtual bool SetSendTxtPicParam(const int32_t& table, const std::string& msgKey,
                                    const std::string& record) = 0;
    // Adds to the map; keys it already holds keep their values.
    virtual bool GetSendTxtPicParamList(const int32_t& table, std::map<std::string, std::string>& records) = 0;
    virtual bool GetSendTxtPicParam(const int32_t& table, const std::string& msgKey, std::string& record) = 0;
    virtual bool DeleteSendTxtPicParam(const int32_t& table, const std::string& msgKey) = 0;

    virtual bool SaveFileUploadRecord(const std::string& msgId, std::string fileUrl, std::string fullFileName) = 0;
    virtual bool GetFileUploadRecord(const std::string& msgId, std::string& fileUrl, std::string& fullFileName) = 0;

    virtual bool SaveMessageMap(const ConversationMessageMap& messages) = 0;
    virtual bool SaveMessageList(const ConversationKey& key, const ChatMessageList& messages) = 0;
    virtual bool SaveMessage(const ConversationKey& key, const ChatMessage& message) = 0;
    virtual bool UpdateMessage(const ConversationKey& key, const double& msgIdx, const ChatMessage& message) = 0;
    virtual bool DeleteMessageByGid(int32_t k0, int32_t k1, const std::string& msgGid) = 0;
    // Output records are filled, not cleared: pass fresh ones.
    virtual bool GetMessageByServerIdx(const ConversationKey& key, const int32_t& serverIdx, ChatMessage& message) = 0;
    virtual bool GetMessageByIdx(const ConversationKey& key, const double& msgIdx, ChatMessage& message) = 0;
    // Newest first; appended to messages.
    virtual bool GetMessagesBefore(const ConversationKey& key, const double& msgIdx, const int32_t& count,
                                   const bool& inclusive, ChatMessageList& messages) = 0;
    virtual bool DeleteMessage(const ConversationKey& key, const double& msgIdx) = 0;
    virtual double GetLastMsgIdx(const ConversationKey& key) = 0;

    virtual bool SaveChatFile(const ChatFileKey& key, const ChatFile& file) = 0;
    virtual bool GetChatFileByPath(const ChatFileKey& key, ChatFile& file) = 0;

    // Newest first; appended to messages.
    virtual bool SearchMessages(const SearchQuery& query, ChatMessageList& messages) = 0;
    virtual bool CountSearchHitsPerConversation(const std::vector<SearchQuery>& queries,
                                                std::vector<ConversationHitCount>& counts) = 0;
    virtual bool CountSearchHits(const SearchQuery& query, int32_t* count) = 0;
    virtual bool CountMessagesUpTo(const ConversationKey& key, const double& msgIdx, int32_t* count) = 0;

    virtual bool GetMsgVersion(int32_t* version) = 0;
    virtual bool SetMsgVersion(int32_t version) = 0;
    virtual int32_t GetCurrentMsgVersion() = 0;
};

} // namespace Quarn
