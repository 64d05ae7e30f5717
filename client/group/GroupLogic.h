// The group worker behind the group and discussion information dialogs: it
// reads a conversation's summary and members from the local stores on a
// worker thread and hands them to the asking window on the user-interface
// thread, turns the dialogs' commands into group and roster requests, opens
// their sub-dialogs, and re-emits the group answers as display records.
//
// Threads: construction, the hidden window, the load queue and the
// operations that open windows run on the user-interface thread; the store
// reads run on the worker thread when queued; the eight signals are emitted
// on the Ice client thread of the answer, so listeners that touch windows
// hand their work over to the user-interface thread themselves.
#pragma once

#include "base/BaseWnd.h"
#include "base/Thread.h"

#include <ZelkSlice/ZelkMessage.h>
#include <duilib/UIDefs.h>
#include <sigslot/sigslot.h>
#include <win/WinTypes.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn {
class IZelkImmsgDB;
}

namespace DuiLib {

// A conversation's summary as the information dialogs show it.
struct _tagGroupInfoUI {
    CDuiString name;
    CDuiString bulletin;
    // Discussion: its creator; group: the first stored member of role 0.
    CDuiString owner;
    bool notifyOn = false;
    bool isTop = false;
    // Saved in the user's contacts.
    bool isContact = false;
};

// One row of a member list.
struct _tagMemberInfoUI {
    CDuiString name;
    CDuiString avatar;
    CDuiString departName;
    CDuiString statusIcon;
    CDuiString sexIcon;
    bool enabled = false;
    int memberId = 0;
    // 1 a department row, 2 a person.
    int kind = 0;
    int tag = 0;
};

// One load: id (group or discussion), kind (session type 1 or 2), what (0
// summary, 1 member list) and the window that receives the answer.
struct GroupLoadRequest {
    int id = 0;
    int kind = 0;
    int what = 0;
    win::HWND window = nullptr;
};

struct TransferOwnerArgs {
    win::HWND owner = nullptr;
    int id = 0;
    int kind = 0;
};

// What the information dialogs ask of the group worker. Kinds are session
// types: 1 group, 2 discussion.
class IGroupInfoDlgLogic {
public:
    virtual ~IGroupInfoDlgLogic() = default;
    virtual bool LoadGroupInfo(const int* id, const int* kind, _tagGroupInfoUI* out) = 0;
    virtual bool LoadGroupMembers(const int* id, std::vector<_tagMemberInfoUI>* out) = 0;
    virtual bool IsGroupOwner(const int* id) = 0;
    virtual bool LoadOwnerInfo(const int* id, _tagMemberInfoUI* out) = 0;
    virtual bool QueueLoad(GroupLoadRequest request) = 0;
    virtual bool RequestGroupInfo(const int* id, const int* kind) = 0;
    virtual bool RequestGroupMembers(const int* id, const int* kind) = 0;
    virtual win::LRESULT SwitchReminders(bool off, int kind, int id) = 0;
    virtual win::LRESULT SetSessionTop(bool top, int kind, int id) = 0;
    virtual bool ModifyName(std::wstring name, int kind, int id) = 0;
    virtual bool ModifyBulletin(std::wstring bulletin, int kind, int id) = 0;
    virtual bool QuitGroup(int kind, int id) = 0;
    virtual bool DeleteGroup(int kind, int id) = 0;
    virtual bool DeleteMember(int kind, int id, int memberId, int rowKind, std::wstring name) = 0;
    virtual bool AddToContacts(int kind, int id) = 0;
    virtual bool RemoveFromContacts(int kind, int id) = 0;
    virtual void OpenMemberCard(win::HWND owner, int rowKind, int id) = 0;
    virtual void Reserved(int, int) = 0;
    virtual void AddMembers(win::HWND owner, int id, int kind) = 0;
    virtual bool TransferOwner(TransferOwnerArgs args) = 0;
};

} // namespace DuiLib

