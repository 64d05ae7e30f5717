/*
 * Builds contact list rows, fills them and turns their names back into a kind and an ID.
 * CreateListItem names the controls inside a row, and the setters find them again by those names.
 * The Fill functions copy an entry prepared beforehand, while SetEmployeeData and SetGroupData
 * read the roster and group stores themselves and, for a record not stored, send a request and
 * leave the row as it was. Every presence lookup folds the PC state and the other device's state
 * into one status, which SetItemStatus shows.
 */
#include "main/contacts_list/ContactListCommon.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/summaries/SessionSharedIcon.h"

#include <glog/logging.h>

#include <cwchar>
#include <set>

namespace DuiLib {

// Each prefix ends in '_', and kind and ID are parsed from the right, so the underscores inside a
// prefix do no harm.
const wchar_t kGroupItemPrefix[] = L"group_item_";
const wchar_t kTeamItemPrefix[] = L"team_item_";
const wchar_t kDepartItemPrefix[] = L"depart_item_";
const wchar_t kDepartNodePrefix[] = L"depart_node_";
const wchar_t kEmployeeItemPrefix[] = L"enployee_item_";

namespace {

const int kRowHeight = 56;
const int kIconWidth = 36;

// Null for a null row, a missing control or one of another class, which is why the setters below
// can skip such rows without a check of their own.
template <class Control>
Control* Find(CContainerUI* row, const wchar_t* name)
{
    return row ? dynamic_cast<Control*>(row->FindSubControl(name)) : nullptr;
}

void SetRowTag(CContainerUI* row, const ContactItemTag& tag)
{
    if (auto* item = dynamic_cast<CContactListItemUI*>(row))
        item->SetItemTag(tag);
}

std::string InitialsOf(const std::wstring& name) { return Zelk::GetPinyinInitials(Zelk::WideToAnsi(name).c_str()); }

CLabelUI* MakeTextLine(const wchar_t* name, DWORD color)
{
    auto* label = new CLabelUI;
    label->SetName(name);
    label->SetFixedHeight(18);
    label->SetTextColor(color);
    label->SetAttribute(L"align", L"left");
    label->SetAttribute(L"valign", L"vcenter");
    label->SetAttribute(L"endellipsis", L"true");
    return label;
}

} // namespace

void CContactListItemUI::SetItemTag(const ContactItemTag& tag)
{
    // The new record is copied before the old one is freed, so tag may even refer to the row's
    // present record. The control's tag has to be set again right after, since the pointer it held
    // is now dangling.
    m_itemTag = std::make_unique<ContactItemTag>(tag);
    SetTag(reinterpret_cast<UINT_PTR>(m_itemTag.get()));
}

const ContactItemTag* ItemTagOf(CControlUI* row)
{
    auto* item = dynamic_cast<CContactListItemUI*>(row);
    return item ? item->GetItemTag() : nullptr;
}

std::wstring ContactItemName(const wchar_t* prefix, int kind, int id)
{
    // Prefix "depart_item_", kind 4 and ID 12 give "depart_item_4_12". ParseItemNumber reads back
    // the 12 and ParseItemKind the 4, so a change of this format must be made in all three.
    return std::wstring(prefix) + std::to_wstring(kind) + L"_" + std::to_wstring(id);
}

int ParseItemNumber(const std::wstring& name)
{
    const size_t pos = name.rfind(L'_');
    if (pos == std::wstring::npos)
        return -1;
    // wcstol gives 0 when no digits follow the last '_', so -1 for a missing number comes only
    // from a name without any '_'.
    return static_cast<int>(std::wcstol(name.c_str() + pos + 1, nullptr, 10));
}

CControlUI* CreateControlFromXml(IDialogBuilderCallback* callback, const wchar_t* xmlFile, CPaintManagerUI* manager)
{
    if (xmlFile == nullptr || *xmlFile == L'\0')
        return nullptr;
    CDialogBuilder builder;
    return builder.Create(xmlFile, callback, manager, nullptr);
}

namespace CContactListCommon {

// The control names given here are what the setters search for; a control renamed only here would
// silently stop being updated. The row itself gets its name from a filler, so until then it is
// empty.
CContactListItemUI* CreateListItem()
{
    auto* row = new CContactListItemUI;
    row->SetFixedHeight(kRowHeight);
    row->SetInset(RECT{10, 10, 0, 10});

    auto* icon = new CStatusIconUI;
    icon->SetName(L"status_icon");
    icon->SetFixedWidth(kIconWidth);
    // The picture is drawn with its corners rounded already (the icon's
    // corner size): no rounded clip over the control at each paint.
    icon->SetMouseEnabled(false);
    icon->SetPadding(RECT{0, 0, 10, 0});
    row->Add(icon);

    auto* lines = new CVerticalLayoutUI;
    lines->Add(MakeTextLine(L"lab_name", 0xFF1A1A1A));
    lines->Add(MakeTextLine(L"lab_autograph", 0xFF999999));
    row->Add(lines);

    auto* badge = new CLabelUI;
    badge->SetName(L"lab_status");
    // A floating control is placed outside the layout's flow, so the badge takes no width from the
    // icon or the text lines.
    badge->SetFloat(true);
    // Department and group rows never get a status from their fillers, so the badge has to start
    // hidden.
    badge->SetVisible(false);
    row->Add(badge);
    return row;
}

void SetItemName(CContainerUI* row, const std::wstring& text)
{
    if (auto* label = Find<CLabelUI>(row, L"lab_name"))
        label->SetText(text);
}

void SetItemAutograph(CContainerUI* row, const std::wstring& text)
{
    if (auto* label = Find<CLabelUI>(row, L"lab_autograph"))
        label->SetText(text);
}

// Shares the second text line with the signature: whichever of the two is set last is what the row
// shows.
void SetItemMemberCount(CContainerUI* row, int count) { SetItemAutograph(row, std::to_wstring(count) + L" 人"); }

void SetItemIcon(CContainerUI* row, const std::wstring& path)
{
    if (auto* icon = Find<CStatusIconUI>(row, L"status_icon"))
        icon->SetIconFile(path);
}

void ShowItemIcon(CContainerUI* row, bool show)
{
    if (auto* icon = Find<CControlUI>(row, L"status_icon"))
        icon->SetVisible(show);
}

std::wstring StatusBadgeImage(int status)
{
    // The recent-session list draws the same badges from the same pictures.
    switch (status) {
    case -1: return L"file='share/image/mobile_status.png' dest='3,0,13,18'";
    case 1: return L"file='share/image/sta_leave.png' dest='0,5,13,18'";
    case 2: return L"file='share/image/sta_busy.png' dest='0,5,13,18'";
    // Takes in 0 and 3, the two statuses for which SetItemStatus hides the badge.
    default: return std::wstring();
    }
}

void SetItemStatus(CContainerUI* row, int status)
{
    // A row whose status stays draws nothing again.
    if (auto* icon = Find<CStatusIconUI>(row, L"status_icon"))
        icon->SetStatus(status);
    if (auto* badge = Find<CLabelUI>(row, L"lab_status")) {
        badge->SetVisible(status != 0 && status != 3);
        const std::wstring image = StatusBadgeImage(status);
        if (badge->GetBkImage() != image)
            badge->SetBkImage(image);
    }
}

bool PresenceStatus(int userId, int& status)
{
    int pc = 3;
    int other = 3;
    // Set before the lookup, so a user missing from the cache leaves the caller with 3 and not
    // with an old value.
    status = 3;
    if (!Zelk::UserPresenceManager::GetInstance()->GetUserPresence(userId, pc, other))
        return false;
    // The other device counts only while the PC is offline: pc 3 with other 0 gives -1, pc 1 with
    // other 0 stays 1, and pc 3 with other 3 stays 3.
    status = other == 0 && pc == 3 ? -1 : pc;
    return true;
}

// Users missing from the cache get no call of found, so callers preset their results, for example
// to offline. The state rule in the lambda must stay the same as in PresenceStatus, or a row would
// change its badge depending on which path refreshed it.
void PresenceStatuses(const std::vector<int>& ids, const std::function<void(size_t, int)>& found)
{
    Zelk::UserPresenceManager::GetInstance()->GetUserPresences(
        ids, [&found](size_t i, int pc, int other) { found(i, other == 0 && pc == 3 ? -1 : pc); });
}

// A result of 3 can mean offline or not cached; a caller that must tell them apart, to request the
// missing states, needs the overload returning bool.
int PresenceStatus(int userId)
{
    int status = 3;
    PresenceStatus(userId, status);
    return status;
}

// Reads the picture again as well as the status. Where only the presence changed, SetItemStatus
// alone is enough.
void SetItemPresence(CContainerUI* row, int userId)
{
    if (!row)
        return;
    const int status = PresenceStatus(userId);
    SetItemIcon(row, Zelk::GetSessionIconByState(0, userId, 0, false, false));
    SetItemStatus(row, status);
}

void FillDepartmentRow(CContainerUI* row, const ContactItemData& entry)
{
    if (!row)
        return;
    row->SetName(entry.itemName);
    // FillEmployeeRow and FillGroupRow do not show the icon again, so a row once filled as a
    // department would stay without a picture if refilled as one of those.
    ShowItemIcon(row, false);
    SetItemName(row, entry.name);
    SetItemMemberCount(row, entry.count);
    SetRowTag(row, ContactItemTag{entry.order, entry.id, entry.name, std::string()});
}

void FillEmployeeRow(CContainerUI* row, const ContactItemData& entry)
{
    if (!row)
        return;
    row->SetName(entry.itemName);
    SetItemName(row, entry.name);
    SetItemAutograph(row, entry.autograph);
    SetItemIcon(row, entry.iconPath);
    SetItemStatus(row, entry.status);
    SetRowTag(row, ContactItemTag{entry.order, entry.id, entry.name, entry.sortKey});
}

// Sets no record, so ItemTagOf gives null for a newly built group row. The entry's count is not
// shown either, and the second text line keeps what it had.
void FillGroupRow(CContainerUI* row, const ContactItemData& entry)
{
    if (!row)
        return;
    row->SetName(entry.itemName);
    SetItemName(row, entry.name);
    SetItemIcon(row, entry.iconPath);
}

void SetEmployeeData(CContainerUI* row, int kind, int userId, int order)
{
    if (!row)
        return;
    Quarn::PersonInfo person;
    if (!Zelk::ZelkRoster::GetInstance()->GetPerson(userId, person)) {
        // The cookie's kind is what lets the answer be recognised:
        // CContactListFrame::OnSignalUserInfo ignores answers of other kinds. The row is left
        // untouched here, so a new one still has an empty name, by which FilledPersonRow tells
        // that it must be dropped.
        Zelk::RosterCookiePtr cookie = new Zelk::RosterCookie(userId, Zelk::kRosterCookieTreeMenu);
        Zelk::ZelkRoster::GetInstance()->ReqOneUserInfo(userId, cookie);
        LOG(ERROR) << "CContactListCommon==>SetEmployeeData：" << "读取人员信息数据失败";
        return;
    }
    const std::wstring name = Zelk::Utf8ToWide(person.name);
    row->SetName(ContactItemName(kEmployeeItemPrefix, kind, userId));
    SetItemName(row, name);
    SetItemAutograph(row, Zelk::Utf8ToWide(person.signature));
    SetItemPresence(row, person.pid);
    SetRowTag(row, ContactItemTag{order, userId, name, InitialsOf(name)});
}

// Any kind other than kContactDiscussion is handled as a group: group 8 becomes "group_item_2_8"
// and discussion 8 "team_item_3_8". With the group not stored, a new row stays unnamed and blank
// after the request.
void SetGroupData(CContainerUI* row, int kind, int groupId)
{
    if (!row)
        return;
    Zelk::GroupInfo group;
    if (!Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group)) {
        Zelk::ZelkGroup::GetInstance()->ReqGetGroupInfo(groupId, kind == kContactDiscussion, 2);
        return;
    }
    row->SetName(ContactItemName(kind == kContactDiscussion ? kTeamItemPrefix : kGroupItemPrefix, kind, groupId));
    SetItemName(row, Zelk::Utf8ToWide(group.gname));
    SetItemIcon(row, Zelk::GetSessionIcon(kind == kContactDiscussion ? 2 : 1, groupId, false));
}

void GetDepartmentPath(int departmentId, std::vector<DepartmentPathNode>& path)
{
    std::set<int> seen;
    Zelk::DepartmentDetail department;
    // Stops at a repeated ID or at one the store does not know. With 30 under 12 and 12 under an
    // unknown 0, the path gains 30 and 12; with 5 and 6 as each other's parent, it gains 5 and 6
    // and ends when 5 fails to insert. The insert has to come first, as it is what ends such a
    // loop.
    while (seen.insert(departmentId).second &&
           Zelk::ZelkRoster::GetInstance()->GetDepartmentDetail(departmentId, department)) {
        path.push_back(DepartmentPathNode{department.did, department.parent_id,
                                          ContactItemName(kDepartNodePrefix, kContactDepartment, department.did),
                                          Zelk::Utf8ToWide(department.name)});
        departmentId = department.parent_id;
    }
}

int ParseItemKind(const std::wstring& name)
{
    const size_t pos = name.rfind(L'_');
    if (pos == std::wstring::npos)
        return -1;
    // Cuts off the ID and parses what is left: "team_item_3_8" becomes "team_item_3" and gives 3.
    // A name with a single '_', such as "item_4", has none left after the cut and gives -1.
    return ParseItemNumber(name.substr(0, pos));
}

SIZE MeasureText(const std::wstring& text, CPaintManagerUI* manager, int font)
{
    return CRenderEngine::GetTextSize(manager, text, font);
}

} // namespace CContactListCommon

} // namespace DuiLib
