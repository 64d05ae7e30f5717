/*
 * Serves the group and discussion dialogs: reads records from the local stores, sends changes to
 * the server and turns the answers into signals. A dialog's load passes through a pipeline:
 * QueueLoad appends it, a timer on the hidden window hands one request at a time to the worker in
 * Run, and the result returns as a posted message that HandleMessage delivers to the asking
 * window. Changes go out through ZelkGroup or ZelkRoster, and ZelkGroup's answers reach the slots
 * joined in ConnectSignals. The worker and the window share m_busy, m_current and m_stop.
 */
#include "group/GroupLogic.h"

#include "ZelkRequestCommon.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/WinMessageBox.h"
#include "main/summaries/SessionSharedIcon.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkImmsgDB.h>
#include <ZelkDataSource/ZelkGuid.h>
#include <duilib/UIManager.h>
#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Zelk {

// The first two texts come from the check in TransferOwner, before anything is sent; the third is
// for a request the server turned down.
const wchar_t kTransferToNonMemberText[] = L"只能将群主转让给本群成员，请先把此人加入本群";
const wchar_t kTransferToSelfText[] = L"你已是本群群主，请选择其他成员";
const wchar_t kOwnerChangeRefusedText[] = L"转让群主失败";

namespace {

const char kLogSource[] = "group\\GroupLogic";

// The most user ids the server takes in one question about users.
constexpr size_t kUserIdsPerQuestion = 1000;

// The discussion flag of the group requests from a session type.
bool IsDiscussion(int kind) { return kind != 1; }

// 0 when there is no login context, so the callers compare against user 0 instead of failing.
int SelfId()
{
    const LoginUnitiesPtr context = LoginUnities::GetInstance();
    return context ? context->GetUserId() : 0;
}

std::wstring BlueGroupIcon() { return DuiLib::CPaintManagerUI::GetInstancePath() + L"Images/group_blue.png"; }

// The department names of these persons, by person.
std::unordered_map<int, std::string> DepartmentNames(const std::vector<int>& persons)
{
    std::unordered_map<int, std::string> names;
    // A group without persons costs no store read.
    if (persons.empty())
        return names;
    std::vector<std::pair<int, std::string>> read;
    ZelkGroup::GetInstance()->GetPersonDepartmentNameList(persons, read);
    for (auto& entry : read)
        names.emplace(entry.first, std::move(entry.second));
    return names;
}

// A load the worker hands to the hidden window: the request and, by what
// it asked, the summary or the member list.
struct GroupLoadResult {
    GroupLoadRequest request;
    // Run fills one of record and rows, by the request's what; HandleMessage picks the message to
    // send by which of them is set.
    std::unique_ptr<DuiLib::_tagGroupInfoUI> record;
    std::unique_ptr<MemberRows> rows;
};

} // namespace

CGroupLogic& CGroupLogic::GetInstance()
{
    // Lives until the process ends: the answers of requests still in flight
    // at exit may reach its slots on Ice threads while statics are torn down.
    static CGroupLogic* instance = new CGroupLogic();
    return *instance;
}

CGroupLogic::CGroupLogic(GroupLogicOptions options) : m_dialogs(std::move(options.dialogs)), m_msgDB(options.msgDB)
{
    // The worker may start before the window exists: it sleeps until m_busy is set, which only
    // OnTimer does, and that needs the window's timer.
    if (!Start())
        LOG(ERROR) << "CGroupLogic StartThread failed! (" << kLogSource << ")";
    Create(nullptr, nullptr, L"CGroupLogic", win::WS_POPUP, win::WS_EX_CLIENTEDGE, win::CW_USEDEFAULT,
           win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr);
    // A database given in the options wins. Without any, LoadGroupInfo still succeeds but leaves
    // the pinned and reminder fields as they were.
    if (!m_msgDB && options.loadMsgDB) {
        if (const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource())
            Quarn::QueryDataSource(query, Quarn::IID_IZelkImmsgDB, m_msgDB);
    }
    if (!m_dialogs.showMessage)
        m_dialogs.showMessage = [](win::HWND owner, const std::wstring& text) {
            DuiLib::ShowWinMessageBox(owner, L"提示", text.c_str(), L"确定", L"", 0);
        };
    // Connected last, so an answer on another thread cannot reach a slot before the dialogs and
    // the database are in place.
    ConnectSignals();
}

