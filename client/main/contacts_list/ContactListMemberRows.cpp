#include "main/contacts_list/ContactListMemberRows.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/summaries/SessionSharedIcon.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace DuiLib {

namespace Common = CContactListCommon;

CContactListMemberRows::CContactListMemberRows(CListUI* list, const Zelk::CMemberListModel& model,
                                               std::function<bool(std::function<void()>)> send)
    : m_list(list), m_model(model), m_send(std::move(send))
{
    if (m_list)
        m_list->SetRowBuilder(this);
}

CContactListMemberRows::~CContactListMemberRows()
{
    if (m_list)
        m_list->SetRowBuilder(nullptr);
    for (CControlUI* row : m_spare)
        delete row;
}

void CContactListMemberRows::Spare(CControlUI* row)
{
    // Taken out of the list, not freed: a row built later shows its person
    // in it. A row the mouse was over is not kept (it would show the hover
    // at another person's place), nor rows beyond the bound.
    auto* item = dynamic_cast<CContactListItemUI*>(row);
    if (!item || item->IsHot() || m_spare.size() >= kSpareRows) {
        delete row;
        return;
    }
    m_spare.push_back(item);
}

void CContactListMemberRows::TakeOutRows(const std::function<bool(CControlUI*)>& which)
{
    std::vector<CControlUI*> taken;
    m_list->RemoveRowsIf(
        [&](CControlUI* row) {
            if (!which(row))
                return false;
            taken.push_back(row);
            return true;
        },
        true);
    for (CControlUI* row : taken)
        Spare(row);
}

void CContactListMemberRows::PicturesChanged()
{
    // A spare row shows the picture its file had when it was shown; a
    // picture changed since is read again by the rows built from now on.
    for (CControlUI* row : m_spare)
        delete row;
    m_spare.clear();
}

long CContactListMemberRows::Room()
{
    // Every person's row is the template's height: a row not built takes as
    // much, and the gap after it.
    if (m_rowHeight == 0) {
        std::unique_ptr<CContactListItemUI> probe(Common::CreateListItem());
        m_rowHeight = std::max(1, probe->GetFixedHeight());
    }
    return m_rowHeight + m_list->GetList()->GetChildPadding();
}

void CContactListMemberRows::RoomChanged()
{
    if (!m_list)
        return;
    // The list's size does not follow its rows: once it has its place, a
    // change of the persons lays out and draws again its body alone, not the
    // whole window (a page of the server's answer comes every few ms).
    CListBodyUI* body = m_list->GetList();
    const RECT pos = body->GetPos();
    if (!body->IsVisible() || IsRectEmpty(pos)) {
        m_list->NeedUpdate();
        return;
    }
    // Most pages land out of view: the rows in view are drawn again only
    // when one of them came, went, moved or now shows someone else (a row
    // taken out is built again for another person; the scroll bar draws its
    // own change).
    struct Shown {
        const CControlUI* row;
        RECT place;
        int person;
    };
    auto inView = [&] {
        std::vector<Shown> shown;
        for (int i = 0; i < m_list->GetCount(); ++i) {
            const CControlUI* row = m_list->GetItemAt(i);
            RECT overlap{};
            if (!IntersectRect(&overlap, row->GetPos(), pos))
                continue;
            auto person = m_persons.find(row);
            shown.push_back({row, row->GetPos(), person == m_persons.end() ? 0 : person->second});
        }
        return shown;
    };
    const auto before = inView();
    {
        // What the rows put in and taken out would draw again (the whole
        // body) is worked out below.
        CPaintManagerUI* manager = body->GetManager();
        if (manager)
            manager->LeaveRedrawTo(body);
        body->SetPos(pos, false);
        if (manager)
            manager->LeaveRedrawTo(nullptr);
    }
    const auto after = inView();
    // The rows above the first one that came, went, moved or changed hands
    // are drawn as they are: the part of the view from there down is drawn
    // again (a person put in pushes the rows after him down).
    const auto differ = std::mismatch(before.begin(), before.end(), after.begin(), after.end(),
                                      [](const Shown& a, const Shown& b) {
                                          return a.row == b.row && a.person == b.person &&
                                                 EqualRect(a.place, b.place);
                                      });
    if (differ.first == before.end() && differ.second == after.end())
        return;
    long top = pos.bottom;
    if (differ.first != before.end())
        top = std::min(top, differ.first->place.top);
    if (differ.second != after.end())
        top = std::min(top, differ.second->place.top);
    const RECT dirty{pos.left, std::max(top, static_cast<long>(pos.top)), pos.right, pos.bottom};
    if (m_list->GetManager() && !IsRectEmpty(dirty))
        m_list->GetManager()->Invalidate(dirty);
    else
        body->Invalidate();
}

