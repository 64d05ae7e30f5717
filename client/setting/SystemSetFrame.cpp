/*
 * Fills the settings window from the stores and writes changes back as the controls report them,
 * with no separate apply step. InitWindow finds the controls, fetches the stores through the
 * replaceable services and runs the Load methods. Afterwards Notify passes clicks to OnClick and
 * handles lost focus and changed selections itself, mostly through the Store helpers. Typed
 * time-outs are corrected in their box before they are stored. Controls, stores and services can
 * be missing, and the code tests for that before it uses them.
 */
#include "setting/SystemSetFrame.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "confxml/Confxml.h"
#include "login/LoginCookie.h"
#include "main/FileDialogEx.h"
#include "setting/AutoStartEntry.h"
#include "setting/FolderBrowser.h"
#include "setting/IconbtnControlUI.h"
#include "setting/SettingAutoReplyMessageFrame.h"
#include "setting/SettingFasterReplyMessageFrame.h"
#include "setting/SettingNotices.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>
#include <win/Sound.h>

#include <QWidget>

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <memory>

namespace DuiLib {

namespace {

// One row for each kind of tip: the option for no time-out, the option for a time-out, the number
// box, its up and down buttons and the store key. One stored number serves both options: below 1
// means no time-out.
const CSystemSetFrame::TipRow kTipRows[] = {
    {L"opt_Todo_Unclose", L"opt_Todo_Timeout", L"edtTodoTimeout", L"btnTodoUp", L"btnTodoDown", "strTodoTimeout"},
    {L"optVideoMeetUnclose", L"optVideoMeetTimeout", L"edtVideoMeetTimeout", L"btnVideoMeetUp", L"btnVideoMeetDown",
     "VideoMeetingTimeout"},
    {L"opt_Broadcast_Unclose", L"opt_Broadcast_Timeout", L"edtBroadcastTimeout", L"btnBroadcastUp",
     L"btnBroadcastDown", "BroadcastTimeout"},
};

// The three folder rows of the picker.
struct FolderRow {
    const wchar_t* button;
    const wchar_t* title;
    // Read for the folder the picker opens on and written with the choice.
    const char* key;
    const wchar_t* box;
};
// The order counts: ChooseFolder picks the fallback folder by index, 0 for user data, 1 for
// received files and 2 for the cache.
const FolderRow kFolderRows[] = {
    {L"btn_userdatapath", L"选择个人数据目录", "strUserDataFile", L"edt_userdatapath"},
    {L"btn_userfilepath", L"选择个人文件接收目录", "strReciveFile", L"edt_path_save_file"},
    {L"btn_usercachepath", L"选择其他缓存目录", "strCacheFile", L"edt_cachefilepath"},
};

constexpr uint16_t kDefaultShowKey = 'Z';
constexpr uint16_t kDefaultShotKey = 'X';
// Shared by both default hot keys, so their letters have to differ.
constexpr uint16_t kDefaultModifiers = 3;

// The leading decimal number of a text, 0 when there is none; numbers
// beyond the int range stay at its ends.
long LeadingNumber(const std::wstring& text)
{
    errno = 0;
    const long value = std::wcstol(text.c_str(), nullptr, 10);
    // Where long is wider than int these limits let callers cast the result to int without loss.
    // "12abc" gives 12.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return value;
}

std::wstring RunningProgram()
{
    // The name is appended directly, so the folder text has to end with a separator.
    return Zelk::GetExeDir(true) + L"Zelk5";
}

} // namespace

SystemSetServices DefaultSystemSetServices()
{
    // The window reaches the stores, the branding file, the version check, sound and the other
    // dialogs through these functions, so a caller can hand in replacements. An empty function is
    // tested for and skipped.
    SystemSetServices s;
    s.stores = [] {
        SettingStores stores = LoadSettingStores();
        // The database path comes from the share object, so the configuration can be opened only
        // when both are there.
        if (stores.config && stores.share)
            stores.config->OpenDB(Zelk::WideToUtf8(stores.share->GetConfigDbPath()).c_str());
        return stores;
    };
    s.brandingValue = [](const char* section, const char* key) {
        return CConfxml::GetInstance()->GetValue(section, key);
    };
    s.programPath = RunningProgram;
    s.shownVersion = [] { return Zelk::Utf8ToWide(Zelk::LoginUnities::GetInstance()->GetShowVersion()); };
    s.newerVersionOffered = [] {
        const Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
        return Zelk::LoginUnities::CompareVersion(context->GetClientVersion(), context->GetCurrentVersion()) > 0;
    };
    s.checkVersion = [] {
        Zelk::LoginUnities::GetInstance()->CheckVersion(ZelkIceLib::GetSingleCommandCoordinatorPrx(), false, true);
    };
    s.playSound = win::PlaySoundAsync;
    s.openFolder = [](const std::wstring& folder) {
        win::OpenWithDefaultApp(Zelk::WideToUtf8(folder), [](bool opened) {
            if (!opened)
                LOG(WARNING) << "[CSystemSetFrame]==>nothing on the desktop showed the receive folder";
        });
    };
    s.runAutoReplies = [](HWND owner) {
        // Made without a store, so the frame looks up its own when it initialises.
        auto frame = std::make_unique<CSettingAutoReplyMessageFrame>();
        if (frame->Create(owner, L"自动回复", 0x100, 0)) {
            frame->CenterWindow();
            frame->ShowModal();
        }
    };
    s.runQuickReplies = RunQuickReplySettings;
    return s;
}

CSystemSetFrame::CSystemSetFrame(SystemSetServices services) : m_services(std::move(services)) {}

CControlUI* CSystemSetFrame::CreateControl(LPCTSTR pstrClass)
{
    // Called by the skin builder for a tag that it does not create itself. Without this the update
    // button would not exist and its badge could not be shown; null means the class is not known
    // here either.
    if (std::wcscmp(pstrClass, L"IconbtnControl") == 0)
        return new CIconbtnControlUI;
    return nullptr;
}

// ---- small helpers -------------------------------------------------------------------

bool CSystemSetFrame::StoredBool(const char* key, bool absent)
{
    // Tells a stored false from a value that was never stored. A missing store leaves it false
    // too, so the caller's default applies in both cases.
    bool found = false;
    const bool value = m_stores.config ? m_stores.config->GetBoolValue(key, found) : false;
    return found ? value : absent;
}

void CSystemSetFrame::StoreBool(const char* key, bool value)
{
    if (m_stores.config)
        m_stores.config->SetBoolValue(key, value);
}

void CSystemSetFrame::StoreInt(const char* key, int value)
{
    if (m_stores.config)
        m_stores.config->SetIntValue(key, value);
}

void CSystemSetFrame::StoreText(const char* key, const std::wstring& value)
{
    if (m_stores.config)
        m_stores.config->SetStringValue(key, Zelk::WideToUtf8(value).c_str());
}

bool CSystemSetFrame::IsSelected(const wchar_t* name)
{
    auto* option = FindControl<COptionUI>(name);
    // An option that the skin lacks counts as not selected.
    return option && option->IsSelected();
}

void CSystemSetFrame::Select(const wchar_t* name, bool selected)
{
    if (auto* option = FindControl<COptionUI>(name))
        option->Selected(selected, false);
}

void CSystemSetFrame::SetBoxText(const wchar_t* name, const std::wstring& text)
{
    if (CControlUI* box = FindControl(name))
        box->SetText(text);
}

std::wstring CSystemSetFrame::BoxText(const wchar_t* name)
{
    CControlUI* box = FindControl(name);
    return box ? box->GetText() : std::wstring();
}

// ---- opening -------------------------------------------------------------------------

void CSystemSetFrame::InitWindow()
{
    // Controls come first and stores second, because LoadSettings copies from one to the other.
    FindControls();
    if (m_services.stores)
        m_stores = m_services.stores();
    if (!m_stores.config)
        LOG(ERROR) << "[CSystemSetFrame]==>no configuration store: nothing can be read or stored";
    // Runs without a store as well, so that the options show their defaults.
    LoadSettings();
}

void CSystemSetFrame::FindControls()
{
    // Looked up once and kept; each stays null when the skin has no such control, and later uses
    // test for that.
    m_showHotKey = FindControl<CHotKeyUI>(L"hotkey_reductionmainfrm");
    m_shotHotKey = FindControl<CHotKeyUI>(L"hotkey_screenshots");
    m_updateButton = FindControl<CIconbtnControlUI>(L"ibtn_updateversion");
    if (m_services.brandingValue) {
        SetBoxText(L"lab_line1", m_services.brandingValue("ZelkSetting", "CopyRightLine1"));
        SetBoxText(L"lab_line2", m_services.brandingValue("ZelkSetting", "CopyRightLine2"));
    }
}

void CSystemSetFrame::LoadSettings()
{
    LoadPaths();
    LoadHotKeys();
    LoadOptions();
}

void CSystemSetFrame::LoadPaths()
{
    if (!m_stores.config)
        return;
    SetBoxText(L"edt_userdatapath", Zelk::Utf8ToWide(m_stores.config->GetUserDataFilePath()));
    SetBoxText(L"edt_path_save_file", Zelk::Utf8ToWide(m_stores.config->GetReceiveFilePath()));
    SetBoxText(L"edt_cachefilepath", Zelk::Utf8ToWide(m_stores.config->GetCacheFilePath()));
}

void CSystemSetFrame::LoadHotKeys()
{
    if (!m_stores.config)
        return;
    uint16_t key = 0, modifiers = 0;
    // When the store gives no hot key, the control keeps what it had.
    if (m_showHotKey && m_stores.config->GetShowMainWndHotKey(key, modifiers))
        m_showHotKey->SetHotKey(key, modifiers);
    if (m_shotHotKey && m_stores.config->GetScreenShotsHotKey(key, modifiers))
        m_shotHotKey->SetHotKey(key, modifiers);
}

void CSystemSetFrame::LoadOptions()
{
    // Read from the autostart entry itself and not from the store, so the box is right even when
    // the entry was changed outside this window.
    Select(L"ckbox_runzelk", IsAutoRunOn());
    Select(L"ckbox_keepbeforeallwnd", StoredBool("bIsKeepwndbeforeother", false));
    Select(StoredBool("bIsCloseExit", false) ? L"opt_closeexit" : L"opt_closenoexit", true);
    // Without a store Ctrl+Enter is shown as the send key.
    const bool ctrlEnter = m_stores.config ? m_stores.config->GetEnterCtrl() : true;
    Select(ctrlEnter ? L"opt_CtrlEnter" : L"opt_Enter", true);
    Select(L"ckbox_atuoleave", StoredBool("bIsAutoLeave", false));
    // The main window plays no sound while the setting was never stored:
    // the box shows what it will do.
    Select(L"ckbox_usethevoice", StoredBool("bIsUseUserVoice", false));
    if (m_stores.config) {
        SetBoxText(L"edit_sys_voice", Zelk::Utf8ToWide(m_stores.config->GetSystemVoicePath()));
        // The store keeps the second sound without a default of its own:
        // until one is chosen it is the system sound.
        bool found = false;
        const std::string user = m_stores.config->GetStringValue("strUserVoicePath", found);
        SetBoxText(L"edit_user_voice", Zelk::Utf8ToWide(found && !user.empty() ? user
                                                                               : m_stores.config->GetSystemVoicePath()));
    }
    Select(StoredBool("bIsScreenShotHide", false) ? L"opt_hideWin" : L"opt_showWin", true);
    Select(StoredBool("bIsSortNow", true) ? L"optSortNow" : L"optSortCustom", true);

    if (m_stores.login) {
        Quarn::AccountList accounts;
        m_stores.login->GetAccountList(accounts);
        // The flag belongs to the account, so the current one must be in the list. If it is not,
        // the box stays as it was.
        const auto current = accounts.find(m_stores.login->GetCurrentAccount());
        if (current != accounts.end())
            Select(L"ckbox_isautologin", current->second.isautologin);
        else
            LOG(ERROR) << "no CurrentAccount in AccountList";
    }

    LoadTipRows();
    // The pair is filled only when both options exist, and each is set explicitly to the opposite
    // of the other.
    if (FindControl(L"opt_Todo_Enable") && FindControl(L"opt_Todo_Disable")) {
        const bool on = StoredBool("EnableTodoWnd", true);
        Select(L"opt_Todo_Enable", on);
        Select(L"opt_Todo_Disable", !on);
    }
    if (FindControl(L"optVideoMeetEnable") && FindControl(L"optVideoMeetDisable")) {
        const bool on = StoredBool("EnableVideoMeetWnd", true);
        Select(L"optVideoMeetEnable", on);
        Select(L"optVideoMeetDisable", !on);
    }
    if (FindControl(L"edit_leave_status_timeout")) {
        bool found = false;
        int value = m_stores.config ? m_stores.config->GetIntValue("LeaveStateTimeout", found) : 0;
        if (!found)
            value = kLeaveTimeoutMin;
        // Raised only in the box: a stored number below the minimum stays in the store until the
        // box loses focus or is stepped.
        SetBoxText(L"edit_leave_status_timeout", std::to_wstring(std::max(value, kLeaveTimeoutMin)));
    }
    if (FindControl(L"opt_leave_auto_reply"))
        Select(L"opt_leave_auto_reply", StoredBool("AuotReply", true));
    if (FindControl(L"opt_leave_status_timeout"))
        Select(L"opt_leave_status_timeout", StoredBool("IsLeaveState", true));
    UpdateVersionInfo();
}

void CSystemSetFrame::LoadTipRows()
{
    // All rows are checked before one is filled, so a skin that lacks a single option or box
    // leaves all of them untouched.
    for (const TipRow& row : kTipRows) {
        if (!FindControl<COptionUI>(row.unclose) || !FindControl<COptionUI>(row.timeout) ||
            !FindControl<CEditUI>(row.edit))
            return;
    }
    for (const TipRow& row : kTipRows) {
        bool found = false;
        int value = m_stores.config ? m_stores.config->GetIntValue(row.key, found) : 0;
        // A tip that was never stored starts from the minimum time-out.
        if (!found)
            value = kTipTimeoutMin;
        SetBoxText(row.edit, std::to_wstring(std::max(value, kTipTimeoutMin)));
        // Chosen by the number read, not by the raised one in the box: a stored 0 shows the
        // minimum but selects the option for no time-out.
        Select(value < 1 ? row.unclose : row.timeout, true);
    }
}

bool CSystemSetFrame::UpdateVersionInfo()
{
    if (m_services.shownVersion)
        SetBoxText(L"lab_versioninfor", m_services.shownVersion());
    // Without this service no newer version counts as offered, and the badge is hidden.
    const bool newer = m_services.newerVersionOffered && m_services.newerVersionOffered();
    if (newer)
        ShowUpdateBadge();
    else
        HideUpdateBadge();
    return newer;
}

void CSystemSetFrame::ShowUpdateBadge()
{
    if (m_updateButton)
        m_updateButton->ShowNotificationBadge();
}

void CSystemSetFrame::HideUpdateBadge()
{
    if (m_updateButton)
        m_updateButton->HideNotificationBadge();
}

// ---- notifications -------------------------------------------------------------------

void CSystemSetFrame::Notify(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    const std::wstring& type = msg.sType;
    const std::wstring name = msg.pSender->GetName();
    // Controls that are stored on a click, such as ckbox_runzelk, match nothing in the
    // selectchanged part below, so one user action is not written twice.
    if (type == L"click") {
        OnClick(msg);
        return;
    }
    if (type == L"killfocus") {
        // Runs for lost focus on whichever control sent it, not just the hot-key boxes. Repeating
        // it is harmless to the main window, which is told only about a hot key that the store
        // took.
        CheckHotKeys();
        for (const TipRow& row : kTipRows) {
            // While the option for no time-out is selected the typed number is not stored, as it
            // would overwrite the 0 that stands for that option.
            if (name == row.edit && IsSelected(row.timeout))
                StoreInt(row.key, ReadTipTimeout(row));
        }
        if (name == L"edit_leave_status_timeout")
            StoreInt("LeaveStateTimeout", ReadLeaveTimeout());
        return;
    }
    if (type != L"selectchanged")
        return;
    const bool selected = IsSelected(name.c_str());
    if (name == L"ckbox_usethevoice") {
        StoreBool("bIsUseUserVoice", selected);
    } else if (name == L"opt_showWin" || name == L"opt_hideWin") {
        StoreBool("bIsScreenShotHide", name == L"opt_hideWin");
    } else if (name == L"optSortNow" || name == L"optSortCustom") {
        StoreBool("bIsSortNow", name == L"optSortNow");
    } else if (name == L"opt_Todo_Enable" || name == L"opt_Todo_Disable") {
        // Reads the enabling option itself, so it does not matter which of the two sent the
        // notice.
        if (FindControl(L"opt_Todo_Enable"))
            StoreBool("EnableTodoWnd", IsSelected(L"opt_Todo_Enable"));
    } else if (name == L"optVideoMeetEnable" || name == L"optVideoMeetDisable") {
        if (FindControl(L"optVideoMeetEnable"))
            StoreBool("EnableVideoMeetWnd", IsSelected(L"optVideoMeetEnable"));
    } else if (name == L"opt_leave_status_timeout") {
        StoreBool("IsLeaveState", selected);
    } else if (name == L"opt_leave_auto_reply") {
        StoreBool("AuotReply", selected);
    } else {
        for (const TipRow& row : kTipRows) {
            // An option that lost its selection writes nothing; the one that gained it does. The 0
            // is what LoadTipRows reads back as no time-out.
            if (name == row.unclose && selected)
                StoreInt(row.key, 0);
            else if (name == row.timeout && selected)
                StoreInt(row.key, ReadTipTimeout(row));
        }
    }
}

void CSystemSetFrame::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender->GetName();
    if (name == L"btn_close") {
        Close(1);
    } else if (name == L"btn_maxsize") {
        // One button serves both ways: it restores a maximised window and maximises any other.
        SendMessage(WM_SYSCOMMAND, IsMaximised() ? win::SC_RESTORE : win::SC_MAXIMIZE, 0);
    } else if (name == L"btn_restore") {
        SendMessage(WM_SYSCOMMAND, win::SC_RESTORE, 0);
    } else if (name == L"ckbox_runzelk") {
        // The state found when the click arrives is taken as the wanted one.
        SetAutoRun(IsSelected(L"ckbox_runzelk"));
    } else if (name == L"ckbox_keepbeforeallwnd") {
        StoreBool("bIsKeepwndbeforeother", IsSelected(L"ckbox_keepbeforeallwnd"));
    } else if (name == L"ckbox_isautologin") {
        SaveAutoLogin();
    } else if (name == L"opt_closenoexit" || name == L"opt_closeexit") {
        StoreBool("bIsCloseExit", name == L"opt_closeexit");
    } else if (name == L"opt_CtrlEnter" || name == L"opt_Enter") {
        // Stored before the signal goes out, so a window that reads the setting on hearing it
        // finds the new value.
        StoreBool("bIsEnterCtrl", name == L"opt_CtrlEnter");
        SendKeyChanged()();
    } else if (name == L"btn_file_path") {
        ChooseReceiveFolder();
    } else if (name == L"btn_open_file_path") {
        OpenReceiveFolder();
    } else if (name == L"btn_restore_defualthotkey") {
        RestoreDefaultHotKeys();
    } else if (name == L"btn_sys_play" || name == L"btn_user_play") {
        if (m_services.playSound)
            m_services.playSound(BoxText(name == L"btn_sys_play" ? L"edit_sys_voice" : L"edit_user_voice"));
    } else if (name == L"btn_sys_path" || name == L"btn_user_path") {
        ChooseSound(name == L"btn_sys_path");
    } else if (name == L"ckbox_atuoleave") {
        auto* combo = FindControl<CComboUI>(L"comb_atuoleavetime");
        const int index = combo ? combo->GetCurSel() : -1;
        // The first three choices give 10, 20 and 30; no choice or a later one gives 0.
        StoreInt("iIsAutoLeaveTime", index >= 0 && index <= 2 ? (index + 1) * 10 : 0);
        StoreBool("bIsAutoLeave", IsSelected(L"ckbox_atuoleave"));
    } else if (name == L"ibtn_updateversion") {
        if (m_services.checkVersion)
            m_services.checkVersion();
    } else if (name == L"btn_leave_time_up" || name == L"btn_leave_time_down") {
        StepLeaveTimeout(name == L"btn_leave_time_up");
    } else if (name == L"btn_leave_auto_reply") {
        if (m_services.runAutoReplies)
            m_services.runAutoReplies(m_hWnd);
    } else if (name == L"btn_leave_faster_reply") {
        if (m_services.runQuickReplies)
            m_services.runQuickReplies(m_hWnd);
    } else {
        // The remaining buttons are found through the tables, so a new row there needs no branch
        // here. The index is passed on because ChooseFolder also picks its fallback by it.
        for (size_t i = 0; i < sizeof kFolderRows / sizeof kFolderRows[0]; ++i) {
            if (name == kFolderRows[i].button)
                ChooseFolder(static_cast<int>(i));
        }
        for (const TipRow& row : kTipRows) {
            if (name == row.up || name == row.down)
                StepTipTimeout(row, name == row.up);
        }
    }
}

