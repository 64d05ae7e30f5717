#include "ClientParts.h"

#include "AppMainServices.h"
#include "ClientWiring.h"
#include "TipWnd/TipManager.h"
#include "group/GroupDialogs.h"
#include "group/ManagerMemberDlg.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "group/GroupLogic.h"
#include "login/LoginCookie.h"
#include "main/MainFrameParts.h"
#include "main/broadcast/MsgBroadFrame.h"
#include "main/broadcast/ReceiptFrame.h"
#include "main/contacts_list/MainContactViews.h"
#include "main/search_session/SearchSessionFrame.h"
#include "main/notices/MainHotKeys.h"
#include "main/notices/MainSessionNotices.h"
#include "main/notices/OwnProfile.h"
#include "main/session_frame/MsgSessionFrame.h"
#include "main/summaries/SessionSharedIcon.h"
#include "main/session_label/MainSessionPane.h"
#include "main/session_label/SessionHelper.h"
#include "main/session_label/SessionKey.h"
#include "main/session_label/SessionManager.h"
#include "main/session_label/SessionOpsView.h"
#include "main/session_label/SessionPaneExtras.h"
#include "main/session_label/SessionTab.h"
#include "main/tray/MainTray.h"
#include "main/work/MeetingFrame.h"
#include "main/work/WorkControls.h"
#include "main/work/WorkManager.h"
#include "message_manager/MessageManagerFrame.h"
#include "msgreport/MsgReport.h"
#include "myselfinforframe/PoppuUserInforFrame.h"
#include "myselfinforframe/UploadSelfPicFrame.h"
#include "setting/devicebind/DeviceBindQrController.h"
#include "setting/sms/SendSMSFrame.h"
#include "myselfinforframe/MySelfInforFrame.h"
#include "setting/SystemSetFrame.h"

#include <ZelkDataSource/DataSourceLoader.h>

namespace Zelk {

namespace {

// The reaper's owner reaches the session tab that the session manager made
// as its routing view on the same window.
class SessionTabPane : public ISessionPane {
public:
    explicit SessionTabPane(DuiLib::CPaintManagerUI* pm) : m_pm(pm) {}
    bool FindRecentSession(int key, int sessionType, Quarn::SESSION_INFO& record, bool& selected) override
    {
        DuiLib::CSessionTab* tab = DuiLib::CSessionTab::ForPaintManager(m_pm);
        return tab && tab->FindRecentSession(key, sessionType, record, selected);
    }
    void CloseSessionLocally(int key, int sessionType, bool removeNode) override
    {
        if (DuiLib::CSessionTab* tab = DuiLib::CSessionTab::ForPaintManager(m_pm))
            tab->CloseSessionLocally(key, sessionType, removeNode);
    }
    std::vector<std::pair<int, int>> SessionsInUse() override
    {
        DuiLib::CSessionTab* tab = DuiLib::CSessionTab::ForPaintManager(m_pm);
        return tab ? tab->SessionsInUse() : std::vector<std::pair<int, int>>();
    }

private:
    DuiLib::CPaintManagerUI* m_pm;
};

// The tray icon, the session notices, the hot keys and the own profile.
void InstallTrayAndNotices(DuiLib::MainFrameParts& parts)
{
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(WideToUtf8(GetExeDir(true)));
    Quarn::IZelkConfigDB* config = nullptr;
    Quarn::IZelkImmsgDB* immsg = nullptr;
    Quarn::IZelkShareData* share = nullptr;
    Quarn::QueryDataSource(query, Quarn::IID_IZelkConfigDB, config);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkImmsgDB, immsg);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, share);
    const std::shared_ptr<DuiLib::INoticeContext> context = DuiLib::MakeClientNoticeContext();
    auto notices = std::make_shared<DuiLib::CMainSessionNotices>(context,
                                                                 DuiLib::CMainSessionNotices::Stores{config, immsg});
    notices->SetRecentList(MakeNoticeRecentList());
    parts.notices = notices;
    parts.makeTray = [context, notices](DuiLib::CPaintManagerUI& pm, DuiLib::HWND) {
        auto icon = std::make_shared<DuiLib::CTrayIcon>(&pm, context);
        notices->SetTray(icon);
        // The session-list synchronisation of this window; the notices keep
        // it and hand it the server's pages.
        DuiLib::CMainSessionNotices* owner = notices.get();
        DuiLib::CPaintManagerUI* window = &pm;
        notices->SetSessionListSync(MakeSessionListSync([window] { return SessionManagerOf(window); }, icon,
                                                        [owner](const Quarn::SessionInfoList& list) {
                                                            owner->LoadSessionList(list);
                                                        }));
        return std::unique_ptr<DuiLib::IMainTray>(new DuiLib::CMainTray(icon));
    };
    parts.hotKeys = std::make_shared<DuiLib::CMainHotKeys>(config);
    auto profile = std::make_shared<DuiLib::COwnProfile>(context, immsg, share);
    // The module tabs of the corporation's rules go to the work launcher;
    // the last ones wait for a launcher made after they came.
    auto modules = std::make_shared<DuiLib::TabModuleMap>();
    DuiLib::COwnProfile::Services services;
    services.setTabModules = [modules](const DuiLib::TabModuleMap& tabs) {
        *modules = tabs;
        if (DuiLib::CWorkManager* launcher = DuiLib::CWorkManager::Current())
            launcher->SetTabModules(tabs);
    };
    profile->SetServices(std::move(services));
    parts.profile = profile;
    parts.makeWorkLauncher = [modules](DuiLib::CPaintManagerUI& pm, win::HWND mainWnd) {
        auto launcher = std::make_unique<DuiLib::CWorkManager>(pm, mainWnd);
        launcher->Init();
        if (!modules->empty())
            launcher->SetTabModules(*modules);
        return std::unique_ptr<DuiLib::IMainWorkLauncher>(std::move(launcher));
    };
}

