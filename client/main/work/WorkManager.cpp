/*
 * Builds the catalogue of app buttons, keeps tab badges current and opens apps in two steps. A
 * click or a caller reaches OpenApp, which sends the code and address with a token request; both
 * come back with the answer, and GetSsoTokenS2C picks the meeting window, the inline page or the
 * browser from them. Logos, badge counts and list changes arrive through signals and are posted to
 * the user-interface thread, guarded by m_alive. Init has to run before the signals reach the
 * launcher, and the destructor undoes its connections.
 */
#include "main/work/WorkManager.h"

#include "PhoneMeeting/PhoneMeetFrame.h"
#include "VideoMeeting/VideoMeetFrame.h"
#include "apps/ZelkAppManagerHelper.h"
#include "common/OutsideJson.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "login/DeviceSessionSignals.h"
#include "main/CustomControls.h"
#include "main/PictureFiles.h"
#include "main/WinMessageBox.h"
#include "main/work/SignOnUrl.h"
#include "main/work/WebWindowHost.h"
#include "main/work/WorkControls.h"
#include "share/AppMessageEx/ZelkAppMessageHelper.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <glog/logging.h>

#include <QImage>
#include <QString>

#include <cwctype>

namespace DuiLib {

namespace {

const wchar_t kNoBrowser[] = L"没有可以打开网页的程序,无法打开!";

const wchar_t kButtonPrefix[] = L"btn_work_select_prefix_";
const wchar_t kGridPrefix[] = L"work_layout_prefix_";
const wchar_t kLogoImage[] = L"file='%s' dest='5,0,51,46'";
const wchar_t kDefaultLogoImage[] = L"file='share/image/deafult_app_icon52.png' dest='5,0,51,46'";
constexpr DWORD kSeparatorColor = 0xFFE2E2E2;
// The page of "tab_fun_information_display" that shows the inline page.
constexpr int kInlinePage = 3;
// Window style value of the meeting windows, as this layer reads it.
constexpr DWORD kMeetingStyle = 0x100;

// Set by the first category heading since the program started; every later
// heading, also in a later rebuild, gets a separator above it.
bool g_categoryShown = false;

// Set by Init, not by the constructor, and cleared by the destructor only while it still points at
// the launcher being destroyed, so an older launcher going away does not hide a newer one.
CWorkManager* g_current = nullptr;

// The lengths are compared first so that one index is valid in both texts: "Goto" equals "GOTO",
// but not "Goto2".
bool EqualsNoCase(const std::wstring& a, const wchar_t* b)
{
    const std::wstring other(b);
    if (a.size() != other.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(other[i]))
            return false;
    }
    return true;
}

CControlUI* MakeSeparator()
{
    auto* line = new CControlUI;
    line->SetFixedHeight(1);
    line->SetBkColor(kSeparatorColor);
    return line;
}

// The target rectangle is 46 pixels square; in the 56 pixel wide button of AddAppButton it leaves
// 5 pixels on either side.
std::wstring ImageOf(const std::wstring& path)
{
    return Zelk::FormatWString(kLogoImage, path.c_str());
}

// A logo file that is there is never asked for again, so one that is not a
// picture (emptied or cut by a crash after its save) counts as missing.
bool LogoShows(const std::wstring& path)
{
    // The existence test comes first, so a missing file is not decoded. QImage is null when it
    // cannot read the file, which sends a damaged logo down the same path as a missing one.
    return win::FileExists(path) && !QImage(QString::fromStdWString(path)).isNull();
}

} // namespace