void CContactListMemberRows::ListClearing()
{
    if (m_list && !m_persons.empty())
        TakeOutRows([this](CControlUI* row) { return m_persons.count(row) != 0; });
    m_rows.clear();
    m_persons.clear();
}

void CContactListMemberRows::ListCleared()
{
    m_rows.clear();
    m_persons.clear();
    m_kept.clear();
    if (m_list)
        m_list->GetList()->SetTrailSpace(0);
    RoomChanged();
}

void CContactListMemberRows::TakeOut(CControlUI* row)
{
    auto person = m_persons.find(row);
    if (person == m_persons.end())
        return;
    m_rows.erase(person->second);
    m_persons.erase(person);
    if (m_list->Remove(row, true))
        Spare(row);
}

void CContactListMemberRows::ModelChanged(const std::vector<int>& ids)
{
    m_kept.clear();
    // The chosen row stays while its person is shown: the menu's commands
    // read it, and a row taken out would leave nobody chosen.
    const int chosen = m_list ? PersonAt(m_list->GetCurSel()) : 0;
    const int kept = chosen != 0 && m_model.Find(chosen) ? chosen : 0;
    bool keptChanged = false;
    for (int id : ids) {
        if (id == kept) {
            keptChanged = true;
            continue;
        }
        auto it = m_rows.find(id);
        if (it != m_rows.end())
            TakeOut(it->second);
    }
    if (keptChanged)
        KeepChosen(kept);
    RoomChanged();
}

void CContactListMemberRows::KeepChosen(int id)
{
    auto* row = dynamic_cast<CContactListItemUI*>(RowOf(id));
    const Zelk::MemberEntry* entry = m_model.Find(id);
    if (!row || !entry)
        return;
    Show(row, Read({entry}).front());
    // The persons' rows built stand in the model's order: when he moved past
    // one of the others, they go (the rows in view are built again at their
    // places) and his row alone stays.
    const int index = m_list->GetItemIndex(row);
    const int place = m_model.PlaceOf(id);
    const int before = index > 0 ? PersonAt(index - 1) : 0;
    const int after = PersonAt(index + 1);
    if ((before == 0 || m_model.PlaceOf(before) < place) && (after == 0 || m_model.PlaceOf(after) > place))
        return;
    std::vector<int> others;
    for (const auto& built : m_rows)
        if (built.first != id)
            others.push_back(built.first);
    for (int other : others)
        TakeOut(m_rows[other]);
}

void CContactListMemberRows::ModelReplaced()
{
    m_kept.clear();
    if (m_list && !m_rows.empty()) {
        TakeOutRows([this](CControlUI* row) { return m_persons.count(row) != 0; });
        m_rows.clear();
        m_persons.clear();
    }
    RoomChanged();
}

std::pair<size_t, size_t> CContactListMemberRows::PlacesInView()
{
    if (!m_list)
        return {0, 0};
    const RECT view = m_list->GetList()->GetPos();
    const long room = Room();
    const long height = std::max(0L, static_cast<long>(view.bottom - view.top));
    // The row beyond each edge too, as BuildRowsInView builds them.
    const long first = std::max(0L, static_cast<long>(m_list->GetScrollPos().cy) / room - 1);
    return {static_cast<size_t>(first), static_cast<size_t>(height / room + 3)};
}

CContainerUI* CContactListMemberRows::RowOf(int id) const
{
    auto it = m_rows.find(id);
    return it == m_rows.end() ? nullptr : static_cast<CContainerUI*>(it->second);
}

int CContactListMemberRows::PersonAt(int index) const
{
    CControlUI* row = m_list->GetItemAt(index);
    auto it = row ? m_persons.find(row) : m_persons.end();
    return it == m_persons.end() ? 0 : it->second;
}