CGroupLogic::~CGroupLogic()
{
    // Comes first, so no new answer is sent to a slot while the rest is taken down.
    DisconnectSignals();
    if (GetHwnd() && m_tickArmed)
        win::KillTimer(GetHwnd(), kGroupLoadTimer);
    {
        // Set under the lock the worker waits with. Otherwise the flag could change between the
        // worker's test and its sleep, and the notification would be lost.
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_stop = true;
    }
    m_workReady.notify_all();
    Stop(2000);
}

// Only the callbacks that are filled in replace the present ones, so different parts of the client
// can each install their own. An empty one cannot remove an earlier one.
void CGroupLogic::InstallDialogs(const GroupLogicDialogs& dialogs)
{
    if (dialogs.openDepartment)
        m_dialogs.openDepartment = dialogs.openDepartment;
    if (dialogs.openUserCard)
        m_dialogs.openUserCard = dialogs.openUserCard;
    if (dialogs.addMembers)
        m_dialogs.addMembers = dialogs.addMembers;
    if (dialogs.chooseNewOwner)
        m_dialogs.chooseNewOwner = dialogs.chooseNewOwner;
    if (dialogs.showMessage)
        m_dialogs.showMessage = dialogs.showMessage;
}

void CGroupLogic::ConnectSignals()
{
    ZelkGroupPtr group = ZelkGroup::GetInstance();
    group->SignalGroupInfo.connect(this, &CGroupLogic::OnGroupInfo);
    group->SignalGroupMember.connect(this, &CGroupLogic::OnGroupMember);
    group->SignalAddGroupMember.connect(this, &CGroupLogic::OnAddGroupMember);
    group->SignalDeleteGroup.connect(this, &CGroupLogic::OnDeleteGroup);
    group->SignalUserQuitGroup.connect(this, &CGroupLogic::OnUserQuitGroup);
    group->SignalSetGroupManager.connect(this, &CGroupLogic::OnSetGroupManager);
    group->SignalModifyGroupInfo.connect(this, &CGroupLogic::OnModifyGroupInfo);
    group->SignalDeleteGroupMember.connect(this, &CGroupLogic::OnDeleteGroupMember);
}

void CGroupLogic::DisconnectSignals()
{
    // Every signal this object is connected to, whichever helper it was.
    disconnect_all();
}

// ---- reads ----------------------------------------------------------------------------

bool CGroupLogic::LoadGroupInfo(const int* id, const int* kind, DuiLib::_tagGroupInfoUI* out)
{
    // For a null pointer or an unknown group the result is false and out is left untouched.
    if (!id || !kind || !out)
        return false;
    ZelkGroupPtr group = ZelkGroup::GetInstance();
    GroupInfo stored;
    if (!group->GetGroup(*id, stored))
        return false;
    out->isContact = ZelkRoster::GetInstance()->IsContactExist(*id);
    out->name = Utf8ToWide(stored.gname);
    out->bulletin = Utf8ToWide(stored.bulletin);
    // A discussion shows the creator named in its record. For a group the name comes from the
    // first member of role 0, and owner stays as it was when none is found.
    if (*kind == 2) {
        out->owner = Utf8ToWide(stored.create_name);
    } else {
        GroupMemberSeq owners;
        if (group->GetGroupMembersOfRole0(*id, owners))
            out->owner = Utf8ToWide(owners.front().member_name);
    }
    if (m_msgDB) {
        bool found = false;
        const Quarn::SESSION_INFO session = m_msgDB->GetSession(*kind, *id, &found);
        // A chat with no stored session leaves isTop and notifyOn at the values the caller's
        // record came with.
        if (found) {
            out->isTop = session.setTopTime != 0;
            out->notifyOn = session.pMsgOffFlag == 0;
        }
    }
    return true;
}

