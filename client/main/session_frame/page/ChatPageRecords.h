// What a chat window shows in its chat page: each message becomes a page
// record (a JSON object), the records of one insertion go to the page in one
// call. The model keeps the window's display state (shown indexes, message
// map, oldest and newest index, view-more state, insertions waiting for the
// page) and talks to the page only through IChatPage, so it runs without a
// window. Everything here runs on the user-interface thread.
#pragma once

#include "login/DeviceSessionSignals.h"
#include "main/session_frame/content/MsgContent.h"

#include <json/json.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Zelk {

// The page scripts the records model runs.
class IChatPage {
public:
    virtual ~IChatPage() = default;
    // The page control exists (the window has its browser control).
    virtual bool Exists() const = 0;
    // The page has finished loading; scripts before that are refused.
    virtual bool IsLoaded() const = 0;
    virtual void InsertMsgs(const std::string& recordsJson, bool fromHistory) = 0;
    virtual void SetChatInfo(const std::string& chatInfoJson) = 0;
    virtual void SetMsgStatus(const std::string& msgId, int state) = 0;
    virtual void ViewMore(bool more) = 0;
    virtual void ShowTopNotice(const std::string& noticeJson) = 0;
    virtual void UpdateAvatar(const std::string& userId, const std::string& url) = 0;
    virtual void ReplacePicture(const std::string& id, const std::string& url, int width, int height, bool flag) = 0;
    virtual void RemoveMsgById(const std::string& msgId, const std::wstring& notice) = 0;
    // The receipt line under an own message (UTF-8; empty clears it).
    virtual void SetReportTitle(const std::string& msgId, const std::string& title) = 0;
    virtual void SetFileInvalid(const std::wstring& fileId) = 0;
    virtual void ScrollToBottom() = 0;
    // The card of a file. flag: for cancelUpload and cancelDownload true when
    // the window reports what it did, false when the page is to act as if
    // its own button was pressed (the file manager's buttons).
    virtual void StartUpload(const std::wstring& fileId) = 0;
    virtual void StartDownload(const std::wstring& fileId) = 0;
    virtual void CancelUpload(const std::wstring& fileId, bool flag) = 0;
    virtual void CancelDownload(const std::wstring& fileId, bool flag) = 0;
    virtual void FileInterrupt(const std::wstring& fileId, bool upload) = 0;
    virtual void FileComplete(const std::wstring& fileId, bool upload) = 0;
    virtual void SetFilePos(const std::wstring& fileId, double speed, int percent) = 0;
    virtual void ChangeFileNameAfterSave(const std::wstring& fileId, const std::wstring& path) = 0;
};

// The line that stands in place of a withdrawn message (mark: the first
// letter of its status marker, "C" recalled, "D"/"E" deleted by a manager;
// own: the user sent it); empty for any other mark.
std::wstring RevokeNoticeText(char mark, bool own, const std::wstring& senderName);

// What the records model asks of the rest of the client: stores, settings and
// the parts of the chat window that handle files, pictures and receipts. The
// defaults are the least behaviour: nothing found, nothing done.
class IChatRecordHost {
public:
    virtual ~IChatRecordHost() = default;

    // Avatar picture of a one-to-one session with the user; empty when none.
    virtual std::wstring SenderIconPath(int userId) { return std::wstring(); }
    // The user's downloaded head picture.
    virtual std::wstring UserHeadIconPath(int userId) { return std::wstring(); }
    virtual std::wstring ProgramDir() { return std::wstring(); }
    virtual std::wstring SoundCacheDir() { return std::wstring(); }
    // Department name (UTF-8); empty when the roster has none.
    virtual std::string DepartmentName(int departmentId) { return std::string(); }
    // The watermark setting exists and is not 0.
    virtual bool WatermarkOn() { return false; }
    virtual std::string OwnName() { return std::string(); }
    // The group's role-0 member; false when the roster read fails.
    virtual bool GroupAdminId(int groupId, int& adminId) { return false; }
    // The stored file state of a message (1: the file is no longer offered).
    virtual int ChatFileState(int sessionType, int key, const std::string& msgId) { return 0; }
    // The local file the message store associates with a picture uri.
    virtual std::wstring StoredPictureForUri(const std::string& uri) { return std::wstring(); }
    // Records the shown picture under its key.
    virtual void SetImageTemp(const std::string& pictureKey, const std::wstring& path) {}
    // Fetches the pictures not on disk yet.
    virtual void DownloadPictures(const std::map<std::string, MsgImageInfo>& pictures) {}
    // The page content of a file message; null for none.
    virtual Json::Value BuildFileMsgContent(const _tagUserMsg& msg, const Json::Value& root);
    // The page content of a file-downloaded notice; null for none.
    virtual Json::Value BuildDownloadNotice(const _tagUserMsg& msg, const Json::Value& root) { return Json::Value(); }
    // Read-receipt members of a record.
    virtual void FillReportInfo(const _tagUserMsg& msg, Json::Value& record, bool list) {}
    // A received file was put into the page.
    virtual void EmbedDownloadFileIcon(const std::string& recordsJson, const std::string& fileId) {}
};

// One entry of the message map.
struct ChatMsgInfo {
    int sessionType = 0;
    int key = 0;
    int serverMsgId = 0;
    int serverIndex = 0;
    double localIndex = 0;
    std::string msgId;
};

