/*
 * Shows one group's card and carries out what its owner may change on it. Stored data is displayed
 * first, then the server is asked for fresh data, whose answers refill the same controls. Clicks
 * become requests to the group worker; a control switched off for a request is restored at once if
 * it could not be sent, otherwise when the answer arrives. Answers come on Ice threads and are
 * passed through OnUi before they touch a control. Ownership decides which buttons work, and a
 * bulletin being edited is shielded from incoming data.
 */
#include "group/GroupInfoDlg.h"

#include "main/MainFrameMessages.h"

#include <win/MessageWindow.h>

namespace DuiLib {

namespace {

// Filled by position: the order must match the fields of GroupCardTexts, since two swapped strings
// would still compile.
const GroupCardTexts kGroupTexts = {
    L"群名称不能为空!",
    L"确定将该成员踢出群组!",
    L"确定将该部门踢出群组!",
    L"确定将该成员踢出群组!",
    L" 确定退出该群组!",
    L"退出群组成功!",
    L"修改群信息失败",
    L"你已不在本群内",
};

// The picture is part of the button's text, so changing the enabled state has to be paired with a
// change of text to show the matching picture.
const wchar_t kTransferText[] = L"{i group/image/trun.png}{x 3}转让群主";
const wchar_t kTransferInvalidText[] = L"{i group/image/trun_invaild.png}{x 3}转让群主";
const wchar_t kAddText[] = L"{i group/image/add.png}{x 3}添加新成员";
const wchar_t kAddInvalidText[] = L"{i group/image/add_invaild.png}{x 3}添加新成员";

} // namespace

CGroupInfoDlg::CGroupInfoDlg(int groupId, HWND mainWindow, Zelk::CGroupLogic* logic)
    : CGroupCardDlg(groupId, 1, mainWindow, logic, kGroupTexts)
{
    BindNotify(DUI_MSGTYPE_ITEMDBCLICK, L"", [this](TNotifyUI& msg) { OnItemDbClick(msg); });
}

// Needs the window to exist, because its handle goes with both loads; HandleCustomMessage takes
// the results and then asks the server.
void CGroupInfoDlg::LoadStored()
{
    // The stored summary and members come back as 5426 and 5427.
    Logic()->QueueLoad({GetGroupId(), 1, 0, m_hWnd});
    Logic()->QueueLoad({GetGroupId(), 1, 1, m_hWnd});
}

void CGroupInfoDlg::ConnectOwnSignals()
{
    Zelk::GroupLogicSignals& signals = Logic()->GetSignals();
    signals.SignalOwnerName.connect(this, &CGroupInfoDlg::OnSignalOwnerName);
    signals.SignalGroupDeleted.connect(this, &CGroupInfoDlg::OnSignalGroupDeleted);
    signals.SignalDeleteGroupFailed.connect(this, &CGroupInfoDlg::OnSignalDeleteGroupFailed);
    signals.SignalOwnerChangeRefused.connect(this, &CGroupInfoDlg::OnSignalOwnerChangeRefused);
}

// The data behind l is read during the call and no pointer to it is kept. A message without data
// falls through to the base class.
LRESULT CGroupInfoDlg::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    const int id = GetGroupId();
    const int kind = 1;
    if (msg == Zelk::UM_GROUP_INFO_LOADED && l) {
        SetOwnerControls(Logic()->IsGroupOwner(&id));
        FillFields(*reinterpret_cast<const _tagGroupInfoUI*>(l));
        Logic()->RequestGroupInfo(&id, &kind);
        bHandled = true;
        return 0;
    }
    if (msg == Zelk::UM_GROUP_MEMBERS_LOADED && l) {
        // A member answer (the chat window's, an event's) may have filled the
        // list while this load waited for the worker: the store is read again
        // and merged, so that nobody is listed twice and the rows of those
        // who left meanwhile go.
        Zelk::MemberRows now;
        if (GetMemberList() && GetMemberList()->GetCount() > 0 && Logic()->LoadGroupMembers(&id, &now))
            MergeRows(now);
        else
            AddRows(*reinterpret_cast<const Zelk::MemberRows*>(l));
        Logic()->RequestGroupMembers(&id, &kind);
        bHandled = true;
        return 0;
    }
    return CGroupCardDlg::HandleCustomMessage(msg, w, l, bHandled);
}

// All five controls are looked up before the first is written, so a skin lacking one leaves the
// card unchanged instead of half filled.
void CGroupInfoDlg::FillFields(const _tagGroupInfoUI& info)
{
    CControlUI* name = FindControl(L"edt_groupname");
    CControlUI* owner = FindControl(L"lab_createname");
    auto* reminders = FindControl<COptionUI>(L"opt_seldisturb");
    auto* pinned = FindControl<COptionUI>(L"opt_seltopgroup");
    CControlUI* bulletin = FindControl(L"redt_notice");
    if (!name || !owner || !reminders || !pinned || !bulletin)
        return;
    owner->SetText(info.owner);
    // The record's flag reads true while the session's reminders are off.
    reminders->Selected(info.notifyOn, false);
    pinned->Selected(info.isTop, false);
    // Every answer of the group's info comes here: a name or bulletin the
    // user is writing stays as he left it.
    FillStoredTexts(info);
}

