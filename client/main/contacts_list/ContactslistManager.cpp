/*
 * Joins the contacts tree to the client's roster and group services. Init connects the signals and
 * fills the categories from the records held locally; afterwards clicks and menu commands mostly
 * send requests, and the tree changes when the answer arrives as a signal. A slot copies what it
 * needs and passes the work to OnUi, where the current local record is read again before a node is
 * touched. Menu commands act on the tree's selected node, which is why a right click selects
 * first. Uninit undoes the connections and can be called more than once.
 */
#include "main/contacts_list/ContactslistManager.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/WinMessageBox.h"
#include "main/contacts_list/ContactListCommon.h"
#include "main/search_session/SearchSessionFrame.h"
#include "main/summaries/SessionSharedIcon.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <utility>

namespace DuiLib {

using Zelk::OrgNode;

namespace {

constexpr UINT UM_OPEN_SESSION = 4361;
constexpr DWORD kMenuLeftTop = 6;

const wchar_t kStructMenu[] = L"main/xml/contactslist/StructCategoryRCMenu.xml";
const wchar_t kEmployeeMenu[] = L"main/xml/contactslist/EmployeeRCMenu.xml";
const wchar_t kFriendMenu[] = L"main/xml/contactslist/FriendRCMenu.xml";

int OwnUserId() { return Zelk::LoginUnities::GetInstance()->GetUserId(); }

// Takes OpenSession's numbers, 1 for a group and 2 for a discussion, not the type field of a group
// record.
std::wstring GroupAvatar(int type, int id) { return Zelk::GetSessionIcon(type, id, false); }


} // namespace

CContactslistManager::CContactslistManager(CPaintManagerUI* pm) : CContactslistManager(pm, ClientServices(pm)) {}

CContactslistManager::CContactslistManager(CPaintManagerUI* pm, ContactsTabServices services)
    : CContactslistManagerBase(pm, std::move(services)), m_messageBox(ShowWinMessageBox)
{
}

// Covers an owner that never called Uninit; after an earlier call the flag there keeps the signals
// from being disconnected twice.
CContactslistManager::~CContactslistManager() { Uninit(); }

// The signals are connected before the local lists are read, so a change arriving in between is
// not missed. They are connected even when the base failed to build, and Uninit takes them off in
// that case too.
bool CContactslistManager::Init()
{
    const bool built = CContactslistManagerBase::Init();
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
    roster->SignalContactList.connect(this, &CContactslistManager::OnSignalContactList);
    roster->SignalAddContact.connect(this, &CContactslistManager::OnSignalAddContact);
    roster->SignalDelContact.connect(this, &CContactslistManager::OnSignalDelContact);
    group->SignalUserGroupList.connect(this, &CContactslistManager::OnSignalUserGroupList);
    group->SignalCreateGroup.connect(this, &CContactslistManager::OnSignalCreateGroup);
    group->SignalDeleteGroup.connect(this, &CContactslistManager::OnSignalDeleteGroup);
    group->SignalUserQuitGroup.connect(this, &CContactslistManager::OnSignalUserQuitGroup);
    group->SignalModifyGroupInfo.connect(this, &CContactslistManager::OnSignalModifyGroupInfo);
    group->SignalGroupInfo.connect(this, &CContactslistManager::OnSignalGroupInfo);
    roster->SignalSearchUser.connect(this, &CContactslistManager::OnSignalSearchUser);
    roster->SignalUserInfo.connect(this, &CContactslistManager::OnSignalFriendInfo);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresencesChanged.connect(
        this, &CContactslistManager::OnSignalFriendPresences);
    // Tells Uninit that there is something to disconnect.
    m_slotsConnected = true;

    // These may stay null when the window lacks such controls; OnSignalSearchUser allows for a
    // missing result pane.
    if (m_pm) {
        m_searchResult = m_pm->FindControl(L"contact_search_result");
        m_searchTabs = m_pm->FindControl(L"tab_contacts_search");
        m_infoTabs = m_pm->FindControl(L"tab_inforcard_display");
    }
    // On this failure the slots remain connected, so they have to cope with a missing list.
    if (!built || !m_list)
        return false;
    // The categories have to stand before the fills below, which look them up as the parents of
    // their nodes.
    m_list->AddCategoryNode(Zelk::kCategoryGroup, L"群组", -1, 0);
    m_list->AddCategoryNode(Zelk::kCategoryDiscuss, L"讨论组", -1, 0);
    m_list->AddCategoryNode(Zelk::kCategoryFriend, L"常用联系人", -1, 0);
    Zelk::ContactSeq contacts;
    // When no list is held locally the category stays empty until OnSignalContactList brings one.
    if (roster->GetContactList(contacts))
        FillContactCategory(contacts);
    Zelk::GroupInfoSeq groups;
    if (group->GetGroupList(groups))
        FillGroupNodes(groups);
    return true;
}

void CContactslistManager::Uninit()
{
    if (m_slotsConnected) {
        // Cleared first, so a second call goes straight on to the base.
        m_slotsConnected = false;
        Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
        Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
        roster->SignalContactList.disconnect(this);
        roster->SignalAddContact.disconnect(this);
        roster->SignalDelContact.disconnect(this);
        roster->SignalSearchUser.disconnect(this);
        roster->SignalUserInfo.disconnect(this);
        group->SignalUserGroupList.disconnect(this);
        group->SignalCreateGroup.disconnect(this);
        group->SignalDeleteGroup.disconnect(this);
        group->SignalUserQuitGroup.disconnect(this);
        group->SignalModifyGroupInfo.disconnect(this);
        group->SignalGroupInfo.disconnect(this);
    }
    // The base disconnects the presence signal with its own.
    CContactslistManagerBase::Uninit();
}

// Null without a list or a tree, with nothing selected, or when the selected widget belongs to no
// model node.
OrgNode* CContactslistManager::SelectedNode() const
{
    if (!m_list || !m_tree)
        return nullptr;
    return m_list->NodeOf(m_tree->GetSelectedNode());
}

HWND CContactslistManager::MainWindow() const { return m_pm ? m_pm->GetPaintWindow() : nullptr; }

// The type is 0 for a person, 1 for a group and 2 for a discussion. A group record counts
// differently, with type 0 for a group and 1 for a discussion, so the two must not be mixed. The
// message is posted, so the session opens after this call has returned; without a living main
// window the request is dropped.
void CContactslistManager::OpenSession(int type, int id)
{
    const HWND main = MainWindow();
    if (main && win::IsWindow(main))
        win::PostMessage(main, UM_OPEN_SESSION, static_cast<WPARAM>(type), static_cast<LPARAM>(id));
}

// ---- tree notifications ---------------------------------------------------------------

void CContactslistManager::OnTreeItemClick(TNotifyUI& msg)
{
    // The base handles the click first, so the expanded state read below is the one after it.
    CContactslistManagerBase::OnTreeItemClick(msg);
    if (!m_list)
        return;
    // The point is packed as two 16-bit halves, which must be read as signed: a half of 0xFFF6 is
    // -10, where an unsigned reading would give 65526.
    const POINT pt{static_cast<short>(msg.lParam & 0xFFFF), static_cast<short>((msg.lParam >> 16) & 0xFFFF)};
    OrgNode* node = m_list->HitTest(pt);
    if (!node || node->kind != Zelk::kNodeCategory)
        return;
    // A click on the group category asks for the groups whether it is open or closed, while the
    // two categories fed by the contact list ask only when open.
    if (node->categoryId == Zelk::kCategoryGroup) {
        Zelk::ZelkGroup::GetInstance()->ReqGetUserGroup(20);
    } else if ((node->categoryId == Zelk::kCategoryDiscuss || node->categoryId == Zelk::kCategoryFriend) &&
               node->expanded) {
        Zelk::ZelkRoster::GetInstance()->ReqGetContact();
    }
}

void CContactslistManager::OnTreeItemDbClick(TNotifyUI&)
{
    OrgNode* node = SelectedNode();
    if (!node)
        return;
    const int id = Zelk::COrgTreeModel::GetNodeId(node);
    switch (node->kind) {
    case Zelk::kNodeGroup: OpenSession(1, id); break;
    case Zelk::kNodeDiscussion: OpenSession(2, id); break;
    // An employee is addressed by the tag's iRealyID, the other kinds by their node id; the menu
    // commands make the same distinction. No session is opened with the user himself.
    case Zelk::kNodeEmployee:
        if (static_cast<int>(node->tag.iRealyID) != OwnUserId())
            OpenSession(0, static_cast<int>(node->tag.iRealyID));
        break;
    case Zelk::kNodeFriend: OpenSession(0, id); break;
    default: break;
    }
}

void CContactslistManager::OnTreeItemRClick(TNotifyUI& msg)
{
    // Cleared before anything can return, so the field names a file only when the latest right
    // click opened a menu.
    m_lastMenuFile.clear();
    if (!m_list)
        return;
    const POINT pt{static_cast<short>(msg.lParam & 0xFFFF), static_cast<short>((msg.lParam >> 16) & 0xFFFF)};
    OrgNode* node = m_list->HitTest(pt);
    if (!node)
        return;
    // Groups, discussions, departments, the other categories and the user's own employee row match
    // none of these and open no menu.
    const wchar_t* file = nullptr;
    if (node->kind == Zelk::kNodeCategory && node->categoryId == Zelk::kCategoryStruct)
        file = kStructMenu;
    else if (node->kind == Zelk::kNodeEmployee && static_cast<int>(node->tag.iRealyID) != OwnUserId())
        file = kEmployeeMenu;
    else if (node->kind == Zelk::kNodeFriend)
        file = kFriendMenu;
    if (!file)
        return;
    // The commands act on the selected node: the node clicked becomes it.
    m_list->SelectNode(node);
    // The menu is placed by the cursor's screen position, whereas the hit test used the point of
    // the message.
    POINT cursor{};
    GetCursorPos(&cursor);
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, file, cursor, m_pm, nullptr, kMenuLeftTop);
    m_lastMenuFile = file;
}