class ChatPageRecords {
public:
    // ownDevice: the chat with the user's own other device.
    ChatPageRecords(IChatPage& page, IChatRecordHost& host, int sessionType, int key, int sessionId, int ownUserId,
                    bool ownDevice);

    // One received or relayed message; a recall event is swallowed.
    void InsertMsg(const _tagUserMsg& msg);
    void InsertMsgEx(const _tagUserMsg& msg, bool isRecord, bool showTime, bool sentMsg, bool isPush);
    // A page of messages; those already shown are removed from msgs.
    void InsertMsgList(std::map<double, _tagUserMsg>& msgs, bool isRecord, bool sentMsg, bool isPush);
    // True for a recall event, which is never shown; unless noIndex it still
    // moves the newest index on.
    bool DealCancelEventMsg(const _tagUserMsg& msg, bool noIndex);

    void SetFirstMsgIdx(double index) { m_firstIndex = index; }
    double GetFirstMsgIdx() const { return m_firstIndex; }
    double GetRequestMsgIdx() const { return m_requestIndex; }
    // A negative index is ignored.
    void SetLastMsgIdx(double index);
    double GetLastMsgIdx() const { return m_lastIndex; }
    // A history request starts from index: the oldest shown and the request
    // index become it.
    void StartHistoryRequest(double index);
    // After the history timer reloaded the page: nothing is shown any more.
    void ResetShown();
    // The page holds items the window put there itself (files on their way
    // up): history pages go above them from now on.
    void KeepOwnItemsBelow() { m_firstInsert = false; }

    void ShowViewMore();
    void SetNoMoreMsg();
    void SetDefaultStatus();

    void AddMsgInfo(const std::string& msgId, double localIndex, int sessionType, int key, int serverMsgId,
                    int serverIndex);
    void UpdateMsgInfo(const std::string& msgId, double localIndex, int serverMsgId, int serverIndex);
    void RemoveMsgInfo(const std::string& msgId);
    bool GetMsgIdxById(const std::string& msgId, double& index) const;
    bool GetMsgInfo(const std::string& msgId, ChatMsgInfo& info) const;

    void SetMsgStatus(const std::string& msgId, int state);
    void ShowTopNotice(const std::string& targetMsgId, const std::wstring& text);
    void ScrollToBottom();

    Json::Value GenerateSessionInfo() const;
    void RefreshChatInfo();
    void SetRevokeTimeLimit(int seconds) { m_revokeTimeLimit = seconds; }

    void OnUserIconUpdated(int userId, bool changed);
    void ShowStoredPictures(const std::map<std::string, MsgImageInfo>& pictures);
    bool GetPictureSize(const std::string& uri, int& width, int& height);
    void ShowPicture(const std::string& pictureKey, const std::wstring& path, bool flag);
    // A recalled or deleted message shows its notice in its place.
    void ShowRevokeNotice(const _tagUserMsg& msg);

    // Insertions made before the page loaded, in order; the window replays
    // them (TakePageCache) once it has.
    void CachePageInsert(const std::string& recordsJson, bool fromHistory);
    std::vector<std::pair<std::string, bool>> TakePageCache();
    // A script about shown records: now on a loaded page, else once the
    // records waiting for the page have reached it.
    void OnPage(std::function<void()> script);
    // Replays the cache into the loaded page: every cached insertion with its
    // own history flag, the chat settings, then the changes made to the
    // records while they waited (states, notices, pictures).
    void ReplayPageCache();

    // The record of one message without its "content" (exposed for the
    // history of the same records elsewhere and for tests).
    Json::Value BuildPageRecord(const _tagUserMsg& msg, const Json::Value& root, bool valignTop, bool showTime,
                                bool justSent) const;
    const std::map<int, std::string>& SenderNames() const { return m_senderNames; }

private:
    // Adds "content"; false when the message must be left out of a list.
    bool FillContent(const _tagUserMsg& msg, const Json::Value& root, Json::Value& record,
                     std::map<std::string, MsgImageInfo>& pictures, std::vector<std::string>& files) const;
    bool IsOwnMessage(const _tagUserMsg& msg) const;
    std::string AvatarUrl(const _tagUserMsg& msg) const;
    void SendToPage(const Json::Value& records, bool isRecord, const char* failLog);
    void MaybeShowAtNotice(const _tagUserMsg& msg, bool isRecord);
    PageItemContext ItemContext() const;

    IChatPage& m_page;
    IChatRecordHost& m_host;
    int m_sessionType;
    int m_key;
    int m_sessionId;
    int m_ownUserId;
    bool m_ownDevice;

    std::set<double> m_shownIndexes;
    std::map<std::string, ChatMsgInfo> m_msgMap;
    std::map<int, std::string> m_senderNames;
    double m_firstIndex = 0;
    double m_requestIndex = 0;
    double m_lastIndex = 0;
    bool m_firstInsert = true;
    bool m_firstMsgTime = true;
    bool m_noMore = false;
    int m_revokeTimeLimit = -1;
    std::vector<std::pair<std::string, bool>> m_pageCache;
    std::vector<std::function<void()>> m_deferred;
};

} // namespace Zelk
