// The contacts tab of the main window: the category list on the left
// ("组织架构", the own department, "我的群组", "我的讨论组", "常用联系人",
// "我的手机"), the contact list pane on the right, the contact search box with
// its result pane and the add button with its menu. Not a window: it works on
// the main window's paint manager and receives the window's notifications
// for its controls; the roster and group signals keep the shown list current.
//
// User-interface thread; the signal slots hand their work over as posted
// closures that run only while the manager lives.
#pragma once

#include "main/contacts_list/ContactListFrame.h"

#include <ZelkSlice/ZelkMessage.h>
#include <ZelkSlice/ZelkTypes.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <functional>
#include <memory>
#include <string>

namespace DuiLib {

class CSearchSessionFrame;

// What the tab reads of the client beside the stores; the client's by
// default, tests put in their own.
struct ContactListManagerServices {
    // User configuration first, then the corporation's; false when absent.
    std::function<bool(const std::string& name, bool& value)> configBool;
    std::function<bool(const std::string& name, int& value)> configInt;
    // The own PC presence (3 when unknown).
    std::function<int()> ownPresence;
    ContactListFrameServices frame;

    static ContactListManagerServices Client();
};

class CContactListManager : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    static constexpr const wchar_t* kCategoryPrefix = L"contact_type_item_";
    static constexpr const wchar_t* kAddMenu = L"main/xml/BtnAddMenu.xml";
    static constexpr const wchar_t* kStructMenu = L"main/xml/contactslist/StructCategoryRCMenu.xml";

    CContactListManager(CPaintManagerUI* pm, HWND mainWindow,
                        ContactListManagerServices services = ContactListManagerServices::Client());
    ~CContactListManager();

    void InitControls();
    void CreateContactListWindow();
    void ConnectSignals();
    void DisconnectSignals();

    void OnItemSelect(TNotifyUI& msg);
    void OnItemRClick(TNotifyUI& msg);
    void OnClick(TNotifyUI& msg);
    void OnSearchEditNotify(TNotifyUI& msg);
    void OnDelayedSearch(TNotifyUI& msg);

    void ShowCategory(int kind);
    void ShowOwnDepartment(int departmentId);
    // The kind of the selected category row; -1 with none.
    int CurrentCategory() const;

    CContactListFrame* GetFrame() const { return m_frame.get(); }
    CListUI* GetCategoryList() const { return m_categoryList; }
    // The last menu popped and its markup (tests).
    CMenuWnd* GetLastMenu() const { return m_lastMenu; }
    std::wstring GetLastMenuFile() const { return m_lastMenuFile; }

    // Signal slots; any thread.
    void OnSignalContactList(const Zelk::ContactSeq& contacts);
    void OnSignalUserGroupList(const Zelk::GroupInfoSeq& groups);
    void OnSignalAddContact(const Zelk::AddContactRequest& request, bool ok);
    void OnSignalDelContact(const Zelk::DelContactRequest& request, bool ok);
    void OnSignalCreateGroup(int groupId, const std::string& error, HWND window);
    void OnSignalDeleteGroup(int groupId, const std::string& error);
    void OnSignalUserQuitGroup(int groupId, int type, const std::string& error);
    void OnSignalSelfDepartment(int departmentId);
    void OnSignalDepartmentIds(const std::vector<int>& ids);

private:
    void AddCategory(int kind, const std::wstring& text, const wchar_t* icon, int index);
    void OnGroupGone(int groupId);
    // A frequent-contact change the server answered (added or removed).
    void OnContactsAnswer(const Zelk::IntSeq& userIds, const Zelk::IntSeq& groupIds, bool ok, bool added);
    void SearchOnServer(const std::wstring& text);
    CSearchSessionFrame* SearchFrame() const;
    void PopMenu(const wchar_t* file);
    void OnUi(std::function<void()> work);
    void FocusFrame();

    CPaintManagerUI* m_pm;
    HWND m_mainWindow;
    ContactListManagerServices m_services;
    // Made once, a child window of the main window.
    std::unique_ptr<CContactListFrame> m_frame;
    CListUI* m_categoryList = nullptr;
    CTabLayoutUI* m_infoTab = nullptr;
    CTabLayoutUI* m_searchTab = nullptr;
    CControlUI* m_searchResult = nullptr;
    CMenuWnd* m_lastMenu = nullptr;
    std::wstring m_lastMenuFile;
    bool m_connected = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace DuiLib