namespace Zelk {

using DuiLib::GroupLoadRequest;

// The hidden window's private messages. An lParam stays owned by the sender,
// unless its line says otherwise.
const win::UINT UM_GROUP_LOAD_RESULT = 5425;    // posted by the worker: 0, the request with its answer (the handler frees it)
const win::UINT UM_GROUP_INFO_LOADED = 5426;    // sent to the request's window: 0, _tagGroupInfoUI*
const win::UINT UM_GROUP_MEMBERS_LOADED = 5427; // sent: 0, std::vector<_tagMemberInfoUI>*
// Posted by an add-member answer: the window that asked is closed on its own
// thread (wParam the window).
const win::UINT UM_GROUP_CLOSE_ASKER = 5428;
const win::UINT_PTR kGroupLoadTimer = 77886;
const win::UINT kGroupLoadTickMs = 50;

// The main window's messages the worker sends (the session must be in the
// recent list for them to act).
const win::UINT UM_SWITCH_MSG_OFF = 5370;
const win::UINT UM_SWITCH_MSG_ON = 5371;
const win::UINT UM_SET_TOP_SESSION = 5377;
const win::UINT UM_CANCEL_TOP_SESSION = 5378;

// Shown when the chosen new owner does not belong to the group, or is the
// owner himself; and when the server refuses the hand-over.
extern const wchar_t kTransferToNonMemberText[];
extern const wchar_t kTransferToSelfText[];
extern const wchar_t kOwnerChangeRefusedText[];
// The operation of setGroupManager that hands a group to a member.
const int kSetManagerOwnerChange = 1;

typedef std::vector<DuiLib::_tagMemberInfoUI> MemberRows;

struct GroupLogicSignals {
    sigslot::signal2<int, const DuiLib::_tagGroupInfoUI&, sigslot::multi_threaded_local> SignalGroupInfoUI;
    sigslot::signal2<int, const MemberRows&, sigslot::multi_threaded_local> SignalMemberList;
    sigslot::signal2<int, const MemberRows&, sigslot::multi_threaded_local> SignalMembersAdded;
    sigslot::signal3<int, const DuiLib::CDuiString&, bool, sigslot::multi_threaded_local> SignalOwnerName;
    sigslot::signal1<int, sigslot::multi_threaded_local> SignalGroupDeleted;
    sigslot::signal2<int, const DuiLib::CDuiString&, sigslot::multi_threaded_local> SignalDeleteGroupFailed;
    sigslot::signal2<int, const DuiLib::CDuiString&, sigslot::multi_threaded_local> SignalQuitSucceeded;
    sigslot::signal2<int, const DuiLib::CDuiString&, sigslot::multi_threaded_local> SignalQuitFailed;
    // The answers to this client's own changes, so that the dialogs show a
    // change only once the server took it: a rename or bulletin (text empty:
    // taken), and a removal (the ids asked to leave; text empty: they are
    // out).
    sigslot::signal2<int, const DuiLib::CDuiString&, sigslot::multi_threaded_local> SignalModifyAnswered;
    sigslot::signal3<int, const std::vector<int>&, const DuiLib::CDuiString&, sigslot::multi_threaded_local>
        SignalMembersRemoved;
    // A hand-over the server refused, with the text to show; one it took
    // comes back as the new owner's name (SignalOwnerName).
    sigslot::signal2<int, const DuiLib::CDuiString&, sigslot::multi_threaded_local> SignalOwnerChangeRefused;
};

// The modal sub-dialogs the worker opens. Each is installed by the dialog's
// own unit; while one is missing its operation does nothing (and says so in
// the log), it never pretends to have run.
struct GroupLogicDialogs {
    // The department view of a department row.
    std::function<void(win::HWND owner, int departmentId)> openDepartment;
    // The user card over the dimmed main window; its modal result (6: a chat
    // was asked for).
    std::function<int(win::HWND mainWnd, int personId)> openUserCard;
    // The member manager of a group or discussion.
    std::function<void(win::HWND owner, int id, int kind)> addMembers;
    // The new-owner picker: the chosen person's id, or -1 when cancelled or
    // nobody was chosen. refusal gives the text that the picker shows for a
    // person who may not take the group (empty when he may); the picker then
    // stays open for another choice.
    std::function<int(win::HWND owner, const std::function<std::wstring(int personId)>& refusal)> chooseNewOwner;
    // A message box over owner ("提示", OK only).
    std::function<void(win::HWND owner, const std::wstring& text)> showMessage;
};

struct GroupLogicOptions {
    // The message and session store; null: the session flags stay false.
    Quarn::IZelkImmsgDB* msgDB = nullptr;
    bool loadMsgDB = true;
    GroupLogicDialogs dialogs;
};

class CGroupLogic : public DuiLib::IGroupInfoDlgLogic,
                    public CThread,
                    public CBaseWnd,
                    public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    static CGroupLogic& GetInstance();

