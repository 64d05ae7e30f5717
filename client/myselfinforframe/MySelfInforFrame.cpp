/*
 * Runs the user's own profile window: it shows the stored roster record, lets the user edit
 * signature, contact fields and gender, and follows changes of presence, rights and avatar.
 * InitWindow shows what is stored at once and asks the server for a fresh record. The signal slots
 * only post messages, and HandleCustomMessage does the work on the window's thread. A save sends a
 * whole copy of the stored record with the edits in it. Success leads to a new request for the
 * record, whose arrival redraws the fields; failure puts the stored values back.
 */
#include "myselfinforframe/MySelfInforFrame.h"

#include "myselfinforframe/UploadSelfPicFrame.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/WinMessageBox.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/summaries/SessionSharedIcon.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <cwchar>
#include <memory>

namespace DuiLib {

namespace {

// The slots' hand-over to the window's thread.
enum : UINT {
    // The numbers start in the range Windows reserves for an application's own messages and count
    // up to 0x8000 + 0x36A. They must differ from kMyIconChanged and kMenuChoice, which share the
    // switch in HandleCustomMessage.
    kMsgPresence = 0x8000 + 0x366,
    kMsgModifyAnswer,
    kMsgUserInfo,
    kMsgUserConfig,
    kMsgIconChanged,
};

constexpr wchar_t kEditBorder[] = L"file='share/image/border.png' corner='5,5,5,5'";
constexpr int kOffline = 3;

// What the log may say of the contact fields: whether each is filled, never
// the number or address itself.
std::string ContactLengths(const Quarn::PersonInfo& person)
{
    return "[phone.size=" + std::to_string(person.phone.size()) + "][short_no.size=" +
           std::to_string(person.short_no.size()) + "][telephone.size=" + std::to_string(person.telephone.size()) +
           "][email.size=" + std::to_string(person.email.size()) + "]";
}

// Accepts null, so ShowPersonInfo can hand over the cached edit pointers without testing them.
void SetTextAndTip(CControlUI* control, const std::wstring& text)
{
    if (!control)
        return;
    control->SetText(text);
    control->SetToolTip(text);
}

} // namespace

// The services the window uses in the program. Each function looks up its singleton when called,
// not when the struct is built. The window tests each one before calling, so a caller may leave
// some empty.
MySelfInforServices DefaultMySelfInforServices()
{
    MySelfInforServices s;
    s.ownUserId = [] { return Zelk::LoginUnities::GetInstance()->GetUserId(); };
    s.configBool = [](const std::string& name, bool& value) {
        return Zelk::LoginUnities::GetInstance()->GetConfigBool(name, value);
    };
    s.modifyUserInfo = [](const Quarn::PersonInfo& person, const Quarn::PersonIcon& icon) {
        return Zelk::ZelkRoster::GetInstance()->ReqModifyUserInfo(person, icon);
    };
    // The cookie carries the user id, by which OnSignalUserInfo tells the answer about the own
    // record from answers about other people.
    s.askUserInfo = [](int userId) {
        return Zelk::ZelkRoster::GetInstance()->ReqOneUserInfo(
            userId, new Zelk::RosterCookie(userId, Zelk::kRosterCookieDetails));
    };
    s.setUserState = [](const Zelk::PresenceRecord& record) {
        return Zelk::UserPresenceManager::GetInstance()->ReqSetUserState(record);
    };
    s.ownAvatarPath = [](int userId) { return Zelk::GetSessionIcon(0, userId, false); };
    // Makes the object alone; ShowAvatarWindow creates the actual window on the first click.
    s.makeAvatarWindow = [] { return std::make_unique<CUploadSelfPicFrame>(); };
    return s;
}

CMySelfInforFrame::CMySelfInforFrame(MySelfInforServices services) : m_services(std::move(services)) {}

// Both calls do nothing when OnFinalMessage and OnDestroy have already done the work. They matter
// for an object whose window did not go through its normal end.
CMySelfInforFrame::~CMySelfInforFrame()
{
    Disconnect();
    DestroyAvatarWindow();
}

// Asked anew on each use instead of being kept; 0 when there is no service to ask.
int CMySelfInforFrame::OwnId() const
{
    return m_services.ownUserId ? m_services.ownUserId() : 0;
}

// Lets the layout file use the StatusIcon element, which FindControls later looks up as
// st_myselficon. Null leaves any other class name to the library.
CControlUI* CMySelfInforFrame::CreateControl(LPCTSTR pstrClass)
{
    if (std::wcscmp(pstrClass, L"StatusIcon") == 0)
        return new CStatusIconUI;
    return nullptr;
}

// The path is kept even while no control exists yet, since FindControls calls ShowIcon again. An
// empty path leaves the present picture in place.
void CMySelfInforFrame::SetIconPath(const std::wstring& path)
{
    m_iconPath = path;
    ShowIcon();
}

void CMySelfInforFrame::ShowIcon()
{
    if (m_icon && !m_iconPath.empty())
        m_icon->SetIconFile(m_iconPath);
}

// ---- opening -------------------------------------------------------------------------

void CMySelfInforFrame::InitWindow()
{
    // The controls come first because everything after draws through them. Connecting comes before
    // reading and asking, so that a change or an answer arriving in between is not missed.
    FindControls();
    Connect();
    RefreshMobileState();
    Quarn::PersonInfo person;
    // Without a stored record the fields stay as the layout has them until the server's answer
    // comes.
    if (ReadOwnPerson(person)) {
        ShowPersonInfo(person);
        LOG(INFO) << "[InitWindow]==>" << ContactLengths(person);
    }
    AskOwnRecord();
    LOG(INFO) << "[InitWindow]==>MySelfInforFrame_ReqUserInfo";
}

void CMySelfInforFrame::FindControls()
{
    m_icon = FindControl<CStatusIconUI>(L"st_myselficon");
    m_phone = FindControl<CEditUI>(L"edit_setphonenum");
    m_shortNo = FindControl<CEditUI>(L"edit_setshortnum");
    m_telephone = FindControl<CEditUI>(L"edit_telphonenum");
    m_mail = FindControl<CEditUI>(L"edit_mailaddr");
    m_signature = FindControl<CEditUI>(L"edit_signature");
    // Shows a path that SetIconPath may have received before the controls were found.
    ShowIcon();
    ApplyRights();
}

// The flag makes a repeated call harmless; connecting the same slots again would deliver each
// signal twice.
void CMySelfInforFrame::Connect()
{
    if (m_connected)
        return;
    m_connected = true;
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresenceChanged.connect(
        this, &CMySelfInforFrame::OnSignalPresence);
    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalModifyUserInfo.connect(this, &CMySelfInforFrame::OnSignalModUserInfo);
    roster->SignalUserInfo.connect(this, &CMySelfInforFrame::OnSignalUserInfo);
    roster->SignalUserConfig.connect(this, &CMySelfInforFrame::OnSignalUserConfig);
    roster->SignalUserIconChanged.connect(this, &CMySelfInforFrame::OnSignalUserIconChanged);
}

// Must undo each connection Connect made, as a slot called later would use an object or window
// that is gone.
void CMySelfInforFrame::Disconnect()
{
    if (!m_connected)
        return;
    m_connected = false;
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresenceChanged.disconnect(this);
    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalModifyUserInfo.disconnect(this);
    roster->SignalUserInfo.disconnect(this);
    roster->SignalUserConfig.disconnect(this);
    roster->SignalUserIconChanged.disconnect(this);
}

// The connections end with the window even though the object lives on, as in RunOwnProfile, where
// the frame is freed after ShowModal returns.
void CMySelfInforFrame::OnFinalMessage(HWND)
{
    Disconnect();
}

// The avatar window belongs to this one, so it is closed through its own object before the base
// class carries on.
LRESULT CMySelfInforFrame::OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    DestroyAvatarWindow();
    return WindowImplBase::OnDestroy(msg, w, l, bHandled);
}

