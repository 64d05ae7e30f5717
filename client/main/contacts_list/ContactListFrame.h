// The right-hand pane of the contacts tab: one category at a time. For the
// organisation and the own department a breadcrumb of departments over the
// members and sub-departments of the one chosen; for groups, discussions and
// frequent contacts one list each; for the own phone a fixed page. The
// members of a department are read from the roster store when it is chosen
// (their rows built as they come into view) and follow the server's answer
// page by page; the other lists are built by the contact list worker and
// inserted when its result arrives; single rows follow the roster, group and
// presence changes.
//
// A child window of the main window, on the user-interface thread. The
// roster and presence signals arrive on Ice threads and hand their work over
// as posted closures that run only while the frame lives; the server's pages
// of the department shown, and the presence told meanwhile, are merged in
// their order on the contact list worker into a copy of the members, which
// the user-interface thread swaps in.
#pragma once

#include "main/contacts_list/ContactListCommon.h"
#include "main/contacts_list/ContactListMemberRows.h"
#include "main/contacts_list/contactslist/MemberListModel.h"

#include <Ice/LocalObject.h>
#include <ZelkSlice/ZelkMessage.h>
#include <ZelkSlice/ZelkTypes.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Zelk {
struct ContactListResult;
} // namespace Zelk

namespace DuiLib {

// What the frame asks of the rest of the client; the client's by default,
// tests put in their own.
struct ContactListFrameServices {
    // The contact list worker (CContactListThreadManager).
    std::function<void()> startWorker;
    std::function<void()> stopWorker;
    std::function<void(int kind, int argument, HWND replyWindow)> postRequest;
    std::function<void()> cancelCurrent;
    // Asks the server for a department's members from the first page; the
    // store reads the request needs are the worker's, not the caller's.
    std::function<void(int departmentId)> requestMemberPages;
    // Runs the user card of a user modally over the owner.
    std::function<void(HWND owner, int userId)> runUserCard;
    // The corporation's create-group right ("zelk_perm_create_group"): false
    // unless it is set and true.
    std::function<bool()> mayCreateGroup;
    // Asks the server for these users' states and keeps them refreshed.
    std::function<void(const std::vector<int>& ids)> requestStates;
    // Keeps these users' states refreshed from now on, without asking now.
    std::function<void(const std::vector<int>& ids)> keepStates;
    // The corporation's person order ("zelk_perm_person_order", 1 when absent).
    std::function<int()> personOrder;
    // Sends requests to the server (a person's record) from a worker, not
    // from the user-interface thread that builds rows: true when it took the
    // work; empty or false, the caller sends it itself.
    std::function<bool(std::function<void()> request)> sendOffUi;
    // The least time between two hand-overs of what the worker merged to
    // the user-interface thread, in ms of the program's clock; 0 hands each
    // over at once. The first hand-over for a department shown goes at once.
    std::uint32_t handOverSpacingMs = 0;

    static ContactListFrameServices Client();
};

class CContactListFrame : public WindowImplBase, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    static constexpr int kBreadcrumbHeight = 34;
    static constexpr int kBreadcrumbRowStep = 24;
    // A department's answer brings a page every few ms: the list takes what
    // was merged meanwhile at most this often (ms), about ten times a second.
    static constexpr std::uint32_t kMergedHandOverMs = 100;
    // How long a department's click waits for its first rows before it
    // draws its waiting state: rows that come sooner are drawn at once with
    // the click, without the loading page showing for a few ms first.
    static constexpr std::uint32_t kFirstRowsWaitMs = 50;
    // While a department shows no rows, its waiting page stays until the
    // server's answer ends (its last page came), at most this long (ms):
    // an answer that never ends (lost, refused) leaves the empty page.
    static constexpr std::uint32_t kAnswerWaitMs = 5000;
    // Pages of "tab_contactlist".
    enum Page { kPageList = 0, kPageEmpty = 1, kPageLoading = 2, kPageOwnPhone = 3 };