// Also reached outside FillFields to put stored texts back, so the test for a running edit belongs
// here and protects both paths.
void CGroupInfoDlg::FillStoredTexts(const _tagGroupInfoUI& info)
{
    CGroupCardDlg::FillStoredTexts(info);
    CControlUI* bulletin = FindControl(L"redt_notice");
    if (bulletin && !m_editingBulletin)
        bulletin->SetText(info.bulletin);
}

// Can be called repeatedly: it derives the whole state from isOwner. For an owner the five change
// buttons work and dissolve is shown; for others they are disabled and leave takes its place.
void CGroupInfoDlg::SetOwnerControls(bool isOwner)
{
    CControlUI* transfer = FindControl(L"btn_setadm");
    CControlUI* add = FindControl(L"btn_addmem");
    CControlUI* editName = FindControl(L"btn_edt");
    CControlUI* editBulletin = FindControl(L"btn_edtnotice");
    CControlUI* submitBulletin = FindControl(L"btn_reqtnotice");
    CControlUI* dissolve = FindControl(L"btn_delgroup");
    CControlUI* quit = FindControl(L"btn_quitgroup");
    if (!transfer || !add || !editName || !editBulletin || !submitBulletin || !dissolve || !quit)
        return;
    for (CControlUI* button : {transfer, add, editName, editBulletin, submitBulletin})
        button->SetEnabled(isOwner);
    dissolve->SetVisible(isOwner);
    quit->SetVisible(!isOwner);
    transfer->SetText(isOwner ? kTransferText : kTransferInvalidText);
    add->SetText(isOwner ? kAddText : kAddInvalidText);
    // The stored roles stay as they were when the group ended for him.
    if (IsGone())
        DisableChanges();
}

void CGroupInfoDlg::DisableChanges()
{
    CGroupCardDlg::DisableChanges();
    // An unsent bulletin can no longer be submitted, so the text from before the edit returns and
    // the field is locked.
    if (m_editingBulletin) {
        if (CControlUI* text = FindControl(L"redt_notice"))
            text->SetText(m_savedBulletin);
        SetEnabled(L"redt_notice", false);
    }
    for (const wchar_t* name : {L"btn_setadm", L"btn_edtnotice", L"btn_reqtnotice", L"btn_delgroup"})
        SetEnabled(name, false);
}

// Returning false tells the caller that the button is not one of this card's own.
bool CGroupInfoDlg::OnOwnClick(const std::wstring& name, TNotifyUI&)
{
    if (name == L"opt_homepage")
        OnBulletinPage(false);
    else if (name == L"opt_notice")
        OnBulletinPage(true);
    else if (name == L"btn_edtnotice")
        OnEditBulletin();
    else if (name == L"btn_reqtnotice")
        OnSubmitBulletin();
    else if (name == L"btn_setadm")
        OnTransferOwner();
    else if (name == L"btn_addmem")
        Logic()->AddMembers(m_hWnd, GetGroupId(), 1);
    else if (name == L"btn_delgroup")
        OnDissolve();
    else
        return false;
    return true;
}

void CGroupInfoDlg::OnItemDbClick(TNotifyUI& msg)
{
    CControlUI* row = msg.pSender;
    // Department rows carry neither mark, so a double-click on one opens no chat.
    if (!row || (row->GetUserData() != L"IsPerson" && row->GetUserData() != L"item_serach"))
        return;
    const int id = RowId(row);
    if (IsSelf(id))
        return;
    // Posted, not sent: the main window handles it later, and the card can close without waiting
    // for the chat to open.
    win::PostMessage(MainWindow(), UM_OPEN_SESSION, 0, static_cast<LPARAM>(id));
    Close(1);
}

// ---- bulletin --------------------------------------------------------------------------------

void CGroupInfoDlg::OnBulletinPage(bool bulletin)
{
    for (const wchar_t* name : {L"tab_sel", L"tab_selbtn"})
        if (auto* pages = FindControl<CTabLayoutUI>(name))
            pages->SelectItem(bulletin ? 1 : 0);
    if (!bulletin)
        return;
    CControlUI* text = FindControl(L"redt_notice");
    CControlUI* edit = FindControl(L"btn_edtnotice");
    if (!text || !edit)
        return;
    text->SetFocus();
    edit->SetFocus();
    // The edit button is hidden exactly while a bulletin is being written, so its visibility
    // decides whether the text accepts input when the user returns to this page.
    text->SetEnabled(!edit->IsVisible());
}

