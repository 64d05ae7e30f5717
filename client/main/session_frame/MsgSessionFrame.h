// The chat window of one open session: a child window of the main window that
// the session layout lays over its rectangle. Its upper part is the chat page
// (a web view whose bridge is CCEFSessionJS), its lower part the composer.
// What the page shows is kept by the records model (ChatPageRecords); this
// window owns the controls, the page's loading and the insertions made
// before the page exists, and forwards the session manager's operations to
// the model. User-interface thread only; the slots of other threads' signals
// post to the window first.
#pragma once

#include "FileTransferNotify.h"
#include "main/filemanager/FileManagerFrame.h"
#include "main/session_frame/page/ChatPageCommands.h"
#include "main/session_frame/page/ChatPageRecords.h"
#include "main/session_frame/send/MsgSessionSend.h"
#include "main/session_frame/page/CEFSessionJS.h"
#include "main/session_label/ISessionFrame.h"
#include "main/session_label/ISessionOps.h"

#include <cef/CEFApp.h>
#include <cef/CEFUI.h>
#include <duilib/UIDropFiles.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include "main/session_label/SessionKey.h"

#include <ZelkDataSource/IZelkConfigDB.h>
#include <ZelkDataSource/IZelkImmsgDB.h>
#include <ZelkDataSource/IZelkShareData.h>

#include "ZelkUIChatMsg.h"
#include "TransferInfo.h"
#include "UploadCheck.h"

#include <win/MediaPlayer.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zelk {
class CRichEditOleCallback;

// What the chat window asks of the transfer facade. Keys are the facade's;
// 0 or less means the transfer did not start.
class IChatTransfers {
public:
    virtual ~IChatTransfers() = default;
    // Why Upload would refuse the file, asked before the window shows it.
    virtual UploadCheck CheckUpload(const TransferInfo& info) = 0;
    virtual int32_t Upload(const TransferInfo& info) = 0;
    // queued: pictures, started one after another on the resource path.
    virtual int32_t Download(const TransferInfo& info, bool queued) = 0;
    // A new key for the transfer, 0 when it cannot go on.
    virtual int32_t Resume(int32_t key) = 0;
    virtual bool Pause(int32_t key) = 0;
    // Ends the transfer; no report comes for it afterwards.
    virtual bool Cancel(int32_t key, bool deleteFile) = 0;
    virtual bool HasTask(int32_t key) = 0;
};

// The program's transfer facade (ZelkUITransfer).
std::shared_ptr<IChatTransfers> MakeFacadeTransfers();
} // namespace Zelk

