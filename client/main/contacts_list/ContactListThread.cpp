/*
 * Turns queued requests into finished pages of list rows on one worker thread. The manager puts
 * requests on the worker's queue; run() takes them in order and runs a piece of work, asks the
 * server for members, or builds a page. A build reads the stores into entries, makes row controls
 * from those whose state is 0, and posts the result to the reply window. The queue has its own
 * lock, while the stop and cancel flags are atomics checked between steps. Start has to come
 * before requests, which are otherwise dropped or refused.
 */
#include "main/contacts_list/ContactListThread.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/contacts_list/contactslist/MemberListModel.h"
#include "main/summaries/SessionSharedIcon.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <unordered_map>
#include <sched.h>

namespace Zelk {

using DuiLib::ContactItemData;
using namespace DuiLib::CContactListCommon;

// Frees the rows nobody took, such as those of a build cancelled halfway.
ContactListResult::~ContactListResult()
{
    if (items)
        for (DuiLib::CControlUI* row : *items)
            delete row;
}

std::vector<DuiLib::CControlUI*> ContactListResult::TakeItems()
{
    std::vector<DuiLib::CControlUI*> out;
    // The swap leaves an empty vector behind, so the destructor finds nothing to delete and a
    // second call returns no rows.
    out.swap(*items);
    return out;
}

namespace {

// An entry's texts as the person order compares them.
struct FoldedTexts {
    std::string name;
    std::string sortKey;
};

FoldedTexts FoldedOf(const ContactItemData& e) { return FoldedTexts{FoldForOrder(WideToUtf8(e.name)), FoldForOrder(e.sortKey)}; }

bool EntryBefore(const ContactItemData& a, const FoldedTexts& ta, const ContactItemData& b, const FoldedTexts& tb,
                 int mode)
{
    // The first key tells only whether the status is 3: statuses 0 and 2 give the same key, and
    // the order between them comes from the other keys.
    return PersonBefore(PersonOrderKeys{a.status == 3, a.order, ta.name, ta.sortKey},
                        PersonOrderKeys{b.status == 3, b.order, tb.name, tb.sortKey}, mode);
}

} // namespace

bool CompareContactItems(const ContactItemData& a, const ContactItemData& b, int mode)
{
    // Folds both entries' texts on every call, which suits a single comparison; Sort folds them
    // beforehand instead.
    return EntryBefore(a, FoldedOf(a), b, FoldedOf(b), mode);
}

ContactListSources ContactListSources::Client()
{
    ContactListSources s;
    // Called by each Sort, so a changed setting takes effect with the next sorted build. Without a
    // login context the mode stays 1.
    s.personOrder = [] {
        int mode = 1;
        const LoginUnitiesPtr context = LoginUnities::GetInstance();
        if (!context || !context->GetSystemConfigInt("zelk_perm_person_order", mode))
            mode = 1;
        return mode;
    };
    s.presence = [](int userId, int& status) { return PresenceStatus(userId, status); };
    s.requestStates = [](const std::vector<int>& ids) {
        UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
        presence->ReqGetUserState(ids, true);
        for (int id : ids)
            presence->QueueRefresh(id);
    };
    return s;
}

void RequestFirstMemberPage(int departmentId)
{
    // The server answers what changed since the stored stamp, page by page.
    DepartmentDetail detail{};
    ZelkRosterPtr roster = ZelkRoster::GetInstance();
    roster->GetDepartmentDetail(departmentId, detail);
    // The tag joins parent and department: parent 3 and department 12 give "3_12".
    roster->ReqDepartmentMember(std::to_string(detail.parent_id) + "_" + std::to_string(departmentId), departmentId, 0,
                                kDepartmentMemberPageSize);
}

// ---- the worker -------------------------------------------------------------------------

CContactListThread::CContactListThread(ContactListSources sources) : m_sources(std::move(sources))
{
    Create(nullptr, nullptr, L"ContactListThread", win::WS_POPUP, win::WS_EX_CLIENTEDGE, win::CW_USEDEFAULT,
           win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr);
}

CContactListThread::~CContactListThread() = default;

void CContactListThread::PushRequest(const ContactListRequest& request)
{
    IceUtil::Mutex::Lock lock(m_queueMutex);
    // The event is set only when the queue goes from empty to filled. That is enough because the
    // worker takes requests without waiting as long as some are left.
    if (m_queue.empty())
        m_queueReady.Set();
    m_queue.push_back(request);
}

ContactListRequest CContactListThread::WaitRequest()
{
    IceUtil::Mutex::Lock lock(m_queueMutex);
    while (m_queue.empty()) {
        // The lock is let go during the wait, or PushRequest could not add the request being
        // waited for. The queue is tested again afterwards, since the event may still be set from
        // a request already taken.
        lock.release();
        m_queueReady.Wait(win::INFINITE);
        lock.acquire();
    }
    const ContactListRequest request = m_queue.front();
    m_queue.pop_front();
    return request;
}

void CContactListThread::RequestStop()
{
    // The flag is set before the push, so the worker sees it once it wakes. The pushed request is
    // there only to end the wait and is not carried out.
    m_stop = true;
    PushRequest(ContactListRequest{0, 0, nullptr, {}});
}

void CContactListThread::run()
{
    while (!m_stop) {
        const ContactListRequest request = WaitRequest();
        // Checked again after the wait: the request just taken may be the one that RequestStop
        // pushed, or an older one that is now dropped.
        if (m_stop)
            break;
        // Work comes first, so the kind of a request that carries work is ignored.
        if (request.work) {
            request.work();
            continue;
        }
        if (request.kind == kMemberPagesRequest) {
            RequestFirstMemberPage(request.argument);
            continue;
        }
        std::unique_ptr<ContactListResult> result = Build(request);
        if (!result)
            continue;
        // The result travels owned: freed by the layer when the window is
        // gone before the message reaches it.
        if (request.replyWindow)
            win::PostOwned(request.replyWindow, UM_CONTACTLIST_RESULT, static_cast<win::WPARAM>(request.kind),
                           std::move(result));
        sched_yield();
    }
}

// A cancelled build and an unknown kind both give null, and run() then posts nothing. A store that
// has no list still counts as built, so the window gets an empty page.
std::unique_ptr<ContactListResult> CContactListThread::Build(const ContactListRequest& request)
{
    auto result = std::make_unique<ContactListResult>();
    result->argument = request.argument;
    result->kind = request.kind;
    // Clears a cancel left from before: it counts against the build running when it was set, not
    // against the next one.
    m_cancel = false;
    std::vector<ContactItemData> entries;
    bool built = false;
    switch (request.kind) {
    case DuiLib::kContactDepartment: built = BuildDepartmentItems(request.argument, entries); break;
    case DuiLib::kContactDiscussion: built = BuildDiscussionItems(entries); break;
    case DuiLib::kContactGroup: built = BuildGroupItems(entries); break;
    case DuiLib::kContactFrequent: built = BuildFrequentContactItems(entries); break;
    default: break;
    }
    if (!built || !CreateItemControls(*result, entries))
        return nullptr;
    return result;
}

void CContactListThread::Sort(std::vector<ContactItemData>& entries)
{
    const int mode = m_sources.personOrder ? m_sources.personOrder() : 1;
    // Each entry's texts are converted and folded once, not at every
    // comparison.
    std::vector<FoldedTexts> texts;
    texts.reserve(entries.size());
    for (const ContactItemData& e : entries)
        texts.push_back(FoldedOf(e));
    // Indexes are sorted rather than entries, so that texts[i] keeps belonging to entries[i]. For
    // names C, A, B in ascending order, order becomes 1, 2, 0, and the entries are then moved out
    // as A, B, C.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return EntryBefore(entries[a], texts[a], entries[b], texts[b], mode);
    });
    std::vector<ContactItemData> sorted;
    sorted.reserve(entries.size());
    for (size_t i : order)
        sorted.push_back(std::move(entries[i]));
    entries.swap(sorted);
}