    explicit CContactListFrame(ContactListFrameServices services = ContactListFrameServices::Client());
    ~CContactListFrame() override;

    void SetCategory(int kind) { m_category = kind; }
    int GetCategory() const { return m_category; }
    void ShowPage(int index);
    int GetPage() const;
    void ShowBreadcrumb(bool show);
    void ResetBreadcrumb();
    void AddBreadcrumbNode(const std::wstring& nodeName, const std::wstring& text, bool prefixed, bool selected);
    bool IsBreadcrumbNodeSelected(int kind, int id) const;
    void ClearList();
    void RequestDepartments(int id);
    // The department's persons from the roster store, in the person order;
    // what they show of presence not yet known is asked for.
    void ShowMembers(int id);
    void ShowGroupCategory(int kind);
    void ShowFrequentContacts();
    void ShowOwnPhone();

    // Changed records merged into the shown list.
    void OnDiscussionsChanged(const Zelk::ContactSeq& contacts);
    void OnGroupsChanged(const Zelk::GroupInfoSeq& groups);
    void OnFrequentContactsChanged(const Zelk::ContactSeq& contacts);
    void AddOrUpdateFrequentContact(int kind, int userId);
    void AddOrUpdateGroupRow(int kind, int groupId);
    void RemoveRow(int kind, int id);

    void RefreshUserRow(int userId);
    // The rows of these users show their states now.
    void RefreshPresences(const std::vector<int>& userIds);
    // A department person's row only while it is built.
    CControlUI* FindRow(int kind, int id) const;
    // A department person's row, built now when it was not; null when he is
    // not shown.
    CContainerUI* BuildMemberRow(int userId);
    // The rows the list shows, built or not.
    int GetRowCount() const;
    void OnItemClick(int kind, int id);
    void OnItemRightClick(int kind, int id);
    void OnBreadcrumbSelected(CControlUI* node);
    // A department (name from the store) and the user make a new group.
    bool CreateGroupFromDepartment(int departmentId, const std::wstring& name);

    // Tests: the list, the breadcrumb and the last menu.
    CListUI* GetList() const { return m_list; }
    CVerticalLayoutUI* GetBreadcrumb() const { return m_breadcrumb; }
    CMenuWnd* GetLastMenu() const { return m_lastMenu; }
    std::wstring GetLastMenuFile() const { return m_lastMenuFile; }
    int GetSelectedDepartment() const { return m_selectedDepartment; }
    const Zelk::CMemberListModel& GetMembers() const { return m_members; }
    int GetBuiltMemberRows() const { return m_memberRows ? m_memberRows->BuiltCount() : 0; }
    // What the worker merged waits for its turn (the hand-over spacing).
    bool IsHandOverDelayed() const;

