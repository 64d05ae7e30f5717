/*
 * Shows a card with one user's details, and lets its viewer start a chat, add or remove the user
 * as a frequent contact, and enlarge the avatar. The card fills itself from the roster store at
 * once, then asks for a newer record and fills itself again when the answer arrives. Roster
 * signals are filtered by user id and handed to the UI thread, guarded by a shared alive flag.
 * RunUserCard runs the card modally and passes on its result, while a chat request goes to the
 * chat window as a posted message.
 */
#include "myselfinforframe/PoppuUserInforFrame.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/CoverWnd.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/summaries/SessionSharedIcon.h"
#include "myselfinforframe/WndShowUserIcon.h"

#include <ZelkDataSource/IZelkRoster.h>
#include <win/MessageWindow.h>

#include <glog/logging.h>

namespace DuiLib {

namespace {

constexpr UINT UM_OPEN_SESSION = 4361;

std::wstring Wide(const std::string& utf8) { return Zelk::Utf8ToWide(utf8); }

} // namespace

// The alive flag is a shared object, not a plain member, so work still queued for the UI can hold
// it and read it after the card is gone.
CPoppuUserInforFrame::CPoppuUserInforFrame(int userId, HWND chatWnd, HWND closeA, HWND closeB)
    : m_userId(userId), m_chatWnd(chatWnd), m_closeA(closeA), m_closeB(closeB),
      m_alive(std::make_shared<bool>(true))
{
}

// The flag is cleared before disconnecting, so an update queued earlier finds it false and does
// not use a destroyed card.
CPoppuUserInforFrame::~CPoppuUserInforFrame()
{
    *m_alive = false;
    Disconnect();
}

// Runs from both OnFinalMessage and the destructor; m_connected makes the second call do nothing,
// and also covers a card whose InitWindow never ran.
void CPoppuUserInforFrame::Disconnect()
{
    if (!m_connected)
        return;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalUserInfo.disconnect(this);
    roster->SignalUserIconChanged.disconnect(this);
    m_connected = false;
}

void CPoppuUserInforFrame::OnFinalMessage(HWND hWnd)
{
    Disconnect();
    WindowImplBase::OnFinalMessage(hWnd);
}

// The skin's StatusIcon elements must become CStatusIconUI here, or the typed lookup of
// st_myselficon in InitWindow yields null and no avatar is shown.
CControlUI* CPoppuUserInforFrame::CreateControl(LPCTSTR pstrClass)
{
    if (std::wstring(pstrClass) == L"StatusIcon")
        return new CStatusIconUI;
    return nullptr;
}

void CPoppuUserInforFrame::InitWindow()
{
    m_icon = FindControl<CStatusIconUI>(L"st_myselficon");
    m_name = FindControl(L"edit_username");
    m_sex = FindControl(L"label_sex");
    m_phone = FindControl(L"edit_phone");
    m_shortNum = FindControl(L"edit_shortnum");
    m_telephone = FindControl(L"edit_telphonenum");
    m_mail = FindControl(L"edit_mailaddr");
    m_job = FindControl(L"edit_userjob");
    m_signature = FindControl(L"edit_signature");
    m_depart = FindControl(L"edit_depart");
    m_addContact = FindControl<COptionUI>(L"opt_addcontact");
    m_signatureRow = FindControl(L"hor_signature");
    m_chat = FindControl<CButtonUI>(L"btn_onchat");

    // The row is hidden only when the setting is found and is false; without a setting it stays
    // visible.
    bool signatureRight = true;
    if (Zelk::LoginUnities::GetInstance()->GetSystemConfigBool("zelk_perm_update_signature", signatureRight) &&
        !signatureRight && m_signatureRow)
        m_signatureRow->SetVisible(false);

    // The slots are connected before the request below goes out, so a quick answer cannot be
    // missed.
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalUserInfo.connect(this, &CPoppuUserInforFrame::OnSignalUserInfo);
    roster->SignalUserIconChanged.connect(this, &CPoppuUserInforFrame::OnSignalUserIconChanged);
    m_connected = true;

    // Stored data is shown first, so the card need not wait for the server. The cookie carries the
    // user id and the card kind, by which OnSignalUserInfo recognises its own answer.
    ShowUserInfo();
    if (m_userId != 0)
        roster->ReqOneUserInfo(m_userId, new Zelk::RosterCookie(m_userId, Zelk::kRosterCookieCard));
}

void CPoppuUserInforFrame::SetText(CControlUI* control, const std::string& utf8, bool tooltip)
{
    if (!control)
        return;
    control->SetText(Wide(utf8));
    if (tooltip)
        control->SetToolTip(Wide(utf8));
}

void CPoppuUserInforFrame::ShowUserInfo()
{
    if (m_userId == 0)
        return;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
    Quarn::PersonInfo own;
    // When the viewer's own record is not in the store, kUnknownOwnLevel stands in for the level,
    // and ContactDetailsVisible decides on that.
    const int ownLevel = roster->GetPerson(ownId, own) ? own.user_level : kUnknownOwnLevel;
    Quarn::PersonInfo person;
    if (roster->GetPerson(m_userId, person))
        ShowPerson(person, ownLevel);

    Zelk::ContactSeq contacts;
    roster->GetContactList(contacts);
    for (const Zelk::Contact& contact : contacts) {
        if (contact.type == 0 && contact.contact_id == m_userId) {
            if (m_addContact) {
                // Selected(true) raises the same select-changed notification as a click. The flag
                // makes OnFrequentContactChanged ignore it; otherwise merely opening the card
                // would send an add request for an existing contact.
                m_settingOption = true;
                m_addContact->Selected(true);
                m_settingOption = false;
                m_addContact->SetToolTip(L"移除常用联系人");
            }
            break;
        }
    }
}

void CPoppuUserInforFrame::ShowPerson(const Quarn::PersonInfo& person, int ownLevel)
{
    if (m_icon)
        m_icon->SetIconFile(Zelk::GetSessionIcon(0, m_userId, false));
    SetText(m_name, person.name, false);
    SetText(m_signature, person.signature, true);
    // Visibility depends on both the viewer's level and the shown user's level. When it is
    // refused, the four fields are blanked, so text from an earlier fill does not remain.
    if (!ContactDetailsVisible(ownLevel, person.user_level)) {
        for (CControlUI* field : {m_phone, m_shortNum, m_telephone, m_mail})
            if (field)
                field->SetText(L"");
    } else {
        SetText(m_phone, person.phone, true);
        SetText(m_shortNum, person.short_no, true);
        SetText(m_telephone, person.telephone, true);
        SetText(m_mail, person.email, true);
        if (m_telephone)
            m_telephone->SetMouseEnabled(true);
    }
    if (m_job) {
        if (person.position.empty())
            m_job->SetText(L"");
        else
            SetText(m_job, person.position, true);
    }
    // 0 shows the man picture and 1 the woman picture; any other value clears the image.
    if (m_sex) {
        if (person.sex == 0)
            m_sex->SetBkImage(L"file='myselfinforframe/image/man_hot.png' dest_center='0,0,18,18'");
        else if (person.sex == 1)
            m_sex->SetBkImage(L"file='myselfinforframe/image/woman_hot.png' dest_center='0,0,18,18'");
        else
            m_sex->SetBkImage(L"");
    }
    if (m_depart) {
        std::wstring path;
        Zelk::ZelkRoster::GetInstance()->GetDepartmentPath(person.department_id, path);
        // Slashes are replaced for display only, so a path "A/B/C" appears as "A_B_C".
        for (wchar_t& c : path)
            if (c == L'/')
                c = L'_';
        m_depart->SetText(path);
        m_depart->SetToolTip(path);
    }
    // On the viewer's own card, chatting is disabled and the frequent-contact option hidden.
    if (m_userId == Zelk::LoginUnities::GetInstance()->GetUserId()) {
        if (m_chat)
            m_chat->SetEnabled(false);
        if (m_addContact)
            m_addContact->SetVisible(false);
    }
}

// Answers for other kinds of request or other users are dropped here, before anything is posted to
// the UI thread.
void CPoppuUserInforFrame::OnSignalUserInfo(const Ice::LocalObjectPtr& cookie)
{
    Zelk::RosterCookiePtr answer = Zelk::RosterAnswerOfKind(cookie, Zelk::kRosterCookieCard);
    if (!answer || answer->id != m_userId)
        return;
    win::PostToUiWhileAlive(m_alive, [this] { OnUserInfoAnswer(); });
}

void CPoppuUserInforFrame::OnUserInfoAnswer()
{
    ShowUserInfo();
    // Checked only after an answer, and after ShowUserInfo, so the disabled button and its new
    // caption are the last word.
    if (Zelk::ZelkRoster::GetInstance()->IsUserLeft(m_userId) && m_chat) {
        m_chat->SetEnabled(false);
        m_chat->SetText(L"已离职");
        m_chat->SetDisabledTextColor(0xFFFFFFFF);
    }
}

void CPoppuUserInforFrame::OnSignalUserIconChanged(int userId, bool success)
{
    if (!success || userId != m_userId)
        return;
    // The icon record is read inside the posted work, so the card shows the path the store holds
    // when the UI thread gets to it.
    win::PostToUiWhileAlive(m_alive, [this, userId] {
        Quarn::PersonIcon icon;
        if (Zelk::ZelkRoster::GetInstance()->GetPersonIcon(userId, icon) && m_icon)
            m_icon->SetIconFile(Wide(icon.path));
    });
}

void CPoppuUserInforFrame::Notify(TNotifyUI& msg)
{
    if (msg.sType == DUI_MSGTYPE_CLICK)
        OnClick(msg);
    else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && msg.pSender == m_addContact && m_addContact)
        OnFrequentContactChanged();
}

