/*
 * Runs the child window of one chat session: the web page that shows messages, the composer below
 * it, the member pop-up and the file manager window. What it needs from the rest of the program
 * comes through SessionFrameServices, a set of function objects that DefaultSessionFrameServices
 * binds to the process-wide singletons. Construction builds the page and its records, and
 * InitWindow then finds the controls, loads the page and connects the signals. Signal slots may
 * run on any thread, so they post window messages that HandleCustomMessage takes up on the
 * window's own thread. History requests wait until the page has loaded, then a timer clears the
 * page and asks for the stored messages. OnDestroy and OnFinalMessage undo the setup, and the
 * destructor forces that teardown if the window still exists.
 */
#include "main/session_frame/MsgSessionFrame.h"

#include "main/MainFrameMessages.h"
#include "main/SessionSharedImage.h"
#include "main/filemanager/FileManagerFrame.h"
#include "main/session_frame/page/ChatPageScripts.h"
#include "main/session_frame/input/RichEditOleCallback.h"
#include "main/session_frame/input/WndAt.h"
#include "main/session_label/SessionKey.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "login/DeviceSessionSignals.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "msgreport/MsgReport.h"
#include "setting/SettingNotices.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "ZelkUITransfer.h"
#include "Shotlet/Shotlet.h"

#include <ZelkDataSource/DataSourceLoader.h>

#include <win/Desktop.h>
#include <win/Shell.h>

#include <glog/logging.h>

#include <QApplication>
#include <QColorDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QUrl>
#include <QWidget>

namespace Zelk {

namespace {

// Adapter from the IChatTransfers interface to the process-wide ZelkUITransfer object. It has no
// state and fetches the instance anew for each forwarded call, so one adapter can serve several
// windows.
class FacadeTransfers : public IChatTransfers {
public:
    UploadCheck CheckUpload(const TransferInfo& info) override { return ZelkUITransfer::CheckUpload(info); }
    int32_t Upload(const TransferInfo& info) override { return Facade()->ReqUploadRes(info); }
    int32_t Download(const TransferInfo& info, bool queued) override
    {
        // A queued download takes the Ex request with its extra flag set; the plain request has no
        // such flag.
        return queued ? Facade()->ReqDownloadResEx(info, true) : Facade()->ReqDownloadRes(info);
    }
    int32_t Resume(int32_t key) override { return Facade()->ResumeTransferRes(key); }
    bool Pause(int32_t key) override { return Facade()->PauseTransferRes(key); }
    bool Cancel(int32_t key, bool deleteFile) override { return Facade()->CancelTransferRes(key, deleteFile); }
    bool HasTask(int32_t key) override { return Facade()->HasTransferTask(key); }

private:
    static ZelkUITransferPtr Facade() { return ZelkUITransfer::GetInstance(); }
};

} // namespace

// The way out for the adapter, whose class is confined to the unnamed namespace: callers hold it
// through the interface alone.
std::shared_ptr<IChatTransfers> MakeFacadeTransfers()
{
    return std::make_shared<FacadeTransfers>();
}

} // namespace Zelk

namespace DuiLib {

namespace {

// InitWindow writes m_facePictures[0] to m_facePictures[99] with this count, so the array must
// hold at least as many entries.
constexpr int kFaceCount = 100;
// The file manager is a plain top-level window of its own.
constexpr DWORD kFileManagerStyle = 256;
// The size box gets one row for each size from 8 to 22, both included, which makes 15 rows. Row
// and size are tied by row = size - 8, so raising or lowering this bound shifts the row of every
// size.
constexpr int kSmallestFontSize = 8;
constexpr int kLargestFontSize = 22;
// Must stay between the two bounds above, because FillFontBoxes turns it into a row index by
// subtraction.
constexpr int kDefaultFontSize = 10;

// The result may be null, and the callers below test it before use.
Zelk::LoginUnitiesPtr Context()
{
    return Zelk::LoginUnities::GetInstance();
}


} // namespace

// Binds each service to its singleton lazily: apart from the transfers adapter, the singletons are
// looked up when a service is called, not when the set is built.
SessionFrameServices DefaultSessionFrameServices()
{
    SessionFrameServices s;
    s.stores = [] {
        SessionFrameServices::Stores stores;
        // The data source is loaded from the program directory, passed as UTF-8. Without a query
        // function the stores come back as they were default-constructed, and the window has to do
        // without them.
        const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
        if (!query)
            return stores;
        // The three interfaces are asked for one by one and the results are not checked here. That
        // is why the window tests share, config and immsg separately before it calls them.
        Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, stores.share);
        Quarn::QueryDataSource(query, Quarn::IID_IZelkConfigDB, stores.config);
        Quarn::QueryDataSource(query, Quarn::IID_IZelkImmsgDB, stores.immsg);
        return stores;
    };
    s.ownUserId = [] {
        const Zelk::LoginUnitiesPtr context = Context();
        // Without a login context the own id is 0.
        return context ? context->GetUserId() : 0;
    };
    s.systemConfig = [](const std::string& name, std::string& value) {
        const Zelk::LoginUnitiesPtr context = Context();
        // False covers both a missing login context and a failed lookup. InitWindow passes this
        // result on as "the setting exists", apart from the value itself.
        return context && context->GetSystemConfigValue(name, value);
    };
    // The flag tells the two kinds of group apart: AskSessionDetails passes 0 for a group and 1
    // for a discussion.
    s.askGroup = [](int groupId, int flag) {
        const Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
        group->ReqGetGroupInfo(groupId, flag, 1);
        group->ReqGetGroupPerson(groupId, flag);
        group->ReqGetGroupMember(groupId, flag);
    };
    s.groupMembers = [](int groupId, Zelk::GroupMemberExSeq& members) {
        return Zelk::ZelkGroup::GetInstance()->GetGroupMemberExList(groupId, members);
    };
    s.askGroupMembers = [](int groupId, int flag) { Zelk::ZelkGroup::GetInstance()->ReqGetGroupMember(groupId, flag); };
    s.userLeft = [](int userId) { return Zelk::ZelkRoster::GetInstance()->IsUserLeft(userId); };
    // The cookie carries the user id, which OnSignalPersonLeft compares with the session key to
    // tell its own answer from those for other users.
    s.askUserInfo = [](int userId) {
        // Kind 2: the chat window's question whether its peer is still there.
        Zelk::ZelkRoster::GetInstance()->ReqOneUserInfo(userId, new Zelk::RosterCookie(userId, 2));
    };
    s.sendFileAllowed = [] {
        // Sending files is allowed unless the configuration was read and says otherwise; a missing
        // context or a failed read both end in true.
        bool allowed = true;
        const Zelk::LoginUnitiesPtr context = Context();
        if (context && context->GetConfigBool("zelk_perm_send_file", allowed))
            return allowed;
        return true;
    };
    s.ownPcOffline = [] {
        const Zelk::LoginUnitiesPtr context = Context();
        return Zelk::UserPresenceManager::GetInstance()->IsPcOffline(context ? context->GetUserId() : 0);
    };
    s.transfers = Zelk::MakeFacadeTransfers();
    s.sendUserMessage = [](const Zelk::SendUserMessageReqUI& key, const Zelk::SendUserMessageRequest& request) {
        return Zelk::ZelkChatMsgHelper::GetInstance()->ReqSendUserMessage(key, request);
    };
    s.sendGroupMessage = [](const Zelk::SendUserMessageReqUI& key, const Zelk::SendGroupMsgRequest& request) {
        return Zelk::ZelkChatMsgHelper::GetInstance()->ReqSendGroupMessage(key, request);
    };
    // One entry for both ways of revoking a message; byAdmin chooses the request that is sent.
    s.cancelMessage = [](const Zelk::CancelMessageReqUI& request, bool byAdmin) {
        const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
        return byAdmin ? chat->ReqCancelMessageByAdmin(request) : chat->ReqCancelMessage(request);
    };
    s.openFile = [](const std::wstring& path, std::function<void(bool)> done) {
        win::OpenWithDefaultApp(Zelk::WideToUtf8(path), std::move(done));
    };
    s.viewPicture = [](const std::wstring& path) { return ViewPictureFile(path); };
    // The three-way result is reduced to a bool: whatever differs from NotShown counts as success.
    // The callback may be empty and is tested before the call.
    s.showInFolder = [](const std::wstring& path, std::function<void(bool)> done) {
        win::ShowInFolder(path, [done = std::move(done)](win::FolderShown shown) {
            if (done)
                done(shown != win::FolderShown::NotShown);
        });
    };
    // Returns false when the dialog is cancelled and leaves colour as it was, so the caller's
    // earlier value survives.
    s.chooseColour = [](HWND owner, uint32_t& colour) {
        // Custom colours are Qt's, shared by every chat window of the process.
        const QColor chosen = QColorDialog::getColor(Qt::black, GetHostWidget(owner));
        if (!chosen.isValid())
            return false;
        // Red goes into the lowest byte, the layout of a Windows COLORREF, not that of Qt's QRgb.
        // Red 255, green 128, blue 0 gives 255 + (128 << 8) = 33023, or 0x0080FF.
        colour = static_cast<uint32_t>(chosen.red()) | (static_cast<uint32_t>(chosen.green()) << 8) |
                 (static_cast<uint32_t>(chosen.blue()) << 16);
        return true;
    };
    s.capture = [](HWND owner) {
        Zelk::CCaptureLauncher launcher;
        launcher.SetUseProcess(1);
        return launcher.Capture(owner);
    };
    // Makes Subscribe connect the window to the read-report counts, and Unsubscribe disconnect it
    // again.
    s.receipts = true;
    return s;
}

