// The message history window ("消息管理器"): browses and searches the chat
// history kept in the local message store. Three panes: the filter (session
// types, time range, session name, keyword), the sessions of the chosen type
// and range, and the transcript page "msgmng/index.html" showing one page of
// 20 messages of the selected session. It never asks the server anything.
//
// What the message pane shows is kept in HistoryViewState; pages and hit
// counts are read by the loader thread (ShowMsgToWebThread); the records
// come from HistoryRecordBuilder; the page is reached through IHistoryPage.
// The window runs on the user-interface thread; it frees itself (with its
// calendar pop-up and its loader) when it is closed.
//
// Split by concern: MessageManagerFrame.cpp (set-up, lists, notifications),
// MessageManagerFrameSearch.cpp (searches, pages and views),
// MessageManagerFrameCommands.cpp (page commands and pictures).
#pragma once

#include "message_manager/CEFMsgManagerJS.h"
#include "message_manager/HistoryPageScripts.h"
#include "message_manager/HistoryRecords.h"
#include "message_manager/HistoryViewState.h"
#include "message_manager/MsgManageThread.h"
#include "message_manager/MsgManagerCalendar.h"

#include "main/MainFrameMessages.h"

#include <cef/CEFApp.h>
#include <cef/CEFUI.h>
#include <duilib/UIlib.h>

#include <ZelkDataSource/IZelkImmsgDB.h>
#include <ZelkDataSource/IZelkShareData.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

class CTabLayoutExUI;

// What the window does outside the program's windows: files, pictures, the
// clipboard and the message box. The defaults are the desktop's.
class IHistoryShell {
public:
    virtual ~IHistoryShell() = default;
    // The file shown selected in the desktop's file manager, and the file
    // opened by its program. done hears later, on the user-interface thread,
    // whether anything showed it.
    virtual void ShowInFolder(const std::wstring& path, std::function<void(bool shown)> done);
    virtual void OpenFile(const std::wstring& path, std::function<void(bool shown)> done);
    virtual void ViewPicture(HWND owner, const std::wstring& path);
    virtual bool CopyHtml(const std::string& html);
    virtual void MessageBox(HWND owner, const std::wstring& text, bool withCancel);
};

// What the window needs of the rest of the client; the program's are the
// defaults (DefaultHistoryWindowServices), tests pass their own.
struct HistoryWindowServices {
    struct Stores {
        Quarn::IZelkShareData* share = nullptr;
        Quarn::IZelkImmsgDB* immsg = nullptr;
    };
    std::function<Stores()> stores;
    std::function<int()> ownUserId;
    // The loader's reads, and the two counts of the context view.
    std::shared_ptr<IHistoryStore> history;
    std::function<bool(int type, int key, double msgIdx, int& count)> countUpTo;
    // The page; null makes the one over the window's web view.
    std::function<std::unique_ptr<Zelk::IHistoryPage>()> makePage;
    bool withWebView = true;
    // The records' stores and names; null makes the program's over stores.
    std::function<std::unique_ptr<IHistoryRecordHost>(const Stores&, int ownUserId)> makeRecordHost;
    std::function<std::wstring(int type, int id)> sessionIcon;
    std::shared_ptr<IHistoryShell> shell;
    // Seconds since 1970: the ranges end now.
    std::function<int64_t()> now;
    // How long closing waits for a read that still runs.
    win::DWORD loaderStopWaitMs = ShowMsgToWebThread::kStopWaitMs;
};

HistoryWindowServices DefaultHistoryWindowServices();

class CMessageManagerFrame : public WindowImplBase, public IGetJSSession, public IHistoryResults {
public:
    explicit CMessageManagerFrame(HistoryWindowServices services = DefaultHistoryWindowServices());
    ~CMessageManagerFrame() override;

    // Made as a top-level window of its own, shown with the focus and
    // centred; it deletes itself when it is closed. Null when it could not
    // be made (the object is gone then too).
    static CMessageManagerFrame* Open(HWND mainWnd, HistoryWindowServices services = DefaultHistoryWindowServices());

    void SetMainWnd(HWND mainWnd) { m_mainWnd = mainWnd; }

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;
    std::shared_ptr<cef::V8Handler> GetJSSession(std::shared_ptr<cef::V8Value> global) override;

    // ---- the loader's results ----
    void ShowMessagePage(const Quarn::ChatMessageList& messages, int total) override;
    void ShowSearchSessions(const std::vector<Quarn::ConversationHitCount>& counts, int tag) override;

    // Message 2024: the page's browser exists; the sessions are listed.
    void OnBrowserCreated();
    // Selects the session's item (UM_HISTORY_SHOW_SESSION); before the
    // sessions are listed it is kept until they are.
    void ShowSession(int type, int key);
    // The page's commands (UM_HISTORY_PAGE_COMMAND); the argument as the
    // bridge gives it.
    void OnPageCommand(int command, LPARAM argument);
    // The calendar's date (UM_CALENDAR_DATE).
    void OnCalendarDate(int mode, const CalendarDate& date);

    void Search();
    void Refresh();
    void ShowDay(int year, int month, int day);
    void ViewNearMessage(double msgIdx);
    void CancelNearView();
    void ShowCalendar(int mode, const std::wstring& dateText);