// Leaves shareData null and showInline empty, so Init asks the data-source library for the paths
// and inline pages go to the launcher's own host.
WorkServices DefaultWorkServices()
{
    WorkServices services;
    services.requestToken = &Zelk::ZelkAppManagerHelper::ReqSsoToken;
    services.openInBrowser = [](const std::wstring& url, std::function<void(bool opened)> done) {
        // The number returned at once only feeds the log. What the user is told depends on done,
        // which OpenInBrowser supplies.
        const int result = Zelk::OpenUrlInBrowser(url.c_str(), done);
        if (result <= 32)
            LOG(WARNING) << "[CWorkManager]==>not opened in the browser: " << result;
    };
    services.tellUser = [](HWND owner, const std::wstring& text) {
        ShowWinMessageBox(owner, L"提示", text.c_str(), L"确定", L"", 0);
    };
    services.makeMeeting = [](MeetingKind kind, HWND mainWnd,
                              const std::wstring& url) -> std::unique_ptr<CMeetingFrame> {
        if (kind == MeetingKind::Phone)
            return std::make_unique<CPhoneMeetingFrame>(mainWnd, url);
        return std::make_unique<CVideoMeetingFrame>(mainWnd, url);
    };
    return services;
}

// The token answer arrives on an Ice thread and may outlive the launcher:
// the relay hands it to the user-interface thread while the launcher lives.
class CWorkManager::SsoRelay : public Zelk::ISsoTokenReceiver {
public:
    SsoRelay(CWorkManager* owner, std::weak_ptr<bool> alive) : m_owner(owner), m_alive(std::move(alive)) {}
    void GetSsoTokenS2C(const std::string& code, const std::string& url,
                        const Zelk::GetSsoTokenResponse& response) override
    {
        // The owner is copied to a local so that the posted work does not capture the relay
        // itself, which may be gone when the work runs. The texts and the response are captured by
        // value for the same reason: the references end with this call.
        CWorkManager* owner = m_owner;
        const std::wstring wideCode = Zelk::Utf8ToWide(code);
        const std::wstring wideUrl = Zelk::Utf8ToWide(url);
        win::PostToUiWhileAlive(m_alive, [owner, wideCode, wideUrl, response] {
            owner->GetSsoTokenS2C(wideCode, wideUrl, response);
        });
    }

private:
    CWorkManager* m_owner;
    std::weak_ptr<bool> m_alive;
};

CWorkManager::CWorkManager(CPaintManagerUI& pm, HWND mainWnd, WorkServices services)
    : m_pm(pm), m_mainWnd(mainWnd), m_services(std::move(services)), m_alive(std::make_shared<bool>(true))
{
    // The relay is made in the body, once m_alive exists. It gets a weak reference, so a request
    // still under way does not keep the flag alive after the launcher.
    m_relay = std::make_shared<SsoRelay>(this, m_alive);
}

void CWorkManager::ResetFirstCategoryForTesting()
{
    g_categoryShown = false;
}

CWorkManager* CWorkManager::Current()
{
    return g_current;
}

CWorkManager::~CWorkManager()
{
    *m_alive = false;
    if (g_current == this)
        g_current = nullptr;
    // A launcher that was never initialised has connected nothing, so there is nothing to
    // disconnect.
    if (m_connected) {
        Zelk::ZelkAppManagerHelperPtr apps = Zelk::ZelkAppManagerHelper::GetInstance();
        apps->SignalAppInfoList.disconnect(this);
        apps->SignalAppLogo.disconnect(this);
        Zelk::DeviceSessionSignals::GetInstance().SignalAppBadge.disconnect(this);
        Zelk::ZAMHelper::GetInstance()->SignalAppBadge.disconnect(this);
    }
    // Each native window is destroyed while its frame object still exists, and the object is
    // released afterwards. IsWindow covers a meeting window that was already closed.
    for (std::unique_ptr<CMeetingFrame>* meeting : {&m_phoneMeeting, &m_videoMeeting}) {
        if (*meeting && (*meeting)->GetHWND() && win::IsWindow((*meeting)->GetHWND()))
            win::DestroyWindow((*meeting)->GetHWND());
        meeting->reset();
    }
    // The control lets go of the web view before the host that supplied it is released; in the
    // other order it would still refer to a view whose host is gone.
    if (auto* slot = dynamic_cast<CChildWindowUI*>(m_pm.FindControl(L"wndInlinePage")))
        slot->SetChildWindow(static_cast<QWidget*>(nullptr));
    m_inlineHost.reset();
    m_apps.clear();
    m_moduleRules.clear();
    m_modules.clear();
}