bool CContactListThread::BuildDepartmentItems(int departmentId, std::vector<ContactItemData>& entries)
{
    ZelkRosterPtr roster = ZelkRoster::GetInstance();
    int mapped = departmentId;
    // An id that cannot be mapped gives an empty page, except 0, which goes on as 0.
    if (!roster->GetRealDepartmentId(departmentId, mapped)) {
        if (departmentId != 0)
            return true;
        mapped = 0;
    }
    DepartmentSummarySeq departments;
    if (!roster->GetChildDepartmentList(mapped, departments))
        return true;
    for (const DepartmentSummary& d : departments) {
        if (m_cancel)
            return false;
        ContactItemData entry;
        // A department of type 2 is listed under its real id, while its item name keeps did: with
        // did 7 and real_id 3, id is 3 and the name is made from 7.
        entry.id = d.type == 2 ? d.real_id : d.did;
        entry.order = d.sort_id;
        entry.state = d.state;
        entry.count = d.s_user_num;
        entry.itemName = DuiLib::ContactItemName(DuiLib::kDepartItemPrefix, DuiLib::kContactDepartment, d.did);
        entry.name = Utf8ToWide(d.name);
        entries.push_back(entry);
    }
    Sort(entries);
    return true;
}

// Groups are not sorted here: their rows keep the order of the store's list, as do the
// discussions.
bool CContactListThread::BuildGroupItems(std::vector<ContactItemData>& entries)
{
    GroupInfoSeq groups;
    if (!ZelkGroup::GetInstance()->GetGroupList(groups))
        return true;
    for (const GroupInfo& g : groups) {
        if (g.type != 0 || g.state != 0)
            continue;
        if (m_cancel)
            return false;
        ContactItemData entry;
        if (FillGroupData(DuiLib::kContactGroup, g.gid, entry))
            entries.push_back(entry);
    }
    return true;
}