LRESULT CSystemSetFrame::OnSysCommand(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // The low four bits of a system command are used by the system itself and have to be masked
    // off before comparing.
    if ((w & 0xFFF0) == win::SC_CLOSE) {
        bHandled = true;
        DestroyWindow();
        return 0;
    }
    // The state is compared before and after the base class acted, so the two buttons follow what
    // really happened and not what was asked for.
    const bool wasZoomed = IsMaximised();
    bHandled = true;
    const LRESULT result = CWindowWnd::HandleMessage(msg, w, l);
    const bool zoomed = IsMaximised();
    if (zoomed != wasZoomed) {
        if (CControlUI* max = FindControl(L"btn_maxsize"))
            max->SetVisible(!zoomed);
        if (CControlUI* restore = FindControl(L"btn_restore"))
            restore->SetVisible(zoomed);
    }
    return result;
}

bool CSystemSetFrame::IsMaximised() const
{
    QWidget* host = GetWidget();
    // Before the host widget exists the window counts as not maximised.
    return host && host->isMaximized();
}

// ---- start with the desktop session and auto-login -----------------------------------

bool CSystemSetFrame::IsAutoRunOn()
{
    // The branding file names the entry. Without a name the entry has no path, and IsOn then
    // answers false.
    const std::wstring name = m_services.brandingValue ? m_services.brandingValue("ZelkMain", "ZelkRegTitle") : L"";
    const std::wstring program = m_services.programPath ? m_services.programPath() : std::wstring();
    return CAutoStartEntry(name, program, m_services.autostartFolder).IsOn();
}

