// The main window's search panes ("im_search_result" above the recent list,
// "contact_search_result" in the contacts tab): CSearchSessionUI hosts a child
// window CSearchSessionFrame that shows the persons found in the local roster
// store as a tree of result nodes, with avatar, name and department, online
// users at the top, a right-click menu and double-click to chat. The store is
// searched on the frame's data thread; everything else runs on the
// user-interface thread.
#pragma once

#include "main/search_session/SearchSessionDataThread.h"
#include "main/session_label/SessionPaneControls.h"

#include <ZelkSlice/ZelkTypes.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

// The presence status a result node shows: -1 reachable on a phone only,
// else the PC state; 3 for a user the presence cache does not know.
int SearchNodeStatus(bool known, int pcState, int otherState);
// Where a node moves when its status changes: offline to the position of
// the last node filled, any other state to the top.
int SearchNodeTarget(int status, int lastIndex);
// Whether the frequent-contact rows hold the user (a person, state 0): the
// menu then offers removal instead of adding.
bool IsFrequentContact(const Zelk::ContactSeq& contacts, int userId);

class CSearchSessionFrameBase : public WindowImplBase,
                                public ISessionSearchFrame,
                                public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    static constexpr const wchar_t* kNodePrefix = L"SearchNodeTreePrefix_";

    CSearchSessionFrameBase();
    ~CSearchSessionFrameBase() override;

    // Listens to presence and starts the data thread (after sign-in).
    void Start();
    // Stops listening and joins the data thread (at exit).
    void Stop();

    // ---- ISessionSearchFrame ----
    HWND GetHWND() const override { return m_hWnd; }
    void Search(const std::wstring& keyword) override;
    void* BeginServerSearch(const std::wstring& text) override;
    bool IsAwaitedServerAnswer(const void* requester) const override;
    void ShowTipLabel(bool visible, int page, int height) override;
    void ClearResultTree() override;
    void PrepareResultNodes(int count) override;
    void FillResultNode(int userId, int index) override;

    // A search of the local store (tip page 0 when nothing was found: the
    // server is one Enter away).
    void ShowResults(const Zelk::UserSummarySeq& users);
    // The server's answer to a search (tip page 2 when nothing was found).
    void ShowServerResults(const Zelk::UserSummarySeq& users);
    // The tip text shown now; empty when the tip is hidden.
    std::wstring ShownTip() const;
    void UpdateNodePresence(int userId, int index);
    // Users whose states changed; any thread.
    void OnPresencesChanged(const std::vector<int>& userIds);
    // A person's picture changed (any thread): his node shows the new one.
    void OnUserIconChanged(int userId, bool changed);

    bool IsDataThreadRunning() const { return m_dataThread && m_dataThread->IsRunning(); }
    CTreeLayoutUI* GetTree() const { return m_tree; }
    // The user id of a node's name; 0 when it has none.
    static int NodeUserId(const CControlUI* node);

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR) override { return nullptr; }

protected:
    LPCTSTR GetWindowClassName() const override { return L"SearchSessionBaseClass"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"main/xml/search_session/SearchFrame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND) override {}
    LRESULT OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

    virtual void OnTreeItemSelected(TNotifyUI&) {}
    virtual void OnTreeClick(TNotifyUI&) {}
    virtual void OnTreeDoubleClick(TNotifyUI&) {}
    virtual void OnTreeRightClick(TNotifyUI&) {}
    virtual void OnMenuCommand(WPARAM) {}
    virtual void OnEmployeeMenuCommand(WPARAM, int) {}

    // The selected node's user, 0 when none is selected.
    int SelectedUserId() const;

    CTreeLayoutUI* m_tree = nullptr;
    CTabLayoutUI* m_tipTabs = nullptr;

private:
    void ShowFound(const Zelk::UserSummarySeq& users, int emptyPage);
    void SetNodeText(CTreeElementUI* node, const std::wstring& text);
    void SetNodeIcon(CTreeElementUI* node, int userId, int status);
    void ReleaseTree();
    void StartDataThread();
    void StopDataThread();

    std::unique_ptr<SearchSessionDataThread> m_dataThread;
    CDialogBuilder m_nodeBuilder;
    std::vector<CTreeElementUI*> m_nodePool;
    // The status each person the results show is drawn with: whom they show.
    std::map<int, int> m_presence;
    int m_lastIndex = -1;
    // While results are filled: the shown persons whose presence is not
    // known, asked for together afterwards.
    std::vector<int>* m_presenceToAsk = nullptr;
    // The newest search of the store on the data thread (UTF-8) while its
    // results are awaited: results of a search typed over, or of one that
    // a server search followed, are not shown.
    std::string m_localSearch;
    bool m_localAwaited = false;
    // The newest server search (null: none awaited) and the text it was for.
    void* m_serverSearch = nullptr;
    std::wstring m_serverText;
    bool m_listening = false;
    std::shared_ptr<bool> m_alive;
};

class CSearchSessionFrame : public CSearchSessionFrameBase {
public:
    // The last menu shown (tests).
    CMenuWnd* GetLastMenu() const { return m_lastMenu; }
    // Removes the add or the remove item as the frequent contacts say.
    static void PruneEmployeeMenu(CMenuWnd& menu, int userId);

protected:
    void OnTreeDoubleClick(TNotifyUI& msg) override;
    void OnTreeRightClick(TNotifyUI& msg) override;
    void OnMenuCommand(WPARAM item) override;
    void OnEmployeeMenuCommand(WPARAM item, int userId) override;

private:
    void OpenChat(int userId);
    CMenuWnd* m_lastMenu = nullptr;
};

// The skin control "SearchSession": hosts the frame as a child window of the
// paint manager's window and keeps it over the control's rectangle.
class CSearchSessionUI : public CControlUI {
public:
    CSearchSessionUI();
    ~CSearchSessionUI() override;

    LPCTSTR GetClass() const override { return L"SearchSessionUI"; }
    void* GetInterface(const std::wstring& name) override;
    void DoInit() override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;

    CSearchSessionFrame* GetSearchFrame() const { return m_frame.get(); }

private:
    void ShowFrame();
    std::unique_ptr<CSearchSessionFrame> m_frame;
};

} // namespace DuiLib
