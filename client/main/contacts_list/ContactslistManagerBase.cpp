/*
 * Fills and maintains the department tree of a contacts tab: a click on a department reads its
 * persons and sub-departments from the local store, then asks the server for changes. Requests go
 * out through a worker thread under a tag that spells the node's name, and the answer's pages come
 * back to a signal slot that finds the node by that name. Slots prepare data on the thread they
 * arrive on and change nodes through OnUi. What each loaded department shows is also recorded
 * under m_shownMutex, so a page that changes nothing can be dropped early. Init must find the tree
 * control before any node can exist, and Uninit cuts the signals.
 */
#include "main/contacts_list/ContactslistManagerBase.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/summaries/SessionSharedIcon.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace DuiLib {

using Zelk::OrgNode;

namespace {

const wchar_t kTreeName[] = L"tree_contact_list";
const wchar_t kStructName[] = L"组织架构";
// A summary row of this type stands for another department: its real_id, not its did, is the id
// the tree uses for the node.
const int kDepartmentAlias = 2;
// Before the node's name in the tag of the tab's member requests.
const char kMemberTagPrefix[] = "tree:";

// Sends the tab's requests for department members one after another on a
// thread of its own: building and sending a request (a store read for the
// department's stamp, the proxy's work) is no work for the user-interface
// thread. Requests still waiting when the tab goes are dropped; the one under
// way is finished first.
class MemberRequests {
public:
    MemberRequests() : m_thread([this] { Run(); }) {}
    ~MemberRequests()
    {
        {
            // The flag is set under the lock the worker holds while testing its wait condition.
            // Set without it, the change could fall between that test and the sleep, the wake-up
            // would be lost and the join below would hang.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        // Run uses the mutex, the queue and the flag until it returns, so the members may go only
        // after the join. The destructor therefore blocks for as long as a request under way
        // takes.
        m_thread.join();
    }
    MemberRequests(const MemberRequests&) = delete;
    MemberRequests& operator=(const MemberRequests&) = delete;

    // Returns as soon as the request is queued. Requests are sent in the order they came in, and
    // the same department asked for twice is sent twice.
    void Send(const std::string& tag, int departmentId)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting.emplace_back(tag, departmentId);
        }
        m_wake.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            // Stopping is tested before the queue is looked at, which is what drops the waiting
            // requests: with three queued and the flag set, none of the three is sent.
            if (m_stopping)
                return;
            // The request is moved out of the queue while the lock is held, because the lock is
            // released for the send itself. Holding it there would make Send, and so the
            // user-interface thread, wait for the request.
            const std::pair<std::string, int> request = std::move(m_waiting.front());
            m_waiting.pop_front();
            lock.unlock();
            Zelk::ZelkRoster::GetInstance()->ReqDepartmentMember(request.first, request.second, 0,
                                                                 CContactslistManagerBase::kMemberPageSize);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<std::string, int>> m_waiting;
    bool m_stopping = false;
    // Declared last on purpose: members are constructed in the order of declaration and Run starts
    // at once, so the mutex, condition, queue and flag must already exist.
    std::thread m_thread;
};

} // namespace

// A node named Sales gives the tag "tree:Sales". OnSignalDepartmentMember checks the prefix, cuts
// it off and looks the node up by the rest, so both sides must keep the same form.
std::string CContactslistManagerBase::MemberRequestTag(const std::wstring& nodeName)
{
    return kMemberTagPrefix + Zelk::WideToUtf8(nodeName);
}

// Binds the tab's services to the client's singletons. Each service is a plain function object, so
// the other constructor can be given different ones, and most calls in this class test for an
// empty one first.
ContactsTabServices CContactslistManagerBase::ClientServices(CPaintManagerUI* pm)
{
    ContactsTabServices s;
    s.presence = [](int id, int& pc, int& other) {
        return Zelk::UserPresenceManager::GetInstance()->GetUserPresence(id, pc, other);
    };
    s.queueRefresh = [](int id) { Zelk::UserPresenceManager::GetInstance()->QueueRefresh(id); };
    s.requestStates = [](const std::vector<int>& ids) {
        Zelk::UserPresenceManager::GetInstance()->ReqGetUserState(ids, true);
    };
    s.presences = [](const std::vector<int>& ids, const std::function<void(size_t, int, int)>& found) {
        Zelk::UserPresenceManager::GetInstance()->GetUserPresences(ids, found);
    };
    s.avatarOf = [](int id) { return Zelk::GetSessionIcon(0, id, true); };
    // The records of the rows about to be built read together.
    s.avatarsOf = [](const std::vector<int>& ids) { return Zelk::GetPersonSessionIcons(ids, true); };
    // The thread starts with the first request and ends with the last copy
    // of these services (the tab's).
    auto requests = std::make_shared<std::unique_ptr<MemberRequests>>();
    // Copies of a function object copy its captures, so the worker and its mutex sit behind shared
    // pointers: each copy of the services then feeds the same queue. The mutex keeps two first
    // requests from starting two threads.
    auto requestsMutex = std::make_shared<std::mutex>();
    s.requestMembers = [requests, requestsMutex](const std::string& tag, int did) {
        std::lock_guard<std::mutex> lock(*requestsMutex);
        if (!*requests)
            requests->reset(new MemberRequests);
        (*requests)->Send(tag, did);
    };
    s.armPresenceTimer = [pm] {
        if (pm && pm->GetPaintWindow())
            win::SetTimer(pm->GetPaintWindow(), kPresenceTimer, kPresenceDelayMs);
    };
    s.personOrder = CContactsList::ClientSources().personOrder;
    return s;
}