void CPoppuUserInforFrame::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btn_sysclose") {
        Close(1);
    } else if (name == L"btn_onchat") {
        // The result code lets RunUserCard's caller tell a chat request from a plain close, which
        // gives 1.
        Close(kResultChat);
        // The two extra windows are destroyed only if both were given; with just one handle,
        // neither is touched.
        if (m_closeA && m_closeB) {
            win::DestroyWindow(m_closeB);
            win::DestroyWindow(m_closeA);
        }
        // The window may have gone while the card was open, hence the IsWindow test. The user id
        // travels in lParam.
        if (m_chatWnd && win::IsWindow(m_chatWnd))
            win::PostMessage(m_chatWnd, UM_OPEN_SESSION, 0, static_cast<LPARAM>(m_userId));
    } else if (name == L"st_myselficon") {
        ShowEnlargedAvatar();
    }
}

// The tooltip names what the next click will do, so it switches together with the request sent.
void CPoppuUserInforFrame::OnFrequentContactChanged()
{
    if (m_settingOption)
        return;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    if (m_addContact->IsSelected()) {
        roster->ReqAddContactPerson(m_userId);
        m_addContact->SetToolTip(L"移除常用联系人");
    } else {
        roster->ReqDelContactPerson(m_userId);
        m_addContact->SetToolTip(L"添加到常用联系人");
    }
}