void CWorkManager::Init()
{
    g_current = this;
    // Paths handed in by the caller win. If the library gives none either, the pointer stays null,
    // and the launcher works without logo files.
    m_shareData = m_services.shareData;
    if (!m_shareData) {
        const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
        Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, m_shareData);
    }
    Zelk::ZelkAppManagerHelperPtr apps = Zelk::ZelkAppManagerHelper::GetInstance();
    apps->SignalAppInfoList.connect(this, &CWorkManager::OnAppListChanged);
    apps->SignalAppLogo.connect(this, &CWorkManager::OnAppLogo);
    Zelk::DeviceSessionSignals::GetInstance().SignalAppBadge.connect(this, &CWorkManager::OnPushBadge);
    Zelk::ZAMHelper::GetInstance()->SignalAppBadge.connect(this, &CWorkManager::OnAppMsgCount);
    m_connected = true;
    // The first build comes after the connections, so a list change reported while it runs still
    // posts another rebuild instead of being lost.
    RebuildLauncher();
}

// Safe to call before every inline page: it returns at once when the host exists or the services
// switch it off. If the main window lacks the control, the host is still kept and can be
// navigated, but it is not placed in the window.
void CWorkManager::MakeInlineHost()
{
    if (!m_services.withInlineHost || m_inlineHost)
        return;
    m_inlineHost = std::make_unique<CWebWindowHost>(m_pm.GetPaintWindow());
    m_inlineHost->EnableFragmentLookup(1);
    if (auto* slot = dynamic_cast<CChildWindowUI*>(m_pm.FindControl(L"wndInlinePage")))
        slot->SetChildWindow(m_inlineHost->GetView());
    else
        LOG(ERROR) << "[CWorkManager]==>the main window has no inline page control";
}

void CWorkManager::QueryAppCategoryC2S()
{
    LOG(INFO) << "Begin CWorkManager::QueryAppCategoryC2S()";
    Zelk::ZelkAppManagerHelper::GetInstance()->ReqAppCategory();
}

// ---- the catalogue ---------------------------------------------------------------------------

void CWorkManager::RebuildLauncher()
{
    // The old buttons go first, and the tabs are refreshed before the category list is read, so
    // both happen even when the store has no list and the function returns early.
    if (auto* list = dynamic_cast<CContainerUI*>(m_pm.FindControl(L"ver_worklayout")))
        list->RemoveAll();
    RefreshTabModules();
    m_apps.clear();
    Zelk::ZelkAppManagerHelperPtr helper = Zelk::ZelkAppManagerHelper::GetInstance();
    Zelk::AppCategorySeq categories;
    if (!helper->GetAppCategoryList(categories))
        return;
    for (const Zelk::AppCategory& category : categories) {
        Zelk::AppInfoSeq apps;
        // A category that cannot be read or holds no apps is skipped before AddCategory, so no
        // heading stands above an empty grid.
        if (!helper->GetCategoryApps(category.category_id, apps) || apps.empty())
            continue;
        AddCategory(category.category_id, Zelk::Utf8ToWide(category.category_name));
        for (const Zelk::AppInfo& app : apps) {
            // The entry is what later logo answers are checked against, and its update value names
            // the logo file. Only the low 32 bits form the stamp: 0x100000005 gives 5. SaveAppLogo
            // and UpdateAppLogo apply the same mask, so that all three arrive at one file name.
            m_apps[app.app_id] = app;
            AddAppButton(category.category_id, app.app_id, Zelk::Utf8ToWide(app.app_name),
                         Zelk::Utf8ToWide(app.enter_url), static_cast<int>(app.s_last_update & 0xFFFFFFFF));
        }
    }
}