CContactslistManagerBase::CContactslistManagerBase(CPaintManagerUI* pm)
    : CContactslistManagerBase(pm, ClientServices(pm))
{
}

CContactslistManagerBase::CContactslistManagerBase(CPaintManagerUI* pm, ContactsTabServices services)
    : m_pm(pm), m_services(std::move(services))
{
}

// A virtual call made here reaches this class's own Uninit, as the derived part is already gone.
// The signals are cut first, then the flag handed to posted closures is cleared, and only then is
// the list they would use released.
CContactslistManagerBase::~CContactslistManagerBase()
{
    Uninit();
    *m_alive = false;
    m_list.reset();
    m_departmentKeys.clear();
}

// Connects the signals, then finds the tree and creates the list with its structure category. It
// returns false when the skin lacks the tree or the category could not be added; the departments
// themselves are read later, by a click or a signal.
bool CContactslistManagerBase::Init()
{
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalDepartmentMember.connect(this, &CContactslistManagerBase::OnSignalDepartmentMember);
    roster->SignalDepartmentList.connect(this, &CContactslistManagerBase::OnSignalDepartmentList);
    roster->SignalDepartmentIds.connect(this, &CContactslistManagerBase::OnSignalDepartmentIds);
    roster->SignalUserIconChanged.connect(this, &CContactslistManagerBase::OnSignalUserIconChanged);
    roster->SignalSelfDepartment.connect(this, &CContactslistManagerBase::OnSignalSelfDepartment);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresencesChanged.connect(
        this, &CContactslistManagerBase::OnSignalPresences);
    // Set before the tree is looked for, so that Uninit also disconnects the slots after an Init
    // that failed. Until m_list exists the slots' work finds it null and does nothing.
    m_connected = true;

    // A control that has the right name but is not a tree also ends as null here, and is reported
    // like a missing one.
    m_tree = m_pm ? dynamic_cast<CTreeLayoutUI*>(m_pm->FindControl(kTreeName)) : nullptr;
    if (!m_tree) {
        LOG(ERROR) << "[CContactslistManagerBase::Init]==>the skin has no tree_contact_list";
        return false;
    }
    Zelk::OrgTreeSources sources;
    sources.presence = m_services.presence;
    sources.presences = m_services.presences;
    sources.personOrder = m_services.personOrder;
    sources.avatars = m_services.avatarsOf;
    m_list.reset(new CContactsList(m_tree, sources));
    {
        // The slots are already connected, and ShownAlready may read both fields on an answer's
        // thread, so even this first assignment needs the lock. Records of an earlier list are
        // dropped because they describe nodes that are gone.
        std::lock_guard<std::mutex> lock(m_shownMutex);
        m_personChanges = m_list->PersonChanges();
        m_shown.clear();
    }
    return m_list->AddCategoryNode(Zelk::kCategoryStruct, kStructName, -1, m_selectionMode) != nullptr;
}

// May be called more than once: the flag makes the second call, such as the destructor's after an
// explicit one, return at once.
void CContactslistManagerBase::Uninit()
{
    if (!m_connected)
        return;
    m_connected = false;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalDepartmentMember.disconnect(this);
    roster->SignalDepartmentList.disconnect(this);
    roster->SignalDepartmentIds.disconnect(this);
    roster->SignalUserIconChanged.disconnect(this);
    roster->SignalSelfDepartment.disconnect(this);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresencesChanged.disconnect(this);
}

// On the user-interface thread the work runs before the call returns; from another thread it is
// posted and runs later. Work passed here must therefore carry copies of its data, not references
// to the caller's locals.
void CContactslistManagerBase::OnUi(std::function<void()> work)
{
    if (win::IsUiThread())
        work();
    else
        win::PostToUiWhileAlive(m_alive, std::move(work));
}

// Routes notifications: clicks go to OnClick whoever sent them, tree events only when the sender
// bears the tree's name. A tree event yields false even after its handler ran, so a true result
// can only come from OnClick.
bool CContactslistManagerBase::Notify(TNotifyUI& msg)
{
    if (msg.sType == DUI_MSGTYPE_CLICK)
        return OnClick(msg);
    if (!msg.pSender || msg.pSender->GetName() != kTreeName)
        return false;
    if (msg.sType == DUI_MSGTYPE_TREECLICK)
        OnTreeItemClick(msg);
    else if (msg.sType == DUI_MSGTYPE_TREEITEMSELECTED)
        OnTreeItemSelected(msg);
    else if (msg.sType == DUI_MSGTYPE_TREERCLICK)
        OnTreeItemRClick(msg);
    else if (msg.sType == DUI_MSGTYPE_TREEDBCLICK)
        OnTreeItemDbClick(msg);
    return false;
}

// True stands for not handled, so this default leaves the command to others.
bool CContactslistManagerBase::OnMenuCommand(UINT, WPARAM, LPARAM) { return true; }

void CContactslistManagerBase::OnTreeItemDbClick(TNotifyUI&) {}

void CContactslistManagerBase::OnTreeItemRClick(TNotifyUI&) {}

bool CContactslistManagerBase::OnClick(TNotifyUI&) { return false; }

