// The organisation tab of the main window: the tree "tree_contact_list" with
// the organisation structure at its top. Departments and their persons come
// from the roster store when the user opens a node; opening a department also
// asks the server for its members, 20 a page, whose answers update the
// persons in place; the department is sorted again once its last page came.
// Persons show their heads and presence; presence not yet known is applied
// in one pass when the main window's timer 5577 fires.
//
// The tree is changed on the user-interface thread only: the roster and
// presence signals arrive on Ice threads and hand their work over as posted
// closures.
#pragma once

#include "main/contacts_list/contactslist/ContactsList.h"

#include <ZelkDataSource/IZelkRoster.h>
#include <ZelkSlice/ZelkTypes.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

namespace DuiLib {

// What the tab asks of the rest of the client beside the roster store. The
// client's services by default (ClientServices); tests put in their own.
struct ContactsTabServices {
    // The presence cache; false for a person not in it.
    std::function<bool(int personId, int& pcState, int& otherState)> presence;
    // The same for many persons at once: found(index in ids, PC state,
    // other state) for each one in the cache. Unset: presence, one by one.
    std::function<void(const std::vector<int>& ids, const std::function<void(size_t, int, int)>& found)> presences;
    // Hands a person to the periodic presence refresh.
    std::function<void(int personId)> queueRefresh;
    // Asks the server for the states of these persons (and watches them).
    std::function<void(const std::vector<int>& ids)> requestStates;
    // The head picture of a person (its small form).
    std::function<std::wstring(int personId)> avatarOf;
    // The head pictures (their small forms) of persons, in the order of ids:
    // a large department's persons get theirs as their rows are built.
    std::function<std::vector<std::wstring>(const std::vector<int>& ids)> avatarsOf;
    // Asks for a department's members: MemberRequestTag of the node's name
    // as tag, 20 from 0.
    std::function<void(const std::string& tag, int departmentId)> requestMembers;
    // (Re)arms the main window's timer 5577 for 1500 ms.
    std::function<void()> armPresenceTimer;
    // The corporation's person order (1 to 5).
    std::function<int()> personOrder;
};

class CContactslistManagerBase : public sigslot::has_slots<> {
public:
    static constexpr UINT_PTR kPresenceTimer = 5577;
    static constexpr UINT kPresenceDelayMs = 1500;
    static constexpr int kMemberPageSize = 20;

    static ContactsTabServices ClientServices(CPaintManagerUI* pm);
    // The tag of the tab's member requests for a department's node: a form
    // of its own, so that the tab tells its answers from the pages other
    // lists ask for (theirs name a department as "<parent>_<id>" too).
    static std::string MemberRequestTag(const std::wstring& nodeName);

    explicit CContactslistManagerBase(CPaintManagerUI* pm);
    CContactslistManagerBase(CPaintManagerUI* pm, ContactsTabServices services);
    ~CContactslistManagerBase() override;