void CSystemSetFrame::SetAutoRun(bool on)
{
    const std::wstring name = m_services.brandingValue ? m_services.brandingValue("ZelkMain", "ZelkRegTitle") : L"";
    const std::wstring program = m_services.programPath ? m_services.programPath() : std::wstring();
    // Built from the same three values as in IsAutoRunOn, so both work on the same file.
    CAutoStartEntry entry(name, program, m_services.autostartFolder);
    if (!entry.Set(on)) {
        // The box shows what the desktop will do.
        Select(L"ckbox_runzelk", entry.IsOn());
    }
}

void CSystemSetFrame::SaveAutoLogin()
{
    if (!m_stores.login)
        return;
    Quarn::AccountList accounts;
    m_stores.login->GetAccountList(accounts);
    auto current = accounts.find(m_stores.login->GetCurrentAccount());
    if (current == accounts.end()) {
        LOG(ERROR) << "no CurrentAccount in AccountList";
        return;
    }
    // The flag is changed in a local list; only SaveAccount makes it last, and it gets the whole
    // account with its other fields as they were read.
    current->second.isautologin = IsSelected(L"ckbox_isautologin");
    m_stores.login->SaveAccount(current->second);
}

// ---- folders and sounds --------------------------------------------------------------

void CSystemSetFrame::ChooseFolder(int index)
{
    // The index is not checked here and must be a valid row of kFolderRows, which the loop in
    // OnClick ensures.
    const FolderRow& row = kFolderRows[index];
    bool found = false;
    std::wstring initial;
    if (m_stores.config)
        initial = Zelk::Utf8ToWide(m_stores.config->GetStringValue(row.key, found));
    // The fallback depends on whether a value was found, not on the text being empty. Without a
    // configuration store found stays false, so the share object's folder is used.
    if (!found && m_stores.share) {
        initial = index == 0   ? m_stores.share->GetDataRootDir()
                  : index == 1 ? m_stores.share->GetFileCacheDir()
                               : m_stores.share->GetUserIconCacheDir();
    }
    CFolderBrowser browser(row.title, initial, m_hWnd);
    if (browser.Browse() != win::S_OK) {
        // Logs nothing after a cancelled dialog, because the error text is then empty.
        browser.ReportError();
        return;
    }
    SetBoxText(row.box, browser.GetPath());
    StoreText(row.key, browser.GetPath());
}