// Opens or closes the row under the pointer and brings its content up to date. A department is
// shown from the store first, so it fills without waiting for the server, and the request sent at
// the end brings what the store lacks.
void CContactslistManagerBase::OnTreeItemClick(TNotifyUI& msg)
{
    if (!m_list)
        return;
    // The two halves of lParam are the x and y coordinates. The cast to short keeps their sign: a
    // half of 0xFFFF becomes -1, not 65535, which matters for points left of or above the origin.
    const POINT pt{static_cast<short>(msg.lParam & 0xFFFF), static_cast<short>((msg.lParam >> 16) & 0xFFFF)};
    OrgNode* node = m_list->HitTest(pt);
    if (!node) {
        LOG(ERROR) << "OnTreeItemClick is NULL!";
        return;
    }
    // Toggled before the tests below, so node->expanded already holds the new state there: a click
    // that closes a department stops at that test and asks for nothing.
    if (Zelk::COrgTreeModel::IsExpandableNode(node))
        m_list->ToggleNode(node);
    // The structure category has no persons of its own; its top departments are read again at each
    // click, with 0 standing for the top level.
    if (node->kind == Zelk::kNodeCategory && Zelk::COrgTreeModel::GetNodeId(node) == Zelk::kCategoryStruct) {
        UpdateStructDepartNode(node, 0);
        return;
    }
    if (node->kind != Zelk::kNodeDepartment || !node->expanded)
        return;
    const int department = static_cast<int>(node->tag.iRealyID);
    const std::wstring name = node->name;
    // No children means a first opening, or a department that had nothing so far: everything is
    // loaded in bulk. Otherwise the existing nodes are adjusted in place, which keeps opened
    // sub-departments as they are.
    if (node->children.empty()) {
        // The department's stored id is looked up once for its persons and
        // its sub-departments.
        int mapped = department;
        if (Zelk::ZelkRoster::GetInstance()->GetRealDepartmentId(department, mapped)) {
            // The sort after the sub-departments takes the persons'
            // presence the load has just read.
            Zelk::COrgTreeModel::PersonRanks ranks;
            LoadMembersOf(node, mapped, true, &ranks);
            ShowChildDepartments(node, department, mapped, &ranks);
        } else {
            LOG(ERROR) << "Call ReadRealDepartmentId() Fail!";
        }
    } else {
        SyncMembers(node, department);
        m_list->QuickSort(node);
    }
    // Sent in both cases, and also when the stored id could not be found, since the answer may
    // bring what is missing.
    if (m_services.requestMembers)
        m_services.requestMembers(MemberRequestTag(name), department);
}

void CContactslistManagerBase::OnTreeItemSelected(TNotifyUI& msg)
{
    if (!m_list)
        return;
    // The row left grows back to its small height, the row chosen gets its
    // large height.
    m_list->ToggleItemHeight(m_list->NodeOf(reinterpret_cast<CControlUI*>(msg.wParam)));
    m_list->ToggleItemHeight(m_list->NodeOf(reinterpret_cast<CControlUI*>(msg.lParam)));
}

// One department can have several nodes, for example in the structure and as the user's own
// department, so each node gets a key of its own. If department 40 is shown twice,
// FindNodeKeys(40) returns two keys.
int CContactslistManagerBase::NewNodeKey(int departmentId)
{
    const int key = ++m_keyCounter;
    m_departmentKeys.emplace(departmentId, key);
    return key;
}

std::vector<int> CContactslistManagerBase::FindNodeKeys(int departmentId) const
{
    std::vector<int> keys;
    auto range = m_departmentKeys.equal_range(departmentId);
    for (auto it = range.first; it != range.second; ++it)
        keys.push_back(it->second);
    return keys;
}

// Removes a node with all below it, or just what is below it, and forgets the keys of the
// departments concerned. With childrenOnly the node keeps its own key, because it stays in the
// tree.
bool CContactslistManagerBase::DeleteDepartmentNodes(OrgNode* node, bool childrenOnly)
{
    if (!node || !m_list)
        return false;
    // The keys of the department nodes that go, the node's own among them
    // unless it stays.
    std::vector<const OrgNode*> going;
    if (childrenOnly) {
        for (const auto& child : node->children)
            going.push_back(child.get());
    } else {
        going.push_back(node);
    }
    while (!going.empty()) {
        // An explicit stack replaces recursion. Persons are skipped, as they have no key in
        // m_departmentKeys and nothing beneath them is looked for.
        const OrgNode* gone = going.back();
        going.pop_back();
        if (gone->kind != Zelk::kNodeDepartment)
            continue;
        const int key = Zelk::COrgTreeModel::GetNodeId(gone);
        auto range = m_departmentKeys.equal_range(static_cast<int>(gone->tag.iRealyID));
        // Only the entry of this very node goes; other nodes of the same department keep theirs.
        // The break is required, because erasing invalidates the iterator the loop would advance.
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == key) {
                m_departmentKeys.erase(it);
                break;
            }
        }
        for (const auto& child : gone->children)
            going.push_back(child.get());
    }
    // The nodes are deleted last: the walk above follows raw pointers into the tree.
    return childrenOnly ? m_list->DeleteChildNodes(node) : m_list->DeleteNode(node);
}

// Brings the departments below a node in line with the store. Department 0 is the top level and
// may lack a stored id, so a failed lookup ends the call only for other departments.
bool CContactslistManagerBase::UpdateStructDepartNode(OrgNode* parent, int departmentId)
{
    if (!parent || !m_list) {
        LOG(ERROR) << "Call UpdateStructDepartNode() pParentNode is NULL!";
        return false;
    }
    int mapped = departmentId;
    if (!Zelk::ZelkRoster::GetInstance()->GetRealDepartmentId(departmentId, mapped) && departmentId != 0) {
        LOG(ERROR) << "Call ReadRealDepartmentId() Fail!";
        return false;
    }
    return ShowChildDepartments(parent, departmentId, mapped);
}