bool CGroupLogic::LoadGroupMembers(const int* id, MemberRows* out)
{
    if (!id || !out)
        return false;
    GroupMemberSeq members;
    if (!ZelkGroup::GetInstance()->GetGroupMemberList(*id, members))
        return false;
    // Rows are appended, so the caller passes an empty list unless it wants to add to one.
    BuildMemberRows(members, *out);
    return true;
}

bool CGroupLogic::IsGroupOwner(const int* id)
{
    return id && ZelkGroup::GetInstance()->IsGroupMemberOfRole0(*id, SelfId());
}

bool CGroupLogic::LoadOwnerInfo(const int* id, DuiLib::_tagMemberInfoUI* out)
{
    if (!id || !out)
        return false;
    GroupMemberSeq owners;
    if (!ZelkGroup::GetInstance()->GetGroupMembersOfRole0(*id, owners))
        return false;
    MemberRows rows;
    // A list of one member gives exactly one row, so front() is valid below and the owner looks
    // the same as in the member list.
    BuildMemberRows(GroupMemberSeq(1, owners.front()), rows);
    *out = rows.front();
    out->departName.clear();
    return true;
}

void CGroupLogic::BuildMemberRows(const GroupMemberSeq& members, MemberRows& rows)
{
    // What the rows show of the persons is read together, a few reads
    // however many members the group has.
    std::vector<int> persons;
    std::vector<int> placed; // members whose department is shown
    for (const GroupMember& m : members) {
        if (m.type == 0)
            persons.push_back(m.member_id);
        if (m.type != 1)
            placed.push_back(m.member_id);
    }
    const std::unordered_map<int, std::string> departments = DepartmentNames(placed);
    const std::vector<std::wstring> defaults = GetDefaultUserIcons(0, persons, 0);
    const std::vector<std::wstring> avatars = GetPersonSessionIcons(persons, false);
    // Counts persons only, because the icon lists run parallel to persons and not to members. With
    // members of type 0, 1, 0 and ids 7, 30, 9, persons is 7, 9: the first row takes icon 0, the
    // second the group picture, the third icon 1. Advancing it for other rows would shift the
    // avatars and read past the end.
    size_t person = 0;
    for (const GroupMember& m : members) {
        DuiLib::_tagMemberInfoUI row;
        row.name = Utf8ToWide(m.member_name);
        row.memberId = m.member_id;
        if (m.type != 1)
            if (const auto found = departments.find(m.member_id); found != departments.end())
                row.departName = Utf8ToWide(found->second);
        row.sexIcon = m.sex == 1 ? L"file='group/image/women.png' dest='0,12,13,24'"
                                 : L"file='group/image/man.png' dest='0,12,13,24'";
        row.enabled = m.state == 0;
        if (m.type != 0) {
            row.kind = 1;
            row.avatar = BlueGroupIcon();
            row.statusIcon = row.avatar;
        } else {
            row.kind = 2;
            row.statusIcon = defaults[person];
            row.avatar = avatars[person];
            ++person;
        }
        rows.push_back(row);
    }
}

// Works on its own copy of the rows, reads the department names again and sends the whole list
// out. A person without a department entry keeps the name already in the row.
void CGroupLogic::RefreshMemberNames(int id, MemberRows rows)
{
    std::vector<int> persons;
    for (const DuiLib::_tagMemberInfoUI& row : rows)
        if (row.kind != 1)
            persons.push_back(row.memberId);
    const std::unordered_map<int, std::string> departments = DepartmentNames(persons);
    for (DuiLib::_tagMemberInfoUI& row : rows) {
        if (row.kind == 1)
            continue;
        if (const auto found = departments.find(row.memberId); found != departments.end())
            row.departName = Utf8ToWide(found->second);
    }
    m_signals.SignalMemberList(id, rows);
}