// ---- the avatar window ---------------------------------------------------------------

// One window for the profile's life: its buttons hide it and the next click
// shows it again with the avatar in use then.
void CMySelfInforFrame::ShowAvatarWindow()
{
    // A failed creation leaves the pointer empty, so the next click on the avatar tries again.
    if (!m_avatarWindow) {
        if (!m_services.makeAvatarWindow)
            return;
        std::unique_ptr<CUploadSelfPicFrame> window = m_services.makeAvatarWindow();
        if (!window || !window->Create(m_hWnd, L"我的头像", 0x100, 0)) {
            LOG(ERROR) << "[CMySelfInforFrame]==>the avatar window was not created";
            return;
        }
        // Handed over only after Create succeeded; from then on m_avatarWindow always has had a
        // window made for it.
        window->SetMainFrame(m_mainWnd);
        window->SetOwnerWnd(m_hWnd);
        m_avatarWindow = std::move(window);
    }
    // Set at each showing, because the avatar may have changed since the window was last hidden.
    m_avatarWindow->SetIconPath(m_iconPath);
    m_avatarWindow->CenterWindow();
    m_avatarWindow->ShowWindow(true);
}

void CMySelfInforFrame::DestroyAvatarWindow()
{
    if (!m_avatarWindow)
        return;
    // The window may already have been destroyed by the system along with its owner, so the handle
    // is tested before use. The object must outlive its window, hence the reset afterwards.
    if (HWND hwnd = m_avatarWindow->GetHWND(); hwnd && win::IsWindow(hwnd))
        win::DestroyWindow(hwnd);
    m_avatarWindow.reset();
}