// Adds a heading, a line and an empty grid, in that order. The grid's name carries the category
// id, and AddAppButton finds it by that name, so this has to run before the category's buttons are
// added.
void CWorkManager::AddCategory(int categoryId, const std::wstring& name)
{
    auto* list = dynamic_cast<CContainerUI*>(m_pm.FindControl(L"ver_worklayout"));
    if (!list)
        return;
    if (g_categoryShown)
        list->Add(MakeSeparator());
    g_categoryShown = true;
    auto* heading = new CLabelUI;
    heading->SetText(name);
    heading->SetFixedHeight(50);
    heading->SetTextPadding(MakeRect(10, 0, 0, 0));
    heading->SetAttribute(L"align", L"left");
    heading->SetAttribute(L"valign", L"center");
    heading->SetFont(1);
    heading->SetTextColor(0xFF1F2937);
    list->Add(heading);
    list->Add(MakeSeparator());
    auto* grid = new CWorkLayoutUI;
    grid->SetName(kGridPrefix + std::to_wstring(categoryId));
    // The grid starts with no height and grows as cells are added or when the list is laid out.
    grid->SetFixedHeight(0);
    grid->SetInset(MakeRect(0, 24, 0, 0));
    list->Add(grid);
}

void CWorkManager::AddAppButton(int categoryId, int appId, const std::wstring& name, const std::wstring& url,
                                int stamp)
{
    auto* grid = dynamic_cast<CWorkLayoutUI*>(m_pm.FindControl(kGridPrefix + std::to_wstring(categoryId)));
    if (!grid)
        return;
    const RECT pos = grid->GetPos();
    auto* button = new CButtonWorkUI;
    button->SetName(kButtonPrefix + std::to_wstring(appId));
    button->SetText(name);
    button->SetToolTip(name);
    button->SetFixedHeight(71);
    button->SetFixedWidth(56);
    button->SetAttribute(L"endellipsis", L"true");
    button->SetAttribute(L"align", L"center");
    button->SetAttribute(L"valign", L"bottom");
    // OnClick reads the entry address back from here, so the button needs no lookup in the app
    // table.
    button->SetUserData(url);
    button->SetTextColor(0xFF374151);
    button->SetHotBkColor(0xFFEDF1F6);
    // Without the shared paths there is no place to keep a logo, so the button gets no picture and
    // no download is queued.
    if (m_shareData) {
        const std::wstring logo = GetAppLogoPath(appId, stamp);
        if (LogoShows(logo)) {
            button->SetBkImage(ImageOf(logo));
        } else {
            button->SetBkImage(kDefaultLogoImage);
            // The default picture stands in until the download is answered; OnAppLogo then saves
            // the file and UpdateAppLogo swaps the picture on this button.
            Zelk::ZelkAppManagerHelper::GetInstance()->QueueAppLogoDownload(appId);
        }
    }
    // The grid gives every cell its item width (104): insets of 24 keep the
    // button at its 56 pixels in the middle of it.
    auto* cell = new CVerticalLayoutUI;
    // The height is the button's 71 pixels plus the bottom inset of 20, and equals the grid's item
    // height.
    cell->SetFixedHeight(91);
    cell->SetFixedWidth(CWorkLayoutUI::kItemWidth);
    cell->SetInset(MakeRect(24, 0, 24, 20));
    cell->Add(button);
    grid->Add(cell);
    // A grid that has not been laid out yet has width 0 and gets height 0 here.
    // CVerticalWorkUI::SetPos works the height out again once the real width is known.
    grid->SetFixedHeight(grid->GetRequiredHeight(static_cast<int>(pos.right - pos.left)));
}

std::wstring CWorkManager::GetAppLogoPath(int appId, int stamp) const
{
    if (!m_shareData)
        return std::wstring();
    // App 12 with stamp 5 gives "12_5.png". A changed stamp gives a new name, so the old file no
    // longer matches and the new logo is downloaded.
    return m_shareData->GetAppLogDir() + Zelk::FormatWString(L"%d_%d.png", appId, stamp);
}