// Creates no window yet; that is left to CreateChild. The body reads m_services and not the
// services parameter, which has been moved from by then.
CMsgSessionFrame::CMsgSessionFrame(int sessionType, int key, int sessionId, bool ownDevice,
                                   SessionFrameServices services)
    : m_sessionType(sessionType), m_key(key), m_sessionId(sessionId), m_ownDevice(ownDevice),
      m_services(std::move(services))
{
    m_ownUserId = m_services.ownUserId ? m_services.ownUserId() : 0;
    if (m_services.makePage)
        m_page = m_services.makePage();
    if (!m_page) {
        // The lambdas capture this and read the members at each call, since the web view and its
        // frame are still null here. They are filled in by SetUpPage and OnCEFInit and emptied
        // again by OnFinalMessage, and the page object follows without being told.
        m_page = std::make_unique<Zelk::CChatPageScripts>([this] { return m_pWebRecv != nullptr; },
                                                          [this] { return m_pWebRecv && m_pWebRecv->IsPageLoaded(); },
                                                          [this] { return m_pageFrame; });
    }
    // Comes last because it takes the page and the own user id, both settled just above.
    m_records = std::make_unique<Zelk::ChatPageRecords>(*m_page, *this, m_sessionType, m_key, m_sessionId,
                                                        m_ownUserId, m_ownDevice);
}

// The shared flag is cleared before anything else, so whoever checks it during the teardown
// already sees the frame as gone.
CMsgSessionFrame::~CMsgSessionFrame()
{
    *m_alive = false;
    // Destroyed while still alive, so the window's own destruction
    // (OnDestroy, OnFinalMessage) runs against this object.
    if (GetHWND())
        win::DestroyWindow(GetHWND());
    // Does nothing if OnFinalMessage has already disconnected the slots, because m_subscribed is
    // then false.
    Unsubscribe();
}

// The second test catches a window that was made but did not survive its own creation. False means
// there is no window to use.
bool CMsgSessionFrame::CreateChild(HWND parent)
{
    const HWND made = Create(parent, L"MsgSessionFrame", WS_CHILD, 0);
    return made && win::IsWindow(made);
}

// ---- initialisation ------------------------------------------------------------------

void CMsgSessionFrame::InitWindow()
{
    // The steps of this method depend on each other: the stores come before the cache directories
    // read from them, the image directory before SetUpInput, which hands it to the paste handler,
    // and the message store before SetUpFileManager, which passes it on.
    UpdateSendFilePerm();
    if (m_services.stores)
        m_stores = m_services.stores();
    // Without the share store both directories stay empty and the window still opens.
    if (m_stores.share) {
        m_soundCacheDir = m_stores.share->GetSoundCacheDir();
        m_imageCacheDir = m_stores.share->GetImageCacheDir();
    }
    // Face number N of the content format is the picture file numbered N.
    const std::wstring faceDir = ProgramDir() + L"html/images/face/";
    // The array counts from 0 and the files from 1: entry 0 is 1.png and entry 99 is 100.png.
    for (int i = 0; i < kFaceCount; ++i)
        m_facePictures[i] = faceDir + std::to_wstring(i + 1) + L".png";

    SetUpInput();
    SetUpPage();

    // Kept as pointers because Notify recognises the font controls by identity, not by name. The
    // two boxes must be found before FillFontBoxes casts them. A control missing from the layout
    // leaves a null pointer.
    m_btnBold = FindControl(L"btn_bold");
    m_btnItalic = FindControl(L"btn_italic");
    m_btnUnderline = FindControl(L"btn_underline");
    m_btnColor = FindControl(L"btn_colorbtn");
    m_fontBar = FindControl(L"hor_fontbar");
    m_fontType = FindControl(L"comb_fonttype");
    m_fontSize = FindControl(L"comb_fontsize");
    m_btnFileManager = FindControl(L"btn_open_file_manager");
    // The boxes must have their rows before the stored format is loaded, or there would be nothing
    // to select in them.
    FillFontBoxes();
    LoadFontFormat();
    ArrangeComposerToolbar();
    SetForbidState(m_remind);
    // Files dropped on the window (and on the input, SetUpInput) are sent.
    DragAcceptFiles(GetHWND(), true);

    SetUpFileManager();

    std::string setting;
    // Whether the setting exists is kept apart from its text, because RevokeTimeLimitFor gives -1
    // for a missing setting and for an empty one alike.
    const bool exists = m_services.systemConfig && m_services.systemConfig("zelk_config_message_cancel_expire", setting);
    m_revokeTimeLimit = RevokeTimeLimitFor(m_sessionType, m_ownDevice, exists, setting);
    // The records get the same limit as the window, so both judge a message by one value.
    m_records->SetRevokeTimeLimit(m_revokeTimeLimit);

    AskSessionDetails();
    // Lets TranslateAccelerator see keys before the input does. OnDestroy removes it again.
    m_PaintManager.AddTranslateAccelerator(this);
    // Held by a raw pointer and deleted in OnDestroy. WS_EX_NOACTIVATE lets the pop-up appear
    // without taking the activation, so the user can go on typing in the input.
    m_wndAt = new CWndAt(GetHWND(), 5);
    m_wndAt->Create(GetHWND(), L"", WS_POPUP, WS_EX_NOACTIVATE);
    Subscribe();
    // Starts with the tip hidden and the send hint shown in its place.
    ShowBubbleTip(std::wstring(), false);
    UpdateSendHint();
    // The settings window stores the send key while this window shows it.
    SendKeyChanged().connect(this, &CMsgSessionFrame::UpdateSendHint);
}