void CGroupInfoDlg::OnEditBulletin()
{
    CControlUI* edit = FindControl(L"btn_edtnotice");
    CControlUI* submit = FindControl(L"btn_reqtnotice");
    CControlUI* text = FindControl(L"redt_notice");
    if (!edit || !submit || !text)
        return;
    edit->SetVisible(false);
    submit->SetVisible(true);
    text->SetEnabled(true);
    text->SetFocus();
    // Taken before the user can type, so an empty submission, a failed send or the end of the
    // group can restore it.
    m_savedBulletin = text->GetText();
    m_editingBulletin = true;
}

void CGroupInfoDlg::OnSubmitBulletin()
{
    CControlUI* edit = FindControl(L"btn_edtnotice");
    CControlUI* submit = FindControl(L"btn_reqtnotice");
    auto* text = FindControl<CRichEditUI>(L"redt_notice");
    if (!edit || !submit || !text)
        return;
    // Both refusals return before the buttons change, so the edit goes on. An empty text is
    // replaced by the saved one, while one that is too long is kept for shortening: 1024
    // characters pass, 1025 do not.
    if (text->GetText().empty()) {
        ShowMessage(L"群公告不能为空!");
        text->SetText(m_savedBulletin);
        return;
    }
    if (text->GetTextLength() > kBulletinMaxChars) {
        ShowMessage(L"群公告超过" + std::to_wstring(kBulletinMaxChars) + L"字!");
        text->SetFocus();
        return;
    }
    edit->SetVisible(true);
    submit->SetVisible(false);
    text->SetEnabled(false);
    // Cleared before sending, so that the server's answer is allowed to write the bulletin field
    // again.
    m_editingBulletin = false;
    // Shown as typed until the server answers; a refusal puts the stored
    // bulletin back.
    if (!Logic()->ModifyBulletin(text->GetText(), 1, GetGroupId())) {
        // Nothing was sent, so no answer will come to restore the text; it has to happen here.
        text->SetText(m_savedBulletin);
        ShowMessage(Texts().changeFailed);
    }
}

// ---- owner -----------------------------------------------------------------------------------

void CGroupInfoDlg::OnTransferOwner()
{
    CControlUI* transfer = FindControl(L"btn_setadm");
    CControlUI* add = FindControl(L"btn_addmem");
    if (!transfer || !add)
        return;
    // Both buttons stay off while the picker runs and, once a request is out, until an owner name
    // or a refusal arrives and SetOwnerControls sets them anew.
    transfer->SetEnabled(false);
    add->SetEnabled(false);
    // The worker runs the new-owner picker and refuses, with a text, anybody
    // who is not a member.
    if (Logic()->TransferOwner({m_hWnd, GetGroupId(), 1})) {
        transfer->SetText(kTransferInvalidText);
        return;
    }
    // No request went out, so no signal would switch the buttons back on.
    transfer->SetEnabled(true);
    add->SetEnabled(true);
}

void CGroupInfoDlg::OnDissolve()
{
    if (!Confirm(L" 确定解散该群组!"))
        return;
    SetEnabled(L"btn_delgroup", false);
    // Set before the request, so that news of the group's end is already taken as the result of
    // the user's own action; a failed send or a refusal clears it.
    SetLeaving(true);
    if (!Logic()->DeleteGroup(1, GetGroupId())) {
        SetLeaving(false);
        SetEnabled(L"btn_delgroup", true);
        ShowMessage(L"删除群失败");
    }
}

// ---- answers (Ice client threads) ------------------------------------------------------------

void CGroupInfoDlg::OnSignalOwnerName(int id, const CDuiString& name, bool)
{
    // The id is fixed at construction, so it can be compared on the Ice thread; signals for other
    // groups stop here without queuing work.
    if (id != GetGroupId())
        return;
    // The name is captured by value because the work runs after the signal's reference may have
    // ended.
    OnUi([this, name] {
        if (CControlUI* owner = FindControl(L"lab_createname"))
            owner->SetText(name);
        const int groupId = GetGroupId();
        // Ownership is asked again, since a hand-over can turn the user from owner into ordinary
        // member or the reverse.
        SetOwnerControls(Logic()->IsGroupOwner(&groupId));
    });
}

void CGroupInfoDlg::OnSignalGroupDeleted(int id)
{
    if (id != GetGroupId())
        return;
    OnUi([this] {
        ShowSuccess(L"解散群组成功!");
        Close(1);
    });
}

void CGroupInfoDlg::OnSignalDeleteGroupFailed(int id, const CDuiString& text)
{
    if (id != GetGroupId())
        return;
    OnUi([this, text] {
        SetLeaving(false);
        ShowMessage(text);
        // If the group ended for the user while the request was out, the button remains disabled.
        SetEnabled(L"btn_delgroup", !IsGone());
    });
}

void CGroupInfoDlg::OnSignalOwnerChangeRefused(int id, const CDuiString& text)
{
    if (id != GetGroupId())
        return;
    OnUi([this, text] {
        ShowMessage(text);
        // Still his group: the buttons the hand-over took are his again.
        const int groupId = GetGroupId();
        SetOwnerControls(Logic()->IsGroupOwner(&groupId));
    });
}

} // namespace DuiLib