// ---- rights --------------------------------------------------------------------------

bool CMySelfInforFrame::Allowed(const char* right)
{
    // A right the configuration does not carry counts as granted; it takes a stored false to
    // withhold it.
    bool value = true;
    if (m_services.configBool && m_services.configBool(right, value))
        return value;
    return true;
}

// Runs when the window opens and again whenever the user configuration changes, so a right granted
// or withdrawn meanwhile takes effect without reopening.
void CMySelfInforFrame::ApplyRights()
{
    if (CControlUI* write = FindControl(L"hor_connect_write"))
        write->SetVisible(Allowed("zelk_perm_update_contact_info"));
    // The save row belongs to edit mode and appears through SetContactEditMode.
    if (CControlUI* save = FindControl(L"hor_connect_save"))
        save->SetVisible(false);
    if (CControlUI* signature = FindControl(L"hor_signature"))
        signature->SetVisible(Allowed("zelk_perm_update_signature"));
    if (m_icon)
        m_icon->SetEnabled(Allowed("zelk_perm_update_photo"));
}

// ---- showing the record --------------------------------------------------------------

bool CMySelfInforFrame::ReadOwnPerson(Quarn::PersonInfo& person)
{
    return Zelk::ZelkRoster::GetInstance()->GetPerson(OwnId(), person);
}

void CMySelfInforFrame::ShowPersonInfo(const Quarn::PersonInfo& person)
{
    if (CControlUI* name = FindControl(L"txt_username"))
        name->SetText(Zelk::Utf8ToWide(person.name));
    if (m_signature) {
        if (person.signature.empty())
            m_signature->SetText(L"");
        else
            SetTextAndTip(m_signature, Zelk::Utf8ToWide(person.signature));
    }
    if (CControlUI* job = FindControl(L"edit_userjob")) {
        if (person.position.empty())
            job->SetText(L"");
        else
            SetTextAndTip(job, Zelk::Utf8ToWide(person.position));
    }
    if (CControlUI* depart = FindControl(L"edit_depart")) {
        std::wstring path;
        // A department that yields no path leaves the text empty, and the field is then cleared.
        Zelk::ZelkRoster::GetInstance()->GetDepartmentPath(person.department_id, path);
        for (wchar_t& c : path) {
            // The path is shown with underscores between its levels: A/B/C appears as A_B_C.
            if (c == L'/')
                c = L'_';
        }
        SetTextAndTip(depart, path);
    }
    if (auto* sex = FindControl<CButtonUI>(L"btn_sex")) {
        // 1 stands for a woman and any other value is shown as a man, matching what OnGenderChosen
        // writes.
        const bool woman = person.sex == 1;
        const std::wstring hot = woman ? L"file='myselfinforframe/image/woman_hot.png' dest_center='0,0,18,18'"
                                       : L"file='myselfinforframe/image/man_hot.png' dest_center='0,0,18,18'";
        const std::wstring normal = woman ? L"file='myselfinforframe/image/woman_normal.png' dest_center='0,0,18,18'"
                                          : L"file='myselfinforframe/image/man_normal.png' dest_center='0,0,18,18'";
        sex->SetNormalImage(hot);
        sex->SetHotImage(normal);
        sex->SetPushedImage(normal);
        sex->SetToolTip(woman ? L"女" : L"男");
    }
    SetTextAndTip(m_phone, Zelk::Utf8ToWide(person.phone));
    SetTextAndTip(m_shortNo, Zelk::Utf8ToWide(person.short_no));
    SetTextAndTip(m_telephone, Zelk::Utf8ToWide(person.telephone));
    SetTextAndTip(m_mail, Zelk::Utf8ToWide(person.email));
}