void CWorkManager::OnAppListChanged(const Zelk::AppInfoSeq&, const bool& changed)
{
    // The list passed in is not used: the rebuild reads the store again when it runs, on the
    // user-interface thread.
    if (changed)
        win::PostToUiWhileAlive(m_alive, [this] { RebuildLauncher(); });
}

void CWorkManager::OnAppLogo(const int& appId, const Zelk::GetAppLogoResponse& response)
{
    LOG(INFO) << "Begin Save stream to PicFiel";
    if (response.retCode != 0)
        return;
    const int id = appId;
    // The bytes are copied here because the response is only a reference and the posted work runs
    // after this slot has returned.
    const std::string bytes(response.logo.begin(), response.logo.end());
    win::PostToUiWhileAlive(m_alive, [this, id, bytes] { SaveAppLogo(id, bytes); });
    LOG(INFO) << "End Save stream to PicFiel";
}

void CWorkManager::SaveAppLogo(int appId, const std::string& bytes)
{
    QImage picture;
    // Decoding comes before anything is written, so bytes that are not a picture leave no file
    // behind.
    if (!picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())))
        return;
    // The app may have left the catalogue since the download was queued; its logo is then dropped,
    // as there is no stamp to name the file with.
    auto it = m_apps.find(appId);
    if (it == m_apps.end())
        return;
    const std::wstring path = GetAppLogoPath(appId, static_cast<int>(it->second.s_last_update & 0xFFFFFFFF));
    // A logo file that is there is never asked for again: a cut one must
    // not be left in its place.
    if (path.empty() || !SaveImageReplacing(picture, path, "png", -1))
        return;
    UpdateAppLogo(appId);
}

void CWorkManager::UpdateAppLogo(int appId)
{
    auto it = m_apps.find(appId);
    if (it == m_apps.end())
        return;
    // The button is looked up by name each time, since a rebuild replaces the buttons and a stored
    // pointer would go stale.
    CControlUI* button = m_pm.FindControl(kButtonPrefix + std::to_wstring(appId));
    const std::wstring logo = GetAppLogoPath(appId, static_cast<int>(it->second.s_last_update & 0xFFFFFFFF));
    if (button && win::FileExists(logo))
        button->SetBkImage(ImageOf(logo));
}

// ---- module tabs and badges ------------------------------------------------------------------

void CWorkManager::SetTabModules(const TabModuleMap& modules)
{
    m_moduleRules = modules;
    RefreshTabModules();
}

void CWorkManager::RefreshTabModules()
{
    // The fresh copy also drops the app id and badge address of the last refresh, so a tab whose
    // app has left the store falls back to its bare rule.
    m_modules = m_moduleRules;
    Zelk::ZelkAppManagerHelperPtr helper = Zelk::ZelkAppManagerHelper::GetInstance();
    for (auto& entry : m_modules) {
        TabModule& module = entry.second;
        Zelk::AppInfo app;
        if (!helper->GetAppInfoByCode(entry.first, app))
            continue;
        // An address given by the rules wins; the app's own fills in only when the rule has none.
        if (module.moduleUrl.empty())
            module.moduleUrl = Zelk::AnsiToWide(app.enter_url);
        module.appId = app.app_id;
        const std::wstring tab = L"InlinePage_" + Zelk::Utf8ToWide(app.app_code);
        if (auto* option = dynamic_cast<COptionNumUI*>(m_pm.FindControl(tab))) {
            int received = 0;
            int acquired = 0;
            helper->GetAppAlert(app.app_id, received, acquired);
            // Either count alone is enough to show the mark. They are the stored values that
            // OnPushBadge and OnAppMsgCount write with SetAppAlert, so a refresh restores the
            // badge without waiting for a new push.
            if (received > 0 || acquired > 0)
                option->ShowNotifyBadge();
            else
                option->HideNotifyBadge();
        }
        Json::Value desc;
        // The badge address is an optional member of a JSON object in the app's description. An
        // app without a description, with one that does not parse, or without that member keeps
        // its tab but is not asked for a count.
        if (app.app_desc.empty() || !Zelk::ParseJsonObject(app.app_desc, desc))
            continue;
        const std::string badgeUrl = Zelk::MemberText(desc, "badgetUrl");
        if (badgeUrl.empty())
            continue;
        module.badgeUrl = Zelk::AnsiToWide(badgeUrl);
        Zelk::ZAMHelper::GetInstance()->ReqAppMsgNoBody(app.app_id, badgeUrl);
    }
}

