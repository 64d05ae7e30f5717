/*
 * Shows the group members that match what was typed after "@" and reports the chosen one to the
 * owner window. ShowMembers and FilterMembers turn members into entries and hand them to FillList,
 * which filters, sorts and sizes the list. A row's tag is its entry's index in m_entries, and both
 * the click and the keyboard selection find their member through it. Filter and entries are
 * remembered, so a fill made before the window exists is repeated by InitWindow.
 */
#include "main/session_frame/input/WndAt.h"

#include "common/StringHelper.h"

#include <algorithm>

namespace DuiLib {

// maximum limits the rows shown; with 0 or less nothing matches and the window stays hidden.
CWndAt::CWndAt(HWND owner, int maximum)
    : m_owner(owner)
    , m_maximum(maximum)
{
}

CWndAt::~CWndAt() = default;

void CWndAt::InitWindow()
{
    // Until now FillList could only store its arguments, as there was no list; the stored ones are
    // shown here.
    m_list = FindControl<CListUI>(L"list_user");
    FillList(m_filter, m_entries);
    m_initialised = true;
}

std::vector<AtMemberEntry> CWndAt::MakeEntries(const Zelk::GroupMemberExSeq& members, const std::vector<int>& excluded)
{
    std::vector<AtMemberEntry> entries;
    for (const Zelk::GroupMemberEx& member : members) {
        // Only members in state 0 that are not excluded get an entry. The user type is 0 for each
        // of them.
        if (member.state != 0 || std::find(excluded.begin(), excluded.end(), member.member_id) != excluded.end())
            continue;
        entries.push_back(AtMemberEntry{Zelk::Utf8CStrToWide(member.member_name.c_str()), member.member_id, 0,
                                        member.full_spell});
    }
    return entries;
}

void CWndAt::ShowMembers(const Zelk::GroupMemberExSeq& members, const std::vector<int>& excluded)
{
    // Keeps the filter of the last fill; only the members change.
    FillList(m_filter, MakeEntries(members, excluded));
}

void CWndAt::FilterMembers(const std::wstring& filter, const Zelk::GroupMemberExSeq& members,
                           const std::vector<int>& excluded)
{
    FillList(filter, MakeEntries(members, excluded));
}

void CWndAt::FillList(const std::wstring& filter, const std::vector<AtMemberEntry>& entries)
{
    m_filter = filter;
    // The caller may pass our own entries back in.
    if (&entries != &m_entries)
        m_entries = entries;
    if (!m_list)
        return;
    m_list->RemoveAll();

    // The first matches in member order, at most the maximum.
    const std::string spellingFilter = Zelk::WideToUtf8(filter);
    std::vector<size_t> matches;
    // The limit applies before sorting. With a maximum of 2 and initials c, b, a in member order,
    // c and b are kept and shown as b, c. An empty filter matches each entry, as find returns 0.
    for (size_t i = 0; i < m_entries.size() && static_cast<int>(matches.size()) < m_maximum; ++i) {
        const AtMemberEntry& entry = m_entries[i];
        if (entry.name.find(filter) != std::wstring::npos || entry.spelling.find(spellingFilter) != std::string::npos)
            matches.push_back(i);
    }
    if (matches.empty()) {
        ShowWindow(false, false);
        return;
    }
    // By the names' initials; equal initials keep the member order.
    std::vector<std::string> keys(m_entries.size());
    // Keys are indexed like m_entries, not like matches, so the comparison can use the sorted
    // values directly; entries that did not match keep an empty key.
    for (size_t i : matches)
        keys[i] = Zelk::GetPinyinInitials(Zelk::WideToAnsi(m_entries[i].name).c_str());
    std::stable_sort(matches.begin(), matches.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });

    for (size_t i : matches) {
        auto* row = new CListLabelElementUI;
        row->SetText(m_entries[i].name);
        row->SetToolTip(m_entries[i].name);
        // The index in m_entries, not the row's position, which sorting may have changed.
        row->SetTag(i);
        row->SetFixedHeight(kRowHeight);
        m_list->Add(row);
    }
    m_list->SelectItem(0, false, false);
    m_list->SetScrollPos(SIZE{0, 0});
    if (GetHWND()) {
        const RECT rc = GetWindowRect();
        // Keeps the corner and width and fits the height to the rows: 5 matches give 100.
        MoveWindow(rc.left, rc.top, rc.right - rc.left, static_cast<int>(matches.size()) * kRowHeight);
        ShowWindow(true, false);
    }
}

void CWndAt::SelectPrevious()
{
    // Stops at the first row without wrapping; with no selection (-1) it does nothing.
    if (m_list && m_list->GetCurSel() > 0)
        m_list->SelectItem(m_list->GetCurSel() - 1, false, false);
}

void CWndAt::SelectNext()
{
    // Stops at the last row. With no selection, -1 + 1 picks row 0 if there is one.
    if (m_list && m_list->GetCurSel() + 1 < m_list->GetCount())
        m_list->SelectItem(m_list->GetCurSel() + 1, false, false);
}

const AtMemberEntry* CWndAt::SelectedEntry() const
{
    if (!m_list || m_list->GetCurSel() < 0)
        return nullptr;
    CControlUI* row = m_list->GetItemAt(m_list->GetCurSel());
    if (!row || row->GetTag() >= m_entries.size())
        return nullptr;
    // Points into m_entries, so it is valid only until the next fill.
    return &m_entries[row->GetTag()];
}

std::wstring CWndAt::GetSelectedMember(int& userId, int& userType) const
{
    const AtMemberEntry* entry = SelectedEntry();
    if (!entry)
        return std::wstring();
    userId = entry->userId;
    userType = entry->userType;
    return entry->name;
}

void CWndAt::Notify(TNotifyUI& msg)
{
    if (msg.sType == DUI_MSGTYPE_ITEMCLICK && msg.pSender && msg.pSender->GetTag() < m_entries.size()) {
        AtMemberEntry* entry = &m_entries[msg.pSender->GetTag()];
        // Sent, not posted, since the entry belongs to m_entries. The owner must copy what it
        // needs before it fills the list again.
        win::SendMessage(m_owner, UM_AT_SELECTED, reinterpret_cast<WPARAM>(entry), 0);
        return;
    }
    WindowImplBase::Notify(msg);
}

LRESULT CWndAt::OnSetFocus(UINT, WPARAM, LPARAM, bool& bHandled)
{
    // Posted, so the owner acts after this focus change is through. bHandled stays false to let
    // the usual focus handling run as well.
    win::PostMessage(m_owner, UM_AT_FOCUS_BACK, 0, 0);
    bHandled = false;
    return 0;
}

} // namespace DuiLib