void CSystemSetFrame::ChooseReceiveFolder()
{
    CFolderBrowser browser(L"选择保存目录:", std::wstring(), m_hWnd);
    if (browser.Browse() != win::S_OK) {
        browser.ReportError();
        return;
    }
    std::wstring path = browser.GetPath();
    // The receive folder is kept with a closing slash: /a/b becomes /a/b/, and a path that already
    // ends in one is left alone.
    if (!path.empty() && path.back() != L'/')
        path += L'/';
    // Without the box the choice is dropped and nothing is stored.
    if (!FindControl(L"edt_path_save_file"))
        return;
    SetBoxText(L"edt_path_save_file", path);
    if (m_stores.config)
        m_stores.config->SetReceiveFilePath(Zelk::WideToUtf8(path).c_str());
}

void CSystemSetFrame::OpenReceiveFolder()
{
    if (!FindControl(L"edt_path_save_file"))
        return;
    // The box can be typed into: only a folder that exists is opened, never
    // a file or an address the desktop would run.
    const std::wstring folder = BoxText(L"edt_path_save_file");
    if (folder.empty() || !win::DirExists(folder)) {
        LOG(INFO) << "[CSystemSetFrame]==>the receive folder is not an existing folder";
        return;
    }
    if (m_services.openFolder)
        m_services.openFolder(folder);
}