// The meeting pages run the member picker of the group dialogs.
class MeetingMemberPicker : public DuiLib::IMemberPicker {
public:
    explicit MeetingMemberPicker(int mode) : m_window(mode) {}
    bool Create(win::HWND owner, const std::wstring& windowName) override { return m_window.Create(owner, windowName); }
    win::HWND GetHWND() const override { return m_window.dialog->GetHWND(); }
    win::UINT RunModal(std::function<bool(const std::vector<int>& ids)> confirm) override
    {
        m_window.dialog->SetConfirm(std::move(confirm));
        m_window.dialog->CenterWindow();
        return m_window.dialog->ShowModal();
    }

private:
    DuiLib::MemberPickerWindow m_window;
};

// The session tab's controls (menus, delete button, search, timers, cards),
// the recent menu's entries and the broadcast composer of the add menu.
void InstallSessionPaneControls(DuiLib::MainFrameParts& parts)
{
    auto commands = std::make_shared<DuiLib::CSessionCommandWindows>(
        [](const std::string& name, bool& value) { return LoginUnities::GetInstance()->GetConfigBool(name, value); },
        [](win::HWND mainWnd) { DuiLib::ShowBroadcastComposer(mainWnd); });
    // The history window frees itself when it is closed.
    commands->SetHistoryWindowMaker([](win::HWND mainWnd) -> win::HWND {
        DuiLib::CMessageManagerFrame* frame = DuiLib::CMessageManagerFrame::Open(mainWnd);
        return frame ? frame->GetHWND() : nullptr;
    });
    commands->SetSettingsWindows(DuiLib::RunSystemSettings, DuiLib::RunOwnProfile);
    commands->SetSendSmsRunner([](win::HWND mainWnd) { DuiLib::ShowSendSmsFrame(mainWnd); });
    commands->SetQrDeviceBindRunner([](win::HWND mainWnd) {
        DuiLib::RunQrDeviceBind(mainWnd, LoginUnities::GetInstance()->GetUserId());
    });
    commands->SetCreateRunners([](win::HWND mainWnd) { DuiLib::RunCreateGroupDialog(mainWnd); },
                               [](win::HWND mainWnd) { DuiLib::RunCreateDiscussDialog(mainWnd, {}); });
    commands->SetSessionMemberRunner([](win::HWND owner, int type, int key) {
        if (type == kSessionP2P)
            DuiLib::RunCreateDiscussDialog(owner, {key});
        else if (type == kSessionDiscuss)
            CGroupLogic::GetInstance().AddMembers(owner, key, type);
    });
    DuiLib::SetBroadcastMemberPicker([](win::HWND parent, DuiLib::BroadcastPick& pick) {
        return DuiLib::RunMemberPicker(DuiLib::CManagerMemberDlg::kBroadcast, parent, pick.userIds,
                                       pick.departmentIds);
    });
    DuiLib::SetMemberPickerFactory(
        [](int mode) -> std::unique_ptr<DuiLib::IMemberPicker> { return std::make_unique<MeetingMemberPicker>(mode); });
    DuiLib::SetSmsMemberPicker([](win::HWND owner, std::vector<int>& ids) {
        std::vector<int> departments;
        return DuiLib::RunMemberPicker(DuiLib::CManagerMemberDlg::kSms, owner, ids, departments);
    });
    parts.commandWindows = commands;
    SetSessionPaneExtrasFactory([commands](DuiLib::CPaintManagerUI& pm, win::HWND mainWnd) {
        // The session manager made the tab before the pane: its bound store.
        DuiLib::CSessionTab* tab = DuiLib::CSessionTab::ForPaintManager(&pm);
        Quarn::IZelkImmsgDB* immsg = tab && tab->Owner() ? tab->Owner()->GetImmsgStore() : nullptr;
        auto extras = std::make_unique<DuiLib::CSessionPaneExtras>(
            pm, mainWnd, DuiLib::MakeClientSessionPaneActions(pm), immsg, commands);
        extras->SetUserCardMaker([](win::HWND owner, int userId) -> DuiLib::CWindowWnd* {
            auto card = std::make_unique<DuiLib::CPoppuUserInforFrame>(userId, owner);
            if (!card->Create(owner, L"查看个人信息", 0x100, 0))
                return nullptr;
            return card.release();
        });
        extras->SetGroupCardMaker(DuiLib::MakeGroupCard);
        DuiLib::CPaintManagerUI* window = &pm;
        extras->SetSearchFrameSource([window]() -> DuiLib::ISessionSearchFrame* {
            auto* pane = dynamic_cast<DuiLib::CSearchSessionUI*>(window->FindControl(L"im_search_result"));
            return pane ? pane->GetSearchFrame() : nullptr;
        });
        return std::unique_ptr<ISessionPaneExtras>(std::move(extras));
    });
    // Receipt lists show each reader's avatar.
    DuiLib::SetReceiptAvatarSource(
        [](const std::vector<int>& userIds) { return Zelk::GetPersonSessionIcons(userIds, false); });
}

} // namespace