    explicit CGroupLogic(GroupLogicOptions options = GroupLogicOptions());
    ~CGroupLogic() override;

    void SetMainHwnd(win::HWND mainWnd) { m_mainWnd = mainWnd; }
    GroupLogicSignals& GetSignals() { return m_signals; }
    // Replaces one or more sub-dialogs (null members keep what is there).
    void InstallDialogs(const GroupLogicDialogs& dialogs);

    bool LoadGroupInfo(const int* id, const int* kind, DuiLib::_tagGroupInfoUI* out) override;
    bool LoadGroupMembers(const int* id, MemberRows* out) override;
    bool IsGroupOwner(const int* id) override;
    bool LoadOwnerInfo(const int* id, DuiLib::_tagMemberInfoUI* out) override;
    bool QueueLoad(GroupLoadRequest request) override;
    bool RequestGroupInfo(const int* id, const int* kind) override;
    bool RequestGroupMembers(const int* id, const int* kind) override;
    win::LRESULT SwitchReminders(bool off, int kind, int id) override;
    win::LRESULT SetSessionTop(bool top, int kind, int id) override;
    bool ModifyName(std::wstring name, int kind, int id) override;
    bool ModifyBulletin(std::wstring bulletin, int kind, int id) override;
    bool QuitGroup(int kind, int id) override;
    bool DeleteGroup(int kind, int id) override;
    bool DeleteMember(int kind, int id, int memberId, int rowKind, std::wstring name) override;
    bool AddToContacts(int kind, int id) override;
    bool RemoveFromContacts(int kind, int id) override;
    void OpenMemberCard(win::HWND owner, int rowKind, int id) override;
    void Reserved(int, int) override {}
    void AddMembers(win::HWND owner, int id, int kind) override;
    bool TransferOwner(DuiLib::TransferOwnerArgs args) override;

    // Fills in the department names of the person rows and emits the list
    // again (after the member details arrived).
    void RefreshMemberNames(int id, MemberRows rows);

    // Requests waiting for the timer; the user-interface thread only.
    size_t QueuedCount() const { return m_queue.size(); }
    // A load handed to the worker and not yet answered; any thread.
    bool IsLoading()
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        return m_busy;
    }

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

    // Slots of the group helper's answers; Ice client threads.
    void OnGroupInfo(int id, int requester, const std::string& text, int groupType);
    void OnGroupMember(int id, const GroupMemberSeq& members, const std::string& text);
    void OnAddGroupMember(int id, const GroupMemberSeq& members, int kind, const std::string& text,
                          win::HWND window);
    void OnDeleteGroup(int id, const std::string& text);
    void OnUserQuitGroup(int id, int code, const std::string& text);
    void OnSetGroupManager(int tag, int id, const std::vector<int>& ids, const SetGroupManagerResponse& response);
    void OnModifyGroupInfo(int id, const std::string& text);
    void OnDeleteGroupMember(int id, const GroupMemberSeq& members, const std::string& text);

    // The rows of these members, in stored order.
    static void BuildMemberRows(const GroupMemberSeq& members, MemberRows& rows);

protected:
    void Run() override;

private:
    void ConnectSignals();
    void DisconnectSignals();
    void OnTimer();
    void RequestMemberDetails(const MemberRows& rows);
    bool ModifyGroup(int id, const std::function<void(GroupInfo&)>& change);

    GroupLogicSignals m_signals;
    GroupLogicDialogs m_dialogs;
    Quarn::IZelkImmsgDB* m_msgDB = nullptr;
    std::atomic<win::HWND> m_mainWnd{nullptr};

    // User-interface thread only. The timer runs from the first queued load
    // until a tick finds nothing queued and nothing in flight.
    std::deque<GroupLoadRequest> m_queue;
    bool m_tickArmed = false;

    // The hand-over to the worker: current is written while busy is false
    // (by the timer) and read while it is true (by the worker).
    std::mutex m_workMutex;
    std::condition_variable m_workReady;
    bool m_busy = false;
    bool m_stop = false;
    GroupLoadRequest m_current;

    // Groups handed over by this client whose answer is awaited: the members
    // are asked again when it comes (the owner's own device hears no push).
};

} // namespace Zelk