bool CSystemSetFrame::ChooseWavFile(std::wstring& path)
{
    CFileDialogEx dialog;
    dialog.m_ofn.hwndOwner = m_hWnd;
    dialog.SetFileName(path.c_str());
    // Description and pattern are separated by a zero character. The literal's own terminator
    // follows the written one, and the two together end the list.
    static const wchar_t kFilter[] = L"wav文件(*.wav;)\0*.wav\0";
    dialog.SetFilter(kFilter);
    dialog.SetMultiSelect(true);
    if (!dialog.ShowOpenFileDlg())
        return false;
    size_t pos = 0;
    std::wstring last;
    // GetNextPathName moves pos on and sets it to npos at the end. Several files can be selected,
    // and the last non-empty path wins.
    while (pos != std::wstring::npos) {
        const std::wstring next = dialog.GetNextPathName(pos);
        if (!next.empty())
            last = next;
    }
    if (last.empty())
        return false;
    // Changed only on success, so a cancelled dialog leaves the caller's path as it was.
    path = last;
    return true;
}

void CSystemSetFrame::ChooseSound(bool system)
{
    const wchar_t* box = system ? L"edit_sys_voice" : L"edit_user_voice";
    // The current path goes in as the dialog's starting file and comes back as the chosen one.
    std::wstring path = BoxText(box);
    if (!ChooseWavFile(path))
        return;
    SetBoxText(box, path);
    if (CControlUI* control = FindControl(box))
        control->SetFocus();
    StoreText(system ? "strSystemVoicePath" : "strUserVoicePath", path);
}