// Reconciles one level of departments in three steps: nodes no longer listed go, listed ones are
// updated or removed by their state, and new ones are added. One sort follows for the whole level.
// If the store cannot be read, the tree is left as it was.
bool CContactslistManagerBase::ShowChildDepartments(OrgNode* parent, int departmentId, int mapped,
                                                   const Zelk::COrgTreeModel::PersonRanks* ranks)
{
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    Zelk::DepartmentSummarySeq children;
    if (!roster->GetChildDepartmentList(departmentId == 0 ? 0 : mapped, children))
        return false;
    // Set only after a successful read, so that OnSignalDepartmentList tries again as long as the
    // top level was not available.
    if (departmentId == 0)
        m_topLevelLoaded = true;
    const int parentId = Zelk::COrgTreeModel::GetNodeId(parent);
    // The store lists every child department of the parent (for the tops,
    // every visible one): a node of one no longer listed (no longer visible,
    // moved under another department) goes with what was opened under it.
    std::set<int> listed;
    // The ids must be formed as in the loop further down. A row of the alias type with did 70 and
    // real_id 12 is listed as 12, which is also what its node carries in the tag; listing 70 would
    // delete that node each time.
    for (const Zelk::DepartmentSummary& child : children)
        listed.insert(child.type == kDepartmentAlias ? child.real_id : child.did);
    // Collected first and deleted afterwards, because deleting changes parent->children, which the
    // loop is walking.
    std::vector<OrgNode*> unlisted;
    for (const auto& node : parent->children)
        if (node->kind == Zelk::kNodeDepartment && listed.count(static_cast<int>(node->tag.iRealyID)) == 0)
            unlisted.push_back(node.get());
    for (OrgNode* node : unlisted)
        DeleteDepartmentNodes(node, false);
    for (const Zelk::DepartmentSummary& child : children) {
        const int id = child.type == kDepartmentAlias ? child.real_id : child.did;
        const std::wstring name = Zelk::Utf8ToWide(child.name);
        bool found = false;
        // FindNodeKeys returns a copy, so DeleteDepartmentNodes may erase keys from the map during
        // this loop.
        for (int key : FindNodeKeys(id)) {
            OrgNode* node = m_list->FindDepartNode(parentId, key);
            // Keys of the same department elsewhere in the tree are passed over: only a node
            // directly below this parent counts.
            if (!node || node->parent != parent)
                continue;
            // Set for a node about to be deleted as well. A row with a non-zero state is not added
            // again below either way, since adding also requires state 0.
            found = true;
            if (child.state != 0)
                DeleteDepartmentNodes(node, false);
            else
                m_list->UpdateDepartNode(parent, static_cast<uint32_t>(id), static_cast<uint32_t>(key), name,
                                         child.s_user_num, static_cast<uint32_t>(child.sort_id));
        }
        if (!found && child.state == 0)
            m_list->AddDepartNode(parent, static_cast<uint32_t>(id), static_cast<uint32_t>(NewNodeKey(id)), name, -1,
                                  static_cast<uint32_t>(child.sort_id), m_selectionMode);
    }
    m_list->QuickSort(parent, ranks);
    return true;
}

// Without a presence source, or when the source does not know the person, known is false and both
// values go to PresenceShown as offline. Callers use known to decide whether the presence must be
// asked for.
int CContactslistManagerBase::ShownPresence(int personId, bool& known) const
{
    int pc = Zelk::kPresenceOffline;
    int other = Zelk::kPresenceOffline;
    known = m_services.presence && m_services.presence(personId, pc, other);
    return Zelk::PresenceShown(known, pc, other);
}

// The result has one entry per id, in the same order. Ids the source does not report stay unknown
// and offline. Without the batch source the persons are asked one by one and ranks is left
// untouched, so a caller must compare its size before using it.
std::vector<std::pair<bool, int>> CContactslistManagerBase::ShownPresences(const std::vector<int>& ids,
                                                                            std::vector<int>* ranks) const
{
    std::vector<std::pair<bool, int>> shown(ids.size(), {false, Zelk::kPresenceOffline});
    if (!m_services.presences) {
        for (size_t i = 0; i < ids.size(); ++i)
            shown[i].second = ShownPresence(ids[i], shown[i].first);
        return shown;
    }
    // Filled for each id beforehand, since the source may skip persons: those keep the rank of an
    // unknown presence.
    if (ranks)
        ranks->assign(ids.size(), Zelk::PresenceRank(false, 0, 0));
    m_services.presences(ids, [&shown, ranks](size_t i, int pc, int other) {
        if (i >= shown.size())
            return;
        shown[i] = {true, Zelk::PresenceShown(true, pc, other)};
        if (ranks)
            (*ranks)[i] = Zelk::PresenceRank(true, pc, other);
    });
    return shown;
}

bool CContactslistManagerBase::UpdateStructMemberNode(OrgNode* node, int departmentId, bool bulk)
{
    return LoadMembers(node, departmentId, bulk);
}

// Splits stored rows into persons to show and persons who left, whose nodes are deleted at once.
// The returned pointers point into rows, so rows must stay unchanged while they are used; ids runs
// parallel to them. changed is only ever raised, not reset.
std::vector<const Zelk::DepartmentMember*> CContactslistManagerBase::PersonsShown(OrgNode* node,
                                                                              const Zelk::DepartmentMemberSeq& rows,
                                                                              std::vector<int>& ids, bool& changed)
{
    const int nodeId = Zelk::COrgTreeModel::GetNodeId(node);
    std::vector<const Zelk::DepartmentMember*> shown;
    shown.reserve(rows.size());
    for (const Zelk::DepartmentMember& row : rows) {
        if (row.type != 0)
            continue;
        // The deletion stands to the left of the or: the other way round, a changed that is
        // already true would skip it and leave the node in place.
        if (row.state != 0)
            changed = m_list->DeleteEmployeeNode(nodeId, row.member_id) || changed;
        else
            shown.push_back(&row);
    }
    ids.clear();
    ids.reserve(shown.size());
    for (const Zelk::DepartmentMember* row : shown)
        ids.push_back(row->member_id);
    return shown;
}

