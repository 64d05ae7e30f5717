// The read-receipt list of one of the user's own messages: who has read it
// and who has not, with avatar, name and department, both counts on the two
// tabs, and a search over either list. It follows the read-receipt worker's
// announcements for the message while it is open.
//
// Long lists are shown in two steps: the first 800 rows of each list when the
// window opens, the rest (up to 3000) once the window's worker has looked up
// the receivers' details. Controls are built on the user-interface thread
// only; the worker and the worker's announcements hand their results over
// through the window's queue. The worker keeps what it runs with: a window
// closed while it waits for a busy roster store does not wait for it.
#pragma once

#include "main/broadcast/ReceiptModel.h"
#include "main/session_label/SessionKey.h"

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zelk {
class CMsgReport;
}

namespace DuiLib {

// What the window needs of the rest of the client; the program's are the
// defaults (DefaultReceiptServices), tests pass their own.
struct ReceiptServices {
    Zelk::CMsgReport* report = nullptr;
    // The window's worker asks for one receiver at a time; the window itself
    // asks for all the receivers of a list together (left empty: person for
    // each of them).
    ReceiptPersonSource person;
    ReceiptPersonsSource persons;
    std::function<std::wstring(int departmentId)> departmentName;
    // The avatar pictures of these users in their order, read together (a
    // path below the skin folder or a file each).
    std::function<std::vector<std::wstring>(const std::vector<int>& userIds)> avatars;
};

ReceiptServices DefaultReceiptServices();
// The avatar lookup of the session icons, many users at once; without one
// every receiver shows the default picture.
void SetReceiptAvatarSource(std::function<std::vector<std::wstring>(const std::vector<int>& userIds)> source);

class ReceiptFrame : public WindowImplBase, public sigslot::has_slots<> {
public:
    ReceiptFrame(const Zelk::_tagChatKey& key, HWND parent, ReceiptServices services = DefaultReceiptServices());
    ~ReceiptFrame() override;

    // What the window shows (tests and pictures read them).
    int ListCount(bool readList) const;
    int SearchCount(bool readList) const;
    std::wstring TabText(bool readList) const;
    // Page of the tab layout: 0 unread, 1 read; of a list's layout: 0 full, 1 results, 2 none found.
    int ShownTab() const;
    int ShownListPage(bool readList) const;
    // True once the rows beyond the first batch were added.
    bool AllItemsAdded() const { return m_allAdded; }

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;

    static constexpr UINT kMsgItemsPrepared = 5428;
    static constexpr UINT kMsgNewList = 5431;
    static constexpr UINT_PTR kTimerSearch = 5578;
    static constexpr UINT kSearchDelayMs = 400;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CReceiptFrame"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"main/xml/session/BroadRecvListRrm.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

private:
    // What the worker shares with the window; the worker holds it until it ends.
    struct Lookup {
        std::mutex mutex;
        bool stopping = false;
        std::map<int, ReceiptPersonInfo> prepared;
    };
    // Starts the worker that looks up the details of the list's receivers once.
    void StartLookup(const Zelk::GetMessageReportResponse& list);
    void OnReportList(const Zelk::_tagChatKey& key, const Zelk::GetMessageReportResponse& list);
    void UpdateOptionUI();
    void FillLists();
    void AddRowsBeyondFirstBatch();
    void AddRows(CListUI* list, const std::vector<Zelk::MessageReportItem>& rows, size_t from, size_t upTo);
    // avatar: the user's from Avatars.
    CControlUI* CachedItem(const Zelk::MessageReportItem& row, const std::wstring& avatar);
    CControlUI* BuildItem(int userId, const std::wstring& name, int departmentId, bool listItem,
                          std::wstring avatar);
    std::vector<std::wstring> Avatars(const std::vector<int>& userIds) const;
    std::wstring DepartmentName(int departmentId);
    void RunSearch(bool readList);
    void ShowTab(bool readList);

    Zelk::_tagChatKey m_key;
    ReceiptServices m_services;
    ReceiptModel m_model;

    CListUI* m_readList = nullptr;
    CListUI* m_unreadList = nullptr;
    CListUI* m_readSearch = nullptr;
    CListUI* m_unreadSearch = nullptr;
    CEditUI* m_readEdit = nullptr;
    CEditUI* m_unreadEdit = nullptr;
    COptionUI* m_readOption = nullptr;
    COptionUI* m_unreadOption = nullptr;
    CTabLayoutUI* m_tabs = nullptr;
    CTabLayoutUI* m_readTabs = nullptr;
    CTabLayoutUI* m_unreadTabs = nullptr;
    std::atomic<bool> m_initialised{false};
    bool m_firstFillDone = false;
    bool m_allAdded = false;
    bool m_searchRead = false; // the box the search timer looks at

    std::map<int, CControlUI*> m_items; // by userID; owned here, lent to the full lists
    std::map<int, std::wstring> m_departments;
    std::unique_ptr<CDialogBuilder> m_itemBuilder;

    // Handed over from the receipt worker's announcements under the mutex.
    std::mutex m_mutex;
    std::unique_ptr<Zelk::GetMessageReportResponse> m_newList;
    std::shared_ptr<Lookup> m_lookup;
};

// Opens the window modally over the chat window and deletes it afterwards.
void ShowReceiptFrame(const Zelk::_tagChatKey& key, HWND parent);

} // namespace DuiLib