void CMsgSessionFrame::UpdateSendHint()
{
    // EnterSends(false) asks whether Enter without Ctrl sends. The text follows the answer, so the
    // hint agrees with what OnKeyDown will do.
    if (CControlUI* hint = FindControl(L"lab_send_hint"))
        hint->SetText(EnterSends(false) ? L"Enter 发送，Shift+Enter 换行" : L"Ctrl+Enter 发送，Enter 换行");
}

void CMsgSessionFrame::SetUpInput()
{
    // If the control is missing, m_input stays null. The window still works for reading, and the
    // key and focus code tests the pointer first.
    m_input = FindControl<CRichEditUI>(L"rich_send");
    if (!m_input) {
        LOG(ERROR) << "the richedit rich_send is null";
        return;
    }
    // Pastes and drops of files reach the window as UM_DROP_FILES.
    m_oleCallback = std::make_shared<Zelk::CRichEditOleCallback>(m_input, m_imageCacheDir);
    m_input->SetOleCallback(m_oleCallback);
    SetRichEditDropTarget(m_input, GetHWND());
}

void CMsgSessionFrame::SetUpPage()
{
    // The cast yields null when CreateControl made a plain control in place of the web view. The
    // page then counts as not loaded, and history requests keep waiting.
    m_pWebRecv = dynamic_cast<CCEFUI*>(FindControl(L"ie_recv_msg"));
    if (m_pWebRecv)
        m_pWebRecv->LoadURL(PageAddress(ProgramDir()));
}

void CMsgSessionFrame::FillFontBoxes()
{
    // Until the stored composer font is applied the boxes show the
    // program's own font.
    if (auto* families = dynamic_cast<CComboUI*>(m_fontType)) {
        // Both sides of the comparison below are family names as strings, so a program font that
        // is not in the list leaves the first row selected.
        const std::wstring current = FontFamilyName(QGuiApplication::font().family().toStdWString());
        int selected = 0;
        for (const std::wstring& family : InstalledFontFamilies()) {
            // Read before the item is added: the current count is the row this family is about to
            // get. With three rows present, the match becomes row 3.
            if (family == current)
                selected = families->GetCount();
            auto* item = new CListLabelElementUI;
            item->SetText(family);
            families->Add(item);
        }
        if (families->GetCount() > 0)
            families->SelectItem(selected, false, false);
    }
    if (auto* sizes = dynamic_cast<CComboUI*>(m_fontSize)) {
        // The upper bound is included, and rows are added in rising order so that row = size -
        // kSmallestFontSize holds.
        for (int size = kSmallestFontSize; size <= kLargestFontSize; ++size) {
            auto* item = new CListLabelElementUI;
            item->SetText(std::to_wstring(size));
            sizes->Add(item);
        }
        // 10 - 8 = 2, the third row, which shows 10.
        sizes->SelectItem(kDefaultFontSize - kSmallestFontSize, false, false);
    }
}

void CMsgSessionFrame::SetUpFileManager()
{
    m_fileManager = std::make_unique<CFileManagerFrame>(m_stores.immsg);
    // Owner and session are set before Create, so the window knows them from its first message on.
    // It is created without a parent, and this handle is its link to the chat window.
    m_fileManager->SetOwnerHwnd(GetHWND());
    m_fileManager->SetSessionKey(m_key, m_sessionType);
    m_fileManager->Create(nullptr, L"文件传输", kFileManagerStyle, 0);
    // Created hidden at once and kept until OnDestroy.
    m_fileManager->ShowWindow(false, false);
}

// Chooses the revoke limit in a fixed order. A missing or empty setting gives -1 for every session
// type, even SMS. Otherwise SMS, broadcast and a one-to-one session with an own device give 0,
// whatever the setting says, and the rest take the number in it. With "120" a group gets 120, and
// a session with an own device gets 0.
int CMsgSessionFrame::RevokeTimeLimitFor(int sessionType, bool ownDevice, bool settingExists,
                                         const std::string& setting)
{
    if (!settingExists || setting.empty())
        return -1;
    if (sessionType == Zelk::kSessionSms || sessionType == Zelk::kSessionBroadcast ||
        (sessionType == Zelk::kSessionP2P && ownDevice))
        return 0;
    return Zelk::StringToInt(setting);
}

// Requests fresh details for the session, with 0 for a group and 1 for a discussion, the same
// flags as in the UM_FRAME_GROUP_MANAGERS case. Other session types have nothing to ask.
void CMsgSessionFrame::AskSessionDetails()
{
    switch (m_sessionType) {
    case Zelk::kSessionGroup:
        if (m_services.askGroup)
            m_services.askGroup(m_key, 0);
        break;
    case Zelk::kSessionDiscuss:
        if (m_services.askGroup)
            m_services.askGroup(m_key, 1);
        break;
    case Zelk::kSessionP2P:
        if (m_services.askUserInfo)
            m_services.askUserInfo(m_key);
        break;
    default:
        break;
    }
}

void CMsgSessionFrame::Subscribe()
{
    // The flag keeps a second call from connecting each slot twice. Without a roster service no
    // signal is connected at all, and m_subscribed stays false.
    if (!m_services.withRoster || m_subscribed)
        return;
    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalUserIconChanged.connect(this, &CMsgSessionFrame::OnSignalUserIconUpdated);
    roster->SignalUserConfig.connect(this, &CMsgSessionFrame::OnSignalUserConfig);
    roster->SignalUserInfo.connect(this, &CMsgSessionFrame::OnSignalPersonLeft);
    Zelk::ZelkGroup::GetInstance()->SignalGroupMember.connect(this, &CMsgSessionFrame::OnSignalGroupMemberReply);
    Zelk::ZelkGroup::GetInstance()->SignalSetGroupManager.connect(this, &CMsgSessionFrame::OnSignalGroupManager);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresenceChanged.connect(
        this, &CMsgSessionFrame::OnSignalUserPresence);
    // Unsubscribe tests the same switch, so it must not change between the two calls.
    if (m_services.receipts)
        Zelk::CMsgReport::GetInstance()->GetSignals().SignalReportCount.connect(
            this, &CMsgSessionFrame::OnSignalNotifyGetMsgReportMemberCount);
    m_subscribed = true;
}