// Adjusts the persons of a department that already has nodes. It does not sort; the caller does so
// afterwards.
void CContactslistManagerBase::SyncMembers(OrgNode* node, int departmentId)
{
    // The pages other views ask for are stored but not the tree's, and the
    // tree's own request then finds nothing changed since their stamp: the
    // persons are brought to what the store holds. Those shown as the store
    // names them are not touched.
    int mapped = departmentId;
    Zelk::DepartmentMemberSeq rows;
    if (!Zelk::ZelkRoster::GetInstance()->GetRealDepartmentId(departmentId, mapped) ||
        !Zelk::ZelkRoster::GetInstance()->GetDepartmentMemberList(mapped, rows))
        return;
    const int nodeId = Zelk::COrgTreeModel::GetNodeId(node);
    bool changed = false;
    std::vector<int> ids;
    const std::vector<const Zelk::DepartmentMember*> shown = PersonsShown(node, rows, ids, changed);
    const std::vector<std::pair<bool, int>> presences = ShownPresences(ids);
    std::vector<int> unknown;
    for (size_t i = 0; i < shown.size(); ++i) {
        const Zelk::DepartmentMember& row = *shown[i];
        // Must be asked before SetPerson, which creates a missing node. Only a new person of
        // unknown presence is asked for, so opening the department again does not repeat the
        // request for those already shown.
        const bool fresh = m_list->FindEmployee(nodeId, row.member_id) == nullptr;
        Zelk::EmployeeNodeInfo person;
        person.id = row.member_id;
        person.sortId = row.sort_id;
        person.name = Zelk::Utf8ToWide(row.name);
        person.presence = presences[i].second;
        person.mode = m_selectionMode;
        if (m_list->SetPerson(node, std::move(person)) && fresh && !presences[i].first) {
            unknown.push_back(row.member_id);
            m_pendingPresence.insert(row.member_id);
            if (m_services.queueRefresh)
                m_services.queueRefresh(row.member_id);
        }
    }
    if (!unknown.empty() && m_services.requestStates)
        m_services.requestStates(unknown);
}

// For callers that have only the department's id. OnTreeItemClick has already looked up the stored
// id and calls LoadMembersOf directly.
bool CContactslistManagerBase::LoadMembers(OrgNode* node, int departmentId, bool bulk)
{
    if (!node || !m_list) {
        LOG(ERROR) << "Call UpdateStructMemberNode() pParentNode is NULL!";
        return false;
    }
    int mapped = departmentId;
    if (!Zelk::ZelkRoster::GetInstance()->GetRealDepartmentId(departmentId, mapped)) {
        LOG(ERROR) << "Call ReadRealDepartmentId() Fail!";
        return false;
    }
    return LoadMembersOf(node, mapped, bulk);
}

// Shows a department's stored persons in one of two ways: bulk adds them all in a single call,
// otherwise each node is updated singly and the department sorted once. An initially empty node
// filled in bulk is also recorded for later comparison, and its presence ranks are handed back
// through read.
bool CContactslistManagerBase::LoadMembersOf(OrgNode* node, int mapped, bool bulk,
                                             Zelk::COrgTreeModel::PersonRanks* read)
{
    // Read before anything is changed. Only a node that started empty is known to show exactly
    // these rows afterwards, which the record made below relies on.
    const bool empty = node->children.empty();
    // The counter is taken before the first change, so KeepShown can tell records that were valid
    // up to this load from those already outdated.
    const uint64_t changesBefore = m_list->PersonChanges()->load(std::memory_order_acquire);
    Zelk::DepartmentMemberSeq rows;
    if (!Zelk::ZelkRoster::GetInstance()->GetDepartmentMemberList(mapped, rows))
        return false;
    std::vector<int> unknown;
    bool changed = false;
    std::vector<int> ids;
    const std::vector<const Zelk::DepartmentMember*> shown = PersonsShown(node, rows, ids, changed);
    std::vector<int> ranks;
    const std::vector<std::pair<bool, int>> presences = ShownPresences(ids, read && bulk && empty ? &ranks : nullptr);
    for (size_t i = 0; i < shown.size(); ++i) {
        const Zelk::DepartmentMember& row = *shown[i];
        if (!presences[i].first) {
            unknown.push_back(row.member_id);
            m_pendingPresence.insert(row.member_id);
            if (m_services.queueRefresh)
                m_services.queueRefresh(row.member_id);
        }
        // In bulk the loop serves only to collect unknown presences; the nodes are made further
        // down.
        if (bulk)
            continue;
        const std::wstring name = Zelk::Utf8ToWide(row.name);
        const std::wstring avatar = m_services.avatarOf ? m_services.avatarOf(row.member_id) : std::wstring();
        m_list->UpdateEmployeeNode(node, row.member_id, name, std::wstring(), presences[i].second, avatar,
                                   row.sort_id, m_selectionMode);
        changed = true;
    }
    // One re-sort for all the updates of an answer: sorting after each person
    // costs a sort per person for nothing.
    if (changed)
        m_list->QuickSort(node);
    // A person node does not show the signature, so the person record is not
    // read for it: thousands of reads when a large department opens. Nor is
    // its head picked before its row is built.
    bool added = true;
    // The index counts through shown and presences alike. With no persons to add, added stays
    // true, so an empty department is recorded too.
    if (bulk && !shown.empty())
        added = m_list->AddEmployeeListNode(node, shown.size(), [&](size_t i, Zelk::EmployeeNodeInfo& info) {
            const Zelk::DepartmentMember& row = *shown[i];
            info.id = row.member_id;
            info.sortId = row.sort_id;
            info.name = Zelk::Utf8ToWide(row.name);
            info.presence = presences[i].second;
            info.mode = m_selectionMode;
            info.avatarPending = true;
        });
    // A department opened with its persons just as the store holds them:
    // what its node shows is written down for the pages of the answer.
    if (read && bulk && empty && added && ranks.size() == ids.size())
        *read = Zelk::COrgTreeModel::PersonRanks{ids, std::move(ranks)};
    // The presences are spread out again to one per stored row. For a sub-department, person A, a
    // person who left and person C, the result is hidden, A's presence, hidden, C's presence;
    // subtracting rows.data() gives the position.
    if (bulk && empty && added) {
        std::vector<int> presence(rows.size(), kHiddenRow);
        for (size_t i = 0; i < shown.size(); ++i)
            presence[static_cast<size_t>(shown[i] - rows.data())] = presences[i].second;
        // Moving rows ends the use of shown, whose pointers lead into it, so this must come after
        // the last loop over the persons.
        ShowLoaded(node, changesBefore, std::move(rows), std::move(presence));
    }
    if (!unknown.empty() && m_services.requestStates)
        m_services.requestStates(unknown);
    // The name is kept, not the pointer: the node may be deleted before UpdatePendingPresence
    // looks for it.
    m_lastLoaded = node->name;
    if (m_services.armPresenceTimer)
        m_services.armPresenceTimer();
    return true;
}