bool CContactslistManager::OnClick(TNotifyUI& msg)
{
    // The sender may be null, hence the check before its name is read. True means that the click
    // was taken here.
    if (msg.pSender && msg.pSender->GetName() == L"btn_refreshstruct") {
        RefreshStruct();
        return true;
    }
    return false;
}

// ---- menu commands and forwarded messages ---------------------------------------------

bool CContactslistManager::OnMenuCommand(UINT item, WPARAM, LPARAM)
{
    // Pairs the text a menu command is registered under with what it does to the selected node.
    struct Command {
        const wchar_t* name;
        std::function<void(CContactslistManager&, OrgNode&)> run;
    };
    // The structure's refresh needs no node: the category list's
    // organisation row offers it too, with nothing chosen in the tree.
    if (item == RegisterWindowMessage(L"menu_refreshstruct")) {
        RefreshStruct();
        return false;
    }
    // Built once for the process. The functions get the manager as an argument and capture
    // nothing, so the one table serves every instance.
    static const Command kCommands[] = {
        {L"contactlistemployeemenu_onchat",
         [](CContactslistManager& tab, OrgNode& node) {
             // An employee's row and a frequent contact's row keep the person's id in different
             // places, and this command handles both.
             tab.OpenSession(0, node.kind == Zelk::kNodeEmployee ? static_cast<int>(node.tag.iRealyID)
                                                                  : Zelk::COrgTreeModel::GetNodeId(&node));
         }},
        {L"contactlistemployeemenu_onaddcontacttree",
         [](CContactslistManager& tab, OrgNode& node) {
             tab.AddFrequentContact(node.kind == Zelk::kNodeEmployee ? static_cast<int>(node.tag.iRealyID)
                                                                      : Zelk::COrgTreeModel::GetNodeId(&node));
         }},
        // No menu of this tab offers these two; they are taken and do nothing.
        {L"groupmenu_quitgroup", [](CContactslistManager&, OrgNode&) {}},
        {L"groupmenu_deletegroup", [](CContactslistManager&, OrgNode&) {}},
        {L"tempgroupmenu_quit",
         [](CContactslistManager& tab, OrgNode& node) { tab.QuitGroup(Zelk::COrgTreeModel::GetNodeId(&node), true); }},
        {L"contactlistfriendmenu_onchat",
         [](CContactslistManager& tab, OrgNode& node) { tab.OpenSession(0, Zelk::COrgTreeModel::GetNodeId(&node)); }},
        {L"contactlistfriendmenu_onremovefriendnode",
         [](CContactslistManager& tab, OrgNode& node) {
             tab.RemoveFrequentContact(Zelk::COrgTreeModel::GetNodeId(&node));
         }},
    };
    for (const Command& command : kCommands) {
        if (item != RegisterWindowMessage(command.name))
            continue;
        // The selection is looked up only after a command matched, so a foreign item number ends
        // below without an error in the log.
        OrgNode* node = SelectedNode();
        if (!node) {
            LOG(ERROR) << "pSelNode==NULL";
            return true;
        }
        command.run(*this, *node);
        return false;
    }
    // No command of this table: true leaves the item to others.
    return true;
}