    const HistoryViewState& View() const { return m_view; }
    CMsgManagerCalendar* Calendar() const { return m_calendar.get(); }

    // ---- page commands ----
    void LocateFile(const std::wstring& fileId);
    void OpenFile(const std::wstring& fileId);
    void PreviewImage(const std::string& reference);
    void SaveImageAs(const std::string& reference);
    void CopyHtmlToClipboard(const std::string& html);

    // The local path of a picture reference of the page ("file:///..." with
    // percent escapes); empty for anything else.
    static std::wstring PicturePathOf(const std::string& reference);

protected:
    LPCTSTR GetWindowClassName() const override { return L"MessagerManagerFrame"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"message_manager/xml/message_manager_frame.xml"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnSysCommand(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM w) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    // ---- set-up and lists (MessageManagerFrame.cpp) ----
    void FillTimeCombo();
    void FillSessionTypeList();
    void LoadSessions();
    void ShowSessionsOfType(int type);
    const std::vector<Quarn::SESSION_INFO>* SessionsOfType(int type) const;
    CControlUI* MakeSessionItem(const Quarn::SESSION_INFO& session);
    void FillSessionItemList(const std::vector<CControlUI*>& items);
    void ShowSessionList(const std::vector<Quarn::SESSION_INFO>& sessions);
    // The peer of a one-to-one session named by the user's own id is its
    // creator: the id and name shown for a session.
    int DisplayId(const Quarn::SESSION_INFO& session) const;
    std::string DisplayName(const Quarn::SESSION_INFO& session) const;
    int SelectedType() const;
    void OnItemSelect(TNotifyUI& msg);
    // The session's messages, its name in the session box (item: a row of
    // the session list).
    void ShowSelectedSession(CControlUI* item);
    // Selects the row at index of the session list; the row already selected
    // shows its messages again when a search has replaced them.
    void SelectSessionItem(int index);
    void OnRangeSelected(int range);
    void OnRangeChanged();
    void OnSessionTextChanged();
    void ClearSessionBox();
    void ShowSessionMenu();
    void OnMenuCommand(WPARAM item);
    void SelectTab(CTabLayoutExUI* tabs, int page);
    void SelectSessionTabs(int page) { SelectTab(m_sessionTabs, page); }
    void SelectMessageTabs(int page) { SelectTab(m_messageTabs, page); }
    void StartLoader();
    void StopLoader();

    // ---- searches, pages and views (MessageManagerFrameSearch.cpp) ----
    void SearchSessions(int type, bool inSelected);
    void LoadPage();
    void EnablePageButtons(bool enable);
    void UpdateSearchTip(int total);
    void SendChatInfo();
    void ResetDayView(bool enable);
    void Page(HistoryViewState::Move move);

    // ---- records and pictures (MessageManagerFrameCommands.cpp) ----
    Json::Value BuildHistoryRecord(const Quarn::ChatMessage& msg, std::map<std::string, std::string>& pictures);
    void ShowPagePictures(const std::map<std::string, std::string>& pictures);
    void ReplacePagePicture(const std::string& id, const std::wstring& path);
    std::wstring FilePathOf(const std::wstring& fileId);
    // The "nothing can open it" box, once the desktop said so.
    std::function<void(bool shown)> NoProgramBoxUnlessShown(bool withCancel);

    HistoryWindowServices m_services;
    HistoryWindowServices::Stores m_stores;
    int m_ownUserId = 0;
    std::unique_ptr<Zelk::IHistoryPage> m_page;
    std::unique_ptr<IHistoryRecordHost> m_recordHost;
    std::shared_ptr<IHistoryShell> m_shell;
    // False once the window is gone: the desktop answers hand-offs later.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    CCEFUI* m_web = nullptr;
    CDialogBuilder m_itemBuilder;
    std::shared_ptr<cef::Frame> m_pageFrame;
    CListUI* m_typeList = nullptr;
    CListUI* m_sessionList = nullptr;
    CComboUI* m_rangeCombo = nullptr;
    CTabLayoutExUI* m_messageTabs = nullptr;
    CTabLayoutExUI* m_sessionTabs = nullptr;
    CEditUI* m_searchEdit = nullptr;
    CEditUI* m_sessionEdit = nullptr;

    std::vector<Quarn::SESSION_INFO> m_allSessions;
    std::vector<Quarn::SESSION_INFO> m_userSessions;
    std::vector<Quarn::SESSION_INFO> m_discussSessions;
    std::vector<Quarn::SESSION_INFO> m_groupSessions;
    bool m_sessionsLoaded = false;
    // A session the main window asked to show before the sessions were listed.
    int m_pendingType = -1;
    int m_pendingKey = 0;

    HWND m_mainWnd = nullptr;
    HistoryViewState m_view;
    std::unique_ptr<CMsgManagerCalendar> m_calendar;
    std::unique_ptr<ShowMsgToWebThread> m_loader;
    // The count job whose result the session list waits for (0: none). A
    // search given up, or one that a newer search replaced, is not shown
    // when its counts come in.
    int m_countJobs = 0;
    int m_awaitedCounts = 0;
};

} // namespace DuiLib
