/*
 * Turns roster and presence data into rows and icons for the roster windows. A department request
 * goes from QueueDepartmentList through m_queue to the worker in Run, which builds the list and
 * posts it to this object's window; HandleMessage then raises SignalDepartmentList on the thread
 * that owns the window. Member pages and presence changes skip the queue: they come in as signals
 * and go out converted. m_lock guards m_queue and m_stop.
 */
#include "group/RosterLogic.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/summaries/SessionSharedIcon.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <memory>

namespace DuiLib {

namespace {

// Carried by pointer in the message from BuildAndPost to HandleMessage; the tag comes back
// unchanged, so an asker can match the answer to its request.
struct RosterListResult {
    int deptId = 0;
    uint32_t tag = 0;
    CDuiString title;
    RosterItems items;
};

// Present unless both device slots are offline; unknown users count as present.
int PersonPresence(int userId)
{
    int pc = 0, other = 0;
    if (!Zelk::UserPresenceManager::GetInstance()->GetUserPresence(userId, pc, other))
        return 0;
    // One slot that is not 3 is enough: pc 3 with other 1 gives 0. Callers therefore see only 0 or
    // 3.
    return pc == 3 && other == 3 ? 3 : 0;
}

int PersonOrder()
{
    int order = 1;
    Zelk::LoginUnities::GetInstance()->GetSystemConfigInt("zelk_perm_person_order", order);
    return order;
}

} // namespace

CDuiString RosterInitials(const std::string& utf8Name)
{
    const std::string ansi = Zelk::WideToAnsi(Zelk::Utf8ToWide(utf8Name));
    return Zelk::Utf8ToWide(Zelk::GetPinyinInitials(ansi.c_str()));
}

// The "goes before" test for std::sort. Departments precede persons, and two departments compare
// by sortId alone, whatever the order setting. Equal entries must give false both ways, as
// std::sort requires.
bool CompareListItems(const RosterSortKey& l, const RosterSortKey& r, int order)
{
    if (l.kind == 1 && r.kind == 2)
        return true;
    if (l.kind == 2 && r.kind == 1)
        return false;
    if (l.kind == 1 && r.kind == 1)
        return l.sortId > r.sortId;
    // Each key in turn, in the order the rows are shown: present before
    // offline, heavier before lighter, initials alphabetically. The first
    // key that differs decides.
    const auto presence = [&] { return l.presence == r.presence ? 0 : (l.presence < r.presence ? 1 : -1); };
    // In these three helpers 1 puts l first, -1 puts r first and 0 passes the decision to the next
    // key.
    const auto sortId = [&] { return l.sortId == r.sortId ? 0 : (l.sortId > r.sortId ? 1 : -1); };
    const auto initials = [&] {
        const int c = l.initials.compare(r.initials);
        return c == 0 ? 0 : (c < 0 ? 1 : -1);
    };
    std::vector<int> keys;
    // Take l with presence 0, sortId 5, initials "zs" and r with presence 3, sortId 9, initials
    // "ab". Order 1 gives keys 1, -1, -1, so l goes first; order 2 gives -1, 1, -1, so r does. An
    // unknown order ranks all persons equal.
    switch (order) {
    case 1: keys = {presence(), sortId(), initials()}; break;
    case 2: keys = {sortId(), presence(), initials()}; break;
    case 3: keys = {sortId(), initials()}; break;
    case 4: keys = {presence(), initials()}; break;
    case 5: keys = {initials()}; break;
    default: return false;
    }
    for (int key : keys)
        if (key != 0)
            return key > 0;
    return false;
}

CRosterLogic* CRosterLogic::GetInstance()
{
    // Lives until the process ends, like the roster helper it listens to.
    static CRosterLogic* instance = new CRosterLogic;
    return instance;
}

CRosterLogic::CRosterLogic()
{
    try {
        // If the thread cannot start, m_thread stays unjoinable, which is what QueueDepartmentList
        // tests.
        m_thread = std::thread(&CRosterLogic::Run, this);
    } catch (const std::system_error& e) {
        LOG(ERROR) << "[CRosterLogic]==>worker not started, departments are built on the asking thread: " << e.what();
    }
    // A window belongs to the thread that creates it, so the first GetInstance call must come from
    // a thread that runs a message loop; posted lists are delivered there.
    Create(nullptr, nullptr, L"RosterLogic_Wnd", 0x80000000u, 0x200u, -1, -1, 0, 0, nullptr);
    Zelk::ZelkRoster::GetInstance()->SignalDepartmentMember.connect(this, &CRosterLogic::OnDepartmentMember);
    Zelk::ZelkRoster::GetInstance()->SignalDepartmentIds.connect(this, &CRosterLogic::OnDepartmentIds);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalUserStates.connect(this, &CRosterLogic::OnUserStates);
}

CRosterLogic::~CRosterLogic()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep. Requests still queued are dropped, but the join waits for a build in
        // progress.
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    Zelk::ZelkRoster::GetInstance()->SignalDepartmentMember.disconnect(this);
    Zelk::ZelkRoster::GetInstance()->SignalDepartmentIds.disconnect(this);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalUserStates.disconnect(this);
}