// The id travels in wParam. True means that the message belonged to this tab, whether or not a
// node was found for the id.
bool CContactslistManager::OnMainMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    const int id = static_cast<int>(wParam);
    switch (msg) {
    case UM_REMOVE_GROUP_NODE: RemoveGroupNode(id); return true;
    case UM_REMOVE_DISCUSS_NODE: RemoveDiscussNode(id); return true;
    case UM_ADD_GROUP_NODE: AddGroupNode(id); return true;
    case UM_ADD_DISCUSS_NODE: AddDiscussNode(id); return true;
    // An lParam of 1 marks a discussion; any other value is treated as a group.
    case UM_QUIT_GROUP: QuitGroup(id, lParam == 1); return true;
    default: return false;
    }
}

// Does nothing when the structure category is not in the tree.
void CContactslistManager::RefreshStruct()
{
    if (!m_list)
        return;
    OrgNode* structure = m_list->FindCategoryNode(Zelk::kCategoryStruct);
    if (!structure)
        return;
    m_list->ExpandNode(structure, true);
    // The department nodes go before the category is updated and before the list is asked for, so
    // that new nodes do not come to stand beside old ones.
    DeleteDepartmentNodes(structure, true);
    UpdateStructDepartNode(structure, 0);
    Zelk::ZelkRoster::GetInstance()->ReqDepartmentList(0, 500);
}

