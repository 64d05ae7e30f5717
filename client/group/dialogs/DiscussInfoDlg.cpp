/*
 * Specialises the group card for discussions, which are kind 2 in its calls to the group logic.
 * LoadStored shows the local data and asks the server for newer; FillFields puts a summary into
 * the controls, both then and when an answer arrives. Clicks come to OnOwnClick first, and what it
 * does not take goes on to the base class. A contacts change shows at once and is turned back if
 * sending fails or the roster's answer, brought over to the interface thread by OnContactAnswer,
 * is a refusal.
 */
#include "group/DiscussInfoDlg.h"

#include "ZelkUIRoster.h"

#include <algorithm>

namespace DuiLib {

namespace {

const GroupCardTexts kDiscussionTexts = {
    L"讨论组名称不能为空!",
    L" 确定将该成员踢出讨论组!",
    L" 确定将该成员踢出讨论组!",
    L"确定将该成员踢出讨论组!",
    L" 确定退出该讨论组!",
    L"退出讨论组成功!",
    L"修改讨论组信息失败",
    L"你已不在本讨论组内",
};

} // namespace

CDiscussInfoDlg::CDiscussInfoDlg(int discussionId, HWND mainWindow, Zelk::CGroupLogic* logic)
    : CGroupCardDlg(discussionId, 2, mainWindow, logic, kDiscussionTexts)
{
}

void CDiscussInfoDlg::LoadStored()
{
    const int id = GetGroupId();
    const int kind = 2;
    _tagGroupInfoUI info;
    Logic()->LoadGroupInfo(&id, &kind, &info);
    // The stored summary is shown before the server is asked, so the card has content while the
    // answer is under way; the members below follow the same order.
    FillFields(info);
    Logic()->RequestGroupInfo(&id, &kind);
    Zelk::MemberRows rows;
    Logic()->LoadGroupMembers(&id, &rows);
    AddRows(rows);
    Logic()->RequestGroupMembers(&id, &kind);
}

void CDiscussInfoDlg::ConnectOwnSignals()
{
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalAddContact.connect(this, &CDiscussInfoDlg::OnSignalAddContact);
    roster->SignalDelContact.connect(this, &CDiscussInfoDlg::OnSignalDelContact);
}

void CDiscussInfoDlg::FillFields(const _tagGroupInfoUI& info)
{
    CControlUI* name = FindControl(L"edt_groupname");
    CControlUI* creator = FindControl(L"lab_createname");
    auto* reminders = FindControl<COptionUI>(L"opt_seldisturb");
    auto* pinned = FindControl<COptionUI>(L"opt_seltopgroup");
    auto* contact = FindControl<COptionUI>(L"opt_selsavecontact");
    // All or nothing: if the skin lacks one of the five controls, none is filled, the name
    // included.
    if (!name || !creator || !reminders || !pinned || !contact)
        return;
    creator->SetText(info.owner);
    // The record's flag reads true while the session's reminders are off.
    reminders->Selected(info.notifyOn, false);
    pinned->Selected(info.isTop, false);
    contact->Selected(info.isContact, false);
    // Every answer of the discussion's info comes here: a name the user is
    // writing stays as he left it.
    FillStoredTexts(info);
}

void CDiscussInfoDlg::DisableChanges()
{
    // The base turns off renaming, adding and leaving; the contacts option exists only here.
    // Pinning and reminders are in neither list and stay enabled.
    CGroupCardDlg::DisableChanges();
    SetEnabled(L"opt_selsavecontact", false);
}

bool CDiscussInfoDlg::OnOwnClick(const std::wstring& name, TNotifyUI& msg)
{
    if (name == L"btn_addmem") {
        Logic()->AddMembers(m_hWnd, GetGroupId(), 2);
        return true;
    }
    if (name == L"opt_selsavecontact") {
        auto* option = dynamic_cast<COptionUI*>(msg.pSender);
        if (!option)
            return true;
        // The option has already changed when the click arrives, so its state is the wish. Ticking
        // it gives keep = true; if AddToContacts then returns false, it is set back to unticked.
        const bool keep = option->IsSelected();
        const bool sent = keep ? Logic()->AddToContacts(2, GetGroupId()) : Logic()->RemoveFromContacts(2, GetGroupId());
        if (!sent) {
            option->Selected(!keep, false);
            ShowMessage(Texts().changeFailed);
        }
        return true;
    }
    return false;
}

void CDiscussInfoDlg::OnContactAnswer(const std::vector<int>& groupIds, bool added, bool ok)
{
    // Success needs no work, as the option has shown the new state since the click. The answer may
    // name several groups, so a refusal counts only if this discussion is among them.
    if (ok || std::find(groupIds.begin(), groupIds.end(), GetGroupId()) == groupIds.end())
        return;
    OnUi([this, added] {
        // Refused: the option shows what the contacts hold.
        if (auto* contact = FindControl<COptionUI>(L"opt_selsavecontact"))
            contact->Selected(!added, false);
        ShowMessage(added ? L"保存到通讯录失败" : L"从通讯录移除失败");
    });
}

void CDiscussInfoDlg::OnSignalAddContact(const Zelk::AddContactRequest& request, bool ok)
{
    OnContactAnswer(request.groupIds, true, ok);
}

void CDiscussInfoDlg::OnSignalDelContact(const Zelk::DelContactRequest& request, bool ok)
{
    OnContactAnswer(request.groupIds, false, ok);
}

} // namespace DuiLib