bool CContactListThread::BuildDiscussionItems(std::vector<ContactItemData>& entries)
{
    ContactSeq contacts;
    if (!ZelkRoster::GetInstance()->GetContactList(contacts))
        return true;
    for (const Contact& c : contacts) {
        if (c.type != 1 || c.state != 0)
            continue;
        if (m_cancel)
            return false;
        ContactItemData entry;
        if (FillGroupData(DuiLib::kContactDiscussion, c.contact_id, entry))
            entries.push_back(entry);
    }
    return true;
}

bool CContactListThread::BuildFrequentContactItems(std::vector<ContactItemData>& entries)
{
    ZelkRosterPtr roster = ZelkRoster::GetInstance();
    ContactSeq contacts;
    if (!roster->GetContactList(contacts))
        return true;
    std::vector<int> listed;
    for (const Contact& c : contacts) {
        if (c.type != 0 || c.state != 0)
            continue;
        if (m_cancel)
            return false;
        listed.push_back(c.contact_id);
    }
    // The persons' records are read together, then the icons of those who
    // have not left: a few reads of the store for the whole list.
    std::vector<Quarn::PersonInfo> persons;
    roster->GetPersonList(listed, persons);
    // The map points into persons, which must not change while it is in use. It also tells which
    // listed ids came back without a record.
    std::unordered_map<int, const Quarn::PersonInfo*> personOf;
    for (const Quarn::PersonInfo& p : persons)
        personOf.emplace(p.pid, &p);
    // ids and stored run in parallel, with null for a person without a record. If 5, 8 and 9 are
    // listed, 8 has left and 9 is not stored, ids is 5, 9 and stored is the record of 5, then
    // null: 5 can get a row and 9 is asked for.
    std::vector<int> ids;
    std::vector<const Quarn::PersonInfo*> stored;
    for (int id : listed) {
        const auto found = personOf.find(id);
        const Quarn::PersonInfo* person = found == personOf.end() ? nullptr : found->second;
        if (person && ZelkRoster::IsLeftState(person->user_state))
            continue;
        ids.push_back(id);
        stored.push_back(person);
    }
    if (m_cancel)
        return false;
    const std::vector<std::wstring> icons = GetPersonSessionIcons(ids);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (m_cancel)
            return false;
        ContactItemData entry;
        entry.id = ids[i];
        entry.state = 0;
        entry.itemName = DuiLib::ContactItemName(DuiLib::kEmployeeItemPrefix, DuiLib::kContactFrequent, ids[i]);
        // The status that stays when there is no presence source.
        entry.status = 3;
        if (m_sources.presence)
            m_sources.presence(ids[i], entry.status);
        // Relies on icons having one element for each id, in the same order.
        entry.iconPath = icons[i];
        // A person not stored yet is asked for; his row comes with the answer.
        if (!stored[i]) {
            roster->ReqOneUserInfo(ids[i], new RosterCookie(ids[i], kRosterCookieTreeMenu));
            continue;
        }
        entry.name = Utf8ToWide(stored[i]->name);
        entry.autograph = Utf8ToWide(stored[i]->signature);
        entry.sortKey = GetPinyinInitials(WideToAnsi(entry.name).c_str());
        // A person whose name yields no initials gets no row.
        if (!entry.sortKey.empty())
            entries.push_back(entry);
    }
    // Reached only when the build was not cancelled. The ids include persons who got no row, so
    // their states are asked for too.
    if (!ids.empty() && m_sources.requestStates)
        m_sources.requestStates(ids);
    Sort(entries);
    return true;
}