void CWorkManager::UpdateBadge(int appId, int count, bool askAgain)
{
    for (auto& entry : m_modules) {
        TabModule& module = entry.second;
        // Tabs are matched by the app id that RefreshTabModules filled in, and the loop ends at
        // the first match. The control is either a numbered option or, failing that, a button with
        // the other name prefix; a count of 0 or less hides the mark on both.
        if (module.appId != appId)
            continue;
        if (auto* option = dynamic_cast<COptionNumUI*>(m_pm.FindControl(L"InlinePage_" + module.moduleAppCode))) {
            if (count < 1)
                option->HideNotifyBadge();
            else
                option->ShowNotifyBadge();
        } else if (auto* button = dynamic_cast<CXaroButtonUI*>(m_pm.FindControl(L"Xaro_" + module.moduleAppCode))) {
            button->SetBadgeVisible(count > 0);
        }
        // A push passes true and so prompts a fresh query. OnAppMsgCount passes false, otherwise
        // each reported count would start the next request.
        if (askAgain && !module.badgeUrl.empty())
            Zelk::ZAMHelper::GetInstance()->ReqAppMsgNoBody(appId, Zelk::WideToAnsi(module.badgeUrl));
        break;
    }
    // Raised for apps without a tab too, so listeners hear of every count that comes through here.
    Zelk::ZelkAppManagerHelper::GetInstance()->SignalAppTipCount(appId, count);
}

void CWorkManager::OnPushBadge(int appId, const Zelk::AppMessage& msg)
{
    const int count = msg.count;
    LOG(INFO) << "收到角标数量： AppID=" << appId << " 数量=" << count;
    win::PostToUiWhileAlive(m_alive, [this, appId, count] {
        UpdateBadge(appId, count, true);
        // The pushed count goes in the first position and -1 in the second; OnAppMsgCount does the
        // reverse with its own count.
        Zelk::ZelkAppManagerHelper::GetInstance()->SetAppAlert(appId, count, -1);
    });
}

void CWorkManager::OnAppMsgCount(int appId, int todo, int)
{
    win::PostToUiWhileAlive(m_alive, [this, appId, todo] {
        UpdateBadge(appId, todo, false);
        Zelk::ZelkAppManagerHelper::GetInstance()->SetAppAlert(appId, -1, todo);
    });
}

// ---- opening an app --------------------------------------------------------------------------

TabModule* CWorkManager::FindModule(const std::wstring& code)
{
    // The pointer leads into m_modules, which RefreshTabModules assigns anew, so it must not be
    // kept past the current call.
    auto it = m_modules.find(Zelk::WideToAnsi(code));
    return it == m_modules.end() ? nullptr : &it->second;
}

std::wstring CWorkManager::GetModuleUrl(const std::wstring& code)
{
    // Unlike FindModule, this compares two fields of each entry instead of the table key, so a
    // caller may pass either code. The first match wins, and an unknown code gives an empty
    // address.
    for (const auto& entry : m_modules) {
        if (entry.second.moduleAppCode == code || entry.second.moduleCode == code)
            return entry.second.moduleUrl;
    }
    return std::wstring();
}