// Only sends the request. The person's node appears in OnSignalAddContact once the answer accepts
// it.
bool CContactslistManager::AddFrequentContact(int personId)
{
    return Zelk::ZelkRoster::GetInstance()->ReqAddContactPerson(personId);
}

// The node stays until OnSignalDelContact reports success, so a refused request leaves the tree as
// it was.
bool CContactslistManager::RemoveFrequentContact(int personId)
{
    return Zelk::ZelkRoster::GetInstance()->ReqDelContactPerson(personId);
}

// Returns 1 when there is no local record of the group, in which case no box is shown, and 0
// otherwise, also when the user cancels. The node is not removed here but in
// OnSignalUserQuitGroup.
int CContactslistManager::QuitGroup(int groupId, bool discussion)
{
    Zelk::GroupInfo group;
    if (!Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group))
        return 1;
    const wchar_t* text = discussion ? L"确定退出讨论组" : L"确定退出该群组";
    // Only an explicit OK sends the request; cancel and close send nothing.
    if (m_messageBox && m_messageBox(MainWindow(), L"提示", text, L"确定", L"取消", 1) == 1)
        Zelk::ZelkGroup::GetInstance()->ReqUserQuitGroup(groupId, discussion ? 1 : 0);
    return 0;
}

// The result is inverted: false when a node was deleted, true when there was none or no list.
bool CContactslistManager::RemoveGroupNode(int groupId) { return !(m_list && m_list->DeleteGroupNode(groupId)); }