// Redraws from the roster's copy after a fresh record arrives or a save fails. In the second case
// this replaces the text that was not saved. With no stored record the fields stay untouched.
void CMySelfInforFrame::ShowStoredPerson(const char* logPlace)
{
    Quarn::PersonInfo person;
    if (!ReadOwnPerson(person))
        return;
    ShowPersonInfo(person);
    LOG(INFO) << logPlace << ContactLengths(person);
}

// ---- the mobile device ---------------------------------------------------------------

void CMySelfInforFrame::RefreshMobileState()
{
    const Zelk::UserPresenceManagerPtr presence = Zelk::UserPresenceManager::GetInstance();
    // The mobile device counts as online only if neither query reports offline; with the computer
    // itself offline it is shown as offline too.
    SetMobileOffline(presence->IsOtherDeviceOffline(OwnId()) || presence->IsPcOffline(OwnId()));
}

// Picture and button change together, so the button can be pressed only while there is a mobile
// device to sign off.
void CMySelfInforFrame::SetMobileOffline(bool offline)
{
    if (CControlUI* status = FindControl(L"lab_mobilestatu"))
        status->SetBkImage(offline ? L"file='myselfinforframe/image/moblie_offline.png' dest='0,0,22,22'"
                                   : L"file='myselfinforframe/image/moblie_online.png' dest='0,0,22,22'");
    if (CControlUI* button = FindControl(L"btn_offline"))
        button->SetEnabled(!offline);
}

// Shows the device as offline before the server has confirmed it. A later presence signal for this
// user runs RefreshMobileState, which shows the actual state again.
void CMySelfInforFrame::TakeMobileOffline()
{
    SetMobileOffline(true);
    Zelk::PresenceRecord record;
    // The record found here is the base of the request. Without one, or with the mobile device
    // already offline, nothing is sent.
    if (!Zelk::UserPresenceManager::GetInstance()->FindPresenceRecord(OwnId(), record) ||
        record.mPresence == kOffline)
        return;
    // Only the mobile device goes offline: the computer's device and state
    // go as the server knows them, or the request would sign this computer
    // off too.
    record.userID = OwnId();
    record.mPresence = kOffline;
    if (m_services.setUserState)
        m_services.setUserState(record);
}

// ---- editing -------------------------------------------------------------------------

void CMySelfInforFrame::SetSignatureEditMode(bool on)
{
    // The write and save rows take each other's place, so exactly one of them is shown if the
    // layout has both.
    if (CControlUI* write = FindControl(L"hor_signature_write"))
        write->SetVisible(!on);
    if (CControlUI* save = FindControl(L"hor_signature_save"))
        save->SetVisible(on);
    if (m_signature) {
        m_signature->SetReadOnly(!on);
        m_signature->SetBkImage(on ? kEditBorder : L"");
        if (on)
            m_signature->SetFocus();
    }
}

// Edit mode is just a state of the controls: the text in the four fields stays as typed, and the
// caller decides whether to send it or put the stored values back.
void CMySelfInforFrame::SetContactEditMode(bool on)
{
    if (CControlUI* write = FindControl(L"hor_connect_write"))
        write->SetVisible(!on);
    if (CControlUI* save = FindControl(L"hor_connect_save"))
        save->SetVisible(on);
    for (CEditUI* edit : {m_phone, m_shortNo, m_telephone, m_mail}) {
        if (!edit)
            continue;
        edit->SetReadOnly(!on);
        edit->SetBkImage(on ? kEditBorder : L"");
    }
}

