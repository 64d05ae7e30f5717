// The organisation browser that the group dialogs embed as a child window:
// one department at a time as rows of sub-departments and persons, a
// breadcrumb bar of the departments walked through, ticks reported to the
// host, a person search (local while typing, the server on Enter) and the
// user card of a person. Its data come from CRosterLogic.
//
// User-interface thread; the worker's member pages and presence arrive on Ice
// threads and are handed over before any control is touched.
#pragma once

#include "group/RosterLogic.h"
#include "main/search_session/SearchNew.h"

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace DuiLib {

struct RosterSelection {
    int id = 0;
    int kind = 0; // 2 person, 1 department
    CDuiString name;
    CDuiString icon;
};

class IRosterWndUIResponse {
public:
    virtual ~IRosterWndUIResponse() = default;
    virtual void OnSelectionChanged(const RosterSelection* selection, const bool* selected) = 0;
    // Not called by the picker.
    virtual void OnRosterNotice(const int*, const int*) {}
};

// The width of a breadcrumb for a department title.
int BreadcrumbWidth(const std::wstring& title);
// Whether a crumb of newWidth starts a new bar row after a row whose crumbs
// are rowWidth wide in all, for a picker windowWidth wide.
bool BreadcrumbWraps(int rowWidth, int newWidth, int windowWidth);
// The picker's row order (a list sort callback): 1 when a goes after b, as
// the worker orders rows.
int CompareRowKeys(const RosterSortKey& a, const RosterSortKey& b, int order);

// Searches the roster store for the picker's search list.
class CSearchDataRoster : public ISearchData {
public:
    bool Search(_tagGetSearchDataKey& key, SearchItems& items) override;
    void FillItem(const Zelk::UserSummary& user, _tagSearchItemUI& item) override;
};

class CRosterWndUI : public WindowImplBase,
                     public sigslot::has_slots<sigslot::multi_threaded_local>,
                     public IGetSearchUIData {
public:
    static constexpr UINT_PTR kAvatarTimer = 66888866;
    static constexpr UINT_PTR kSearchTimer = 66888867;
    static constexpr UINT_PTR kFirstLoadTimer = 66888868;
    // The tag of a department list that replaces a page already built.
    static constexpr uint32_t kRebuildTag = 1;

    CRosterWndUI(IRosterWndUILogic* logic, IRosterWndUIResponse* response, int startDept, bool personsSelectable,
                 bool searchShown, bool singleChoice, bool departmentsSelectable, bool cardOnClick,
                 void* cardData = nullptr, HWND cardWindow = nullptr);
    ~CRosterWndUI() override;

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    // IGetSearchUIData
    CDuiString GetSearchText() override;
    bool IsSearchPageShown() override;
    bool IsItemSelected(const int* id, const int* kind) override;

    void SetItemChecked(const int* id, const int* kind, const bool* selected);
    void SetSearchItemChecked(const int* id, const int* kind, const bool* selected);

    // The worker's signals (any thread).
    void OnMemberPage(int deptId, std::wstring title, RosterItems rows, std::wstring tag);
    void OnDepartmentList(int deptId, std::wstring title, RosterItems rows, uint32_t tag);
    void OnPresenceIcons(std::map<int, std::wstring> icons);
    void OnPresenceStates(std::map<int, EM_PC_STATUS> states);
    void OnDepartmentsVisible();

    void LoadStartDepartment();
    // The ids of the breadcrumbs, root first.
    std::vector<int> CrumbIds() const;
    void OpenDepartmentPage(int deptId, const CDuiString& title, const RosterItems& rows);
    void OnBreadcrumbSelected(COptionUI* option);
    void OnTimer(UINT_PTR id);

    CListUI* GetDepartmentPage(int deptId) const;
    CVerticalLayoutUI* GetBreadcrumbBar() const { return m_optsel; }
    CSearchLayoutUI* GetSearchList() const { return m_searchList; }
    size_t PendingAvatarCount() const { return m_pendingAvatars.size(); }
    size_t SortKeyCount() const { return m_sortKeys.size(); }
    static int GetRowId(const CControlUI* control);

protected:
    LPCTSTR GetWindowClassName() const override { return L"CRosterWndUI"; }
    std::wstring GetSkinFolder() override { return L""; }
    std::wstring GetSkinFile() override { return L"group/xml/rosterwndui.xml"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void OnClick(TNotifyUI& msg) override;
    void OnOptionClick(COptionUI* option);
    void OnItemClick(TNotifyUI& msg);
    void OnDepartmentItemClick(CControlUI* row);
    void OnPersonItemClick(CControlUI* row);
    void OnTextChanged(TNotifyUI& msg);
    void OnReturn(TNotifyUI& msg);
    void StartSearchView();
    // The crumbs of the start department's path below the root; the start
    // department's id.
    int AddStartPathCrumbs();
    // A crumb (and its empty page) for the department, named from the store.
    void AddDepartmentCrumb(int id);
    void RebuildStartPathCrumbs();
    // The rows it added.
    std::vector<CControlUI*> FillList(CListUI* page, const RosterItems& rows);
    void UpdateRow(CControlUI* control, const _tagListItemInfoUI& row);
    void RemoveRow(CListUI* page, CControlUI* row);
    void RequestPresenceOf(CListUI* page);
    void RequestPresenceOf(const std::vector<CControlUI*>& rows);
    void SortShownPage();
    CListUI* ShownDepartmentPage() const;
    CControlUI* FindRow(int kind, int id) const;
    void ReportSelection(const RosterSelection& selection, bool selected);
    void Disconnect();

    IRosterWndUILogic* m_logic;
    IRosterWndUIResponse* m_response;
    int m_startDept;
    bool m_personsSelectable;
    bool m_searchShown;
    bool m_singleChoice;
    bool m_departmentsSelectable;
    bool m_cardOnClick;
    void* m_cardData;
    HWND m_cardWindow;

    COptionUI* m_lastOption = nullptr;
    bool m_lastOptionSelected = false;
    std::map<int, CListUI*> m_departmentLists;
    // The rows of each department page by name: a page of thousands is not
    // walked for each row a member page or a presence answer names.
    std::unordered_map<CListUI*, std::unordered_map<std::wstring, CControlUI*>> m_rowsByPage;
    std::map<CControlUI*, RosterSortKey> m_sortKeys;
    std::map<CControlUI*, CDuiString> m_pendingAvatars;
    std::vector<_tagGetSearchDataKey> m_pendingSearchKeys;
    CDialogBuilder m_personRowBuilder;
    CDialogBuilder m_departmentRowBuilder;

    CSearchLayoutUI* m_searchList = nullptr;
    CVerticalLayoutUI* m_optsel = nullptr;
    CControlUI* m_loadingPage = nullptr;
    CTabLayoutUI* m_tabList = nullptr;
    std::unique_ptr<CSearchDataRoster> m_searchData;
    std::unique_ptr<CSearchLogic> m_searchLogic;
    bool m_connected = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace DuiLib