std::wstring CWorkManager::GetAppCode(int appId)
{
    auto it = m_apps.find(appId);
    // The launcher's own table is tried first; the store is asked only for apps the catalogue does
    // not list, and an id unknown to both gives an empty text.
    if (it != m_apps.end())
        return Zelk::Utf8ToWide(it->second.app_code);
    Zelk::AppInfo app;
    if (Zelk::ZelkAppManagerHelper::GetInstance()->GetAppInfo(appId, app))
        return Zelk::Utf8ToWide(app.app_code);
    return std::wstring();
}

void CWorkManager::OpenAppById(int appId, const std::wstring& url)
{
    Zelk::AppInfo app;
    const bool known = Zelk::ZelkAppManagerHelper::GetInstance()->GetAppInfo(appId, app);
    // The app's own address is used only when the caller gave none and the app is known. An
    // unknown id with an empty address therefore goes on with an empty address.
    const std::wstring address = url.empty() && known ? Zelk::Utf8ToWide(app.enter_url) : url;
    if (known && app.app_code == Zelk::WideToUtf8(kVideoMeetingCode))
        OpenApp(address, kVideoMeetingCode);
    else
        OpenApp(address, L"Goto");
}

void CWorkManager::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender || msg.pSender->GetName().find(kButtonPrefix) == std::wstring::npos)
        return;
    // The code "other" is one of those GetSsoTokenS2C sends to the browser, so a catalogue click
    // does not switch the inline page.
    OpenApp(msg.pSender->GetUserData(), L"other");
}

void CWorkManager::OpenApp(const std::wstring& url, const std::wstring& code)
{
    // Case matters here; the answer's dispatch ignores it.
    if (code == kPhoneMeetingCode || code == kVideoMeetingCode) {
        const std::unique_ptr<CMeetingFrame>& meeting = code == kPhoneMeetingCode ? m_phoneMeeting : m_videoMeeting;
        // A meeting window that is visible is only asked to raise itself, and no token is
        // requested. A closed or hidden one falls through to a new request, whose answer replaces
        // it in OpenMeeting.
        if (meeting && win::IsWindow(meeting->GetHWND()) && IsWindowVisible(meeting->GetHWND())) {
            win::PostMessage(meeting->GetHWND(), meeting->Traits().raiseMessage, 0, 0);
            return;
        }
    } else if (code != kChatUrlCode) {
        if (const TabModule* module = FindModule(code)) {
            if (CControlUI* title = m_pm.FindControl(L"workspace_title"))
                title->SetText(module->labelZhCN);
            if (auto* pages = dynamic_cast<CTabLayoutUI*>(m_pm.FindControl(L"tab_fun_information_display")))
                pages->SelectItem(kInlinePage);
            // The waiting page fills the inline area until the token answer navigates to the real
            // address. This may also be the call that creates the inline host.
            ShowInline(Zelk::GetExeDir(true) + L"html/waiting.html");
        }
    }
    // Code and address travel with the request and return with the answer, so the launcher keeps
    // no record of what is pending and several requests may overlap. Sharing the relay lets it
    // outlive the launcher while an answer is due.
    if (m_services.requestToken)
        m_services.requestToken(m_relay, Zelk::WideToUtf8(code), Zelk::WideToUtf8(url));
    LOG(INFO) << "==>GetSsoTokenC2S:" << "[szAppCode=" << Zelk::WideToUtf8(code)
              << "][szEnterURL=" << Zelk::AddressForLog(url) << "]";
}