// Inverted in the same way as RemoveGroupNode.
bool CContactslistManager::RemoveDiscussNode(int discussId)
{
    return !(m_list && m_list->DeleteDiscussNode(discussId));
}

// Serves new and existing nodes alike, as AddGroupNode and the list fills both come through here.
// Names are stored as UTF-8 and converted for the tree.
void CContactslistManager::UpdateGroupNode(const Zelk::GroupInfo& group)
{
    if (m_list)
        m_list->UpdateGroupNode(m_list->FindCategoryNode(Zelk::kCategoryGroup), group.gid,
                                Zelk::Utf8ToWide(group.gname), GroupAvatar(1, group.gid), -1);
}

// The counterpart for discussions: another category, and avatar type 2.
void CContactslistManager::UpdateDiscussNode(const Zelk::GroupInfo& group)
{
    if (m_list)
        m_list->UpdateDiscussNode(m_list->FindCategoryNode(Zelk::kCategoryDiscuss), group.gid,
                                  Zelk::Utf8ToWide(group.gname), GroupAvatar(2, group.gid), -1);
}

// The id alone is not enough: the local record must exist, be of type 0 and have state 0,
// otherwise nothing is added.
void CContactslistManager::AddGroupNode(int groupId)
{
    Zelk::GroupInfo group;
    if (Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group) && group.type == 0 && group.state == 0)
        UpdateGroupNode(group);
}

// As for groups, but the record must be of type 1, so an ordinary group's id passed here is
// ignored.
void CContactslistManager::AddDiscussNode(int discussId)
{
    Zelk::GroupInfo group;
    if (Zelk::ZelkGroup::GetInstance()->GetGroup(discussId, group) && group.type == 1 && group.state == 0)
        UpdateDiscussNode(group);
}

// With records 7 of type 0 and state 0, 8 of state 1 and 9 of type 1 and state 0, group 7 is added
// or updated, 8 is removed and 9 is passed over: discussions come in through the contact list. A
// group missing from the list keeps its node.
void CContactslistManager::FillGroupNodes(const Zelk::GroupInfoSeq& groups)
{
    for (const Zelk::GroupInfo& group : groups) {
        if (group.state != 0)
            RemoveGroupNode(group.gid);
        else if (group.type == 0)
            UpdateGroupNode(group);
    }
}

// Returns what can be shown now and does not wait. The request below only starts the lookup;
// OnSignalFriendPresences updates the node when a change is reported.
int CContactslistManager::FriendPresence(int personId)
{
    bool known = false;
    const int presence = ShownPresence(personId, known);
    // The contacts tab asks for the states of the frequent contacts it shows.
    if (!known && Shown()) {
        if (m_services.requestStates)
            m_services.requestStates({personId});
        if (m_services.queueRefresh)
            m_services.queueRefresh(personId);
    }
    return presence;
}

// Adds or renews one frequent contact's node, and doesn't hold it back while the person's record
// is still missing.
void CContactslistManager::ShowFriend(int personId)
{
    if (!m_list)
        return;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    // Stays blank for a person not stored yet, so the node starts without a name. The cookie's
    // kind is what lets OnSignalFriendInfo recognise the answer and fill the name in.
    Quarn::PersonInfo person;
    // A stored record is kept current by the roster's own answers; only a
    // person not stored yet is asked for, as the contacts tab asks.
    if (!roster->GetPerson(personId, person))
        roster->ReqOneUserInfo(personId, new Zelk::RosterCookie(personId, Zelk::kRosterCookieTreeMenu));
    const std::wstring avatar = m_services.avatarOf ? m_services.avatarOf(personId) : std::wstring();
    m_list->UpdateFriendNode(m_list->FindCategoryNode(Zelk::kCategoryFriend), personId, Zelk::Utf8ToWide(person.name),
                             FriendPresence(personId), avatar);
}