// ---- time-outs -----------------------------------------------------------------------

int CSystemSetFrame::CorrectTipTimeout(const std::wstring& text)
{
    // Text without a leading number counts as 0 before the limits are applied.
    const long value = LeadingNumber(text);
    if (value < kTipTimeoutMin)
        return kTipTimeoutMin;
    if (value > kTipTimeoutMax)
        return kTipTimeoutMax;
    return static_cast<int>(value);
}

int CSystemSetFrame::CorrectLeaveTimeout(const std::wstring& text)
{
    const long value = LeadingNumber(text);
    // There is no upper limit of its own; LeadingNumber already stops at INT_MAX, so the cast
    // loses nothing.
    return value < kLeaveTimeoutMin ? kLeaveTimeoutMin : static_cast<int>(value);
}

int CSystemSetFrame::ReadTipTimeout(const TipRow& row)
{
    if (!FindControl(row.edit))
        return 0;
    const int value = CorrectTipTimeout(BoxText(row.edit));
    // The corrected number goes back into the box, so what is shown and what the caller stores
    // agree.
    SetBoxText(row.edit, std::to_wstring(value));
    return value;
}

void CSystemSetFrame::StepTipTimeout(const TipRow& row, bool up)
{
    if (!FindControl(row.edit) || !FindControl(row.timeout))
        return;
    // From 35 a step gives 45 or 25. The result may lie outside the limits for a moment, until
    // ReadTipTimeout corrects the box.
    const long stepped = LeadingNumber(BoxText(row.edit)) + (up ? 10 : -10);
    SetBoxText(row.edit, std::to_wstring(stepped));
    const int value = ReadTipTimeout(row);
    // With no time-out selected only the box changes. The number is stored later, when the
    // time-out option is chosen.
    if (IsSelected(row.timeout))
        StoreInt(row.key, value);
}