    virtual bool Init();
    // Only "click" answers; tree notifications count only from the tree.
    virtual bool Notify(TNotifyUI& msg);
    // The derived tab handles menu commands.
    virtual bool OnMenuCommand(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void Uninit();
    virtual void OnTreeItemDbClick(TNotifyUI& msg);
    virtual void OnTreeItemClick(TNotifyUI& msg);
    virtual void OnTreeItemSelected(TNotifyUI& msg);
    virtual void OnTreeItemRClick(TNotifyUI& msg);
    virtual bool OnClick(TNotifyUI& msg);
    // The sub-departments of the node's department (0: the visible tops).
    virtual bool UpdateStructDepartNode(Zelk::OrgNode* parent, int departmentId);
    // The persons of the node's department; bulk adds them in one batch.
    virtual bool UpdateStructMemberNode(Zelk::OrgNode* node, int departmentId, bool bulk);

    // The timer 5577 fired: presence of the persons loaded without it, then
    // one re-sort of the department loaded last.
    void UpdatePendingPresence();
    int NewNodeKey(int departmentId);
    std::vector<int> FindNodeKeys(int departmentId) const;
    // Takes the node, or only its children, out of the tree together with
    // the keys of the department nodes among them.
    bool DeleteDepartmentNodes(Zelk::OrgNode* node, bool childrenOnly);

    CContactsList* GetContactsList() const { return m_list.get(); }
    bool IsTopLevelLoaded() const { return m_topLevelLoaded; }

    // Signal slots; any thread.
    void OnSignalDepartmentMember(const std::string& tag, int departmentId, const Zelk::DepartmentMemberSeq& members);
    void OnSignalDepartmentList(const Zelk::DepartmentSummarySeq& departments);
    void OnSignalDepartmentIds(const std::vector<int>& ids);
    void OnSignalUserIconChanged(int personId, bool changed);
    // The persons whose presence changed together (one answer, one push).
    void OnSignalPresences(const std::vector<int>& personIds);
    void OnSignalSelfDepartment(int departmentId);

protected:
    // Runs the work on the user-interface thread, now when already there.
    void OnUi(std::function<void()> work);
    // A department opened again: its persons follow what the store holds.
    void SyncMembers(Zelk::OrgNode* node, int departmentId);
    // The persons of a department.
    bool LoadMembers(Zelk::OrgNode* node, int departmentId, bool bulk);
    // The same for the department's stored id (mapped); read, when given,
    // gets the presence ranks of the persons a bulk load put into an empty
    // node (for the sort that follows in the same click).
    bool LoadMembersOf(Zelk::OrgNode* node, int mapped, bool bulk,
                       Zelk::COrgTreeModel::PersonRanks* read = nullptr);
    // UpdateStructDepartNode once the stored id of a department is known;
    // ranks: the presence of the parent's persons read just before, if any.
    bool ShowChildDepartments(Zelk::OrgNode* parent, int departmentId, int mapped,
                              const Zelk::COrgTreeModel::PersonRanks* ranks = nullptr);
    // A page of the server's answer made ready for the department's node:
    // the persons who left it, those who stay (their texts and presence) and
    // whether the cache knew their presence; rows counts the page's rows.
    struct MemberPage {
        std::vector<int> left;
        std::vector<Zelk::EmployeeNodeInfo> persons;
        std::vector<bool> known;
        // The persons' names as the answer spells them, in the order of persons.
        std::vector<std::string> names;
        size_t rows = 0;
    };
    // Any thread: reads the presence cache, not the tree.
    MemberPage PrepareMemberPage(const Zelk::DepartmentMemberSeq& rows) const;
    // A page of the server's answer for the department's node.
    void ApplyMemberPage(Zelk::OrgNode* node, MemberPage page);
    // Any thread: true when the page would change nothing the department's
    // node (named name) shows, nor leave presence to be asked for: every
    // person in it is shown there as the page names him, and nothing changed
    // the persons shown since that was written down.
    bool ShownAlready(const std::wstring& name, int departmentId, const MemberPage& page);
    // User-interface thread: what a department's node shows of its persons,
    // for ShownAlready. Written down after a load of the department
    // (ShowLoaded: rows and the presence of each row shown, kHiddenRow for
    // the others) and extended by each page the node takes.
    static constexpr int kHiddenRow = -1000;
    void ShowLoaded(Zelk::OrgNode* node, uint64_t changesBefore, Zelk::DepartmentMemberSeq rows,
                    std::vector<int> presences);
    // taken: every person of the page is shown as it names him.
    void ShowPage(Zelk::OrgNode* node, uint64_t changesBefore, const MemberPage& page, bool taken);
    int ShownPresence(int personId, bool& known) const;
    // (known, shown presence) of each person, in the order of ids.
    // The persons of rows who stay in the department, and their ids; those
    // who left it go from the node now (changed then turns true).
    std::vector<const Zelk::DepartmentMember*> PersonsShown(Zelk::OrgNode* node, const Zelk::DepartmentMemberSeq& rows,
                                                            std::vector<int>& ids, bool& changed);
    // ranks, when given, gets the order's rank of each too (left empty when
    // the presence is read person by person).
    std::vector<std::pair<bool, int>> ShownPresences(const std::vector<int>& ids,
                                                     std::vector<int>* ranks = nullptr) const;

    CPaintManagerUI* m_pm;
    ContactsTabServices m_services;
    std::unique_ptr<CContactsList> m_list;
    CTreeLayoutUI* m_tree = nullptr;
    int m_selectionMode = 0;
    bool m_topLevelLoaded = false;
    bool m_ownDepartmentAdded = false;
    bool m_connected = false;
    std::set<int> m_pendingPresence;
    // The key of each department node in the tree, by department.
    std::multimap<int, int> m_departmentKeys;
    int m_keyCounter = 0;
    // By name: the node may be gone when the timer fires.
    std::wstring m_lastLoaded;
    // Departments changed by pages of an answer whose last page has not come.
    std::set<std::wstring> m_unsortedPages;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // What the open departments' nodes show of their persons (by node name),
    // read by the answers' threads: a page that changes nothing is not handed
    // to the user-interface thread at all.
    struct ShownPerson {
        std::string name;
        int sortId = 0;
        int presence = 0;
    };
    struct ShownDepartment {
        int departmentId = 0;
        // The model's count of person changes when this was last true.
        uint64_t changes = 0;
        // A load's rows, put into persons the first time a page is compared.
        Zelk::DepartmentMemberSeq loaded;
        std::vector<int> loadedPresence;
        std::unordered_map<int, ShownPerson> persons;
    };
    static void IndexLoaded(ShownDepartment& shown);
    // Under m_shownMutex.
    void KeepShown(uint64_t changesBefore, uint64_t changesNow);
    std::mutex m_shownMutex;
    std::shared_ptr<const std::atomic<uint64_t>> m_personChanges;
    std::unordered_map<std::wstring, ShownDepartment> m_shown;
    // Departments (by node name) with pages of an answer not handed on.
    std::set<std::wstring> m_pagesPassed;
};

} // namespace DuiLib
