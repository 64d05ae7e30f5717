/*
 * Builds, finds and removes the rows of chosen members. A row carries its own identity: its name
 * joins kind and id, its tag holds the id and its user data tells person from department. FindItem
 * goes by the name, while RowOf climbs from an inner control and reads the other two, so AddItem
 * must set all three.
 */
#include "group/SelMemberLayoutUI.h"

#include <win/MessageWindow.h>

namespace DuiLib {

namespace {

constexpr wchar_t kRowMarkup[] = L"group/xml/selmemberitem.xml";
constexpr wchar_t kPersonData[] = L"IsItemPerson";
constexpr wchar_t kDepartData[] = L"IsItemDepart";

} // namespace

// The kind keeps equal ids apart: person 15 is "2_15", department 15 is "1_15".
std::wstring CSelMemberLayoutUI::RowName(int id, int kind) { return std::to_wstring(kind) + L"_" + std::to_wstring(id); }

void* CSelMemberLayoutUI::GetInterface(const std::wstring& name)
{
    if (name == L"SelMemberLayout")
        return this;
    return CListUI::GetInterface(name);
}

void CSelMemberLayoutUI::DoInit()
{
    if (GetHeader())
        GetHeader()->SetVisible(false);
    CListUI::DoInit();
}

CControlUI* CSelMemberLayoutUI::AddItem(const SelectedMember& member)
{
    CPaintManagerUI* pm = GetManager();
    // The markup file is named for the first row only; later rows reuse what the builder holds.
    CControlUI* row =
        m_rowBuilder.HasMarkup() ? m_rowBuilder.Create(this, pm) : m_rowBuilder.Create(kRowMarkup, this, pm);
    if (!row)
        return nullptr;
    row->SetName(RowName(member.id, member.kind));
    row->SetUserData(member.kind == 2 ? kPersonData : kDepartData);
    row->SetTag(static_cast<UINT_PTR>(member.id));
    if (!Add(row)) {
        // The list did not take the row, so it is still owned here.
        delete row;
        return nullptr;
    }
    if (pm) {
        if (CControlUI* title = pm->FindSubControlByName(row, L"lab_sel_membretitle")) {
            title->SetText(member.name);
            title->SetToolTip(member.name);
        }
        if (CControlUI* icon = pm->FindSubControlByName(row, L"lab_sel_membreicon"); icon && !member.avatar.empty())
            icon->SetBkImage(member.avatar);
        // The scroll waits because the range covers the new row only after the next layout.
        // Setting the same timer again restarts it, so a quick batch scrolls once.
        if (pm->GetPaintWindow())
            win::SetTimer(pm->GetPaintWindow(), kScrollTimer, 30);
    }
    return row;
}

CControlUI* CSelMemberLayoutUI::FindItem(int id, int kind) const
{
    const std::wstring name = RowName(id, kind);
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* row = GetItemAt(i);
        if (row && row->GetName() == name)
            return row;
    }
    return nullptr;
}

void CSelMemberLayoutUI::RemoveItem(CControlUI* row)
{
    if (row)
        Remove(row);
}

CControlUI* CSelMemberLayoutUI::RowOf(CControlUI* control, int& id, int& kind)
{
    // The walk starts at the control itself, so a row may be passed too; id and kind stay
    // untouched when null is returned.
    for (CControlUI* c = control; c; c = c->GetParent()) {
        const std::wstring data = c->GetUserData();
        if (data == kPersonData || data == kDepartData) {
            id = static_cast<int>(c->GetTag());
            kind = data == kPersonData ? 2 : 1;
            return c;
        }
    }
    return nullptr;
}

} // namespace DuiLib