// ---- the load pipeline ------------------------------------------------------------------

bool CGroupLogic::QueueLoad(GroupLoadRequest request)
{
    // The request is kept even when no timer can be set; m_tickArmed then stays false and the next
    // QueueLoad tries again. True means queued, not loaded.
    m_queue.push_back(request);
    // The timer runs only while loads wait or one is in flight: an idle
    // client is not woken for an empty queue.
    if (!m_tickArmed && GetHwnd())
        m_tickArmed = win::SetTimer(GetHwnd(), kGroupLoadTimer, kGroupLoadTickMs) != 0;
    return true;
}

void CGroupLogic::OnTimer()
{
    std::lock_guard<std::mutex> lock(m_workMutex);
    // The timer goes on ticking while a load runs, so the next request leaves at the first tick
    // after the worker has finished.
    if (m_busy)
        return;
    // Reached only when nothing is in flight either. With two loads queued, one tick hands over
    // the first, a later one the second, and the tick after that has finished stops the timer.
    if (m_queue.empty()) {
        win::KillTimer(GetHwnd(), kGroupLoadTimer);
        m_tickArmed = false;
        return;
    }
    m_current = m_queue.front();
    m_queue.pop_front();
    // Set together with m_current under the lock, so a worker that sees m_busy also sees the
    // request that belongs to it.
    m_busy = true;
    m_workReady.notify_one();
}

void CGroupLogic::Run()
{
    for (;;) {
        GroupLoadRequest request;
        {
            std::unique_lock<std::mutex> lock(m_workMutex);
            // The condition is tested before sleeping, so a request handed over while the worker
            // was still on its way here is not missed.
            m_workReady.wait(lock, [this] { return m_busy || m_stop; });
            // Tested ahead of the request, so a load handed over but not yet begun is dropped when
            // the object goes away.
            if (m_stop)
                return;
            // Copied so that the store reads below run without the lock and OnTimer never waits
            // for them.
            request = m_current;
        }
        // One payload for the request and its answer: the layer frees it
        // when the hidden window goes before the message reaches it.
        auto result = std::make_unique<GroupLoadResult>();
        result->request = request;
        if (request.what == 0) {
            result->record = std::make_unique<DuiLib::_tagGroupInfoUI>();
            // The result is not looked at: a group that cannot be read still gets an answer, with
            // the record's initial values.
            LoadGroupInfo(&request.id, &request.kind, result->record.get());
            win::PostOwned(GetHwnd(), UM_GROUP_LOAD_RESULT, 0, std::move(result));
        } else if (request.what == 1) {
            result->rows = std::make_unique<MemberRows>();
            LoadGroupMembers(&request.id, result->rows.get());
            win::PostOwned(GetHwnd(), UM_GROUP_LOAD_RESULT, 0, std::move(result));
        } else {
            LOG(ERROR) << "CGroupLogic: a load of unknown kind " << request.what << " was dropped";
        }
        // Cleared after a load of unknown kind as well; if it stayed set, OnTimer would never hand
        // out another request.
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_busy = false;
    }
}

win::LRESULT CGroupLogic::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    if (msg == win::WM_TIMER && wParam == kGroupLoadTimer) {
        OnTimer();
    } else if (msg == UM_GROUP_LOAD_RESULT) {
        // Takes back the ownership that Run gave up when posting, so the payload is freed on every
        // path out of this branch.
        std::unique_ptr<GroupLoadResult> result(reinterpret_cast<GroupLoadResult*>(lParam));
        const GroupLoadRequest& request = result->request;
        // The asking dialog may have closed meanwhile: its answer is dropped
        // (and freed) rather than sent to a handle that may be gone.
        const bool alive = request.window && win::IsWindow(request.window);
        // Sent and not posted, because the pointer is valid only until result is destroyed at the
        // end of this branch. The dialog must copy what it wants to keep before it returns.
        if (alive && result->record)
            win::SendMessage(request.window, UM_GROUP_INFO_LOADED, 0, reinterpret_cast<win::LPARAM>(result->record.get()));
        else if (alive && result->rows)
            win::SendMessage(request.window, UM_GROUP_MEMBERS_LOADED, 0, reinterpret_cast<win::LPARAM>(result->rows.get()));
    }
    // Both messages handled above go on to the base class too.
    return CBaseWnd::HandleMessage(msg, wParam, lParam);
}