void CRosterLogic::QueueDepartmentList(const int* deptId, uint32_t tag)
{
    if (!deptId)
        return;
    // The id is copied, so the caller's pointer need not outlive the call.
    const RosterListRequest request{*deptId, tag};
    // On this path too the list is delivered by the posted message, not inside the call.
    if (!m_thread.joinable()) {
        // Without a worker nothing would ever take the request.
        BuildAndPost(request);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(request);
    }
    m_wake.notify_one();
}

void CRosterLogic::Run()
{
    for (;;) {
        RosterListRequest request{};
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The condition is tested again after each wake, so a wake with an empty queue and no
            // stop goes back to waiting.
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            request = m_queue.front();
            m_queue.pop_front();
        }
        // Built without the lock: a caller queueing never waits for a build.
        BuildAndPost(request);
    }
}

void CRosterLogic::BuildAndPost(const RosterListRequest& request)
{
    auto result = std::make_unique<RosterListResult>();
    result->deptId = request.deptId;
    result->tag = request.tag;
    // A list that cannot be built posts nothing, so no SignalDepartmentList follows for that tag.
    if (!BuildDepartmentList(&result->deptId, &result->title, &result->items))
        return;
    win::PostOwned(GetHwnd(), UM_ROSTER_LIST_RESULT, 0, std::move(result));
}

win::LRESULT CRosterLogic::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    if (msg == UM_ROSTER_LIST_RESULT) {
        // Takes back the ownership that BuildAndPost gave to the message.
        std::unique_ptr<RosterListResult> result(reinterpret_cast<RosterListResult*>(lParam));
        if (result)
            SignalDepartmentList(result->deptId, result->title, result->items, result->tag);
    }
    return CBaseWnd::HandleMessage(msg, wParam, lParam);
}

// Fills path with the department first, then its parents upwards to the highest visible one. An id
// below 1 stands for the signed-in user's own department. When it returns false, path is
// unchanged.
bool CRosterLogic::GetDepartmentPath(int deptId, std::vector<int32_t>* path)
{
    if (!path)
        return false;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    if (deptId < 1) {
        int own = 0;
        if (!roster->GetPersonDepartmentId(Zelk::LoginUnities::GetInstance()->GetUserId(), own))
            return false;
        deptId = own;
    }
    // Parents upwards; a chain that loops ends at the first department seen twice.
    std::vector<int32_t> ancestors;
    int id = deptId;
    Zelk::DepartmentDetail detail;
    while (roster->GetDepartmentDetail(id, detail)) {
        id = detail.parent_id;
        if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end() || id == deptId)
            break;
        // The parent is added before its own detail is looked up, so the last entry can be an id
        // without any detail.
        ancestors.push_back(id);
    }
    // Up to the highest visible one.
    size_t keep = 0;
    // Searched from the top down. With ancestors 30, 20, 10 and only 20 visible, keep becomes 2
    // and the path is the department, 30, 20: hidden departments below the highest visible one
    // stay in. With none visible, only the department itself is left.
    for (size_t i = ancestors.size(); i > 0; --i) {
        if (roster->IsDepartmentVisible(ancestors[i - 1])) {
            keep = i;
            break;
        }
    }
    ancestors.resize(keep);
    path->clear();
    path->push_back(deptId);
    path->insert(path->end(), ancestors.begin(), ancestors.end());
    return true;
}

_tagListItemInfoUI CRosterLogic::MakePersonItem(const Zelk::DepartmentMember& member)
{
    _tagListItemInfoUI item;
    // Read once, so the icons and the sort key of a row agree even if the presence changes
    // meanwhile.
    const int presence = PersonPresence(member.member_id);
    item.name = Zelk::Utf8ToWide(member.name);
    item.avatar = Zelk::GetUserIconWithState(0, member.member_id, presence, false);
    item.statusIcon = Zelk::GetDefaultUserIcon(0, member.member_id, presence);
    item.kindTag = L"IsPerson";
    item.id = member.member_id;
    item.memberCount = 0;
    item.enabled = member.state == 0;
    item.sortKey = RosterSortKey{member.sort_id, presence, 2, RosterInitials(member.name)};
    item.itemKind = 2;
    return item;
}

_tagListItemInfoUI CRosterLogic::MakeDepartmentItem(const Zelk::DepartmentSummary& department)
{
    _tagListItemInfoUI item;
    item.name = Zelk::Utf8ToWide(department.name);
    item.kindTag = L"IsDepart";
    item.id = department.did;
    item.memberCount = department.s_user_num;
    item.enabled = department.state == 0;
    // The presence of 0 is only a filler, since CompareListItems never looks at it for
    // departments.
    item.sortKey = RosterSortKey{department.sort_id, 0, 1, RosterInitials(department.name)};
    item.itemKind = 1;
    return item;
}