    // Signal slots; any thread.
    void OnSignalDepartmentMember(const std::string& key, int departmentId, const Zelk::DepartmentMemberSeq& members);
    void OnSignalDepartmentList(const Zelk::DepartmentSummarySeq& departments);
    void OnSignalUserIconChanged(int userId, bool ok);
    // Users whose states changed together.
    void OnSignalPresencesChanged(const std::vector<int>& userIds);
    // A person asked for by a frequent-contact row: his row comes now.
    void OnSignalUserInfo(const Ice::LocalObjectPtr& cookie);
    // The server's refusal of a group made from a department is told.
    void OnSignalCreateGroup(int groupId, const std::string& error, HWND window);

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"ContactListFrame"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"main/xml/contactslist/contact_list_frame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void OnWorkerResult(int kind, std::unique_ptr<Zelk::ContactListResult> result);
    // A page of the server's answer for the department shown: the persons
    // answered and the ids of those who left.
    struct MemberPage {
        int departmentId = 0;
        std::vector<Zelk::MemberRecord> answered;
        std::vector<int> gone;
        // The persons answered whose presence the cache does not hold.
        std::vector<int> unknown;
        // No page follows (a short page, or the empty one that ends a
        // department whose size is a multiple of the page's).
        bool last = false;
    };
    // The persons' changes on their way to m_members (defined in the source).
    struct MemberChanges;
    // What the worker merged since the last hand-over, swapped into the
    // model shown; the list is laid out once for it all.
    void TakeMerged();
    // Hands the queued changes to the worker (the user-interface thread when
    // there is none), unless a hand-over is on its way already.
    void ScheduleMerges();
    // A change the user-interface thread made to m_members itself (a
    // removal, a presence read): the worker's copy takes it too, and a copy
    // merged before it gets it again when it is swapped in.
    void NoteLocalChange(bool removal, const std::vector<int>& ids);
    // The members' records with their presence; the ones whose presence is
    // not cached are added to unknown. Any thread.
    std::vector<Zelk::MemberRecord> MemberRecords(Zelk::DepartmentMemberSeq& rows, std::vector<int>* gone,
                                                  std::vector<int>& unknown) const;
    // The rows are appended after the rows shown; a row of the same name is
    // replaced.
    void InsertRows(std::vector<CControlUI*>& rows);
    bool ShowsRows() const;
    // The width of a breadcrumb node's text in the breadcrumb's font.
    int BreadcrumbTextWidth(const std::wstring& text);
    void ShowEmpty(int kind);
    // The server's answer for the department is awaited (the waiting page
    // stays while no rows show), until it ends or kAnswerWaitMs pass.
    void AwaitAnswer(int departmentId);
    void AnswerEnded();
    bool AwaitsAnswer(int departmentId) const { return departmentId != 0 && m_awaitedDepartment == departmentId; }
    // A frequent contact's row from the roster store; null while the person
    // is not stored.
    CContactListItemUI* FilledPersonRow(int userId);
    // Frequent rows that reach the list without the worker (the contact list
    // came after the worker's build, a person was stored later, a contact was
    // added) ask for the states the presence cache does not hold: nothing
    // else asks for them. A cached state may have come with a push and be
    // refreshed by nobody: it is kept refreshed from now on, or a colleague
    // whose going offline was never pushed (the server restarted) would
    // stay online in the list.
    void RequestUnknownStates(const std::vector<int>& ids);
    void OnMenuCommand(WPARAM item);
    void OnUi(std::function<void()> work);
    void Disconnect();
    void PostToParent(UINT msg, WPARAM w, LPARAM l);

    ContactListFrameServices m_services;
    CListUI* m_list = nullptr;
    CTabLayoutUI* m_pages = nullptr;
    CLabelUI* m_emptyLabel = nullptr;
    CVerticalLayoutUI* m_breadcrumb = nullptr;
    CControlUI* m_line = nullptr;
    int m_category = 0;
    int m_selectedDepartment = -1;
    // The department whose answer is awaited (0 none), and the wait's end.
    int m_awaitedDepartment = 0;
    std::uint64_t m_answerWait = 0;
    // Breadcrumb texts measured, by text; emptied when it reaches the bound.
    static constexpr size_t kBreadcrumbWidthsKept = 256;
    std::unordered_map<std::wstring, int> m_breadcrumbWidths;
    Zelk::CMemberListModel m_members;
    // The department of m_members, for the answers' threads.
    std::atomic<int> m_shownDepartment{0};
    std::unique_ptr<CContactListMemberRows> m_memberRows;
    // The server's pages and the presence told on other threads are merged
    // in their order into a copy of m_members on the contact list's worker;
    // the user-interface thread swaps the merged copy in, one hand-over for
    // all that came meanwhile. Shared with the worker's tasks.
    std::shared_ptr<MemberChanges> m_changes;
    // The changes the user-interface thread made to m_members itself, not
    // yet in every copy the worker made: (sequence, removal, person).
    struct LocalChange {
        uint64_t seq = 0;
        bool removal = false;
        int id = 0;
    };
    std::vector<LocalChange> m_localChanges;
    HWND m_menuWindow = nullptr;
    CMenuWnd* m_lastMenu = nullptr;
    std::wstring m_lastMenuFile;
    bool m_connected = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace DuiLib