// ---- requests ---------------------------------------------------------------------------

bool CGroupLogic::RequestGroupInfo(const int* id, const int* kind)
{
    return id && kind && ZelkGroup::GetInstance()->ReqGetGroupInfo(*id, IsDiscussion(*kind), 1);
}

bool CGroupLogic::RequestGroupMembers(const int* id, const int* kind)
{
    return id && kind && ZelkGroup::GetInstance()->ReqGetGroupMember(*id, IsDiscussion(*kind));
}

win::LRESULT CGroupLogic::SwitchReminders(bool off, int kind, int id)
{
    const win::HWND main = m_mainWnd;
    // Without a main window nothing is switched and the caller gets 0.
    if (!main)
        return 0;
    return win::SendMessage(main, off ? UM_SWITCH_MSG_OFF : UM_SWITCH_MSG_ON, static_cast<win::WPARAM>(kind),
                            static_cast<win::LPARAM>(id));
}

win::LRESULT CGroupLogic::SetSessionTop(bool top, int kind, int id)
{
    const win::HWND main = m_mainWnd;
    if (!main)
        return 0;
    return win::SendMessage(main, top ? UM_SET_TOP_SESSION : UM_CANCEL_TOP_SESSION, static_cast<win::WPARAM>(kind),
                            static_cast<win::LPARAM>(id));
}

// Reads the stored record, lets the caller change its field and sends the whole record, so the
// other fields go back to the server as they are stored here. The local store is not changed by
// this method.
bool CGroupLogic::ModifyGroup(int id, const std::function<void(GroupInfo&)>& change)
{
    ZelkGroupPtr group = ZelkGroup::GetInstance();
    GroupInfo stored;
    if (!group->GetGroup(id, stored))
        return false;
    change(stored);
    return group->ReqModifyGroupInfo(stored);
}

bool CGroupLogic::ModifyName(std::wstring name, int, int id)
{
    return ModifyGroup(id, [&name](GroupInfo& g) { g.gname = WideToUtf8(name); });
}

bool CGroupLogic::ModifyBulletin(std::wstring bulletin, int, int id)
{
    return ModifyGroup(id, [&bulletin](GroupInfo& g) { g.bulletin = WideToUtf8(bulletin); });
}

bool CGroupLogic::QuitGroup(int kind, int id) { return ZelkGroup::GetInstance()->ReqUserQuitGroup(id, IsDiscussion(kind)); }

bool CGroupLogic::DeleteGroup(int kind, int id) { return ZelkGroup::GetInstance()->ReqDeleteGroup(id, IsDiscussion(kind)); }

bool CGroupLogic::DeleteMember(int kind, int id, int memberId, int rowKind, std::wstring name)
{
    GroupMember member{};
    member.member_id = memberId;
    member.member_name = WideToUtf8(name);
    // The reverse of BuildMemberRows: row kind 2 becomes member type 0, a person, and any other
    // kind type 1. Both places must agree, or the request would name the wrong sort of member.
    member.type = rowKind != 2 ? 1 : 0;
    member.s_last_update = 0;
    return ZelkGroup::GetInstance()->ReqDeleteGroupMember(id, IsDiscussion(kind), GroupMemberSeq(1, member));
}

bool CGroupLogic::AddToContacts(int, int id)
{
    return ZelkRoster::GetInstance()->ReqAddContactGroup(id);
}

bool CGroupLogic::RemoveFromContacts(int, int id)
{
    return ZelkRoster::GetInstance()->ReqDelContactGroup(id);
}

// ---- sub-dialogs ------------------------------------------------------------------------