int CSystemSetFrame::ReadLeaveTimeout()
{
    if (!FindControl(L"edit_leave_status_timeout"))
        return 0;
    const int value = CorrectLeaveTimeout(BoxText(L"edit_leave_status_timeout"));
    SetBoxText(L"edit_leave_status_timeout", std::to_wstring(value));
    return value;
}

void CSystemSetFrame::StepLeaveTimeout(bool up)
{
    if (!FindControl(L"edit_leave_status_timeout"))
        return;
    const long value = LeadingNumber(BoxText(L"edit_leave_status_timeout"));
    // Stepping up stops at INT_MAX, while a step below the minimum is left for ReadLeaveTimeout to
    // raise.
    const long stepped = up ? (value >= INT_MAX ? value : value + 1) : value - 1;
    SetBoxText(L"edit_leave_status_timeout", std::to_wstring(stepped));
    // Stored whether or not the leave option is on, because that choice has its own key,
    // IsLeaveState.
    StoreInt("LeaveStateTimeout", ReadLeaveTimeout());
}

// ---- hot keys ------------------------------------------------------------------------

bool CSystemSetFrame::CheckHotKeys()
{
    if (!m_showHotKey || !m_shotHotKey || !m_stores.config)
        return false;
    WORD key = 0, modifiers = 0;
    m_showHotKey->GetHotKey(key, modifiers);
    // A hot key needs both a key and a modifier. An incomplete one is replaced by the stored one
    // and the pass ends, so a change to the other hot key is not saved in this pass either.
    if (key == 0 || modifiers == 0) {
        uint16_t storedKey = 0, storedModifiers = 0;
        m_stores.config->GetShowMainWndHotKey(storedKey, storedModifiers);
        m_showHotKey->SetHotKey(storedKey, storedModifiers);
        return false;
    }
    m_shotHotKey->GetHotKey(key, modifiers);
    // The same rule for the second hot key; both have to be complete before SaveHotKeys runs.
    if (key == 0 || modifiers == 0) {
        uint16_t storedKey = 0, storedModifiers = 0;
        m_stores.config->GetScreenShotsHotKey(storedKey, storedModifiers);
        m_shotHotKey->SetHotKey(storedKey, storedModifiers);
        return false;
    }
    return SaveHotKeys();
}