// Mirror of Subscribe: a signal connected there must be disconnected here too, or it could call
// into a destroyed frame. Callable any number of times.
void CMsgSessionFrame::Unsubscribe()
{
    if (!m_subscribed)
        return;
    m_subscribed = false;
    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalUserIconChanged.disconnect(this);
    roster->SignalUserConfig.disconnect(this);
    roster->SignalUserInfo.disconnect(this);
    Zelk::ZelkGroup::GetInstance()->SignalGroupMember.disconnect(this);
    Zelk::ZelkGroup::GetInstance()->SignalSetGroupManager.disconnect(this);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresenceChanged.disconnect(this);
    if (m_services.receipts)
        Zelk::CMsgReport::GetInstance()->GetSignals().SignalReportCount.disconnect(this);
}

std::wstring CMsgSessionFrame::PageAddress(const std::wstring& programDir)
{
    // A file URL with every byte outside ASCII escaped, as the web view
    // compares it with the pages it may show.
    const QString path = QString::fromStdWString(programDir + L"html/index.html");
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdWString();
}

// Supplies the control for the layout's "CEF" element, whatever its letter case; null means the
// class is not one of this window's own.
CControlUI* CMsgSessionFrame::CreateControl(LPCTSTR pstrClass)
{
    if (!pstrClass || QString::fromWCharArray(pstrClass).compare(QStringLiteral("CEF"), Qt::CaseInsensitive) != 0)
        return nullptr;
    // A plain control keeps the element's place in the layout when no web view is wanted.
    if (!m_services.withWebView)
        return new CControlUI;
    return new CCEFUI(this);
}

// Builds the object that the page's scripts call into. It is given the window handle and not this
// frame, and is returned to the web view after its functions have been bound to the page's global
// object.
std::shared_ptr<cef::V8Handler> CMsgSessionFrame::GetJSSession(std::shared_ptr<cef::V8Value> global)
{
    auto bridge = std::make_shared<Zelk::CCEFSessionJS>(GetHWND());
    bridge->BindFunctions(global);
    return bridge;
}

// ---- the page ----------------------------------------------------------------------

void CMsgSessionFrame::OnCEFInit()
{
    if (m_pWebRecv)
        m_pageFrame = m_pWebRecv->GetBrowser();
    // The browser has only started loading: what waits for the page stays
    // queued until the page can run it (OnPageLoadEnd), or it would be lost.
    if (m_page->IsLoaded())
        ReplayPageCache();
    SetInputFocus();
}

void CMsgSessionFrame::OnPageLoadEnd()
{
    // Catches up when OnCEFInit ran before the view had a browser to give, or has not run at all.
    if (m_pWebRecv && !m_pageFrame)
        m_pageFrame = m_pWebRecv->GetBrowser();
    if (m_page->IsLoaded()) {
        // Queued insertions run before the history timer is armed; when that timer fires it clears
        // the page and drops what is still queued.
        ReplayPageCache();
        if (m_historyWaitsForPage)
            ArmHistoryTimer();
    }
}

void CMsgSessionFrame::ReplayPageCache()
{
    m_records->ReplayPageCache();
    LOG(INFO) << "CMsgSessionFrame==>" << "OnCEFInit==>" << "已传前端";
}

// Null as long as the page cannot run scripts. After that it prefers the stored frame and asks the
// view for its browser if none was stored.
Zelk::CCEFSessionJS::FramePtr CMsgSessionFrame::LoadedFrame() const
{
    if (!m_pWebRecv || !m_pWebRecv->IsPageLoaded())
        return nullptr;
    return m_pageFrame ? m_pageFrame : m_pWebRecv->GetBrowser();
}

void CMsgSessionFrame::ArmHistoryTimer()
{
    // Stopping the earlier timer first merges quick successive requests into one, whose delay
    // counts from the latest of them.
    win::KillTimer(GetHWND(), kTimerHistory);
    // A page still loading is marked loaded just before the end of its load
    // is posted (OnPageLoadEnd): the request waits for that, so a page that
    // never loads (no web engine) has no timer looking at it.
    m_historyWaitsForPage = !m_page->IsLoaded();
    if (m_historyWaitsForPage)
        return;
    LOG(INFO) << "[CMsgSessionFrame::RequstSessionMsg(const REQUST_SESSION_MSG_PARAM & rRequstSessionMsgParam)]==>"
              << " m_pWebRecv->isLoaded() = true";
    win::SetTimer(GetHWND(), kTimerHistory, kHistoryLoadedMs);
}

void CMsgSessionFrame::OnHistoryTimer()
{
    // Window timers repeat until they are stopped, and the page must be cleared once for each
    // request.
    win::KillTimer(GetHWND(), kTimerHistory);
    if (!m_page->IsLoaded()) {
        // Loading again: the end of that load asks.
        m_historyWaitsForPage = true;
        return;
    }
    m_historyWaitsForPage = false;
    // The page and the record of what it shows are emptied together, before the file cards below
    // go in. Otherwise the records would still list messages the page no longer has.
    Zelk::CCEFSessionJS::Clear(LoadedFrame());
    m_records->ResetShown();
    // The stored history is shown again from the store: insertions still
    // waiting would show twice.
    m_records->TakePageCache();
    // Files on their way up are in no history page yet: their cards come
    // back at once, in the state they had, below the history to come.
    for (const auto& file : m_sendingFiles) {
        // The card is made first, then marked as interrupted if its flag is 1, since the mark
        // needs a card to act on.
        WebAddSingnalFileStartUploadIcon(file.first, file.second, false);
        if (file.second.flag == 1)
            PageFileInterrupt(file.first, true);
    }
    // Needed only when cards were just inserted, as the history arriving later has to go above
    // them.
    if (!m_sendingFiles.empty())
        m_records->KeepOwnItemsBelow();
    // The user's messages sent since the history was asked for lie beyond
    // the index it was asked up to: the page reaches the newest of them, one
    // message more for each, so the store brings them in order with the rest
    // (and AddFailSignature keeps their send state). The index is the one the
    // store keeps, which the page's request is compared with.
    Zelk::SessionMsgRequest request = m_historyRequest;
    Zelk::ChatMsgKey key;
    key.msgType = m_sessionType;
    key.typeId = m_key;
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    for (const auto& send : m_sender.OwnSends()) {
        double index = 0;
        Quarn::ChatMessage stored;
        // Compares with the original index and not the growing one, so the result does not depend
        // on the order of the sends. If 20 messages up to 50 were asked for and two own messages
        // are stored at 51 and 52, both are beyond 50 and the request becomes 22 messages up to
        // 52. A message the store does not know yet adds nothing.
        if (m_records->GetMsgIdxById(send.first, index) && index > m_historyRequest.dMsgIdx &&
            chat->GetMessageByIdx(key, index, stored)) {
            request.dMsgIdx = std::max(request.dMsgIdx, stored.msg_idx);
            ++request.nCount;
        }
    }
    // The last argument is false for this first page; ViewMoreMsg passes true when it asks for
    // older messages.
    Zelk::DeviceSessionSignals::GetInstance().SignalRequestRecordMsg(m_sessionType, m_key, request.dMsgIdx,
                                                                    request.nCount, request.sessionID, false);
    LOG(INFO) << "==>" << " m_pWebRecv->isLoaded() = " << m_page->IsLoaded();
}