void CGroupLogic::OpenMemberCard(win::HWND owner, int rowKind, int id)
{
    // Kind 1 opens a department, kind 2 a user card; any other kind does nothing.
    if (rowKind == 1) {
        if (m_dialogs.openDepartment)
            m_dialogs.openDepartment(owner, id);
        else
            LOG(WARNING) << "CGroupLogic: no department view to open department " << id;
    } else if (rowKind == 2) {
        if (!m_dialogs.openUserCard) {
            LOG(WARNING) << "CGroupLogic: no user card to open for " << id;
            return;
        }
        // A chat asked for from the card replaces the asking dialog; it is
        // closed through its own loop, not destroyed under it.
        if (m_dialogs.openUserCard(m_mainWnd, id) == 6 && owner && win::IsWindow(owner))
            win::PostMessage(owner, win::WM_CLOSE, 0, 0);
    }
}

void CGroupLogic::AddMembers(win::HWND owner, int id, int kind)
{
    if (m_dialogs.addMembers)
        m_dialogs.addMembers(owner, id, kind);
    else
        LOG(WARNING) << "CGroupLogic: no member manager to add members to " << id;
}

bool CGroupLogic::TransferOwner(DuiLib::TransferOwnerArgs args)
{
    if (!m_dialogs.chooseNewOwner) {
        LOG(WARNING) << "CGroupLogic: no new-owner picker for group " << args.id;
        return false;
    }
    ZelkGroupPtr group = ZelkGroup::GetInstance();
    // The picker covers the whole organisation; the owner himself and
    // anybody outside the group are refused before anything is sent, and the
    // picker stays open for another choice. Adding somebody in passing would
    // make him a member without anyone asking for it.
    const int self = SelfId();
    const int id = args.id;
    // An empty text means the person is accepted. The captures are copies, among them a counted
    // handle of the group object, so the picker may call this as often as it likes while it is
    // open.
    const auto refusal = [group, self, id](int person) -> std::wstring {
        if (person == self)
            return kTransferToSelfText;
        if (!group->IsGroupMemberActive(id, person))
            return kTransferToNonMemberText;
        return std::wstring();
    };
    const int newOwner = m_dialogs.chooseNewOwner(args.owner, refusal);
    // Zero or a negative id means nobody was chosen; the transfer ends without a message.
    if (newOwner <= 0)
        return false;
    // A picker that closed on a refused person still sends nothing.
    const std::wstring refused = refusal(newOwner);
    if (!refused.empty()) {
        if (m_dialogs.showMessage)
            m_dialogs.showMessage(args.owner, refused);
        return false;
    }
    // Somebody who already has role 0 needs no change, so no request is sent.
    if (group->IsGroupMemberOfRole0(args.id, newOwner))
        return false;
    // Its answer refreshes the members and the group's record
    // (OnSetGroupManager); the other devices hear the administrator change.
    return group->ReqSetGroupManager(args.id, kSetManagerOwnerChange, std::vector<int>(1, newOwner));
}

// ---- answers ----------------------------------------------------------------------------

void CGroupLogic::OnGroupInfo(int id, int, const std::string& text, int groupType)
{
    // A text that is not empty marks a failed request; the dialogs then keep what they show.
    if (!text.empty())
        return;
    const int kind = groupType != 0 ? 2 : 1;
    DuiLib::_tagGroupInfoUI record;
    // The record is read from the store and not taken from the answer, so the signal carries the
    // same fields as a queued load, the session's flags included.
    if (LoadGroupInfo(&id, &kind, &record))
        m_signals.SignalGroupInfoUI(id, record);
}

void CGroupLogic::OnGroupMember(int id, const GroupMemberSeq& members, const std::string& text)
{
    if (!text.empty())
        return;
    MemberRows rows;
    BuildMemberRows(members, rows);
    // The rows go out at once with the names known now; the details are asked for afterwards, so
    // the list does not wait for the server.
    m_signals.SignalMemberList(id, rows);
    RequestMemberDetails(rows);
    for (const GroupMember& m : members)
        if (m.role == 0)
            m_signals.SignalOwnerName(id, Utf8ToWide(m.member_name), true);
}

