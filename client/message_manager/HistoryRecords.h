// What the history page draws: one record (a JSON object) per stored
// message, the items of its content, and the chat settings object. The
// records are smaller than the chat page's: font, message info (id, time,
// index, recall mark), sender and content. Content comes from peers: every
// reader tolerates missing or wrongly typed members and never throws, and
// the page puts every text in as text. User-interface thread.
#pragma once

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <json/json.h>

#include <map>
#include <string>

namespace DuiLib {

// What the records need of the stores and the program.
class IHistoryRecordHost {
public:
    virtual ~IHistoryRecordHost() = default;
    virtual int OwnUserId() const = 0;
    // Folders end with a separator.
    virtual std::wstring ProgramDir() const = 0;
    virtual std::wstring SoundCacheDir() const = 0;
    // The department's name (UTF-8); empty when the roster has none.
    virtual std::string DepartmentName(int departmentId) = 0;
    // The local copy recorded for a file (by its uri or a message id); empty
    // when none.
    virtual std::wstring FileTransferRecord(const std::string& id) = 0;
    virtual void SaveFileTransferRecord(const std::string& id, const std::wstring& path) = 0;
    // The chat file state of a message (1: the file is no longer offered);
    // false when none is recorded.
    virtual bool ChatFileState(int sessionType, int key, const std::string& msgId, int& state) = 0;
    // The local picture the store associates with a picture's uri.
    virtual std::wstring StoredPicture(const std::string& uri) = 0;
    virtual void SetImageTemp(const std::string& placeholderId, const std::wstring& path) = 0;
};

// Record parts.
Json::Value BuildHistoryMsgInfo(const std::string& msgGid, int64_t sendTime, double msgIdx,
                                const std::string& msgFlag);
Json::Value BuildHistoryUserInfo(int sender, const std::string& senderName, const std::string& department);
// 2 for groups and discussions, 1 otherwise.
int HistoryChatType(int sessionType);
Json::Value BuildHistoryChatInfo(int ownUserId, const std::string& keyword, int chatType);

// "filestatus" of a file item.
enum HistoryFileStatus : int {
    kFileHere = 0,        // the local copy is there (or the user's sent file went out)
    kFileNoLongerOffered = 2,
    kFileNotSent = 3,     // the user's own file whose sending did not finish
    kFileUnknown = 4,     // nothing is known of it on this computer
};

class HistoryRecordBuilder {
public:
    // sessionType and key: the selected session (events are worded for it,
    // file states are read in it).
    HistoryRecordBuilder(IHistoryRecordHost& host, int sessionType, int key);

    // The record of one message, or null for a recall event, which is not
    // shown; content that cannot be read gives a record saying so. Pictures
    // get placeholders; pictures maps each placeholder id to the picture's uri.
    Json::Value Build(const Quarn::ChatMessage& msg, std::map<std::string, std::string>& pictures);

    Json::Value FileContent(const Quarn::ChatMessage& msg, const Json::Value& root);

private:
    std::string SenderDepartment(const Quarn::ChatMessage& msg);

    IHistoryRecordHost& m_host;
    int m_sessionType;
    int m_key;
};

} // namespace DuiLib