void CMsgSessionFrame::ViewMoreMsg()
{
    // An index whose whole part is 0 means there is nothing to page back from. While a history
    // request is under way, a further one is dropped, not queued.
    const double first = m_records->GetFirstMsgIdx();
    if (m_waitingForHistory || std::floor(first) == 0)
        return;
    // Index 1 is the first message of the chat, so nothing older can be asked for and the user is
    // told so.
    if (first <= 1) {
        LOG(INFO) << "msgIdx:" << first;
        m_records->SetDefaultStatus();
        ShowBubbleTip(L"本地消息已加载完毕", true);
        return;
    }
    // At most 20, and no more than exist before the first one shown: index 15 leaves 14 to ask
    // for, and index 50 has 49 before it, so 20 are asked for.
    const int count = std::min(20, static_cast<int>(std::floor(first)) - 1);
    // A window opened before its chat had a server session was made with
    // none; the server pages only the session the recent list knows since.
    int sessionId = RecentSessionId();
    if (sessionId == 0)
        sessionId = m_sessionId;
    Zelk::DeviceSessionSignals::GetInstance().SignalRequestRecordMsg(m_sessionType, m_key, first, count, sessionId,
                                                                    true);
}

// ---- the composer ------------------------------------------------------------------

void CMsgSessionFrame::OnBnClickedSend()
{
    // A handler that has been set replaces the sending code completely; it is not called in
    // addition to it.
    if (m_sendHandler) {
        m_sendHandler(*this);
        return;
    }
    m_send.OnBnClickedSend();
}

// Takes the clicks, menu choices and box selections this window knows and passes the others to the
// base class. The returns matter: without them an event already dealt with would reach the base
// class as well.
void CMsgSessionFrame::Notify(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    const std::wstring name = sender ? sender->GetName() : std::wstring();
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        if (name == L"btn_send_msg") {
            OnBnClickedSend();
            return;
        }
        if (name == L"btn_msg_history") {
            // The main window opens the history window on this session.
            if (HWND parent = win::GetParent(GetHWND()))
                win::PostMessage(parent, UM_OPEN_HISTORY, static_cast<WPARAM>(m_sessionType),
                                 static_cast<LPARAM>(m_key));
            return;
        }
        // The sender is tested for null first, because a button missing from the layout is stored
        // as null and would otherwise match an event without a sender.
        if (sender && (sender == m_btnBold || sender == m_btnItalic || sender == m_btnUnderline)) {
            OnFontBarChange(sender);
            return;
        }
        if (OnToolbarClick(name))
            return;
    }
    if (msg.sType == DUI_MSGTYPE_MENU && name.find(L"faster_msg_") != std::wstring::npos) {
        OnQuickReplyChosen(name);
        return;
    }
    if (msg.sType == DUI_MSGTYPE_ITEMSELECT && sender && (sender == m_fontType || sender == m_fontSize)) {
        OnFontBarChange(sender);
        return;
    }
    WindowImplBase::Notify(msg);
}

// Tells whether Enter sends with Ctrl in the given state. The service decides first, then the
// configuration store; with neither, Ctrl is needed. If Ctrl is needed, Ctrl+Enter gives true and
// Enter alone false; if not, the two answers swap, so exactly one of the combinations sends.
bool CMsgSessionFrame::EnterSends(bool ctrl) const
{
    bool needsCtrl = true;
    if (m_services.enterNeedsCtrl)
        needsCtrl = m_services.enterNeedsCtrl();
    else if (m_stores.config)
        needsCtrl = m_stores.config->GetEnterCtrl();
    return needsCtrl == ctrl;
}

LRESULT CMsgSessionFrame::OnKeyDown(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    const Qt::KeyboardModifiers modifiers = m_PaintManager.GetKeyModifiers();
    // Shift+Enter is the soft line break of the input.
    if (w == VK_RETURN && !modifiers.testFlag(Qt::ShiftModifier) &&
        EnterSends(modifiers.testFlag(Qt::ControlModifier))) {
        OnBnClickedSend();
        bHandled = true;
        return 0;
    }
    // Alt+S sends whatever the send key setting is. Windows reports keys pressed with Alt as
    // WM_SYSKEYDOWN.
    if (msg == WM_SYSKEYDOWN && w == 'S') {
        OnBnClickedSend();
        bHandled = true;
        return 0;
    }
    return WindowImplBase::OnKeyDown(msg, w, l, bHandled);
}

LRESULT CMsgSessionFrame::OnKillFocus(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // Losing the activation to the pop-up itself keeps it.
    QWidget* active = QApplication::activeWindow();
    // The pop-up closes when no window is active, when another one is, or when the pop-up does not
    // exist yet; in that last case HideAtPopup is still called.
    if (!m_wndAt || !active || active != m_wndAt->GetWidget())
        HideAtPopup();
    return WindowImplBase::OnKillFocus(msg, w, l, bHandled);
}

// Sees keys before the focused control does. 1 consumes the message, 0 lets it go on. It steps in
// only while the input has the focus, so keys in other controls are untouched.
LRESULT CMsgSessionFrame::TranslateAccelerator(MSG* msg)
{
    if (!msg || !m_input || m_PaintManager.GetFocus() != m_input)
        return 0;
    const bool popupShown = m_wndAt && m_wndAt->GetHWND() && m_wndAt->IsVisible();
    // While the pop-up shows, the arrows move its selection and must be consumed, or the caret in
    // the input would move too.
    if (msg->message == WM_KEYDOWN && popupShown && (msg->wParam == VK_UP || msg->wParam == VK_DOWN)) {
        if (msg->wParam == VK_UP)
            m_wndAt->SelectPrevious();
        else
            m_wndAt->SelectNext();
        return 1;
    }
    if (msg->message == WM_KEYDOWN && popupShown && msg->wParam == VK_RETURN) {
        int userId = 0;
        int userType = 0;
        const std::wstring member = m_wndAt->GetSelectedMember(userId, userType);
        // With no member selected, Enter goes on and has its usual effect, sending or breaking the
        // line.
        if (member.empty())
            return 0;
        // The pop-up has done its work, and the consumed Enter cannot send the message as well.
        HideAtPopup();
        InsertAtMember(member, userId, userType, true);
        return 1;
    }
    if (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) {
        // After the key took effect in the input.
        if (GetHWND())
            PostMessage(UM_CHECK_AT, 0, 0);
        return 0;
    }
    if (msg->message == WM_LBUTTONDOWN || msg->message == WM_RBUTTONDOWN || msg->message == WM_KILLFOCUS)
        HideAtPopup();
    return 0;
}