bool CSystemSetFrame::SaveHotKeys()
{
    if (!m_showHotKey || !m_shotHotKey || !m_stores.config)
        return true;
    WORD key = 0, modifiers = 0;
    m_showHotKey->GetHotKey(key, modifiers);
    // The main window registers a key again only when the store took a new one.
    if (m_stores.config->SetShowMainWndHotKey(key, modifiers) && m_mainWnd)
        win::SendMessage(m_mainWnd, kMainWndHotKeyChanged, 0, 0);
    m_shotHotKey->GetHotKey(key, modifiers);
    // Each hot key has its own message, so only the one the store took is announced. The message
    // carries no values, which is why the store is written first.
    if (m_stores.config->SetScreenShotsHotKey(key, modifiers) && m_mainWnd)
        win::SendMessage(m_mainWnd, kScreenShotHotKeyChanged, 0, 0);
    return true;
}

void CSystemSetFrame::RestoreDefaultHotKeys()
{
    if (m_showHotKey)
        m_showHotKey->SetHotKey(kDefaultShowKey, kDefaultModifiers);
    if (m_shotHotKey)
        m_shotHotKey->SetHotKey(kDefaultShotKey, kDefaultModifiers);
    // Goes past CheckHotKeys, as the defaults are complete and need no test.
    SaveHotKeys();
}

void RunSystemSettings(HWND mainWnd)
{
    auto frame = std::make_unique<CSystemSetFrame>();
    // Set before the window opens, so that hot-key changes have a receiver from the start. With a
    // null handle they are stored but not announced.
    frame->SetMainWindow(mainWnd);
    if (!frame->Create(mainWnd, L"系统设置", 0x100, 0))
        return;
    frame->CenterWindow();
    frame->ShowModal();
}

} // namespace DuiLib