std::vector<ContactItemData> CContactListMemberRows::Read(const std::vector<const Zelk::MemberEntry*>& entries)
{
    // The persons' records and their icons are read together for the rows
    // built at once: two reads of the store for them all, not two a row.
    std::vector<int> ids;
    ids.reserve(entries.size());
    for (const Zelk::MemberEntry* entry : entries)
        ids.push_back(entry->id);
    // A row shows a person's signature alone of his record: only it is read.
    // Those read a moment ago for the view are not read again.
    std::unordered_map<int, const std::string*> signatureOf;
    std::vector<int> unread;
    for (const int id : ids) {
        const auto read = m_read.signatures.find(id);
        if (read == m_read.signatures.end())
            unread.push_back(id);
        else if (read->second)
            signatureOf.emplace(id, &*read->second);
    }
    std::vector<std::pair<int, std::string>> signatures;
    if (!unread.empty())
        Zelk::ZelkRoster::GetInstance()->GetPersonSignatureList(unread, signatures);
    for (const auto& signature : signatures)
        signatureOf.emplace(signature.first, &signature.second);
    // So are their pictures.
    std::vector<std::wstring> icons(ids.size());
    std::vector<int> unchosen;
    std::vector<size_t> unchosenAt;
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto read = m_read.icons.find(ids[i]);
        if (read != m_read.icons.end()) {
            icons[i] = read->second;
        } else {
            unchosen.push_back(ids[i]);
            unchosenAt.push_back(i);
        }
    }
    if (!unchosen.empty()) {
        std::vector<std::wstring> chosen = Zelk::GetPersonSessionIcons(unchosen);
        for (size_t i = 0; i < chosen.size() && i < unchosenAt.size(); ++i)
            icons[unchosenAt[i]] = std::move(chosen[i]);
    }

    std::vector<int> unstored;
    std::vector<ContactItemData> shown(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Zelk::MemberEntry& entry = *entries[i];
        ContactItemData& data = shown[i];
        data.id = entry.id;
        data.itemName = ContactItemName(kEmployeeItemPrefix, kContactEmployee, entry.id);
        data.name = Zelk::Utf8ToWide(entry.name);
        data.sortKey = entry.sortKey;
        data.order = entry.order;
        data.status = entry.status;
        data.iconPath = icons[i];
        // A person not stored yet is asked for; his row shows the
        // membership's name meanwhile.
        const auto signature = signatureOf.find(entry.id);
        if (signature != signatureOf.end())
            data.autograph = Zelk::Utf8ToWide(*signature->second);
        else
            unstored.push_back(entry.id);
    }
    // One request a person, as ever; sent from the worker when there is one.
    if (!unstored.empty()) {
        auto ask = [unstored] {
            Zelk::ZelkRosterPtr asker = Zelk::ZelkRoster::GetInstance();
            for (int id : unstored)
                asker->ReqOneUserInfo(id, new Zelk::RosterCookie(id, Zelk::kRosterCookieTreeMenu));
        };
        if (!m_send || !m_send(ask))
            ask();
    }
    return shown;
}

void CContactListMemberRows::Show(CContactListItemUI* row, const ContactItemData& data)
{
    // What FillEmployeeRow sets, his picture read only when its file is not
    // the one the row shows (most persons show the same default head).
    row->SetName(data.itemName);
    Common::SetItemName(row, data.name);
    Common::SetItemAutograph(row, data.autograph);
    auto* icon = dynamic_cast<CStatusIconUI*>(row->FindSubControl(L"status_icon"));
    if (!icon || data.iconPath.empty() || icon->GetIconFile() != data.iconPath)
        Common::SetItemIcon(row, data.iconPath);
    Common::SetItemStatus(row, data.status);
    row->SetItemTag(ContactItemTag{data.order, data.id, data.name, data.sortKey});
}

std::vector<CContactListItemUI*> CContactListMemberRows::Make(const std::vector<const Zelk::MemberEntry*>& entries)
{
    std::vector<CContactListItemUI*> rows;
    rows.reserve(entries.size());
    for (const ContactItemData& data : Read(entries)) {
        if (m_spare.empty()) {
            CContactListItemUI* row = Common::CreateListItem();
            Common::FillEmployeeRow(row, data);
            if (CControlUI* badge = row->FindSubControl(L"lab_status"))
                badge->SetAttribute(L"pos", L"33,28,46,46");
            rows.push_back(row);
            continue;
        }
        // A spare row shows him.
        CContactListItemUI* row = m_spare.back();
        m_spare.pop_back();
        Show(row, data);
        rows.push_back(row);
    }
    return rows;
}