// Applies the contacts one by one: type 0 is a person, type 1 a discussion. State 1 removes the
// node, state 0 shows it, and any other state leaves the tree alone.
void CContactslistManager::FillContactCategory(const Zelk::ContactSeq& contacts)
{
    if (!m_list)
        return;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    for (const Zelk::Contact& contact : contacts) {
        const int id = contact.contact_id;
        if (contact.type == 0) {
            // A person who has left is removed even when the contact itself still has state 0.
            if (contact.state == 1 || roster->IsUserLeft(id)) {
                m_list->DeleteFriendNode(id);
                continue;
            }
            if (contact.state != 0)
                continue;
            ShowFriend(id);
        } else if (contact.type == 1) {
            Zelk::GroupInfo group;
            if (!Zelk::ZelkGroup::GetInstance()->GetGroup(id, group)) {
                // Without a record it is not even known whether the id is a discussion. The entry
                // is skipped for now, and OnSignalGroupInfo adds the node when the record has
                // come, for answers with purpose 2.
                Zelk::ZelkGroup::GetInstance()->ReqGetGroupInfo(id, 1, 2);
                LOG(WARNING) << "获取不到该ID:" << id << "的本地群组或讨论组信息";
                continue;
            }
            // Ordinary groups in the contact list are left out, as their nodes come from the group
            // list.
            if (group.type != 1)
                continue;
            if (contact.state == 1)
                RemoveDiscussNode(id);
            else if (contact.state == 0)
                UpdateDiscussNode(group);
        }
    }
}

// ---- signal slots ---------------------------------------------------------------------

void CContactslistManager::OnSignalContactList(const Zelk::ContactSeq& contacts)
{
    // The list is captured by value, because the work may run after the signal's argument is gone.
    OnUi([this, contacts] { FillContactCategory(contacts); });
}

bool CContactslistManager::Shown() const
{
    // A control hidden by an ancestor is hidden too (its inner visibility).
    return m_tree && m_tree->IsVisible();
}

// Hands the answer's own result back whether or not a box was shown, so callers can stop on it.
bool CContactslistManager::Accepted(bool ok, const wchar_t* refusal)
{
    // The contacts tab tells the same refusal: a hidden tree would only make
    // a second box of it.
    if (!ok && m_messageBox && Shown())
        m_messageBox(MainWindow(), L"提示", refusal, L"确定", L"", 0);
    return ok;
}

void CContactslistManager::OnSignalAddContact(const Zelk::AddContactRequest& request, bool ok)
{
    // The slot only has a reference, so the request is copied for the work that runs later.
    const Zelk::AddContactRequest copy = request;
    OnUi([this, copy, ok] {
        if (!Accepted(ok, L"添加常用联系人失败"))
            return;
        for (int id : copy.userIds)
            ShowFriend(id);
        // The answer gives only ids, so the state is taken from the local group record.
        // AddDiscussNode checks the type once more, which keeps ordinary groups out.
        for (int id : copy.groupIds) {
            Zelk::GroupInfo group;
            if (!Zelk::ZelkGroup::GetInstance()->GetGroup(id, group)) {
                LOG(WARNING) << "获取不到该ID:" << id << "的本地群组或讨论组信息";
                continue;
            }
            if (group.state == 1)
                RemoveDiscussNode(id);
            else if (group.state == 0)
                AddDiscussNode(id);
        }
    });
}

void CContactslistManager::OnSignalDelContact(const Zelk::DelContactRequest& request, bool ok)
{
    const Zelk::DelContactRequest copy = request;
    OnUi([this, copy, ok] {
        if (!Accepted(ok, L"移除常用联系人失败"))
            return;
        if (!m_list)
            return;
        for (int id : copy.userIds)
            m_list->DeleteFriendNode(id);
        // These ids are removed as discussions only; a node in the group category stays.
        for (int id : copy.groupIds)
            RemoveDiscussNode(id);
    });
}

void CContactslistManager::OnSignalUserGroupList(const Zelk::GroupInfoSeq& groups)
{
    // Groups are added, updated or removed by their own records; see FillGroupNodes.
    OnUi([this, groups] { FillGroupNodes(groups); });
}