LRESULT CMsgSessionFrame::ResponseDefaultKeyEvent(WPARAM)
{
    // Neither Enter nor Escape closes a chat window.
    return 0;
}

// ---- messages and timers -----------------------------------------------------------

LRESULT CMsgSessionFrame::OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // Timer ids not listed here belong to the base class.
    switch (w) {
    case kTimerHistory:
        OnHistoryTimer();
        bHandled = true;
        return 0;
    case kTimerHideTip:
        // Hiding goes through the same method, which also stops this repeating timer and brings
        // the send hint back.
        ShowBubbleTip(std::wstring(), false);
        bHandled = true;
        return 0;
    case kTimerAudio:
        OnAudioTimer();
        bHandled = true;
        return 0;
    case kTimerCheckPictures:
        m_sender.AgePictureWaits();
        bHandled = true;
        return 0;
    default:
        return WindowImplBase::OnTimer(msg, w, l, bHandled);
    }
}

LRESULT CMsgSessionFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // Messages handled here return at once with bHandled set. Those that break out of the switch
    // are noticed and then still reach the base class.
    switch (msg) {
    case UM_CEF_CREATED:
        OnCEFInit();
        bHandled = true;
        return 0;
    case UM_CEF_LOAD_END:
        OnPageLoadEnd();
        bHandled = true;
        return 0;
    // The handler's verdict is passed on through bHandled; the base class is not asked in either
    // case.
    case Zelk::UM_WEBKIT_NOTIFY:
        bHandled = OnWebkitNotify(static_cast<int>(w), l);
        return 0;
    case UM_CEF_POPUP:
        // A link the page wanted in a new window opens like a link it hands
        // over (web addresses only); the page itself never navigates.
        m_commands.OnPagePopup(l);
        bHandled = true;
        return 0;
    case UM_VIEW_MORE:
        ViewMoreMsg();
        bHandled = true;
        return 0;
    case UM_FACE_SELECTED:
        OnFaceSelected(static_cast<int>(l));
        bHandled = true;
        return 0;
    case Zelk::UM_DROP_FILES:
        OnInputDropFiles(reinterpret_cast<const std::vector<std::wstring>*>(w), l);
        bHandled = true;
        return 0;
    case win::WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(w));
        bHandled = true;
        return 0;
    case WM_SETFOCUS:
        // The send key may have been changed meanwhile in the settings
        // window, which this window comes back to.
        UpdateSendHint();
        break;
    // Kept from the base class only if the double click was handled here; otherwise it takes its
    // normal course.
    case WM_LBUTTONDBLCLK:
        bHandled = OnInputDoubleClick();
        if (bHandled)
            return 0;
        break;
    case WM_MENUCLICK:
        bHandled = OnMenuClick(w);
        if (bHandled)
            return 0;
        break;
    // These six commands share one form: lParam points to a string allocated with new, which now
    // belongs to this window. The unique_ptr frees it on every way out, so the sender must not
    // touch it after posting.
    case UM_FILE_OPEN:
    case UM_FILE_DOWNLOAD_GO_ON:
    case UM_FILE_DOWNLOAD_CANCEL:
    case UM_FILE_UPLOAD_CANCEL:
    case UM_FILE_UPLOAD_GO_ON:
    case UM_FILE_INTERRUPT: {
        // The file id travels as an owned copy.
        const std::unique_ptr<std::wstring> fileId(reinterpret_cast<std::wstring*>(l));
        // Set before the null test, so a command without an id is swallowed instead of being
        // handed on.
        bHandled = true;
        if (!fileId)
            return 0;
        if (msg == UM_FILE_OPEN)
            OnBnClickedFileView(*fileId);
        else if (msg == UM_FILE_DOWNLOAD_GO_ON)
            OnBnClickedDownloadFile(*fileId, false);
        else if (msg == UM_FILE_DOWNLOAD_CANCEL)
            PageCancelDownload(*fileId, false);
        else if (msg == UM_FILE_UPLOAD_CANCEL)
            PageCancelUpload(*fileId, false);
        else if (msg == UM_FILE_UPLOAD_GO_ON)
            PageStartUpload(*fileId);
        else
            PageFileInterrupt(*fileId, true);
        return 0;
    }
    case UM_FRAME_PRESENCE:
        HandleOwnPcOffline(static_cast<int>(w));
        bHandled = true;
        return 0;
    case UM_CHECK_AT:
        CheckAtTrigger();
        bHandled = true;
        return 0;
    case UM_FRAME_USER_ICON:
        m_records->OnUserIconUpdated(static_cast<int>(w), l != 0);
        bHandled = true;
        return 0;
    // A configuration change can alter the permission to send files, so it is read again and the
    // file buttons are shown or hidden to match.
    case UM_FRAME_USER_CONFIG:
        UpdateSendFilePerm();
        m_records->RefreshChatInfo();
        bHandled = true;
        return 0;
    case UM_FRAME_PEER_INFO:
        RefreshPeerLeft();
        bHandled = true;
        return 0;
    case UM_FRAME_GROUP_MANAGERS:
        // The new managers are known only once the member list has been fetched again. The flag
        // carries the pending refresh over to the UM_FRAME_GROUP_MEMBERS case.
        m_managersChanged = true;
        if (m_services.askGroupMembers)
            m_services.askGroupMembers(m_key, m_sessionType == Zelk::kSessionDiscuss ? 1 : 0);
        bHandled = true;
        return 0;
    case UM_FRAME_GROUP_MEMBERS:
        m_membersAsked = true;
        // Other member replies skip the refresh. The flag is cleared first, so one manager change
        // leads to one refresh.
        if (m_managersChanged) {
            m_managersChanged = false;
            m_records->RefreshChatInfo();
        }
        // The pop-up, when it shows, offers the new list.
        if (m_wndAt && m_wndAt->GetHWND() && m_wndAt->IsVisible() && m_PaintManager.GetFocus() == m_input)
            CheckAtTrigger();
        bHandled = true;
        return 0;
    // The queue is swapped out under the lock and shown without it, so the slot on another thread
    // does not wait for the page. The swap leaves the queue empty, which makes the next count post
    // a message again.
    case UM_FRAME_REPORT_COUNT: {
        std::vector<ReportCount> counts;
        {
            std::lock_guard<std::mutex> lock(m_reportLock);
            counts.swap(m_reportCounts);
        }
        for (const ReportCount& count : counts)
            ShowReportCount(count.msgId, count.unread, count.total);
        bHandled = true;
        return 0;
    }
    case UM_AT_SELECTED:
        // The entry still belongs to the sender: it is read here and not freed.
        if (const auto* entry = reinterpret_cast<const AtMemberEntry*>(w)) {
            HideAtPopup();
            InsertAtMember(entry->name, entry->userId, entry->userType, true);
        }
        bHandled = true;
        return 0;
    case UM_AT_FOCUS_BACK:
        SetInputFocus();
        bHandled = true;
        return 0;
    default:
        break;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