void CContactListMemberRows::BeforeLayout()
{
    // Without persons the list's rows keep no room (once it is given back).
    if (!m_list || (m_model.Count() == 0 && !m_spaced))
        return;
    m_spaced = m_model.Count() != 0;
    // Counted at every layout of the list, which follows every change of its
    // own rows too: a walk of the model, cheap beside the layout. The
    // persons' rows built stand in the order of the model, at the head of
    // the list: walked side by side with the model without a lookup each.
    const long room = Room();
    long pending = 0;
    int index = 0;
    int builtPerson = PersonAt(index);
    for (size_t place = 0; place < m_model.Count(); ++place) {
        if (builtPerson != 0 && m_model.At(place).id == builtPerson) {
            if (auto* row = static_cast<CListElementBase*>(m_list->GetItemAt(index)->GetInterface(L"ListItem")))
                row->SetLeadSpace(pending);
            pending = 0;
            builtPerson = PersonAt(++index);
        } else {
            pending += room;
        }
    }
    // The rest of the rooms lie before the first row of the list's own, or
    // at its end.
    for (; index < m_list->GetCount(); ++index) {
        if (auto* row = static_cast<CListElementBase*>(m_list->GetItemAt(index)->GetInterface(L"ListItem")))
            row->SetLeadSpace(pending);
        pending = 0;
    }
    m_list->GetList()->SetTrailSpace(pending);
}

bool CContactListMemberRows::DropRowsOutOfView(long top, long bottom)
{
    // The rows pushed out of view (a page's persons landing above them, a
    // scroll) go, their room kept: the rows built stay as many as the view
    // shows, and a layout costs as much on the last page as on the first.
    // The selected row stays (the menu's commands read it), and a row built
    // on demand until the model changes.
    const CControlUI* selected = m_list->GetItemAt(m_list->GetCurSel());
    std::vector<const CControlUI*> leaving;
    for (const auto& built : m_persons) {
        const RECT& pos = built.first->GetPos();
        if ((pos.bottom <= top || pos.top >= bottom) && built.first != selected && m_kept.count(built.second) == 0)
            leaving.push_back(built.first);
    }
    if (leaving.empty())
        return false;
    for (const CControlUI* row : leaving) {
        m_rows.erase(m_persons[row]);
        m_persons.erase(row);
    }
    std::sort(leaving.begin(), leaving.end());
    TakeOutRows([&](CControlUI* row) { return std::binary_search(leaving.begin(), leaving.end(), row); });
    return true;
}

bool CContactListMemberRows::BuildRowsInView(const RECT& view)
{
    if (m_model.Count() == 0)
        return false;
    const long room = Room();
    // A row beyond each edge of the view is built too: a step of the wheel
    // then finds it there.
    const long top = view.top - room;
    const long bottom = view.bottom + room;
    const bool dropped = DropRowsOutOfView(top, bottom);
    long y = view.top - m_list->GetScrollPos().cy;
    // (place in the model, index among the list's rows once the rows before
    // it are in) of the rows to build.
    std::vector<std::pair<size_t, int>> coming;
    int index = 0;
    int builtPerson = PersonAt(index);
    for (size_t place = 0; place < m_model.Count() && y <= bottom; ++place) {
        if (builtPerson != 0 && m_model.At(place).id == builtPerson) {
            const RECT pos = m_list->GetItemAt(index)->GetPos();
            y = pos.bottom + m_list->GetList()->GetChildPadding();
            builtPerson = PersonAt(++index);
            continue;
        }
        if (y + room > top)
            coming.emplace_back(place, index + static_cast<int>(coming.size()));
        y += room;
    }
    // Nothing to build (a page landed out of view): the store is not read.
    if (coming.empty())
        return dropped;
    std::vector<const Zelk::MemberEntry*> entries;
    entries.reserve(coming.size());
    for (const auto& c : coming)
        entries.push_back(&m_model.At(c.first));
    const std::vector<CContactListItemUI*> rows = Make(entries);
    for (size_t i = 0; i < coming.size(); ++i) {
        CContactListItemUI* row = rows[i];
        if (!m_list->AddAt(row, coming[i].second)) {
            delete row;
            continue;
        }
        m_rows[entries[i]->id] = row;
        m_persons[row] = entries[i]->id;
    }
    return true;
}

CContainerUI* CContactListMemberRows::BuildRow(int id)
{
    if (CContainerUI* row = RowOf(id))
        return row;
    const int place = m_model.PlaceOf(id);
    if (place < 0 || !m_list)
        return nullptr;
    // Its index: the persons' rows built before its place.
    int index = 0;
    while (PersonAt(index) != 0 && m_model.PlaceOf(PersonAt(index)) < place)
        ++index;
    CContactListItemUI* row = Make({&m_model.At(static_cast<size_t>(place))}).front();
    if (!m_list->AddAt(row, index)) {
        delete row;
        return nullptr;
    }
    m_rows[id] = row;
    m_persons[row] = id;
    m_kept.insert(id);
    RoomChanged();
    return row;
}

} // namespace DuiLib