void CContactslistManager::OnSignalCreateGroup(int groupId, const std::string& error, HWND)
{
    // A failure ends here, before any work is handed to OnUi.
    if (!error.empty()) {
        LOG(ERROR) << "Create Group Fail Dueto :" << error;
        return;
    }
    OnUi([this, groupId] {
        Zelk::GroupInfo group;
        if (!Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group))
            return;
        // A group gets its node and its session right away. For a discussion only the session is
        // opened here, as its node comes with the contact list or the answer to adding a contact.
        if (group.type == 0) {
            UpdateGroupNode(group);
            OpenSession(1, groupId);
        } else if (group.type == 1) {
            OpenSession(2, groupId);
        }
    });
}

void CContactslistManager::OnSignalDeleteGroup(int groupId, const std::string& error)
{
    if (!error.empty()) {
        LOG(ERROR) << "Delete Group Fail Dueto :" << error;
        return;
    }
    OnUi([this, groupId] {
        OrgNode* selected = SelectedNode();
        if (!selected)
            return;
        if (selected->kind == Zelk::kNodeGroup)
            RemoveGroupNode(groupId);
        else if (selected->kind == Zelk::kNodeDiscussion)
            RemoveDiscussNode(groupId);
    });
}

void CContactslistManager::OnSignalUserQuitGroup(int groupId, int, const std::string& error)
{
    if (!error.empty()) {
        LOG(ERROR) << "Delete Group Fail Dueto :" << error;
        return;
    }
    OnUi([this, groupId] {
        OrgNode* selected = SelectedNode();
        // No selection is treated as kNodeNone, which leads to the branch that goes by the group's
        // record.
        const int kind = selected ? selected->kind : Zelk::kNodeNone;
        if (kind == Zelk::kNodeGroup) {
            RemoveGroupNode(groupId);
        } else if (kind == Zelk::kNodeDiscussion) {
            RemoveDiscussNode(groupId);
        } else if (kind == Zelk::kNodeNone || kind > Zelk::kNodeFriend) {
            // With no usual kind selected, the record's type says which category to look in: 0 for
            // groups, 1 for discussions.
            Zelk::GroupInfo group;
            if (!Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group))
                return;
            if (group.type == 0)
                RemoveGroupNode(groupId);
            else if (group.type == 1)
                RemoveDiscussNode(groupId);
        }
    });
}

void CContactslistManager::OnSignalModifyGroupInfo(int groupId, const std::string& error)
{
    if (!error.empty())
        return;
    OnUi([this, groupId] {
        Zelk::GroupInfo group;
        if (!m_list || !Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group))
            return;
        // The record's type decides where to look. Only an existing node is renamed; a group
        // without one gets none here.
        OrgNode* node = group.type == 0 ? m_list->FindGroupNode(groupId)
                        : group.type == 1 ? m_list->FindDiscussNode(groupId)
                                          : nullptr;
        if (node)
            m_list->SetItemName(node, Zelk::Utf8ToWide(group.gname));
    });
}

// Serves two cases: a node already in the tree is renamed or, when its record's state is not 0,
// deleted; a discussion without a node may be added if it was asked for from the contact list.
void CContactslistManager::OnSignalGroupInfo(int groupId, int purpose, const std::string& error, int)
{
    if (!error.empty())
        return;
    OnUi([this, groupId, purpose] {
        Zelk::GroupInfo group;
        if (!m_list || !Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group))
            return;
        OrgNode* node = group.type == 0 ? m_list->FindGroupNode(groupId)
                        : group.type == 1 ? m_list->FindDiscussNode(groupId)
                                          : nullptr;
        if (node) {
            if (group.state != 0)
                m_list->DeleteNode(node);
            else
                m_list->SetItemName(node, Zelk::Utf8ToWide(group.gname));
            return;
        }
        // Answers asked for with another purpose must not add nodes, and ordinary groups are added
        // elsewhere.
        if (group.type != 1 || purpose != 2)
            return;
        // For the missing node the contact's state decides, not the group's: 1 removes, 0 adds.
        // The list is read now, since it may have changed since the request was sent.
        Zelk::ContactSeq contacts;
        Zelk::ZelkRoster::GetInstance()->GetContactList(contacts);
        for (const Zelk::Contact& contact : contacts) {
            if (contact.contact_id != groupId)
                continue;
            if (contact.state == 1)
                RemoveDiscussNode(groupId);
            else if (contact.state == 0)
                UpdateDiscussNode(group);
            break;
        }
    });
}