// The modify request takes the icon along with the person, so even a change of text needs it. When
// the stored icon has no path, the path of the avatar in use fills the gap; if the icon cannot be
// read, it is returned empty.
Quarn::PersonIcon CMySelfInforFrame::ReadOwnIcon()
{
    Quarn::PersonIcon icon;
    if (Zelk::ZelkRoster::GetInstance()->GetPersonIcon(OwnId(), icon) && icon.path.empty() &&
        m_services.ownAvatarPath)
        icon.path = Zelk::WideToUtf8(m_services.ownAvatarPath(OwnId()));
    return icon;
}

// True means that the request went out, not that the server accepted it. The verdict arrives later
// through OnSignalModUserInfo.
bool CMySelfInforFrame::SendPerson(const Quarn::PersonInfo& person)
{
    const Quarn::PersonIcon icon = ReadOwnIcon();
    return m_services.modifyUserInfo && m_services.modifyUserInfo(person, icon);
}

void CMySelfInforFrame::SaveSignature()
{
    // Leaving edit mode first gives every return below the same ordinary view.
    SetSignatureEditMode(false);
    Quarn::PersonInfo person;
    if (!ReadOwnPerson(person)) {
        LOG(INFO) << "[OnClick==>btn_signature_save  读取失败]==>";
        return;
    }
    const std::wstring text = m_signature ? m_signature->GetText() : std::wstring();
    // Unchanged text costs no request.
    if (text == Zelk::Utf8ToWide(person.signature))
        return;
    // Only this field of the copy changes; the rest goes back to the server as it was stored.
    person.signature = Zelk::WideToUtf8(text);
    const bool sent = SendPerson(person);
    LOG(INFO) << "[OnClick==>btn_signature_save  ReqModifyUserInfo]==>" << ContactLengths(person);
    // Not sent (offline): the new text must not stand as if saved.
    if (!sent)
        ReportSaveFailed();
}

// Drops the typed text by writing the stored signature back; nothing is sent.
void CMySelfInforFrame::CancelSignature()
{
    SetSignatureEditMode(false);
    Quarn::PersonInfo person;
    if (!ReadOwnPerson(person)) {
        LOG(INFO) << "[OnClick==>btn_signature_cancel  读取失败]==>";
        return;
    }
    if (m_signature)
        m_signature->SetText(Zelk::Utf8ToWide(person.signature));
}

// Touches the four contact fields and nothing else, so a signature being edited at the same time
// survives a cancel here, which a call of ShowPersonInfo would overwrite.
void CMySelfInforFrame::PutBackContacts(const Quarn::PersonInfo& person)
{
    if (m_phone)
        m_phone->SetText(Zelk::Utf8ToWide(person.phone));
    if (m_shortNo)
        m_shortNo->SetText(Zelk::Utf8ToWide(person.short_no));
    if (m_telephone)
        m_telephone->SetText(Zelk::Utf8ToWide(person.telephone));
    if (m_mail)
        m_mail->SetText(Zelk::Utf8ToWide(person.email));
}

void CMySelfInforFrame::CancelContacts()
{
    SetContactEditMode(false);
    Quarn::PersonInfo person;
    if (ReadOwnPerson(person))
        PutBackContacts(person);
    else
        LOG(INFO) << "[OnClick==>btn_connect_cancel  读取失败]==>";
}

