// The organisation tab completed: beside the structure the user's groups,
// discussions and frequent contacts as three more categories, chats opened by
// double click, the right-click menus of the structure, of persons and of
// frequent contacts, frequent contacts added and removed through the server,
// discussions and groups quit after a confirmation, and the nodes kept in step
// with the group and contact answers.
//
// User-interface thread; the signal slots arrive on Ice threads and hand their
// work over as posted closures (the base's OnUi).
#pragma once

#include "main/contacts_list/ContactslistManagerBase.h"

#include <ZelkSlice/ZelkMessage.h>

#include <win/WinTypes.h>

#include <functional>
#include <string>

namespace DuiLib {

class CContactslistManager : public CContactslistManagerBase {
public:
    // The main window's messages forwarded to the tab (wParam the id).
    enum : UINT {
        UM_REMOVE_GROUP_NODE = 4369,
        UM_REMOVE_DISCUSS_NODE = 4370,
        UM_ADD_GROUP_NODE = 4371,
        UM_ADD_DISCUSS_NODE = 4372,
        // lParam 0 a group, 1 a discussion.
        UM_QUIT_GROUP = 5372,
    };
    static constexpr const wchar_t* kGroupNodePrefix = L"GroupTreePrefix_";
    static constexpr const wchar_t* kDiscussNodePrefix = L"DiscussTreePrefix_";

    // The program's message box: (owner, title, text, OK text, cancel text,
    // flags) -> 1 for OK. ShowWinMessageBox by default.
    using MessageBox = std::function<int(HWND, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, int)>;

    explicit CContactslistManager(CPaintManagerUI* pm);
    CContactslistManager(CPaintManagerUI* pm, ContactsTabServices services);
    ~CContactslistManager() override;

    void SetMessageBox(MessageBox box) { m_messageBox = std::move(box); }

    bool Init() override;
    void Uninit() override;
    // item: RegisterWindowMessage of the chosen menu item. 0 handled, 1 not.
    bool OnMenuCommand(UINT item, WPARAM wParam, LPARAM lParam) override;
    // A forwarded main-window message; false for one that is not the tab's.
    bool OnMainMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnTreeItemDbClick(TNotifyUI& msg) override;
    void OnTreeItemClick(TNotifyUI& msg) override;
    void OnTreeItemRClick(TNotifyUI& msg) override;
    bool OnClick(TNotifyUI& msg) override;

    void RefreshStruct();
    bool AddFrequentContact(int personId);
    bool RemoveFrequentContact(int personId);
    // 0, or 1 when the group is not stored.
    int QuitGroup(int groupId, bool discussion);
    // True when there was no such node.
    bool RemoveGroupNode(int groupId);
    bool RemoveDiscussNode(int discussId);
    void AddGroupNode(int groupId);
    void AddDiscussNode(int discussId);
    void FillGroupNodes(const Zelk::GroupInfoSeq& groups);
    void FillContactCategory(const Zelk::ContactSeq& contacts);

    // The markup of the last menu shown (tests); empty when none was.
    const std::wstring& GetLastMenuFile() const { return m_lastMenuFile; }

    // Signal slots; any thread.
    void OnSignalContactList(const Zelk::ContactSeq& contacts);
    void OnSignalAddContact(const Zelk::AddContactRequest& request, bool ok);
    void OnSignalDelContact(const Zelk::DelContactRequest& request, bool ok);
    void OnSignalUserGroupList(const Zelk::GroupInfoSeq& groups);
    void OnSignalCreateGroup(int groupId, const std::string& error, HWND window);
    void OnSignalDeleteGroup(int groupId, const std::string& error);
    void OnSignalUserQuitGroup(int groupId, int type, const std::string& error);
    void OnSignalModifyGroupInfo(int groupId, const std::string& error);
    void OnSignalGroupInfo(int groupId, int purpose, const std::string& error, int type);
    void OnSignalSearchUser(const Zelk::UserSummarySeq& users, bool answered, void* requester);
    void OnSignalFriendInfo(const Ice::LocalObjectPtr& cookie);
    void OnSignalFriendPresences(const std::vector<int>& personIds);

private:
    Zelk::OrgNode* SelectedNode() const;
    HWND MainWindow() const;
    // The tree is hidden in the main window's skin; hidden, it shows no boxes
    // and asks the server nothing the contacts tab does not ask itself.
    bool Shown() const;
    // An answer to a frequent-contact change: a refusal is told in a box with
    // its text while the tree is shown; true when the change was made.
    bool Accepted(bool ok, const wchar_t* refusal);
    void OpenSession(int type, int id);
    void UpdateGroupNode(const Zelk::GroupInfo& group);
    void UpdateDiscussNode(const Zelk::GroupInfo& group);
    // The presence a frequent contact shows; asks for it when not cached.
    int FriendPresence(int personId);
    void ShowFriend(int personId);

    CControlUI* m_searchResult = nullptr;
    CControlUI* m_searchTabs = nullptr;
    CControlUI* m_infoTabs = nullptr;
    MessageBox m_messageBox;
    std::wstring m_lastMenuFile;
    bool m_slotsConnected = false;
};

} // namespace DuiLib