void CContactslistManager::OnSignalSearchUser(const Zelk::UserSummarySeq& users, bool, void* requester)
{
    OnUi([this, users, requester] {
        // The cast gives null for a missing control as well as for one of another class, so both
        // end at the check below. The requester is only passed on for comparison.
        auto* pane = dynamic_cast<CSearchSessionUI*>(m_searchResult);
        CSearchSessionFrame* frame = pane ? pane->GetSearchFrame() : nullptr;
        // Only the answer to the contacts tab's own newest search.
        if (!frame || !frame->IsAwaitedServerAnswer(requester))
            return;
        frame->ShowServerResults(users);
    });
}

void CContactslistManager::OnSignalFriendInfo(const Ice::LocalObjectPtr& cookie)
{
    // The signal also carries answers to requests made elsewhere; those give null here and are
    // dropped.
    const Zelk::RosterCookiePtr mine = Zelk::RosterAnswerOfKind(cookie, Zelk::kRosterCookieTreeMenu);
    if (!mine)
        return;
    // A cookie for a single person leaves its list empty and holds the id alone. Both forms become
    // one list, copied here so that the work passed on does not need the cookie.
    const std::vector<int> ids = mine->ids.empty() ? std::vector<int>{mine->id} : mine->ids;
    OnUi([this, ids] {
        if (!m_list)
            return;
        for (int id : ids) {
            Quarn::PersonInfo person;
            OrgNode* node = m_list->FindFriendNode(id);
            // The name is read from the stored record, not from the signal. A person removed from
            // the contacts meanwhile has no node and is skipped.
            if (node && Zelk::ZelkRoster::GetInstance()->GetPerson(id, person))
                m_list->SetItemName(node, Zelk::Utf8ToWide(person.name));
        }
    });
}

void CContactslistManager::OnSignalFriendPresences(const std::vector<int>& personIds)
{
    OnUi([this, ids = personIds] {
        OrgNode* friends = m_list ? m_list->FindCategoryNode(Zelk::kCategoryFriend) : nullptr;
        if (!friends || friends->children.empty())
            return;
        // An answer about a department names thousands of persons, and few
        // frequent contacts if any: then the contacts are looked for among
        // the persons named rather than each person among the contacts.
        std::vector<std::pair<OrgNode*, int>> changed;
        // With 3000 persons named and 20 contacts, one sort and 20 binary searches do the work;
        // with 5 named, 5 lookups in the tree are enough.
        if (ids.size() > friends->children.size()) {
            // The search needs sorted ids, and the captured list is constant inside the lambda, so
            // a copy is sorted.
            std::vector<int> named(ids);
            std::sort(named.begin(), named.end());
            for (const auto& child : friends->children) {
                const int id = Zelk::COrgTreeModel::GetNodeId(child.get());
                if (child->kind == Zelk::kNodeFriend && std::binary_search(named.begin(), named.end(), id))
                    changed.emplace_back(child.get(), id);
            }
        } else {
            for (const int id : ids)
                if (OrgNode* node = m_list->FindFriendNode(id))
                    changed.emplace_back(node, id);
        }
        // Applied after the walk, so that nothing SetItemStatus does to the tree can disturb the
        // children being walked. Whether the state is known is not looked at: unlike
        // FriendPresence, this path sends no request, so one answer cannot set off the next.
        for (const auto& [node, id] : changed) {
            bool known = false;
            m_list->SetItemStatus(node, ShownPresence(id, known));
        }
    });
}

} // namespace DuiLib