bool CContactListThread::FillGroupData(int kind, int id, ContactItemData& entry)
{
    ZelkGroupPtr groups = ZelkGroup::GetInstance();
    GroupInfo g;
    const bool discussion = kind == DuiLib::kContactDiscussion;
    // A group missing from the store is requested from the server and left out of this page.
    if (!groups->GetGroup(id, g)) {
        groups->ReqGetGroupInfo(id, discussion, 2);
        return false;
    }
    entry.id = id;
    entry.itemName = DuiLib::ContactItemName(discussion ? DuiLib::kTeamItemPrefix : DuiLib::kGroupItemPrefix, kind, id);
    entry.name = Utf8ToWide(g.gname);
    entry.count = g.user_limit_num;
    entry.state = g.state;
    entry.iconPath = GetSessionIcon(discussion ? 2 : 1, id, false);
    return true;
}

DuiLib::CControlUI* CContactListThread::CreateListItem() { return DuiLib::CContactListCommon::CreateListItem(); }

bool CContactListThread::CreateItemControls(ContactListResult& result, const std::vector<ContactItemData>& entries)
{
    const int kind = result.kind;
    for (const ContactItemData& entry : entries) {
        if (m_cancel)
            return false;
        if (entry.state != 0)
            continue;
        auto* row = DuiLib::CContactListCommon::CreateListItem();
        // The result owns the row before it is filled, so a cancel at a later entry frees the rows
        // made so far.
        result.items->push_back(row);
        if (kind == DuiLib::kContactDepartment)
            FillDepartmentRow(row, entry);
        else if (kind == DuiLib::kContactFrequent)
            FillEmployeeRow(row, entry);
        else
            FillGroupRow(row, entry);
    }
    return true;
}

// ---- the manager ------------------------------------------------------------------------

CContactListThreadManagerPtr CContactListThreadManager::GetInstance()
{
    static CContactListThreadManagerPtr instance = new CContactListThreadManager();
    return instance;
}

CContactListThreadManager::CContactListThreadManager(ContactListSources sources) : m_sources(std::move(sources)) {}

// Calling it again while the worker runs changes nothing and returns true. Each start makes a new
// thread object, because m_stop is not cleared once set.
bool CContactListThreadManager::Start()
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    if (!m_started) {
        m_thread = new CContactListThread(m_sources);
        m_control = m_thread->start();
        m_started = true;
    }
    return true;
}

bool CContactListThreadManager::Stop()
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    if (!m_started)
        return false;
    m_thread->RequestStop();
    // Waits for the request in hand to finish, as stopping does not cancel a build. The manager's
    // lock is held meanwhile, so another thread posting a request waits and then finds no worker.
    m_control.join();
    m_thread = nullptr;
    m_started = false;
    return true;
}

void CContactListThreadManager::PostRequest(int kind, int argument, win::HWND replyWindow)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    // Outside the contract; dropped rather than queued for no worker.
    if (!m_thread) {
        LOG(WARNING) << "CContactListThreadManager: a request of kind " << kind << " came while no worker runs";
        return;
    }
    m_thread->PushRequest(ContactListRequest{kind, argument, replyWindow, {}});
}

bool CContactListThreadManager::PostWork(std::function<void()> work)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    // Tells the caller that the work was not taken, so that he can do it himself; PostRequest only
    // logs the loss.
    if (!m_thread)
        return false;
    ContactListRequest request;
    request.work = std::move(work);
    m_thread->PushRequest(request);
    return true;
}

void CContactListThreadManager::PostMemberPages(int departmentId)
{
    // No reply window is given, since the worker posts nothing back for this kind.
    PostRequest(kMemberPagesRequest, departmentId, nullptr);
}

void CContactListThreadManager::CancelCurrent()
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    // Reaches the build in progress only: queued requests stay and are carried out in their turn.
    if (m_thread)
        m_thread->SetCancel(true);
}

} // namespace Zelk