namespace DuiLib {

class CFileManagerFrame;
class CWndAt;
class CMenuWnd;
class CMenuElementUI;

// What the window needs of the rest of the client. The program's are the
// defaults (DefaultSessionFrameServices); tests pass their own.
struct SessionFrameServices {
    struct Stores {
        Quarn::IZelkShareData* share = nullptr;
        Quarn::IZelkConfigDB* config = nullptr;
        Quarn::IZelkImmsgDB* immsg = nullptr;
    };
    // The data-source objects; all null when the library is missing.
    std::function<Stores()> stores;
    std::function<int()> ownUserId;
    // A system setting; false when it is missing.
    std::function<bool(const std::string& name, std::string& value)> systemConfig;
    // Information, persons and members of a group (flag 0) or discussion (1).
    std::function<void(int groupId, int flag)> askGroup;
    std::function<void(int userId)> askUserInfo;
    // The stored members of a group for the @-mention pop-up, and the
    // server's list asked once.
    std::function<bool(int groupId, Zelk::GroupMemberExSeq& members)> groupMembers;
    std::function<void(int groupId, int flag)> askGroupMembers;
    // The roster marks the user as having left the company.
    std::function<bool(int userId)> userLeft;
    // The user's right to send files; false when the setting says no.
    std::function<bool()> sendFileAllowed;
    // Enter sends only with Ctrl held; without it the configuration store says.
    std::function<bool()> enterNeedsCtrl;
    // The own computer is offline (or its presence is not known).
    std::function<bool()> ownPcOffline;
    // Files and pictures move through these.
    std::shared_ptr<Zelk::IChatTransfers> transfers;
    // The window's own sends (messages with pictures, files, download
    // reports) and recalls; true when the request went out.
    std::function<bool(const Zelk::SendUserMessageReqUI&, const Zelk::SendUserMessageRequest&)> sendUserMessage;
    std::function<bool(const Zelk::SendUserMessageReqUI&, const Zelk::SendGroupMsgRequest&)> sendGroupMessage;
    std::function<bool(const Zelk::CancelMessageReqUI&, bool byAdmin)> cancelMessage;
    // The desktop's viewer for a saved file, and its folder with the file
    // selected. done hears later, on the user-interface thread, whether
    // anything showed it.
    std::function<void(const std::wstring& path, std::function<void(bool shown)> done)> openFile;
    std::function<void(const std::wstring& path, std::function<void(bool shown)> done)> showInFolder;
    // The desktop's picture viewer for a picture file; false when nothing
    // could be started.
    std::function<bool(const std::wstring& path)> viewPicture;
    // The system colour chooser (colours as 0x00BBGGRR); false when cancelled.
    std::function<bool(HWND owner, uint32_t& colour)> chooseColour;
    // Captures the screen onto the clipboard; false when nothing was taken.
    std::function<bool(HWND owner)> capture;
    // The chat page; null makes the one over the window's web view.
    std::function<std::unique_ptr<Zelk::IChatPage>()> makePage;
    // The page's web view; off for windows that show no page (tests).
    bool withWebView = true;
    // The roster and group helpers: their signals and what they have stored.
    bool withRoster = true;
    // Receipt titles and the own receipts go through the receipt worker.
    bool receipts = false;
};

SessionFrameServices DefaultSessionFrameServices();

class CMsgSessionFrame : public WindowImplBase,
                         public Zelk::FileTransferNotify,
                         public sigslot::has_slots<sigslot::multi_threaded_local>,
                         public ITranslateAccelerator,
                         public IGetJSSession,
                         public Zelk::ISessionFrame,
                         public Zelk::IChatHistoryWindow,
                         public Zelk::IChatRecordHost,
                         public Zelk::IChatPageHost,
                         public Zelk::IMsgSendHost {
public:
    // Window timers.
    static constexpr UINT_PTR kTimerHistory = 5556;
    static constexpr UINT_PTR kTimerAudio = 5557;
    static constexpr UINT_PTR kTimerHideTip = 5558;
    static constexpr UINT_PTR kTimerCheckPictures = 5575;
    static constexpr UINT kPictureCheckMs = 1000;
    // At most this many files are sent at once.
    static constexpr size_t kMaxSendingFiles = 10;
    static constexpr UINT kAudioCheckMs = 1000;
    static constexpr UINT kHistoryLoadedMs = 1;
    static constexpr UINT kTipMs = 5000;
    // Private messages.
    static constexpr UINT UM_FACE_SELECTED = 0x1110;
    static constexpr UINT UM_VIEW_MORE = 5405;
    // lParam: an owned std::wstring, the file id.
    static constexpr UINT UM_FILE_INTERRUPT = 5406;
    // Posted after a key in the input: the pop-up follows the typed text.
    static constexpr UINT UM_CHECK_AT = 5408;
    // Posted by the slots of other threads' signals.
    static constexpr UINT UM_FRAME_USER_ICON = 0x0400 + 0x1630;
    static constexpr UINT UM_FRAME_USER_CONFIG = 0x0400 + 0x1631;
    static constexpr UINT UM_FRAME_REPORT_COUNT = 0x0400 + 0x1632;
    static constexpr UINT UM_FRAME_PEER_INFO = 0x0400 + 0x1633;
    static constexpr UINT UM_FRAME_GROUP_MEMBERS = 0x0400 + 0x1634;
    static constexpr UINT UM_FRAME_GROUP_MANAGERS = 0x0400 + 0x1635;
    static constexpr UINT UM_FRAME_PRESENCE = 0x0400 + 0x1636;

    using FileSendRecord = FileTransItem;
    using FileDownloadRecord = FileDownItem;
    // A picture of a received message being fetched into the image cache.
    struct PictureDownload {
        std::wstring localPath;
        std::string uri;
    };
    // One picture's download and the pictures on the page it shows.
    struct PictureFetch {
        int32_t transfer = 0;
        std::vector<std::string> pictureKeys;
    };

    CMsgSessionFrame(int sessionType, int key, int sessionId, bool ownDevice,
                     SessionFrameServices services = DefaultSessionFrameServices());
    ~CMsgSessionFrame() override;

    // Makes the window as a hidden child of parent; false when it could not.
    bool CreateChild(HWND parent);

    void InitWindow() override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;
    void Notify(TNotifyUI& msg) override;
    LRESULT TranslateAccelerator(MSG* msg) override;
    std::shared_ptr<cef::V8Handler> GetJSSession(std::shared_ptr<cef::V8Value> global) override;

    // Message 2024: the browser exists.
    void OnCEFInit();
    // Slot of ZelkGroup::SignalSetGroupManager (an answer, or a pushed
    // administrator change); any thread. For this window's group the
    // members are asked again and the page learns the administrators.
    void OnSignalGroupManager(int operation, int groupId, const std::vector<int>& memberIds,
                              const Zelk::SetGroupManagerResponse& response);
    // The send button and Enter in the input.
    void OnBnClickedSend();
    // ---- the tool bar (MsgSessionFrameToolbar.cpp) ----
    // Shows the tool bar's groups the session has; run once at opening.
    void ArrangeComposerToolbar();
    // A click on a tool bar button; false for a name that is none.
    bool OnToolbarClick(const std::wstring& name);
    void ToggleFontBar();
    void OnBtnColor();
    void OnBtnEmotion();
    void OnBtnSendImage();
    void OnBtnScreenshots();
    void OnBtnAddPerson();
    void OnBtnMsgReport();
    void SetReceiptOption(bool on);
    void ShowFileManagerWindow();
    void ShowRemindMenu();
    void ShowScreenshotMenu();
    void ShowSendKeyMenu();
    void ShowQuickReplyMenu();
    // Applies the composer format to the input and saves it for every chat
    // window.
    void ApplyFontFormat();
    // Where the quick-reply menu opens for count replies with the mouse at
    // mouse: its anchor, and the alignment returned.
    static DWORD QuickReplyMenuPlace(POINT mouse, int count, POINT& anchor);
    static CMenuElementUI* MakeQuickReplyMenuItem(const std::wstring& name, const std::wstring& text, bool selected);
    bool IsRemindOn() const { return m_remind; }

    // Who sends the composed message instead of the send unit (tests).
    void SetSendHandler(std::function<void(CMsgSessionFrame&)> send) { m_sendHandler = std::move(send); }
    // The page's calls into native code (message 4357); argument as the
    // bridge delivers it. True when the command was taken.
    bool OnWebkitNotify(int command, LPARAM argument);
    // Takes the page's commands before the window does (tests).
    void SetPageCommandHandler(std::function<bool(CMsgSessionFrame&, int, LPARAM)> handler)
    {
        m_commandHandler = std::move(handler);
    }
    // The page command unit (tests give it their own launcher).
    Zelk::ChatPageCommands& PageCommands() { return m_commands; }
    // Older messages (message 5405).
    void ViewMoreMsg();
    void OnHistoryTimer();
    // A face chosen in the face picker (index 0..99).
    void OnFaceSelected(int index);
    // The menus' click message (wParam: the registered message of the item's
    // name); false for an item this window has no effect for.
    bool OnMenuClick(WPARAM item);
    // A double-click in the input: the picture it selected is shown in the
    // picture viewer; false (left to the skin) when no picture is selected.
    bool OnInputDoubleClick();
    // A picture file in the desktop's picture viewer, when the file is there.
    void ViewPicture(const std::wstring& path);
    // A quick reply chosen: its text goes out in place of the input, which
    // keeps what was typed.
    void SendQuickReply(int keyIndex);
    // The quick-reply menu's item ("faster_msg_<key index>") was chosen.
    void OnQuickReplyChosen(const std::wstring& itemName);

    int SessionType() const override { return m_sessionType; }
    int SessionKey() const override { return m_key; }
    int SessionId() const override { return m_sessionId; }
    bool IsMyDevice() const override { return m_ownDevice; }
    int OwnUserId() const override { return m_ownUserId; }
    int RevokeTimeLimit() const { return m_revokeTimeLimit; }
    bool IsSendFileAllowed() const { return m_sendFilePerm; }
    bool IsWaitingForHistory() const { return m_waitingForHistory; }
    const std::wstring& SessionName() const { return m_sessionName; }
    const std::wstring& ImageCacheDir() const { return m_imageCacheDir; }
    const std::map<int, std::wstring>& FacePictures() const { return m_facePictures; }
    const SessionFrameServices::Stores& Stores() const { return m_stores; }
    Zelk::ChatPageRecords& Records() { return *m_records; }
    Zelk::IChatPage& Page() { return *m_page; }
    CRichEditUI* Input() const { return m_input; }
    CCEFUI* WebView() const { return m_pWebRecv; }
    CFileManagerFrame* FileManager() const { return m_fileManager.get(); }
    CWndAt* AtPopup() const { return m_wndAt; }
    // The bubble tip's text while it shows; empty otherwise.
    std::wstring GetBubbleTipText() const;

    // Slot of the receipt worker's member counts (any thread): every window
    // gets every count and shows those of its own session.
    void OnSignalNotifyGetMsgReportMemberCount(const Zelk::_tagChatKey& key, const int& unread, const int& total);

    // The users the input mentions, the signed-in user first.
    std::vector<int> GetAtMemberIds() const;
    void CheckAtTrigger();
    void ShowAtPopup(const std::wstring& filter, const Zelk::GroupMemberExSeq& members);
    const Zelk::ComposerFormat& ComposerFormat() const { return m_composerFormat; }
    // Puts an @-mention object for the member into the input; replaceTyped:
    // in place of the "@" and what was typed after it.
    void InsertAtMember(const std::wstring& name, int userId, int kind, bool replaceTyped);
    // Reads again whether the one-to-one peer has left (message UM_FRAME_PEER_INFO).
    void RefreshPeerLeft();
    // The user may act in the session; otherwise the bubble tells why
    // (button: for a toolbar button rather than a send).
    bool CanActInSession(bool button);

    // ---- ISessionFrame ----
    bool IsLive() const override;
    bool IsVisible() const override;
    void Show(bool show) override;
    void Move(const RECT& rc) override;
    void Focus() override;
    bool IsFileTransferring() const override;
    void CancelAllFileTransfers() override;
    std::wstring GetDraftSummary() const override;
    double GetLastMsgIdx() const override;
    void SetSessionName(const std::wstring& name) override { m_sessionName = name; }
    // Reminders on (true) or off; the reminder button shows which.
    void SetForbidState(bool remind) override;
    void UpdateSendFilePerm() override;
    void LoadFontFormat() override;
    void ScrollToEnd() override;
    void RequstSessionMsg(const Zelk::SessionMsgRequest& request) override;

    // ---- IChatWindow ----
    void AddMsgInfo(const std::string& msgId, double msgIndex, int type, int key, int serverMsgId,
                    int serverIndex) override;
    void UpdateMsgInfo(const std::string& msgId, double msgIndex, int serverMsgId, int serverIndex) override;
    void InsertMsgEx(const Zelk::_tagUserMsg& record) override;
    void InsertMsg(const Zelk::_tagUserMsg& record) override;
    void SetInputFocus() override;
    void AddFailSignature(const Zelk::SendUserMessageReqUI& reqUI) override;
    void SendMsgFailure(const Zelk::SendUserMessageReqUI& reqUI) override;
    void IsCanSession(bool oneToOne) override;
    void RemoveSendTxtPicParam(const std::string& msgId) override;
    void ReplaceMsgsTime(const std::string& msgId, const std::string& oldTime, const std::string& newTime) override;
    void SetSendMsgStatus(const std::string& msgId) override;
    void SetLastMsgIdx(int serverIndex) override;
    void SetMsgStatus(const Zelk::_tagUserMsg& record, int status) override;
    void RekeyMsgEntry(int serverMsgId, const std::string& msgId) override;
    void SetCancelMessageStatus(int msgID, int serverIndex, int byAdmin, const std::string& senderName,
                                int senderId) override;
    void CloseAllUploads() override;
    void OnReqCancelMessage(const Zelk::CancelMessageReqUI& reqUI,
                            const Zelk::CancelMessageResponse& response) override;
    void OnReqCancelMessageByAdmin(const Zelk::CancelMessageReqUI& reqUI,
                                   const Zelk::CancelMessageByAdminResponse& response) override;

    // ---- IChatHistoryWindow ----
    void SetWaitLoadMsg(bool wait) override;
    void ViewMore(const std::wstring& text, int state) override;
    bool DealCanceltEventMsg(const Zelk::_tagUserMsg& record, bool clickMore) override;
    void InsertMsgList(const std::vector<Zelk::_tagUserMsg>& batch, bool top, int type, int key) override;
    void AddFailSignature(const std::string& msgId, double msgIndex) override;
    void UpdateFileMsgState(const std::string& msgId, const Quarn::ChatFile& file, bool top) override;
    void SetFirstMsgIdx(double index) override;
    void SetLastMsgIdx(double index) override;
    double GetLastMsgIdx() override;
    double GetRequestMsgIdx() override;
    void ShowViewMore() override;
    void SetNoMoreMsg() override;
    void SetDefaultStatus() override;
    // Shown (for five seconds) or hidden.
    void ShowBubbleTip(const std::wstring& text, bool show) override;
    void ShowTopNotice(int msgId, const std::wstring& text) override;
    void RequstSessionMsg(int sessionID, int msgIndex, int count) override;

    // ---- IChatPageHost ----
    void RequestOlderMessages() override;
    void ShowUserCard(int userId) override;
    void ViewPictureUrl(const std::wstring& url) override;
    void SavePictureAs(const std::wstring& path) override;
    void PlayAudio(const std::wstring& path) override;
    std::vector<int> MentionedUserIds() const override;
    bool SenderName(int userId, std::wstring& name) const override;
    void InsertMention(const std::wstring& name, int userId) override;
    void ShowAlreadyMentioned() override;
    void AgainSend(const std::string& msgId) override;
    void RemoveSendFailure(const std::wstring& msgId) override;
    void ShowReceiptList(const std::string& msgId) override;
    void RevokeMessage(const std::wstring& msgId) override;
    void FileView(const std::wstring& fileId) override { OnBnClickedFileView(fileId); }
    void ViewSuccessFile(const std::wstring& fileId) override;
    void CloseDownload(const std::wstring& fileId) override { OnBnClickedCloseDownload(fileId); }
    void DownloadFile(const std::wstring& fileId, bool defaultFolder) override
    {
        OnBnClickedDownloadFile(fileId, defaultFolder);
    }
    void UploadFile(const std::wstring& fileId) override { OnBnClickedUploadFile(fileId); }
    void CloseUpload(const std::wstring& fileId) override { OnBnClickedCloseUpload(fileId); }
    void RedownloadPicture(const std::string& pictureKey) override;

    // ---- IMsgSendHost ----
    CRichEditUI* SendInput() override { return m_input; }
    bool IsPeerLeft() const override { return m_peerLeft; }
    Zelk::ComposerFormat InputFormat() const override { return m_composerFormat; }
    Zelk::IChatPage* ChatPage() override { return m_page.get(); }
    Zelk::ChatPageRecords* PageRecords() override { return m_records.get(); }
    std::string LocalUserConfig() override;
    double GetNewMsgIdx() override;
    std::string GroupName() override;
    int DeviceRegId() override;
    bool SaveMessage(const Zelk::ChatMsgKey& key, Quarn::ChatMessage& record) override;
    bool ReadMessage(const Zelk::ChatMsgKey& key, double index, Quarn::ChatMessage& record) override;
    bool UpdateMessage(const Zelk::ChatMsgKey& key, double index, const Quarn::ChatMessage& record) override;
    bool SetSendTxtPicParam(const std::string& msgId, const std::string& json) override;
    bool GetSendTxtPicParam(const std::string& msgId, std::string& json) override;
    void DeleteSendTxtPicParam(const std::string& msgId) override;
    bool RequestUserMessage(const Zelk::SendUserMessageReqUI& key, const Zelk::SendUserMessageRequest& request) override;
    bool RequestGroupMessage(const Zelk::SendUserMessageReqUI& key, const Zelk::SendGroupMsgRequest& request) override;
    void ResendText(const Zelk::SendUserMessageReqUI& key) override;
    void NotePendingText(const Zelk::SendUserMessageReqUI& key) override;
    int RecentSessionId() override;
    bool StoredSessionId(int& sessionId) override;
    void ShowText(const Zelk::_tagUserMsg& record) override;
    bool UploadPicture(const std::map<std::string, std::wstring>& images, std::vector<int>& uploadIds) override;
    void KeepUploadedPicture(const std::string& uri, const std::wstring& path) override;
    void CancelUploads(const std::vector<int>& uploadIds) override;
    void RunPictureCheck(bool run) override;
    void NoteOwnMsg(const Zelk::SendUserMessageReqUI& key) override;
    void ShowMsgStatus(const std::string& msgId, int status) override;
    std::wstring ImageCacheFolder() override { return m_imageCacheDir; }

    // ---- IChatRecordHost ----
    int ChatFileState(int sessionType, int key, const std::string& msgId) override;
    std::wstring StoredPictureForUri(const std::string& uri) override;
    void SetImageTemp(const std::string& pictureKey, const std::wstring& path) override;
    void DownloadPictures(const std::map<std::string, Zelk::MsgImageInfo>& pictures) override;
    Json::Value BuildFileMsgContent(const Zelk::_tagUserMsg& msg, const Json::Value& root) override;
    Json::Value BuildDownloadNotice(const Zelk::_tagUserMsg& msg, const Json::Value& root) override;
    void EmbedDownloadFileIcon(const std::string& recordsJson, const std::string& fileId) override;
    std::wstring SenderIconPath(int userId) override;
    std::wstring UserHeadIconPath(int userId) override;
    std::wstring ProgramDir() override;
    std::wstring SoundCacheDir() override { return m_soundCacheDir; }
    std::string DepartmentName(int departmentId) override;
    bool WatermarkOn() override;
    std::string OwnName() override;
    bool GroupAdminId(int groupId, int& adminId) override;
    void FillReportInfo(const Zelk::_tagUserMsg& msg, Json::Value& record, bool list) override;

    // ---- FileTransferNotify ----
    void OnPreTransfer(const int32_t& key, const std::string& transferKey, const int32_t& type,
                       const int32_t& direction, const int64_t& total, const int64_t& position) override;
    void OnTransfering(const int32_t& key, const std::string& transferKey, const int32_t& type,
                       const int32_t& direction, const int64_t& total, const int64_t& position,
                       const double& speed) override;
    void OnPostTransfer(const int32_t& key, const std::string& localPath, const std::string& transferKey,
                        const int32_t& type, const int32_t& direction, const int64_t& fileSize,
                        const int64_t& position, const std::string& uri, const int32_t& errorCode,
                        const std::string& errorText) override;

    // ---- files ----
    // Files from the toolbar, a drop on the window or a paste into the input.
    void SendFiles(const std::vector<std::wstring>& paths);
    // The toolbar's file button: files chosen in an open dialog.
    void OnBtnSendFile();
    // Files dropped on the window (WM_DROPFILES) and pasted or dropped into
    // the input (message 5384: list, effect).
    void OnDropFiles(HDROP drop);
    void OnInputDropFiles(const std::vector<std::wstring>* paths, LPARAM effect);
    void OnBnClickedUploadFile(const std::wstring& fileId);
    void OnBnClickedCloseUpload(const std::wstring& fileId);
    // defaultFolder: into the receive folder; otherwise a save dialog asks where.
    void OnBnClickedDownloadFile(const std::wstring& fileId, bool defaultFolder);
    void OnBnClickedCloseDownload(const std::wstring& fileId);
    // The saved file in its folder.
    void OnBnClickedFileView(const std::wstring& fileId);
    // The file selected in the desktop's file manager, or a box saying that
    // nothing could show it; shownTip, when given, is the bubble tip once it
    // is shown.
    void ShowSavedInFolder(const std::wstring& path, const wchar_t* shownTip = nullptr);
    // A received file shown in the page: done when its saved copy is there,
    // offered for download otherwise.
    void EmbedDownloadFileIcon(const std::wstring& fileId);
    void OnFileTransferFailed(const std::string& transferKey, int32_t key, int32_t direction, int32_t errorCode);
    // The own user's presence changed (any thread).
    void OnSignalUserPresence(const int& userId);
    // Registers a received file message's download again (its saved copy is gone).
    void ResetFileDownload(const std::wstring& fileId);
    const std::map<std::wstring, FileSendRecord>& SendingFiles() const { return m_sendingFiles; }
    const std::map<std::wstring, FileDownloadRecord>& DownloadList() const { return m_rFileDownloadList; }
    const std::map<int32_t, int>& RunningTransfers() const { return m_runningTransfers; }

    // ---- pictures and sending ----
    void OnPictureUploaded(const std::string& pictureKey, const std::string& uri, bool success, int32_t key);
    void OnPictureDownloaded(const std::string& pictureKey, const std::string& uri, bool success, int32_t key,
                             int32_t errorCode);
    // The owner of the user's outgoing messages from this window.
    Zelk::ChatSender& Sender() { return m_sender; }

    // The receipt line under an own message that asked for receipts; known:
    // the counts were found.
    static std::wstring ReportTitle(int sessionType, bool known, int unread, int total);
    // The text the page's address is built from.
    static std::wstring PageAddress(const std::wstring& programDir);
    // The revoke time limit a window of the session gets from the setting
    // (missing: -1).
    static int RevokeTimeLimitFor(int sessionType, bool ownDevice, bool settingExists, const std::string& setting);

protected:
    LPCTSTR GetWindowClassName() const override { return L"ZelkMsgSessionClassName"; }
    std::wstring GetSkinFolder() override { return L"Res\\"; }
    std::wstring GetSkinFile() override { return L"main\\xml\\session\\MsgSessionFrame.xml"; }
    UINT GetResourceType() const override { return 1; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT ResponseDefaultKeyEvent(WPARAM w) override;
    LRESULT OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnKeyDown(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnKillFocus(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    struct ReportCount {
        std::string msgId;
        int unread = 0;
        int total = 0;
    };

    CMenuWnd* OpenMenu(const wchar_t* skin, int width, POINT at, DWORD alignment = 0);
    static POINT MousePosition();
    void SetUpInput();
    void SetUpPage();
    void FillFontBoxes();
    bool EnterSends(bool ctrl) const;
    void UpdateSendHint();
    // The page's frame once it has loaded; empty before.
    Zelk::CCEFSessionJS::FramePtr LoadedFrame() const;
    void ShowReportCount(const std::string& msgId, int unread, int total);
    void OnAudioTimer();
    void ApplyComposerFormat();
    void SyncFontBar();
    void OnFontBarChange(CControlUI* sender);
    void HideAtPopup();
    void SetUpFileManager();
    void AskSessionDetails();
    void Subscribe();
    void Unsubscribe();
    // A page load ended: insertions still waiting reach the page.
    void OnPageLoadEnd();
    void ReplayPageCache();
    void ArmHistoryTimer();

    // Slots; they run on the emitting thread and post to the window.
    void OnSignalUserIconUpdated(int userId, bool changed);
    void OnSignalUserConfig();
    void OnSignalPersonLeft(const Ice::LocalObjectPtr& cookie);
    void OnSignalGroupMemberReply(int groupId, const Zelk::GroupMemberSeq& members, const std::string& error);

    // Files and pictures (MsgSessionFrameFiles.cpp, MsgSessionFramePictures.cpp).
    Zelk::IChatTransfers* Transfers();
    void AddTransfer(int32_t key, int kind);
    void RemoveTransfer(int32_t key);
    bool IsFileSending(const std::wstring& path) const;
    // Dropped or pasted files: folders and missing files left out, those
    // above the size limit refused with a tip, the rest sent.
    void SendDroppedFiles(const std::vector<std::wstring>& paths);
    std::wstring PeerName();
    Zelk::TransferInfo FileUploadInfo(const std::wstring& fileId, const std::wstring& path);
    int32_t StartFileUpload(const std::wstring& fileId, const std::wstring& path);
    int32_t StartFileDownload(const std::wstring& fileId, const std::wstring& tempPath, const std::wstring& uri,
                              int64_t size);
    void WebAddSingnalFileStartUploadIcon(const std::wstring& fileId, const FileSendRecord& record, bool fromHistory);
    void OnFileProgress(int32_t key, int32_t direction, int percent, double speed);
    // False when a finished download could not become its file, or an
    // uploaded file's message could not go out.
    bool OnFileTransferDone(int32_t key, int32_t direction, const std::string& uri);
    // False when the file has no stored message to go out with (the card
    // then shows the upload interrupted).
    bool SetUploadFileInfo(const std::wstring& fileId, int32_t key, const std::wstring& path, int64_t size,
                           const std::string& uri);
    // False when the temporary file could not be moved to its final name
    // (the card then shows the download interrupted).
    bool FinishFileDownload(const std::wstring& fileId, int32_t key, const std::wstring& tempPath, int64_t size,
                            const std::wstring& uri, const std::wstring& fileName);
    void ResendStoredFile(const std::wstring& fileId);
    // The records of other messages' copies at path, which a download just
    // replaced, are dropped; their cards offer the download again.
    void ReleaseReplacedCopies(const std::wstring& path, const std::string& ownerId, const std::wstring& ownerUri);
    // A message of this window as stored: its content (null when it is no
    // JSON object), and a file message's uri.
    bool FileMessageContent(const std::string& msgId, Json::Value& root);
    std::string FileMessageUri(const std::string& msgId);
    void HandleOwnPcOffline(int userId);
    void SaveChatFileRow(const std::wstring& fileId, const std::wstring& name, const std::wstring& path, int kind);
    // The window's message box; owner: the window, else none.
    void ShowNotice(const std::wstring& text, bool owned);
    // The "nothing can open it" box, once the desktop said so.
    std::function<void(bool shown)> NoProgramBoxUnlessShown();
    // The page calls about the file cards (refused while the page is missing).
    void PageCancelUpload(const std::wstring& fileId, bool flag);
    void PageCancelDownload(const std::wstring& fileId, bool flag);
    void PageStartUpload(const std::wstring& fileId);
    void PageFileInterrupt(const std::wstring& fileId, bool upload);

    int m_sessionType;
    int m_key;
    int m_sessionId;
    bool m_ownDevice;
    SessionFrameServices m_services;
    SessionFrameServices::Stores m_stores;
    int m_ownUserId = 0;
    std::wstring m_soundCacheDir;
    std::wstring m_imageCacheDir;
    std::wstring m_sessionName;
    bool m_waitingForHistory = false;
    bool m_remind = true;
    bool m_sendFilePerm = true;
    bool m_peerLeft = false;
    bool m_membersAsked = false;
    // The administrators changed: the next member list refreshes the page.
    bool m_managersChanged = false;
    Zelk::ComposerFormat m_composerFormat;
    int m_revokeTimeLimit = -1;
    Zelk::SessionMsgRequest m_historyRequest;
    // A history request waits for the end of the page's load.
    bool m_historyWaitsForPage = false;
    std::map<int, std::wstring> m_facePictures;

    CRichEditUI* m_input = nullptr;
    CCEFUI* m_pWebRecv = nullptr;
    CControlUI* m_btnBold = nullptr;
    CControlUI* m_btnItalic = nullptr;
    CControlUI* m_btnUnderline = nullptr;
    CControlUI* m_btnColor = nullptr;
    CControlUI* m_fontBar = nullptr;
    CControlUI* m_fontType = nullptr;
    CControlUI* m_fontSize = nullptr;
    CControlUI* m_btnFileManager = nullptr;
    std::shared_ptr<Zelk::CRichEditOleCallback> m_oleCallback;
    std::unique_ptr<CFileManagerFrame> m_fileManager;
    CWndAt* m_wndAt = nullptr;

    Zelk::CCEFSessionJS::FramePtr m_pageFrame;
    std::unique_ptr<Zelk::IChatPage> m_page;
    std::unique_ptr<Zelk::ChatPageRecords> m_records;
    // Receipt counts from the receipt worker's thread, waiting for the
    // window's thread.
    std::mutex m_reportLock;
    std::vector<ReportCount> m_reportCounts;
    // Files being sent, files offered for download, the downloads shown in the
    // file manager, pictures being fetched and every transfer started here
    // that has not ended (id -> 0 picture, 1 file).
    std::map<std::wstring, FileSendRecord> m_sendingFiles;
    std::map<std::wstring, FileDownloadRecord> m_rFileDownloadList;
    std::map<std::wstring, FileDownloadRecord> m_managerDownloads;
    std::map<std::string, PictureDownload> m_pictureDownloads;
    std::map<std::string, PictureFetch> m_pictureFetches; // by uri
    std::map<int32_t, int> m_runningTransfers;
    // Made on the first voice message played: most windows never play one.
    std::unique_ptr<win::MciPlayer> m_voicePlayer;
    Zelk::ChatPageCommands m_commands{*this};
    // The user's messages sent from this window (texts through the session
    // manager, pictures and files from here): built, stored, sent, confirmed
    // or failed by the sender; a history page that replaces the page shows
    // them again in the state they have there. The send button composes.
    Zelk::ChatSender m_sender{*this};
    Zelk::CMsgSessionSend m_send{*this, m_sender};
    std::function<void(CMsgSessionFrame&)> m_sendHandler;
    std::function<bool(CMsgSessionFrame&, int, LPARAM)> m_commandHandler;
    bool m_subscribed = false;
    // False once the window is gone: the desktop answers hand-offs later.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The window the session layout hosts for a session; null when it could not
// be made (the layout logs it).
std::unique_ptr<Zelk::ISessionFrame> MakeMsgSessionFrame(HWND parent, int type, int key, int sessionId,
                                                         bool ownDevice);

} // namespace DuiLib