void InstallClientParts()
{
    DuiLib::MainFrameParts frameParts;
    Zelk::SessionManagerParts sessionParts;

    InstallTrayAndNotices(frameParts);
    // The idle chat-window reaper.
    sessionParts.makeReaper = [](Zelk::ISessionClear* owner) {
        return std::unique_ptr<Zelk::ISessionReaper>(new DuiLib::CSessionHelper(owner));
    };
    // The session tab: recent list, session layout and session opening.
    sessionParts.makeRoutingView = [](DuiLib::CPaintManagerUI* pm) -> std::unique_ptr<ISessionRoutingView> {
        return std::make_unique<DuiLib::CSessionTab>(pm, DuiLib::CSessionTab::ClientEnvironment());
    };
    // History pages, read marks and the whole-session operations over the same tab.
    sessionParts.makeOpsView = [](DuiLib::CPaintManagerUI* pm) { return DuiLib::MakeSessionOpsView(pm); };
    sessionParts.makePane = [](DuiLib::CPaintManagerUI* pm) -> std::unique_ptr<ISessionPane> {
        return std::make_unique<SessionTabPane>(pm);
    };
    frameParts.makeSessionPane = [](DuiLib::CPaintManagerUI& pm,
                                    win::HWND mainWnd) -> std::unique_ptr<DuiLib::IMainSessionPane> {
        return std::make_unique<DuiLib::CMainSessionPane>(pm, mainWnd);
    };
    // The organisation tab on the contacts page.
    frameParts.makeContactViews = [](DuiLib::CPaintManagerUI& pm,
                                     win::HWND mainWnd) -> std::unique_ptr<DuiLib::IMainContactViews> {
        // The group worker behind the information dialogs: made here, on the
        // main window's thread, with the window its switches go to.
        Zelk::CGroupLogic::GetInstance().SetMainHwnd(mainWnd);
        DuiLib::InstallGroupLogicDialogs(Zelk::CGroupLogic::GetInstance());
        return std::make_unique<DuiLib::CMainContactViews>(pm, mainWnd);
    };
    frameParts.makeControl = [](const std::wstring& tag) -> DuiLib::CControlUI* {
        if (tag == L"SessionLayout")
            return new DuiLib::CSessionLayoutUI;
        if (tag == L"VerticalWork")
            return new DuiLib::CVerticalWorkUI;
        if (tag == L"SearchSession")
            return new DuiLib::CSearchSessionUI;
        return nullptr;
    };
    // Pop-up tips of broadcasts and work-app messages; they read the apps
    // store that the app catalogue opens after sign-in.
    sessionParts.makeTipManager = [] { return std::make_unique<DuiLib::CTipManager>(); };
    const auto services = std::make_shared<Zelk::AppMainServices>();
    frameParts.services = services;
    // The transfer library loads as soon as the sign-in's answers name a file
    // store: loading it while the main window is built would hold back every
    // thread the window starts (a new thread waits for the loader).
    Zelk::LoginUnities::GetInstance()->SetFileStoreNamedHandler([services] { services->PrepareTransfers(); });
    // Read receipts: the worker listens to the pushes from the first sign-in on.
    Zelk::CMsgReport::GetInstance();
    InstallSessionPaneControls(frameParts);

    // One chat window per open session in the session layout.
    SetSessionFrameFactory(
        [](win::HWND parent, int type, int key, int sessionID, bool ownDevice) -> std::unique_ptr<ISessionFrame> {
            return DuiLib::MakeMsgSessionFrame(parent, type, key, sessionID, ownDevice);
        });

    DuiLib::SetMainFrameParts(std::move(frameParts));
    DuiLib::CSessionManager::InstallParts(sessionParts);
}

} // namespace Zelk