void CWorkManager::GetSsoTokenS2C(const std::wstring& code, const std::wstring& url,
                                  const Zelk::GetSsoTokenResponse& response)
{
    LOG(INFO) << "==>GetSsoTokenS2C:" << "[respMsg.retCode=" << response.retCode
              << "][espMsg.tokenList.size()=" << response.tokenList.size() << "]";
    if (response.retCode != 0)
        return;
    // Whether a token matched only decides what is logged; the dispatch below uses the chosen
    // address in both cases.
    const Zelk::SignOnChoice choice = Zelk::ChooseSignOn(url, response.tokenList);
    if (choice.matched) {
        // The address carries the token: the log keeps what comes before it.
        LOG(INFO) << "==>GetSsoTokenS2C:" << "[szURL=" << Zelk::AddressForLog(choice.url) << "]";
    } else {
        LOG(INFO) << "==>GetSsoTokenS2C:szTempEnterURL.Find(szDomain) == -1" << "[szTempEnterURL="
                  << Zelk::AddressForLog(url) << "][szDomain=" << choice.domain << "]";
    }
    // The fixed codes are tested before the module table, so a module that carries one of them
    // does not divert it to the inline page.
    if (EqualsNoCase(code, kPhoneMeetingCode)) {
        OpenMeeting(MeetingKind::Phone, choice.url);
    } else if (EqualsNoCase(code, kVideoMeetingCode)) {
        OpenMeeting(MeetingKind::Video, choice.url);
    } else if (EqualsNoCase(code, kChatUrlCode) || EqualsNoCase(code, L"Goto") || EqualsNoCase(code, L"other")) {
        OpenInBrowser(choice.url);
    } else if (FindModule(code) && (m_services.withInlineHost || m_services.showInline)) {
        // Reached only when there is somewhere to show the page, a host or a callback. A module
        // code without either opens in the browser below.
        ShowInline(choice.url);
    } else {
        OpenInBrowser(choice.url);
    }
}

void CWorkManager::OpenInBrowser(const std::wstring& url)
{
    if (!m_services.openInBrowser)
        return;
    // A desktop without a browser to hand the page to says so, instead of
    // the click doing nothing.
    std::weak_ptr<bool> alive = m_alive;
    m_services.openInBrowser(url, [this, alive](bool opened) {
        // The callback can come after the launcher is gone, so this object is touched only once
        // the flag has been checked. The lock fails when the flag is freed; the value covers a
        // flag still held elsewhere after the destructor cleared it.
        const std::shared_ptr<bool> token = alive.lock();
        if (opened || !token || !*token)
            return;
        LOG(WARNING) << "[CWorkManager]==>no program opened the page";
        if (m_services.tellUser)
            m_services.tellUser(m_mainWnd, kNoBrowser);
    });
}

void CWorkManager::ShowInline(const std::wstring& url)
{
    // A supplied callback replaces the host entirely, so no web view is created for such a
    // launcher. With neither a callback nor a host allowed, the page is not shown.
    if (m_services.showInline) {
        m_services.showInline(url);
        return;
    }
    MakeInlineHost();
    if (m_inlineHost)
        m_inlineHost->Navigate(url);
}

void CWorkManager::OpenMeeting(MeetingKind kind, const std::wstring& url)
{
    // Each kind has its own slot, so a phone and a video meeting can be open together, while a
    // second one of the same kind closes the first before it is made.
    std::unique_ptr<CMeetingFrame>& slot = kind == MeetingKind::Phone ? m_phoneMeeting : m_videoMeeting;
    if (slot && slot->GetHWND() && win::IsWindow(slot->GetHWND()))
        win::DestroyWindow(slot->GetHWND());
    slot.reset();
    if (!m_services.makeMeeting)
        return;
    slot = m_services.makeMeeting(kind, m_mainWnd, url);
    if (!slot)
        return;
    const wchar_t* title = kind == MeetingKind::Phone ? L"电话会议" : L"视频会议";
    if (!slot->Create(nullptr, title, kMeetingStyle, 0)) {
        LOG(ERROR) << "[CWorkManager]==>the meeting window could not be made";
        // The slot is emptied on failure so that the getters return null instead of a frame
        // without a window.
        slot.reset();
        return;
    }
    // Centred before it is shown, so the window does not appear in one place and then jump.
    slot->CenterWindow();
    slot->ShowWindow(true, true);
}

} // namespace DuiLib