// Rows are appended to items and the sort covers the whole vector, so callers pass it in empty. Id
// 0 is the top level, which lists departments but no persons.
bool CRosterLogic::BuildDepartmentList(const int* deptId, CDuiString* title, RosterItems* items)
{
    if (!deptId || !title || !items)
        return false;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    int real = 0;
    if (!roster->GetRealDepartmentId(*deptId, real)) {
        // Only 0 may go without a real id; any other unmapped id fails.
        if (*deptId != 0)
            return false;
        real = 0;
    }
    if (real < 0) {
        LOG(ERROR) << "dept id less than 0";
        return false;
    }
    int top = 0;
    if (real > 0) {
        Zelk::DepartmentDetail detail;
        *title = roster->GetDepartmentDetail(real, detail) ? Zelk::Utf8ToWide(detail.name) : L"No Data";
    } else {
        *title = L"组织架构";
        std::vector<int32_t> path;
        // The last path entry is the highest visible department above the user, or his own. It is
        // kept so that the top level shows it even when the child list lacks it.
        if (GetDepartmentPath(0, &path) && !path.empty())
            top = path.back();
    }
    Zelk::DepartmentMemberSeq members;
    if (real > 0 && roster->GetDepartmentMemberList(real, members))
        for (const Zelk::DepartmentMember& member : members)
            items->push_back(MakePersonItem(member));
    Zelk::DepartmentSummarySeq children;
    if (roster->GetChildDepartmentList(real, children)) {
        for (const Zelk::DepartmentSummary& child : children) {
            items->push_back(MakeDepartmentItem(child));
            // Already listed, so it must not be added again below. With top 20, children 5 and 20
            // clear it, while child 5 alone leaves 20 to be appended.
            if (child.did == top)
                top = 0;
        }
    }
    if (top > 0) {
        Zelk::DepartmentSummary summary;
        if (roster->GetDepartmentSummary(top, summary))
            items->push_back(MakeDepartmentItem(summary));
    }
    // Read once before sorting, so the comparison keeps the same rule throughout.
    const int order = PersonOrder();
    std::sort(items->begin(), items->end(), [order](const _tagListItemInfoUI& l, const _tagListItemInfoUI& r) {
        return CompareListItems(l.sortKey, r.sortKey, order);
    });
    return true;
}

bool CRosterLogic::RequestDepartmentMembers(const int* deptId, const std::string* tag)
{
    if (!deptId || *deptId < 1)
        return false;
    // The result only tells whether the request was accepted with 0; the members themselves come
    // through OnDepartmentMember. A null tag is sent as an empty one.
    return Zelk::ZelkRoster::GetInstance()->ReqDepartmentMember(tag ? *tag : std::string(), *deptId, 0, 200) == 0;
}

bool CRosterLogic::GetDepartmentName(const int* deptId, CDuiString* out)
{
    Zelk::DepartmentDetail detail;
    if (!deptId || !out || !Zelk::ZelkRoster::GetInstance()->GetDepartmentDetail(*deptId, detail))
        return false;
    *out = Zelk::Utf8ToWide(detail.name);
    return true;
}

void CRosterLogic::RequestPresence(const std::vector<int32_t>* ids)
{
    if (ids && !ids->empty())
        Zelk::UserPresenceManager::GetInstance()->ReqGetUserState(*ids, true);
}

// Passes a page on in the order received, without the sorting of BuildDepartmentList. A department
// without detail gets an empty title.
void CRosterLogic::OnDepartmentMember(const std::string& tag, int deptId, const Zelk::DepartmentMemberSeq& members)
{
    Zelk::DepartmentDetail detail;
    const std::wstring title =
        Zelk::ZelkRoster::GetInstance()->GetDepartmentDetail(deptId, detail) ? Zelk::Utf8ToWide(detail.name) : L"";
    RosterItems items;
    items.reserve(members.size());
    for (const Zelk::DepartmentMember& member : members)
        items.push_back(MakePersonItem(member));
    SignalMemberPage(deptId, title, items, Zelk::Utf8ToWide(tag));
}

void CRosterLogic::OnDepartmentIds(const std::vector<int>&) { SignalDepartmentsVisible(); }

// Reads each user's presence afresh and derives icon and state from that one value, so the two
// signals agree. Users unknown to the presence manager count as online, and a repeated id gives
// one entry.
void CRosterLogic::OnUserStates(const std::vector<int>& ids)
{
    std::map<int, std::wstring> icons;
    std::map<int, EM_PC_STATUS> states;
    for (int id : ids) {
        const int presence = PersonPresence(id);
        icons[id] = Zelk::GetSessionIconByState(0, id, presence, false, false);
        states[id] = presence == 3 ? EM_PC_OFFLINE : EM_PC_ONLINE;
    }
    SignalPresenceIcons(icons);
    SignalPresenceStates(states);
}

} // namespace DuiLib
