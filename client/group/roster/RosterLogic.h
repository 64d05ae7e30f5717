// The data worker of the roster picker: builds a department's rows (its
// sub-departments and persons) from the roster store on a worker thread,
// asks the server for its members page by page and turns presence answers
// into pictures and states, reporting all of it on four signals.
//
// One process-wide instance (GetInstance). Builds run on the worker; the
// department list is announced on the user-interface thread, member pages and
// presence on the Ice thread of their answer.
#pragma once

#include "base/BaseWnd.h"

#include <ZelkSlice/ZelkTypes.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DuiLib {

struct RosterSortKey {
    int sortId = 0;
    int presence = 0; // 0 present, 3 offline
    int kind = 0;     // 1 department, 2 person
    CDuiString initials;
};

struct _tagListItemInfoUI {
    CDuiString name;
    CDuiString avatar;
    CDuiString statusIcon;
    CDuiString kindTag; // "IsDepart" or "IsPerson"
    int id = 0;
    int memberCount = 0;
    bool enabled = true;
    RosterSortKey sortKey;
    int itemKind = 0; // 1 department, 2 person
    int tag = 0;
};
using RosterItems = std::vector<_tagListItemInfoUI>;

enum EM_PC_STATUS { EM_PC_ONLINE = 0, EM_PC_OFFLINE = 3 };

class IRosterWndUILogic {
public:
    virtual ~IRosterWndUILogic() = default;
    virtual bool GetDepartmentPath(int deptId, std::vector<int32_t>* path) = 0;
    virtual bool BuildDepartmentList(const int* deptId, CDuiString* title, RosterItems* items) = 0;
    virtual void QueueDepartmentList(const int* deptId, uint32_t tag) = 0;
    virtual bool RequestDepartmentMembers(const int* deptId, const std::string* tag) = 0;
    virtual bool GetDepartmentName(const int* deptId, CDuiString* out) = 0;
    virtual void RequestPresence(const std::vector<int32_t>* ids) = 0;
};

// The person order of "zelk_perm_person_order" (1 to 5): whether l goes
// before r in a built list, which the picker shows as it is: departments
// first (larger sort id first), then persons by the order's keys (present
// before offline, larger sort id first, initials alphabetically); any other
// order leaves persons unordered.
bool CompareListItems(const RosterSortKey& l, const RosterSortKey& r, int order);
// The initials a row is sorted by: the name's pinyin initials.
CDuiString RosterInitials(const std::string& utf8Name);

class CRosterLogic : public IRosterWndUILogic,
                     public Zelk::CBaseWnd,
                     public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    static constexpr win::UINT UM_ROSTER_LIST_RESULT = 5423;

    static CRosterLogic* GetInstance();

    CRosterLogic();
    // Stops and joins the worker, then cuts the slots.
    ~CRosterLogic() override;

    bool GetDepartmentPath(int deptId, std::vector<int32_t>* path) override;
    bool BuildDepartmentList(const int* deptId, CDuiString* title, RosterItems* items) override;
    void QueueDepartmentList(const int* deptId, uint32_t tag) override;
    bool RequestDepartmentMembers(const int* deptId, const std::string* tag) override;
    bool GetDepartmentName(const int* deptId, CDuiString* out) override;
    void RequestPresence(const std::vector<int32_t>* ids) override;

    // Slots (Ice threads).
    void OnDepartmentMember(const std::string& tag, int deptId, const Zelk::DepartmentMemberSeq& members);
    void OnUserStates(const std::vector<int>& ids);
    void OnDepartmentIds(const std::vector<int>& ids);

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;
    bool IsWorkerRunning() const { return m_thread.joinable(); }

    sigslot::signal4<int, std::wstring, RosterItems, std::wstring, sigslot::multi_threaded_local> SignalMemberPage;
    sigslot::signal4<int, std::wstring, RosterItems, uint32_t, sigslot::multi_threaded_local> SignalDepartmentList;
    sigslot::signal1<std::map<int, std::wstring>, sigslot::multi_threaded_local> SignalPresenceIcons;
    sigslot::signal1<std::map<int, EM_PC_STATUS>, sigslot::multi_threaded_local> SignalPresenceStates;
    // The sign-in's department visibility is stored: the organisation page
    // built before it lists only the own department.
    sigslot::signal0<sigslot::multi_threaded_local> SignalDepartmentsVisible;

private:
    struct RosterListRequest {
        int deptId;
        uint32_t tag;
    };

    void Run();
    void BuildAndPost(const RosterListRequest& request);
    _tagListItemInfoUI MakePersonItem(const Zelk::DepartmentMember& member);
    _tagListItemInfoUI MakeDepartmentItem(const Zelk::DepartmentSummary& department);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<RosterListRequest> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace DuiLib