void CGroupLogic::RequestMemberDetails(const MemberRows& rows)
{
    std::vector<int> ids;
    // Only persons are asked about: the ids of rows of kind 1 are not user ids.
    for (const DuiLib::_tagMemberInfoUI& row : rows)
        if (row.kind == 2)
            ids.push_back(row.memberId);
    // The server refuses a question of more ids than it answers at once: a
    // large group is asked about in pieces, each answered on its own.
    for (size_t at = 0; at < ids.size(); at += kUserIdsPerQuestion) {
        // With 2500 ids the pieces hold 1000, 1000 and 500; min keeps the last one from running
        // past the end. An empty list sends nothing.
        const std::vector<int> piece(ids.begin() + at, ids.begin() + std::min(ids.size(), at + kUserIdsPerQuestion));
        // Each request has a cookie with its own ids, so an answer can be matched to its piece in
        // whatever order the answers come.
        RosterCookiePtr cookie = new RosterCookie(piece, kRosterCookieGroupMembers);
        ZelkRoster::GetInstance()->ReqUserInfo(piece, cookie, 2);
    }
}

void CGroupLogic::OnAddGroupMember(int id, const GroupMemberSeq& members, int, const std::string& text,
                                   win::HWND window)
{
    // After a failure the asking window stays open and no rows are announced.
    if (!text.empty())
        return;
    // The asking member dialog ends on its own thread.
    if (window)
        win::PostMessage(window, win::WM_CLOSE, 0, 0);
    MemberRows rows;
    BuildMemberRows(members, rows);
    m_signals.SignalMembersAdded(id, rows);
}

void CGroupLogic::OnDeleteGroup(int id, const std::string& text)
{
    if (text.empty())
        m_signals.SignalGroupDeleted(id);
    else
        m_signals.SignalDeleteGroupFailed(id, AnsiToWide(text));
}

void CGroupLogic::OnUserQuitGroup(int id, int, const std::string& text)
{
    // The success branch is taken only for an empty text, so that signal carries an empty string.
    if (text.empty())
        m_signals.SignalQuitSucceeded(id, AnsiToWide(text));
    else
        m_signals.SignalQuitFailed(id, AnsiToWide(text));
}

void CGroupLogic::OnSetGroupManager(int tag, int id, const std::vector<int>&, const SetGroupManagerResponse& response)
{
    if (response.retCode != 0) {
        // Nothing changed: the members asked again would not answer.
        m_signals.SignalOwnerChangeRefused(id, kOwnerChangeRefusedText);
        return;
    }
    RequestGroupMembers(&id, &tag);
    // A hand-over changes the group's record as well (its creator is its
    // owner). A member's rename sends the stored record back, so a stale
    // creator there would hand the group back to its old owner.
    GroupInfo stored;
    // The conditional covers the whole test: a stored type of 0 gives kind 1, a type of 3 gives
    // kind 2, and a group that is not in the store counts as kind 1.
    const int kind = ZelkGroup::GetInstance()->GetGroup(id, stored) && stored.type != 0 ? 2 : 1;
    RequestGroupInfo(&id, &kind);
}

void CGroupLogic::OnModifyGroupInfo(int id, const std::string& text)
{
    // Emitted for success and failure alike; the receiver tells them apart by the text.
    m_signals.SignalModifyAnswered(id, AnsiToWide(text));
}

void CGroupLogic::OnDeleteGroupMember(int id, const GroupMemberSeq& members, const std::string& text)
{
    std::vector<int> ids;
    for (const GroupMember& m : members)
        ids.push_back(m.member_id);
    // The ids go out whatever the outcome, so a receiver has to look at the text before it removes
    // any rows.
    m_signals.SignalMembersRemoved(id, ids, AnsiToWide(text));
}

} // namespace Zelk
