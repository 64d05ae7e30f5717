// The contact list's worker: builds one page of the contact list (the
// sub-departments of a department, the groups, discussions or frequent
// contacts) from the roster, group and presence stores into
// finished list rows that belong to no window yet, and posts them to the
// window that asked. A newer request cancels the build in progress.
//
// Threads: the manager and the requests on the user-interface thread; the
// builds on the worker thread, which touches no window: its rows join a
// paint manager only when the receiver inserts them.
#pragma once

#include "base/BaseWnd.h"
#include "main/contacts_list/ContactListCommon.h"

#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/RecMutex.h>
#include <IceUtil/Shared.h>
#include <IceUtil/Thread.h>
#include <win/Sync.h>
#include <win/WinTypes.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace Zelk {

// Persons the server sends in one page of a department's members: a shorter
// page is the answer's last.
constexpr int kDepartmentMemberPageSize = 20;

// Posted to the reply window: wParam the kind, lParam the ContactListResult,
// which the receiver owns from then on.
const win::UINT UM_CONTACTLIST_RESULT = 5419;

// The request that asks the server for a department's members from the
// first page on; it builds no rows and posts nothing back.
const int kMemberPagesRequest = 100;

// Asks the server for the department's members from the first page, the
// department's parent in the request's tag; reads the roster store. Any
// thread (the worker's for the contact list).
void RequestFirstMemberPage(int departmentId);

struct ContactListRequest {
    int kind = 0;
    // The department for kind 4, else -1.
    int argument = -1;
    win::HWND replyWindow = nullptr;
    // Work run on the worker in turn with the builds (requests to the
    // server); no build.
    std::function<void()> work;
};

struct ContactListResult {
    int argument = 0;
    int kind = 0;
    // The finished rows in display order; the result owns them until the
    // receiver inserts them (its destructor frees what is left).
    std::unique_ptr<std::vector<DuiLib::CControlUI*>> items = std::make_unique<std::vector<DuiLib::CControlUI*>>();

    ContactListResult() = default;
    ContactListResult(const ContactListResult&) = delete;
    ContactListResult& operator=(const ContactListResult&) = delete;
    ~ContactListResult();
    // Hands the rows over; the result no longer frees them.
    std::vector<DuiLib::CControlUI*> TakeItems();
};

// True when a goes before b in the person order mode (1 to 5; any other
// value orders nothing).
bool CompareContactItems(const DuiLib::ContactItemData& a, const DuiLib::ContactItemData& b, int mode);

// What the builds read and ask beyond the stores; the client's by default.
struct ContactListSources {
    // The corporation's person order ("zelk_perm_person_order", 1 when absent).
    std::function<int()> personOrder;
    // The presence status of a user (-1 mobile only, 0 to 3); false, with
    // status 3, for a user not in the presence cache.
    std::function<bool(int userId, int& status)> presence;
    // Asks the server for these users' states and keeps them refreshed.
    std::function<void(const std::vector<int>& ids)> requestStates;

    static ContactListSources Client();
};

class CContactListThread : public IceUtil::Thread, public CBaseWnd {
public:
    explicit CContactListThread(ContactListSources sources = ContactListSources::Client());
    ~CContactListThread() override;

    void PushRequest(const ContactListRequest& request);
    ContactListRequest WaitRequest();
    void RequestStop();
    void SetCancel(bool cancel) { m_cancel = cancel; }

    void run() override;

    // One build, as the thread body runs it; null when it was cancelled or
    // its kind is unknown. Public for the worker's tests.
    std::unique_ptr<ContactListResult> Build(const ContactListRequest& request);

    bool BuildDepartmentItems(int departmentId, std::vector<DuiLib::ContactItemData>& entries);
    bool BuildGroupItems(std::vector<DuiLib::ContactItemData>& entries);
    bool BuildDiscussionItems(std::vector<DuiLib::ContactItemData>& entries);
    bool BuildFrequentContactItems(std::vector<DuiLib::ContactItemData>& entries);
    bool FillGroupData(int kind, int id, DuiLib::ContactItemData& entry);
    bool CreateItemControls(ContactListResult& result, const std::vector<DuiLib::ContactItemData>& entries);
    static DuiLib::CControlUI* CreateListItem();

private:
    void Sort(std::vector<DuiLib::ContactItemData>& entries);

    ContactListSources m_sources;
    IceUtil::Mutex m_queueMutex;
    std::list<ContactListRequest> m_queue;
    win::Event m_queueReady{false, false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cancel{false};
};
typedef IceUtil::Handle<CContactListThread> CContactListThreadPtr;

class CContactListThreadManager;
typedef IceUtil::Handle<CContactListThreadManager> CContactListThreadManagerPtr;

class CContactListThreadManager : public IceUtil::Shared {
public:
    static CContactListThreadManagerPtr GetInstance();

    explicit CContactListThreadManager(ContactListSources sources = ContactListSources::Client());
    bool Start();
    bool Stop();
    void PostRequest(int kind, int argument, win::HWND replyWindow);
    // The server is asked for the department's members from the worker, in
    // turn with the builds; a cancel does not stop it.
    void PostMemberPages(int departmentId);
    // Runs the work on the worker in turn with the builds; false (the work
    // not taken) while no worker runs. Work still queued at Stop is dropped.
    bool PostWork(std::function<void()> work);
    void CancelCurrent();
    bool IsStarted() const { return m_started; }

private:
    ContactListSources m_sources;
    IceUtil::RecMutex m_mutex;
    CContactListThreadPtr m_thread;
    IceUtil::ThreadControl m_control;
    bool m_started = false;
};

} // namespace Zelk