void CPoppuUserInforFrame::ShowEnlargedAvatar()
{
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    Quarn::PersonIcon icon;
    if (!roster->GetPersonIcon(m_userId, icon)) {
        LOG(INFO) << "未获取到个人信息时点击查看大图";
        return;
    }
    // An empty icon_url means the default picture from the program's folder is shown; otherwise
    // the stored file path is used.
    const std::wstring picture = icon.icon_url.empty()
                                     ? CPaintManagerUI::GetInstancePath() + L"Images/default_big_icon.png"
                                     : Wide(icon.path);
    CWndShowUserIcon window(picture, SIZE{300, 300}, SIZE{600, 600});
    if (!window.Create(m_hWnd, L"用户头像", 0x80, 0))
        return;
    window.ShowModal();
}

// Returns 0 if the card cannot be created, otherwise the modal result. The card lives on this
// stack frame, so the function must not return before the modal loop ends.
UINT RunUserCard(HWND owner, int userId, HWND chatWnd, HWND closeA, HWND closeB)
{
    CPoppuUserInforFrame card(userId, chatWnd, closeA, closeB);
    if (!card.Create(owner, L"查看个人信息", 0x100, 0))
        return 0;
    CCoverWnd cover;
    // Without a cover the card still opens, centred and modal by itself.
    if (!cover.Create(owner, L"CoverWnd", WS_POPUP, WS_EX_TOOLWINDOW)) {
        card.CenterWindow();
        return card.ShowModal();
    }
    return cover.ShowCover(owner, &card);
}

} // namespace DuiLib