// Sends the contact fields as typed, laid over a copy of the stored record. Unlike SaveSignature
// it sends even when nothing changed. The result is true only if the request went out.
bool CMySelfInforFrame::ReqModUserInfoLogic()
{
    Quarn::PersonInfo person;
    const bool stored = ReadOwnPerson(person);
    // The right is tested again because it may have been withdrawn while the fields were open for
    // editing. The typed values are then replaced by the stored ones.
    if (!Allowed("zelk_perm_update_contact_info") && stored) {
        PutBackContacts(person);
        // The save click has just made this row visible through SetContactEditMode(false), so it
        // must be hidden again here.
        if (CControlUI* write = FindControl(L"hor_connect_write"))
            write->SetVisible(false);
        if (CControlUI* save = FindControl(L"hor_connect_save"))
            save->SetVisible(false);
        return false;
    }
    const Quarn::PersonIcon icon = ReadOwnIcon();
    // The request carries a whole record. Without a stored one to start from, the fields not
    // edited here would go out empty.
    if (!stored) {
        LOG(INFO) << "[ReqModUserInfoLogic 联系方式  读取失败]==>";
        return false;
    }
    // A control missing from the layout leaves its field at the stored value instead of clearing
    // it.
    const auto take = [](CEditUI* edit, std::string& field) {
        if (!edit)
            return;
        const std::string text = Zelk::WideToUtf8(edit->GetText());
        if (text != field)
            field = text;
    };
    take(m_phone, person.phone);
    take(m_shortNo, person.short_no);
    take(m_telephone, person.telephone);
    take(m_mail, person.email);
    LOG(INFO) << "[ReqModUserInfoLogic]==>" << ContactLengths(person);
    if (m_services.modifyUserInfo && m_services.modifyUserInfo(person, icon))
        return true;
    ReportSaveFailed();
    return false;
}

// Serves both a request that could not be sent and one the server refused. The stored record is
// shown again afterwards, so the window does not display values that were not saved.
void CMySelfInforFrame::ReportSaveFailed()
{
    ShowWinMessageBox(m_hWnd, L"提示", L"保存失败", L"确定", L"", 0);
    ShowStoredPerson("[OnSignalModUserInfo]==>");
}

// ---- gender --------------------------------------------------------------------------

void CMySelfInforFrame::ShowGenderMenu()
{
    // The menu opens at the button's lower left corner, converted from window to screen
    // coordinates: a corner at 40,90 in a client area starting at 300,200 gives 340,290.
    POINT pt{};
    if (CControlUI* sex = FindControl(L"btn_sex")) {
        pt = {sex->GetPos().left, sex->GetPos().bottom};
        ClientToScreen(m_hWnd, &pt);
    }
    // The user's choice does not come back from this call; it arrives as kMenuChoice in
    // HandleCustomMessage.
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, L"myselfinforframe/xml/userinfomenu.xml", pt, &m_PaintManager, nullptr,
               eMenuAlignment_Left | eMenuAlignment_Top);
}

// Any item other than sex_woman means 0. Choosing the gender already stored sends nothing. The
// button keeps its picture until the refreshed record arrives and ShowPersonInfo redraws it.
void CMySelfInforFrame::OnGenderChosen(const std::wstring& item)
{
    const int sex = item == L"sex_woman" ? 1 : 0;
    Quarn::PersonInfo person;
    if (!ReadOwnPerson(person)) {
        LOG(INFO) << "[OnGenderChosen]==>" << Zelk::WideToUtf8(item) << " 读取失败";
        return;
    }
    if (person.sex == sex)
        return;
    person.sex = sex;
    if (!SendPerson(person))
        ReportSaveFailed();
}

// ---- answers -------------------------------------------------------------------------

void CMySelfInforFrame::AskOwnRecord()
{
    // The answer comes back through OnSignalUserInfo and is shown from the roster's stored copy.
    if (m_services.askUserInfo)
        m_services.askUserInfo(OwnId());
}

// This slot and those below may run on another thread, so they touch no control and just post.
// Changes of other users are dropped here.
void CMySelfInforFrame::OnSignalPresence(const int& userId)
{
    if (userId == OwnId())
        win::PostMessage(m_hWnd, kMsgPresence, 0, 0);
}

// The outcome travels in the message's first parameter, 1 for success and 0 for failure.
void CMySelfInforFrame::OnSignalModUserInfo(int, bool success)
{
    win::PostMessage(m_hWnd, kMsgModifyAnswer, success ? 1 : 0, 0);
}