// The caller must hold m_shownMutex. If the counter went from 7 to 9, a record stamped 7 is
// stamped 9 and stays valid, while one stamped 5 had already missed a change and is erased.
void CContactslistManagerBase::KeepShown(uint64_t changesBefore, uint64_t changesNow)
{
    // Only the persons of one node changed from changesBefore to changesNow:
    // what was true of the others then still is; what was not, never will.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (it->second.changes == changesBefore) {
            it->second.changes = changesNow;
            ++it;
        } else {
            it = m_shown.erase(it);
        }
    }
}

// Records what a freshly filled node shows. The rows are only stored here; IndexLoaded sorts them
// into a map when a page first needs comparing, so a department that gets no such page does not
// pay for it.
void CContactslistManagerBase::ShowLoaded(OrgNode* node, uint64_t changesBefore, Zelk::DepartmentMemberSeq rows,
                                          std::vector<int> presences)
{
    std::lock_guard<std::mutex> lock(m_shownMutex);
    if (!m_personChanges)
        return;
    const uint64_t now = m_personChanges->load(std::memory_order_acquire);
    // Other departments' records are carried forward before this one is written, because the load
    // has just moved the counter they are compared with.
    KeepShown(changesBefore, now);
    ShownDepartment& shown = m_shown[node->name];
    shown.departmentId = static_cast<int>(node->tag.iRealyID);
    shown.changes = now;
    shown.loaded = std::move(rows);
    shown.loadedPresence = std::move(presences);
    shown.persons.clear();
}

// Turns the stored rows into a map by person id, once: afterwards loaded is empty and the next
// call returns at once. The caller must hold m_shownMutex. If an id occurs twice, the later row
// wins.
void CContactslistManagerBase::IndexLoaded(ShownDepartment& shown)
{
    if (shown.loaded.empty())
        return;
    shown.persons.reserve(shown.persons.size() + shown.loaded.size());
    for (size_t i = 0; i < shown.loaded.size(); ++i) {
        // Rows that have no node, such as sub-departments and persons who left, must not enter the
        // map, or a page could match a person who is not shown.
        if (shown.loadedPresence[i] == kHiddenRow)
            continue;
        Zelk::DepartmentMember& row = shown.loaded[i];
        ShownPerson& person = shown.persons[row.member_id];
        person.name = std::move(row.name);
        person.sortId = row.sort_id;
        person.presence = shown.loadedPresence[i];
    }
    shown.loaded.clear();
    shown.loaded.shrink_to_fit();
    shown.loadedPresence.clear();
    shown.loadedPresence.shrink_to_fit();
}

// Carries a page just applied over into the department's record. A department without a record
// gets none here, since one page may be just a part of its persons.
void CContactslistManagerBase::ShowPage(OrgNode* node, uint64_t changesBefore, const MemberPage& page, bool taken)
{
    std::lock_guard<std::mutex> lock(m_shownMutex);
    if (!m_personChanges)
        return;
    // Something else changed the persons shown meanwhile: what was written
    // down no longer holds.
    KeepShown(changesBefore, m_personChanges->load(std::memory_order_acquire));
    auto it = m_shown.find(node->name);
    if (it == m_shown.end())
        return;
    ShownDepartment& shown = it->second;
    // If a person could not be placed, or the record belongs to another department of the same
    // name, it no longer describes the node. Dropping it sends later pages the full way until the
    // department is loaded anew.
    if (!taken || shown.departmentId != static_cast<int>(node->tag.iRealyID)) {
        m_shown.erase(it);
        return;
    }
    IndexLoaded(shown);
    for (int id : page.left)
        shown.persons.erase(id);
    for (size_t i = 0; i < page.persons.size(); ++i) {
        ShownPerson& person = shown.persons[page.persons[i].id];
        person.name = page.names[i];
        person.sortId = page.persons[i].sortId;
        person.presence = page.persons[i].presence;
    }
}