bool CMsgSessionFrame::OnWebkitNotify(int command, LPARAM argument)
{
    // As with sending, a handler that has been set takes over the page's commands entirely.
    if (m_commandHandler)
        return m_commandHandler(*this, command, argument);
    return m_commands.OnWebkitNotify(static_cast<WPARAM>(command), argument);
}

LRESULT CMsgSessionFrame::OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // Undone while the window handle is still valid, since the timers are stopped by that handle.
    m_PaintManager.RemoveTranslateAccelerator(this);
    win::KillTimer(GetHWND(), kTimerHistory);
    win::KillTimer(GetHWND(), kTimerHideTip);
    win::KillTimer(GetHWND(), kTimerAudio);
    win::KillTimer(GetHWND(), kTimerCheckPictures);
    if (m_wndAt) {
        // The member is emptied before the delete, so a focus change or message caused by the
        // pop-up's end finds no pop-up instead of one half destroyed.
        CWndAt* popup = m_wndAt;
        m_wndAt = nullptr;
        delete popup;
    }
    // The file manager holds this window as its owner, so it goes first.
    if (m_fileManager)
        m_fileManager.reset();
    return WindowImplBase::OnDestroy(msg, w, l, bHandled);
}

void CMsgSessionFrame::OnFinalMessage(HWND hWnd)
{
    // Slots are disconnected first, then the pointers into the window are dropped. The controls do
    // not outlive the window, while this object may, and the lambdas given to the page then report
    // it as not loaded.
    Unsubscribe();
    SendKeyChanged().disconnect(this);
    m_pWebRecv = nullptr;
    m_pageFrame.reset();
    m_input = nullptr;
    WindowImplBase::OnFinalMessage(hWnd);
}

// ---- slots (any thread) ------------------------------------------------------------

void CMsgSessionFrame::OnSignalUserIconUpdated(int userId, bool changed)
{
    // The handle is null before creation and after the end of the window; the event is then
    // dropped. The bool travels as 1 or 0 in lParam.
    if (HWND hwnd = GetHWND())
        win::PostMessage(hwnd, UM_FRAME_USER_ICON, static_cast<WPARAM>(userId), changed ? 1 : 0);
}

void CMsgSessionFrame::OnSignalUserConfig()
{
    if (HWND hwnd = GetHWND())
        win::PostMessage(hwnd, UM_FRAME_USER_CONFIG, 0, 0);
}

void CMsgSessionFrame::OnSignalNotifyGetMsgReportMemberCount(const Zelk::_tagChatKey& key, const int& unread, const int& total)
{
    if (key.nSessionType != m_sessionType || key.nKey != m_key)
        return;
    // Tested before queueing: a count queued without a message would leave the queue non-empty,
    // and later counts would then post no message either.
    HWND hwnd = GetHWND();
    if (!hwnd)
        return;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_reportLock);
        // Read before the push, under the same lock. If three counts arrive before the window gets
        // to them, the first posts the message and the other two just join the queue.
        first = m_reportCounts.empty();
        m_reportCounts.push_back(ReportCount{key.strMsgID, unread, total});
    }
    // One message takes every count queued until it is handled.
    if (first)
        win::PostMessage(hwnd, UM_FRAME_REPORT_COUNT, 0, 0);
}

void CMsgSessionFrame::OnSignalPersonLeft(const Ice::LocalObjectPtr& cookie)
{
    // The signal serves every user query in the program. A cookie of another type casts to null
    // and is ignored, as is one for another user.
    const auto* roster = dynamic_cast<const Zelk::RosterCookie*>(cookie.get());
    if (m_sessionType != Zelk::kSessionP2P || !roster || roster->id != m_key)
        return;
    if (HWND hwnd = GetHWND())
        win::PostMessage(hwnd, UM_FRAME_PEER_INFO, 0, 0);
}

void CMsgSessionFrame::OnSignalGroupMemberReply(int groupId, const Zelk::GroupMemberSeq&, const std::string& error)
{
    // The number alone is not enough: in a one-to-one session m_key is a user id, which may equal
    // some group's id, so the session type is tested too.
    if (groupId != m_key || !error.empty() ||
        (m_sessionType != Zelk::kSessionGroup && m_sessionType != Zelk::kSessionDiscuss))
        return;
    if (HWND hwnd = GetHWND())
        win::PostMessage(hwnd, UM_FRAME_GROUP_MEMBERS, 0, 0);
}

void CMsgSessionFrame::OnSignalGroupManager(int, int groupId, const std::vector<int>&,
                                            const Zelk::SetGroupManagerResponse& response)
{
    // A refused change, with a return code other than 0, alters no managers and needs no refresh.
    if (groupId != m_key || response.retCode != 0 ||
        (m_sessionType != Zelk::kSessionGroup && m_sessionType != Zelk::kSessionDiscuss))
        return;
    if (HWND hwnd = GetHWND())
        win::PostMessage(hwnd, UM_FRAME_GROUP_MANAGERS, 0, 0);
}

void CMsgSessionFrame::OnSignalUserPresence(const int& userId)
{
    // Only the own presence matters here; the window decides on its thread.
    if (userId != m_ownUserId)
        return;
    if (HWND hwnd = GetHWND())
        win::PostMessage(hwnd, UM_FRAME_PRESENCE, static_cast<WPARAM>(userId), 0);
}

void CMsgSessionFrame::RefreshPeerLeft()
{
    // Once left, the peer stays left for this window.
    if (m_sessionType == Zelk::kSessionP2P && m_services.userLeft && m_services.userLeft(m_key))
        m_peerLeft = true;
}

// ---- the window in the layout ------------------------------------------------------

bool CMsgSessionFrame::IsLive() const
{
    // Asks the system as well as the stored handle, so a handle that no longer names a window does
    // not count.
    return GetHWND() && win::IsWindow(GetHWND());
}

bool CMsgSessionFrame::IsVisible() const
{
    return IsLive() && CWindowWnd::IsVisible();
}

// Hiding has to close the member pop-up explicitly, because it is a top-level window and would
// stay on screen without the chat window.
void CMsgSessionFrame::Show(bool show)
{
    if (!IsLive())
        return;
    // The send key may have been changed in another window meanwhile.
    if (show)
        UpdateSendHint();
    else
        HideAtPopup();
    ShowWindow(show, false);
}

void CMsgSessionFrame::Move(const RECT& rc)
{
    if (IsLive())
        MoveWindow(static_cast<int>(rc.left), static_cast<int>(rc.top), static_cast<int>(rc.right - rc.left),
                   static_cast<int>(rc.bottom - rc.top));
}

void CMsgSessionFrame::Focus()
{
    SetInputFocus();
}

void CMsgSessionFrame::SetInputFocus()
{
    if (!m_input)
        return;
    // Two focuses have to agree: the one DuiLib tracks, which TranslateAccelerator checks, and
    // that of the native Qt widget, which receives the keys.
    m_input->SetFocus();
    if (QWidget* native = m_input->GetNativeWidget())
        native->setFocus();
}

void CMsgSessionFrame::UpdateSendFilePerm()
{
    // Without a service to ask, sending files is allowed.
    m_sendFilePerm = !m_services.sendFileAllowed || m_services.sendFileAllowed();
    if (CControlUI* files = FindControl(L"hor_session_send_file"))
        files->SetVisible(m_sendFilePerm);
}