void CMySelfInforFrame::OnSignalUserInfo(const Ice::LocalObjectPtr& cookie)
{
    // A cookie of another kind, or none at all, gives null here and the answer is ignored.
    const auto* roster = dynamic_cast<const Zelk::RosterCookie*>(cookie.get());
    if (roster && roster->id == OwnId())
        win::PostMessage(m_hWnd, kMsgUserInfo, 0, 0);
}

void CMySelfInforFrame::OnSignalUserConfig()
{
    win::PostMessage(m_hWnd, kMsgUserConfig, 0, 0);
}

void CMySelfInforFrame::OnSignalUserIconChanged(int userId, bool changed)
{
    if (changed && userId == OwnId())
        win::PostMessage(m_hWnd, kMsgIconChanged, 0, 0);
}

LRESULT CMySelfInforFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    bHandled = true;
    switch (msg) {
    case kMyIconChanged:
        // Announces the new avatar to every listener of the roster signal, this window included:
        // its own slot posts kMsgIconChanged, and the picture is then loaded again.
        Zelk::ZelkRoster::GetInstance()->SignalUserIconChanged(OwnId(), true);
        return 0;
    case kMenuChoice:
        // Windows gives the same number for the same registered text, so the menu item can be
        // recognised by comparing numbers.
        if (w == RegisterWindowMessage(L"sex_man"))
            OnGenderChosen(L"sex_man");
        else if (w == RegisterWindowMessage(L"sex_woman"))
            OnGenderChosen(L"sex_woman");
        return 0;
    case kMsgPresence:
        RefreshMobileState();
        return 0;
    case kMsgModifyAnswer:
        // The server accepted the change, but the fields are redrawn only once the record has been
        // fetched again and kMsgUserInfo arrives.
        if (w)
            AskOwnRecord();
        else
            ReportSaveFailed();
        return 0;
    case kMsgUserInfo:
        ShowStoredPerson("[OnSignalUserInfo]==>");
        return 0;
    case kMsgUserConfig:
        ApplyRights();
        return 0;
    case kMsgIconChanged:
        // The path is looked up again, and SetIconPath ignores an empty one when drawing.
        if (m_services.ownAvatarPath)
            SetIconPath(m_services.ownAvatarPath(OwnId()));
        return 0;
    default:
        break;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

// ---- clicks --------------------------------------------------------------------------

void CMySelfInforFrame::Notify(TNotifyUI& msg)
{
    // Notifications other than clicks end here without further handling. The sender is tested
    // because OnClick reads its name.
    if (msg.sType == L"click" && msg.pSender)
        OnClick(msg);
}

void CMySelfInforFrame::OnClick(TNotifyUI& msg)
{
    // Clicks are told apart by control name, so these texts must match the names in the window's
    // layout.
    const std::wstring name = msg.pSender->GetName();
    if (name == L"btn_sysclose") {
        Close(1);
    } else if (name == L"st_myselficon") {
        ShowAvatarWindow();
    } else if (name == L"btn_offline") {
        TakeMobileOffline();
    } else if (name == L"btn_signature_write") {
        SetSignatureEditMode(true);
    } else if (name == L"btn_signature_save") {
        SaveSignature();
    } else if (name == L"btn_signature_cancel") {
        CancelSignature();
    } else if (name == L"btn_connect_write") {
        SetContactEditMode(true);
    } else if (name == L"btn_connect_save") {
        // Has to come before the save logic, which may hide the write row that this call shows.
        SetContactEditMode(false);
        ReqModUserInfoLogic();
    } else if (name == L"btn_connect_cancel") {
        CancelContacts();
    } else if (name == L"btn_sex") {
        ShowGenderMenu();
    }
}

// Blocks until the profile window is closed, then frees the frame. The unique_ptr owns it, so the
// window must not delete itself in OnFinalMessage.
void RunOwnProfile(HWND mainWnd, const std::wstring& avatarPath)
{
    auto frame = std::make_unique<CMySelfInforFrame>();
    frame->SetMainFrame(mainWnd);
    if (!frame->Create(mainWnd, L"个人信息", 0x100, 0))
        return;
    // Set after Create and before the window is shown, so the avatar is in place when it appears.
    frame->SetIconPath(avatarPath);
    frame->CenterWindow();
    frame->ShowModal();
}

} // namespace DuiLib
