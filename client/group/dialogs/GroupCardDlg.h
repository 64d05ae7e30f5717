// What the group and discussion information dialogs share: the member rows
// and their merge, the member search and removal from its results, the name
// editing, the two session options, leaving, the mouse wheel, and the
// hand-over of the group worker's answers to the dialog's own thread.
//
// Changes the user asks for go to the server through the group worker and
// show once its answer says they were made: a refused rename or bulletin puts
// the stored text back, a refused removal leaves the row where it was.
//
// User-interface thread; the worker's signals arrive on Ice client threads
// and are queued to this thread for as long as the dialog lives. The member
// search runs on its worker's thread and only reads the stores.
#pragma once

#include "group/GroupLogic.h"
#include "main/search_session/SearchNew.h"

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace DuiLib {

// The texts in which the two dialogs differ.
struct GroupCardTexts {
    const wchar_t* emptyName;
    const wchar_t* removeMember;       // a member row's remove button
    const wchar_t* removeDepartment;   // a department row's
    const wchar_t* removeSearchMember; // a search result's
    const wchar_t* quitConfirm;
    const wchar_t* quitDone;
    const wchar_t* changeFailed;       // a change that could not be sent
    const wchar_t* gone;               // dissolved, or the user is out of it
};

class CGroupCardDlg : public WindowImplBase,
                      public sigslot::has_slots<sigslot::multi_threaded_local>,
                      public IGetSearchUIData,
                      public ISearchData {
public:
    ~CGroupCardDlg() override;

    int GetGroupId() const { return m_id; }
    CListUI* GetMemberList() const { return m_memberList; }
    CSearchLayoutUI* GetSearchLayout() const { return m_searchLayout; }
    // The member row of a kind (1 department, 2 person) and id; null when none.
    CControlUI* FindMemberRow(int kind, int id) const;
    // The id of a member or search row: the number after the last underscore
    // of its name.
    static int RowId(const CControlUI* row);

    // ---- the member search ----
    CDuiString GetSearchText() override;
    bool IsSearchPageShown() override;
    bool IsItemSelected(const int*, const int*) override { return false; }
    // On the search worker's thread: the persons among the members whose
    // name holds the keyword (blanks ignored), as "name-department".
    bool Search(_tagGetSearchDataKey& key, SearchItems& items) override;
    void FillItem(const Zelk::UserSummary&, _tagSearchItemUI&) override {}

protected:
    // kind: session type, 1 group, 2 discussion.
    CGroupCardDlg(int id, int kind, HWND mainWindow, Zelk::CGroupLogic* logic, const GroupCardTexts& texts);

    CControlUI* CreateControl(LPCTSTR pstrClass) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM w) override;
    LRESULT OnMouseWheel(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;
    void InitWindow() override;

    // ---- what each dialog adds ----
    // The layout the mouse wheel scrolls.
    virtual const wchar_t* ScrollLayoutName() const = 0;
    // The height of one member row in the member area.
    virtual int RowHeight() const = 0;
    // Shows the stored summary and members and asks the server for both.
    virtual void LoadStored() = 0;
    virtual void ConnectOwnSignals() {}
    // Shows a summary; nothing when one of the controls is missing.
    virtual void FillFields(const _tagGroupInfoUI& info) = 0;
    // The dialog's own buttons; true when handled.
    virtual bool OnOwnClick(const std::wstring&, TNotifyUI&) { return false; }
    // Whether the member list of the signed-in user opens his own card.
    virtual bool OwnRowOpensCard() const { return false; }
    // Disables what only a member may do: the group is dissolved, or the
    // user is no longer in it.
    virtual void DisableChanges();

    void OnClick(TNotifyUI& msg) override;
    void OnTextChanged(TNotifyUI& msg);
    void OnItemClick(TNotifyUI& msg);
    void OnItemMouseEnter(TNotifyUI& msg);
    void OnItemMouseLeave(TNotifyUI& msg);

    // ---- shared pieces ----
    // Adds a row for each record that is still a member.
    void AddRows(const Zelk::MemberRows& rows);
    // Updates the rows of the records, adds the missing ones, keeps rows of
    // members the list does not name, and puts the rows in the list's order.
    void MergeRows(const Zelk::MemberRows& rows);
    void ShowMessage(const std::wstring& text);
    // A box that reports a success (no error picture).
    void ShowSuccess(const std::wstring& text);
    // True when the user answered OK.
    bool Confirm(const std::wstring& text);
    // Runs work on this dialog's thread unless the dialog is gone by then.
    void OnUi(std::function<void()> work);
    void SetEnabled(const wchar_t* name, bool enabled);
    bool IsSelf(int personId) const;
    // Puts the stored name (and what FillStoredTexts adds) back where no edit
    // is in progress.
    virtual void FillStoredTexts(const _tagGroupInfoUI& info);
    Zelk::CGroupLogic* Logic() const { return m_logic; }
    int Kind() const { return m_kind; }
    HWND MainWindow() const { return m_mainWindow; }
    const GroupCardTexts& Texts() const { return m_texts; }
    bool IsGone() const { return m_gone; }
    // While the user's own leaving or dissolving is on its way, the group's
    // end is that answer's to show.
    void SetLeaving(bool leaving) { m_leaving = leaving; }

private:
    void FillRow(CControlUI* row, const _tagMemberInfoUI& record);
    CControlUI* AddRow(const _tagMemberInfoUI& record);
    void UpdateMemberAreaHeight();
    void ShowRemoveButtons(CControlUI* row, bool show);
    void OnEditName(const std::wstring& name);
    void OnRemoveRow(CControlUI* button);
    void OnRemoveSearchRow(CControlUI* button);
    void SendRemoval(int rowKind, int memberId, const std::wstring& name);
    void OnRemovalAnswer(const std::vector<int>& ids, const std::wstring& text);
    void OnModifyAnswer(const std::wstring& text);
    void OnQuit();

    // Signal slots; Ice client threads.
    void OnSignalGroupInfoUI(int id, const _tagGroupInfoUI& info);
    void OnSignalMemberList(int id, const Zelk::MemberRows& rows);
    void OnSignalMembersAdded(int id, const Zelk::MemberRows& rows);
    void OnSignalQuitSucceeded(int id, const CDuiString& text);
    void OnSignalQuitFailed(int id, const CDuiString& text);
    void OnSignalModifyAnswered(int id, const CDuiString& text);
    void OnSignalMembersRemoved(int id, const std::vector<int>& ids, const CDuiString& text);
    void OnSignalUserInfo(const Ice::LocalObjectPtr& cookie);
    void OnSignalUserGroupList(const Zelk::GroupInfoSeq& groups);
    void OnGroupGone();

    const int m_id;
    const int m_kind;
    const HWND m_mainWindow;
    Zelk::CGroupLogic* const m_logic;
    const GroupCardTexts m_texts;
    // Tested by the queued work of the signal slots on this dialog's thread.
    const std::shared_ptr<bool> m_alive;

    CTabLayoutUI* m_memberTab = nullptr;
    CListUI* m_memberList = nullptr;
    CSearchLayoutUI* m_searchLayout = nullptr;
    std::unique_ptr<CSearchLogic> m_search;
    // The row skins, parsed once: persons and departments.
    CDialogBuilder m_personRows;
    CDialogBuilder m_departmentRows;
    Zelk::MemberRows m_cachedMembers;
    std::wstring m_savedName;
    // Members whose removal was asked and not yet answered.
    std::set<int> m_removing;
    bool m_gone = false;
    bool m_leaving = false;
};

} // namespace DuiLib