void CMsgSessionFrame::ScrollToEnd()
{
    m_records->ScrollToBottom();
}

void CMsgSessionFrame::RequstSessionMsg(const Zelk::SessionMsgRequest& request)
{
    // The request is only stored here. OnHistoryTimer reads it once the page is ready, so a second
    // call before that replaces the first.
    m_records->StartHistoryRequest(request.dMsgIdx);
    m_historyRequest = request;
    ArmHistoryTimer();
}

void CMsgSessionFrame::RequstSessionMsg(int sessionID, int msgIndex, int count)
{
    Zelk::SessionMsgRequest request;
    request.sessionID = sessionID;
    request.dMsgIdx = msgIndex;
    request.nCount = count;
    RequstSessionMsg(request);
}

// ---- the bubble tip ----------------------------------------------------------------

void CMsgSessionFrame::ShowBubbleTip(const std::wstring& text, bool show)
{
    // Shows a tip or, with show false, takes it away. Also run from InitWindow, so it copes with
    // controls the layout does not have.
    if (!GetHWND())
        return;
    // A tip shown goes again after five seconds.
    win::KillTimer(GetHWND(), kTimerHideTip);
    // With show false the timer stays stopped, so a tip hidden early leaves none behind that could
    // cut the next one short.
    if (show)
        win::SetTimer(GetHWND(), kTimerHideTip, kTipMs);
    auto* label = dynamic_cast<CLabelUI*>(FindControl(L"labe_bubbles_tip"));
    if (label) {
        label->SetText(text);
        label->SetToolTip(text);
    }
    // The tip takes the hint's place and never the send button's: as wide as
    // its text, at most what the bar has left beside the button.
    if (CControlUI* hint = FindControl(L"lab_send_hint"))
        hint->SetVisible(!show);
    auto* box = dynamic_cast<CContainerUI*>(FindControl(L"hor_bubbles_tip"));
    if (!box)
        return;
    // Done before the measuring below, so a missing bar or button costs the tip its fitted width
    // but not its visibility.
    box->SetVisible(show);
    auto* bar = dynamic_cast<CContainerUI*>(FindControl(L"hor_send_bar"));
    // The send button with its send-key arrow.
    CControlUI* send = FindControl(L"hor_send_btns");
    if (!show || !label || !bar || !send)
        return;
    const RECT barInset = bar->GetInset();
    const RECT boxInset = box->GetInset();
    // What is left of the bar after its insets, the button and two gaps: a bar 600 wide with
    // insets of 10 each, a button of 100 and a padding of 8 leaves 600 - 20 - 100 - 16 = 464.
    const int room = static_cast<int>(bar->GetPos().right - bar->GetPos().left - barInset.left - barInset.right) -
                     send->GetFixedWidth() - 2 * bar->GetChildPadding();
    const QFontMetrics metrics(m_PaintManager.GetFont(label->GetFont()));
    const int wanted = metrics.horizontalAdvance(QString::fromStdWString(text)) +
                       static_cast<int>(boxInset.left + boxInset.right) + 2;
    // Continuing with a room of 464: a wanted width of 138 is kept, one of 718 is cut to 464. If
    // the room is zero or less, as before the bar has been laid out, the wanted width is used
    // uncut.
    box->SetFixedWidth(std::max(0, room > 0 ? std::min(wanted, room) : wanted));
}

std::wstring CMsgSessionFrame::GetBubbleTipText() const
{
    auto* box = FindControl(L"hor_bubbles_tip");
    auto* label = FindControl(L"labe_bubbles_tip");
    // A hidden tip counts as no text, whatever the label still holds.
    if (!box || !label || !box->IsVisible())
        return std::wstring();
    return label->GetText();
}

// Decides whether the user may act in this session and shows the reason if not. The checks run in
// order and the first refusal wins: the peer has left, the own PC is offline, then the stored
// session's member state. The parameter only chooses the wording of the last group of tips.
bool CMsgSessionFrame::CanActInSession(bool button)
{
    if (m_peerLeft) {
        ShowBubbleTip(L"用户已离职，不能进行此操作", true);
        return false;
    }
    if (m_services.ownPcOffline && m_services.ownPcOffline()) {
        ShowBubbleTip(L"连接已断开", true);
        return false;
    }
    // With no message store there is nothing to object to, so the action is allowed; a session the
    // store does not know is treated the same way below.
    if (!m_stores.immsg)
        return true;
    bool found = false;
    const Quarn::SESSION_INFO record = m_stores.immsg->GetSession(m_sessionType, m_key, &found);
    const char* const line =
        "BOOL CMsgSessionFrame::IsCanSession(bool bIsButton)==>m_pZelkImmsgDB->GetSessionInfo(m_nSessionType, "
        "m_nKey, bRet):";
    if (!found) {
        LOG(WARNING) << line << "[m_nSessionType=" << m_sessionType << "][m_nKey=" << m_key << "][bRet=" << found
                     << "]";
        return true;
    }
    LOG(INFO) << line << "[m_nSessionType=" << m_sessionType << "][m_nKey=" << m_key
              << "][SessionID=" << record.sessionID << "][memberState=" << record.memberState << "]";
    // A member state of 1 is the one value that refuses; the others allow the action.
    if (record.memberState != 1)
        return true;
    std::wstring tip;
    switch (m_sessionType) {
    case Zelk::kSessionP2P:
        tip = button ? L"该成员已经不存在，不能进行此操作" : L"该成员已经不存在";
        break;
    case Zelk::kSessionGroup:
        tip = button ? L"你已不在本群内，不能进行此操作" : L"你已不在本群内，消息发送失败";
        break;
    case Zelk::kSessionDiscuss:
        tip = button ? L"你已不在本讨论组内，不能进行此操作" : L"你已不在本讨论组内，消息发送失败";
        break;
    default:
        break;
    }
    // A session type without a tip of its own is refused just the same, but silently.
    if (!tip.empty())
        ShowBubbleTip(tip, true);
    return false;
}

void CMsgSessionFrame::IsCanSession(bool oneToOne)
{
    // The verdict is dropped: callers use this for the tip it may show. The argument is passed on
    // as the choice of wording.
    CanActInSession(oneToOne);
}

std::unique_ptr<Zelk::ISessionFrame> MakeMsgSessionFrame(HWND parent, int type, int key, int sessionId,
                                                         bool ownDevice)
{
    // Owned here until it is returned. If the child window cannot be made, the unique_ptr destroys
    // the frame and the caller gets null. The link launcher is set before the window exists, so it
    // is in place when the page starts.
    auto frame = std::make_unique<CMsgSessionFrame>(type, key, sessionId, ownDevice);
    // Links of messages go to the main window, which opens them through the
    // work launcher (a token only for the company's own hosts).
    frame->PageCommands().SetUrlLauncher(Zelk::ChatPageCommands::SendToMainWindow(parent));
    if (!frame->CreateChild(parent))
        return nullptr;
    return frame;
}

} // namespace DuiLib