// Tells, on the answer's thread, whether a page repeats what the tree shows. Any doubt gives
// false, which costs just an unneeded update; a wrong true would lose a change.
bool CContactslistManagerBase::ShownAlready(const std::wstring& name, int departmentId, const MemberPage& page)
{
    if (!page.left.empty())
        return false;
    // A person of unknown presence has to be asked for, which ApplyMemberPage does, so such a page
    // cannot be passed over even if the rest matches.
    for (bool known : page.known)
        if (!known)
            return false;
    std::lock_guard<std::mutex> lock(m_shownMutex);
    auto it = m_shown.find(name);
    if (it == m_shown.end() || !m_personChanges)
        return false;
    ShownDepartment& shown = it->second;
    // The counter moves when persons in the tree change. A difference means something altered them
    // after this record was stamped, so its content cannot be compared with the page.
    if (shown.departmentId != departmentId || shown.changes != m_personChanges->load(std::memory_order_acquire))
        return false;
    IndexLoaded(shown);
    for (size_t i = 0; i < page.persons.size(); ++i) {
        auto person = shown.persons.find(page.persons[i].id);
        if (person == shown.persons.end() || person->second.name != page.names[i] ||
            person->second.sortId != page.persons[i].sortId || person->second.presence != page.persons[i].presence)
            return false;
    }
    // The answer's last page still sorts the department, as when the page
    // had been taken.
    m_pagesPassed.insert(name);
    return true;
}

// Second look at persons whose presence was unknown when they were placed. Each id gets one try,
// known or not, and the set is emptied; later answers arrive through OnSignalPresences.
void CContactslistManagerBase::UpdatePendingPresence()
{
    if (!m_list)
        return;
    for (int id : m_pendingPresence) {
        bool known = false;
        const int presence = ShownPresence(id, known);
        for (OrgNode* node : m_list->NodesOfPerson(id))
            m_list->SetItemStatus(node, presence);
    }
    m_pendingPresence.clear();
    // Presence counts in the order of persons, so the department loaded last is sorted again. It
    // may have been deleted meanwhile, in which case the lookup finds nothing.
    if (OrgNode* last = m_list->FindNodeByName(m_lastLoaded))
        m_list->QuickSort(last);
}

// ---- signal slots ---------------------------------------------------------------------

void CContactslistManagerBase::OnSignalDepartmentMember(const std::string& tag, int departmentId,
                                                        const Zelk::DepartmentMemberSeq& members)
{
    // Only the tab's own requests' pages: the contact list and the pickers
    // ask for departments' members too, and their pages are not the tab's
    // (one department asked for by both gets a page of each).
    const size_t prefix = sizeof(kMemberTagPrefix) - 1;
    // A tag shorter than the prefix compares as different, so it is turned away here too and the
    // substr below stays within the tag.
    if (tag.compare(0, prefix, kMemberTagPrefix) != 0)
        return;
    // The store and the presence cache are asked here, on the answer's
    // thread, and the page's texts made: the user-interface thread only
    // places the page (a department comes in many).
    int mapped = 0;
    if (!Zelk::ZelkRoster::GetInstance()->GetRealDepartmentId(departmentId, mapped)) {
        LOG(ERROR) << "Call ReadRealDepartmentId() Fail!";
        return;
    }
    // Shared, because a std::function must be copyable: copying the closure then copies a pointer
    // instead of a page of persons.
    auto page = std::make_shared<MemberPage>(PrepareMemberPage(members));
    std::wstring name = Zelk::Utf8ToWide(tag.substr(prefix));
    // A page of the answer that changes nothing shown (a department pulled
    // again) is not handed to the user-interface thread; the last one always
    // is, for the department's one sort.
    if (members.size() >= static_cast<size_t>(kMemberPageSize) && ShownAlready(name, departmentId, *page))
        return;
    OnUi([this, name = std::move(name), departmentId, page] {
        // A node gone meanwhile (a refresh) gets nothing, nor one of another
        // department whose name another requester's tag happens to spell.
        OrgNode* node = m_list ? m_list->FindNodeByName(name) : nullptr;
        if (node && node->kind == Zelk::kNodeDepartment && static_cast<int>(node->tag.iRealyID) == departmentId)
            ApplyMemberPage(node, std::move(*page));
    });
}

// Runs on the answer's thread and touches no node, so the presence services it uses must be
// callable from there. persons, names and known run parallel; persons who left are listed
// separately.
CContactslistManagerBase::MemberPage CContactslistManagerBase::PrepareMemberPage(
    const Zelk::DepartmentMemberSeq& rows) const
{
    MemberPage page;
    // Counts all rows, also those skipped below: ApplyMemberPage recognises the last page by it,
    // and a full page holding some sub-departments would otherwise look short.
    page.rows = rows.size();
    std::vector<int> ids;
    for (const Zelk::DepartmentMember& row : rows) {
        if (row.type != 0)
            continue;
        if (row.state != 0) {
            page.left.push_back(row.member_id);
            continue;
        }
        Zelk::EmployeeNodeInfo person;
        person.id = row.member_id;
        person.sortId = row.sort_id;
        person.name = Zelk::Utf8ToWide(row.name);
        page.persons.push_back(std::move(person));
        // The stored spelling is kept beside the converted one. SetPerson is given the person by
        // move, so ShowPage takes the name from here, and ShownAlready can compare it with the
        // stored rows without converting.
        page.names.push_back(row.name);
        ids.push_back(row.member_id);
    }
    const std::vector<std::pair<bool, int>> presences = ShownPresences(ids);
    page.known.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        page.known[i] = presences[i].first;
        page.persons[i].presence = presences[i].second;
    }
    return page;
}

