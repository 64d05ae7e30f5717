/*
 * Carries out session operations on the main window's recent list, chat windows and display pages.
 * Each call looks up the session tab registered for the paint manager and passes the work to its
 * list or layout, so no pointer to the tab is kept between calls. When the tab or the part needed
 * is missing, calls do nothing or return a neutral answer. Tray updates go to the main window as
 * posted messages instead.
 */
#include "main/session_label/SessionOpsView.h"

#include "main/MainFrameMessages.h"
#include "main/WinMessageBox.h"
#include "main/session_label/SessionTab.h"

#include <duilib/UIContainer.h>

namespace DuiLib {

namespace {

// The display tabs' page that holds the chat windows (0 is the empty pane).
constexpr int kChatPage = 1;

class CSessionOpsView : public Zelk::ISessionOpsView {
public:
    explicit CSessionOpsView(CPaintManagerUI* pm) : m_pm(pm) {}

    // Only a chat window that pages its history answers; the placeholder
    // windows of the layout do not, so history calls on them do nothing.
    Zelk::IChatHistoryWindow* FindHistoryWindow(int type, int key) override
    {
        CSessionTab* tab = Tab();
        // A missing tab, layout or frame all end as null here, and dynamic_cast of null is null
        // again, so callers have one case to check.
        Zelk::ISessionFrame* frame = tab && tab->Layout() ? tab->Layout()->FindSessionFrame(type, key) : nullptr;
        return dynamic_cast<Zelk::IChatHistoryWindow*>(frame);
    }

    bool RemoveSessionFrame(int type, int key) override
    {
        CSessionTab* tab = Tab();
        // With no tab or layout there is no frame that could stay open, so this counts as removed;
        // false comes only from a layout that kept its frame.
        return !tab || !tab->Layout() || tab->Layout()->RemoveSessionFrame(type, key);
    }

    void SetSessionInfo(int type, int key, const Quarn::SESSION_INFO& record) override
    {
        CSessionTab* tab = Tab();
        if (!tab || !tab->Recent())
            return;
        bool ownPhone = false;
        CTreeElementUI* node = tab->Recent()->FindItem(type, key, &ownPhone);
        if (!node)
            return;
        // GetWindowDraft takes the key before the type, the reverse of the other calls here. Both
        // are int, so the compiler will not notice a swap.
        tab->Recent()->SetSessionInfo(node, record, tab->GetWindowDraft(key, type), ownPhone,
                                      tab->IsMainWindowVisible());
    }

    bool RemoveItem(int type, int key) override
    {
        CSessionTab* tab = Tab();
        // Unlike RemoveSessionFrame, a missing list gives false: no node was removed.
        return tab && tab->Recent() && tab->Recent()->RemoveItem(type, key);
    }

    void SelectItem(int type, int key) override
    {
        CSessionTab* tab = Tab();
        if (!tab || !tab->Recent())
            return;
        if (CTreeElementUI* node = tab->Recent()->FindItem(type, key))
            tab->Recent()->SelectItem(node);
    }

    void ClearSelection() override
    {
        if (CSessionTab* tab = Tab())
            tab->ClearSelection();
    }

    void OpenSession(int type, int key) override
    {
        CSessionTab* tab = Tab();
        if (!tab || !tab->Recent())
            return;
        bool ownPhone = false;
        // Called just to learn whether the node is the user's own phone, which OpenSession needs
        // as a flag; OpenSession finds the node again itself.
        tab->Recent()->FindItem(type, key, &ownPhone);
        tab->OpenSession(type, key, ownPhone);
    }

    bool IsChatPaneShown() override
    {
        CTabLayoutUI* tabs = DisplayTabs();
        return tabs && tabs->GetCurSel() == kChatPage;
    }

    void ShowEmptyPane() override
    {
        if (CTabLayoutUI* tabs = DisplayTabs())
            tabs->SelectItem(0);
    }

    bool GetAtMsg(int type, int key, int& atMsgId, std::wstring& text) override
    {
        CSessionTab* tab = Tab();
        Zelk::RecentTagInfo info;
        // A message id of 0 means that there is none. On false the caller's outputs are left as
        // they were.
        if (!tab || !tab->Recent() || !tab->Recent()->GetTagInfo(type, key, info) || info.atMsg.atMsgID == 0)
            return false;
        atMsgId = info.atMsg.atMsgID;
        text = info.atMsg.atText;
        return true;
    }

    void ClearAtMsg(int type, int key) override
    {
        CSessionTab* tab = Tab();
        // Id 0 with empty text is the state that GetAtMsg reports as no message.
        if (tab && tab->Recent())
            tab->Recent()->SetAtMsg(type, key, 0, std::wstring());
    }

    void RemoveTraySession(int type, int key) override
    {
        if (HWND main = MainWindow())
            win::PostMessage(main, UM_REMOVE_TRAY_SESSION, static_cast<WPARAM>(type), static_cast<LPARAM>(key));
    }

    void ShowOfflineNotice() override { ShowWinMessageBox(MainWindow(), L"提示", L"网络已断开", nullptr, nullptr, 0); }

private:
    CSessionTab* Tab() const { return CSessionTab::ForPaintManager(m_pm); }
    // The tab lookup compares the paint manager's address without following it, so it has to come
    // before m_pm is used.
    HWND MainWindow() const { return Tab() && m_pm ? m_pm->GetPaintWindow() : nullptr; }
    CTabLayoutUI* DisplayTabs() const
    {
        return Tab() ? dynamic_cast<CTabLayoutUI*>(m_pm->FindControl(L"tab_session_display")) : nullptr;
    }

    CPaintManagerUI* m_pm;
};

} // namespace

// The caller owns the view; the paint manager is only pointed to.
std::unique_ptr<Zelk::ISessionOpsView> MakeSessionOpsView(CPaintManagerUI* pm)
{
    return std::make_unique<CSessionOpsView>(pm);
}

} // namespace DuiLib