// Places one prepared page on the user-interface thread: leavers first, then the persons, then the
// record and, at the answer's end, the sort.
void CContactslistManagerBase::ApplyMemberPage(OrgNode* node, MemberPage page)
{
    // The page holds what the answer stored: its persons change in place,
    // without the department being read again.
    const int nodeId = Zelk::COrgTreeModel::GetNodeId(node);
    const uint64_t changesBefore = m_list->PersonChanges()->load(std::memory_order_acquire);
    bool taken = true;
    bool changed = false;
    {
        // ShownAlready adds to m_pagesPassed on another thread, hence the lock. Its note becomes
        // this side's own mark, so a last page that changes nothing itself still sorts the
        // department.
        std::lock_guard<std::mutex> lock(m_shownMutex);
        if (m_pagesPassed.erase(node->name))
            m_unsortedPages.insert(node->name);
    }
    for (int id : page.left)
        changed = m_list->DeleteEmployeeNode(nodeId, id) || changed;
    std::vector<int> unknown;
    for (size_t i = 0; i < page.persons.size(); ++i) {
        Zelk::EmployeeNodeInfo& person = page.persons[i];
        if (!page.known[i]) {
            unknown.push_back(person.id);
            m_pendingPresence.insert(person.id);
            if (m_services.queueRefresh)
                m_services.queueRefresh(person.id);
        }
        person.mode = m_selectionMode;
        OrgNode* shown = m_list->SetPerson(node, std::move(person));
        // One person who could not be placed as an employee node makes taken false for the whole
        // page, and ShowPage then discards the record. Nodes placed successfully stay.
        taken = shown && shown->kind == Zelk::kNodeEmployee && taken;
        changed = shown != nullptr || changed;
    }
    // Called after all changes of the page, as it stamps the record with the counter's present
    // value.
    ShowPage(node, changesBefore, page, taken);
    // The mark outlives this call. If a page held 100 rows, an answer of 250 would come as 100,
    // 100 and 50: the first two leave the mark, and the third removes it and sorts once.
    if (changed)
        m_unsortedPages.insert(node->name);
    // The last page of the answer (shorter than a page) sorts the department
    // once for all of them.
    if (page.rows < static_cast<size_t>(kMemberPageSize) && m_unsortedPages.erase(node->name))
        m_list->QuickSort(node);
    if (!unknown.empty() && m_services.requestStates)
        m_services.requestStates(unknown);
    m_lastLoaded = node->name;
    if (m_services.armPresenceTimer)
        m_services.armPresenceTimer();
}

// Loads the top level only while that has not succeeded yet. The flag is tested inside the
// closure, on the thread that sets it, so two quick answers do not both load.
void CContactslistManagerBase::OnSignalDepartmentList(const Zelk::DepartmentSummarySeq&)
{
    OnUi([this] {
        if (!m_topLevelLoaded && m_list)
            UpdateStructDepartNode(m_list->FindCategoryNode(Zelk::kCategoryStruct), 0);
    });
}

// Unlike the slot above this reads the top level again even when it is loaded, so that departments
// no longer listed disappear.
void CContactslistManagerBase::OnSignalDepartmentIds(const std::vector<int>&)
{
    OnUi([this] {
        if (m_list)
            UpdateStructDepartNode(m_list->FindCategoryNode(Zelk::kCategoryStruct), 0);
    });
}

void CContactslistManagerBase::OnSignalUserIconChanged(int personId, bool changed)
{
    if (!changed)
        return;
    OnUi([this, personId] {
        Quarn::PersonIcon icon;
        if (!m_list || !Zelk::ZelkRoster::GetInstance()->GetPersonIcon(personId, icon))
            return;
        const std::wstring path = Zelk::Utf8ToWide(icon.path);
        // A person may stand in several departments, and each of those nodes gets the new head.
        for (OrgNode* node : m_list->NodesOfPerson(personId))
            m_list->SetItemIcon(node, path);
    });
}

void CContactslistManagerBase::OnSignalPresences(const std::vector<int>& personIds)
{
    // An answer tells about whole departments: most of its persons have no
    // node here, and their presence is not looked up.
    OnUi([this, ids = personIds] {
        if (!m_list)
            return;
        for (const int id : ids) {
            const std::vector<OrgNode*> nodes = m_list->NodesOfPerson(id);
            if (nodes.empty())
                continue;
            bool known = false;
            const int presence = ShownPresence(id, known);
            for (OrgNode* node : nodes)
                m_list->SetItemStatus(node, presence);
        }
    });
}

void CContactslistManagerBase::OnSignalSelfDepartment(int departmentId)
{
    OnUi([this, departmentId] {
        Zelk::DepartmentDetail detail;
        if (!Zelk::ZelkRoster::GetInstance()->GetDepartmentDetail(departmentId, detail)) {
            LOG(ERROR) << "void CContactslistManagerBase::OnSignalSelfDepartment(const ::Ice::Int& iMyDepartID)==>"
                       << "Zelk::ZelkRoster::instance()->ReadDepartmentInfoById(iMyDepartID, rDepartmentDetail)=false"
                       << "[MyDepartID=" << departmentId << "]";
            return;
        }
        // Tested on the user-interface thread, where the flag is also set, so a repeated signal
        // does not add the department a second time.
        if (m_ownDepartmentAdded || !m_list)
            return;
        OrgNode* node = m_list->AddCategoryMyDepartNode(
            static_cast<uint32_t>(departmentId), static_cast<uint32_t>(NewNodeKey(departmentId)),
            Zelk::Utf8ToWide(detail.name), -1, static_cast<uint32_t>(detail.sort_id), m_selectionMode);
        // The flag is set only when the node was made, so a later signal can try again after a
        // failure.
        if (node) {
            m_ownDepartmentAdded = true;
            m_list->SelectNode(node);
        }
    });
}

} // namespace DuiLib
