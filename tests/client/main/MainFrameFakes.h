// Parts of the main window that other subsystems provide, recording every
// call as one line of text ("OpenSession 0 5").
#pragma once

#include "ZelkUIRoster.h"
#include "main/MainFrameParts.h"
#include "main/notices/NoticeParts.h"

#include <IceLogLines.h>

#include <Ice/Initialize.h>
#include <Ice/Logger.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace mainframetest {

// One recorder is shared by the fakes, which hold plain references to it, so it must outlive them
// and the main window that owns some of them. The mutex guards the list, so one thread may add
// calls while another counts them.
class Recorder {
public:
    // Arguments are streamed in order, each after one space, and a bool comes out as 1 or 0:
    // Add("HotKey.Register", 3, true) records "HotKey.Register 3 1". Wide strings have to be
    // converted to UTF-8 by the caller first, as the stream is a narrow one.
    template <class... Args>
    void Add(const std::string& name, Args... args)
    {
        std::ostringstream os;
        os << name;
        ((os << ' ' << args), ...);
        // The line is complete before the lock is taken, so the mutex is held only for the append.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(os.str());
    }
    // Hands over the calls so far and leaves the list empty. A test can therefore call it just to
    // drop earlier calls, so that a later Count sees only new ones.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> calls;
        calls.swap(m_calls);
        return calls;
    }
    // Compares whole lines, arguments included: after "OpenSession 0 5", Count("OpenSession") is 0
    // and Count("OpenSession 0 5") is 1. The calls stay in the list.
    int Count(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        // Each comparison adds 1 or 0 to n.
        for (const std::string& c : m_calls)
            n += c == call;
        return n;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

using DuiLib::TNotifyUI;

// The lines written to Ice's process logger while it lives (the request
// helpers report requests they could not start there).
class IceLogCapture : public zelktest::IceLogLines {
public:
    static IceUtil::Handle<IceLogCapture> Install()
    {
        // The current logger is read before the new one is set; otherwise there would be nothing
        // to restore. The private constructor makes this the only way to create a capture, so it
        // is held by a counted handle from the start.
        IceUtil::Handle<IceLogCapture> capture = new IceLogCapture(Ice::getProcessLogger());
        Ice::setProcessLogger(capture);
        return capture;
    }
    // Has to be called by the test, as no destructor here restores the logger. Nested captures
    // must be uninstalled in reverse order, because each puts back the logger it found.
    void Uninstall() { Ice::setProcessLogger(m_previous); }

private:
    explicit IceLogCapture(Ice::LoggerPtr previous) : m_previous(std::move(previous)) {}
    Ice::LoggerPtr m_previous;
};

inline std::string SenderOf(const TNotifyUI& msg)
{
    // A message without a sender gives an empty name, so its recorded line ends in a space, as in
    // "OnItemSelect ". Count needs that space to match.
    return msg.pSender ? DuiLib::WideToUtf8(msg.pSender->GetName()) : std::string();
}

// Records commands and answers lookups from fixed rules. Handlers whose names recur in other
// fakes, such as OnClick, are recorded with a prefix so that the lines stay distinct.
class FakeSessionPane : public DuiLib::IMainSessionPane {
public:
    explicit FakeSessionPane(Recorder& r) : m_r(r) {}
    void ShowRecentScrollBar(bool show) override { m_r.Add("ShowRecentScrollBar", show); }
    bool FindRecentSessionId(int type, int key, int& sessionId) override
    {
        // Sessions with a recent node: keys below 1000.
        sessionId = 9000 + key;
        // The id is written even when the answer is false: key 5 gives 9005 and true, key 1000
        // gives 10000 and false. The type plays no part, and the lookup is not recorded.
        return key < 1000;
    }
    void SwitchMessageOffC2S(int id, int type, int key) override { m_r.Add("SwitchMessageOffC2S", id, type, key); }
    void SwitchMessageOnC2S(int id, int type, int key) override { m_r.Add("SwitchMessageOnC2S", id, type, key); }
    void SetTopSessionC2S(int id, int type, int key) override { m_r.Add("SetTopSessionC2S", id, type, key); }
    void CancelTopSessionC2S(int id, int type, int key) override { m_r.Add("CancelTopSessionC2S", id, type, key); }
    void ShowSessionInfo(int type, int key, int x, int y, int mode) override
    {
        // The position is part of the line, so an exact Count must name x and y too.
        m_r.Add("ShowSessionInfo", type, key, x, y, mode);
    }
    void OnShowMainWnd(DuiLib::WPARAM w, DuiLib::LPARAM l) override { m_r.Add("OnShowMainWnd", w, l); }
    // The switch comes first in the line: turning it on for type 0, key 5 gives
    // "SetSessionMsgReport 1 0 5".
    void SetSessionMsgReport(bool on, int type, int key) override { m_r.Add("SetSessionMsgReport", on, type, key); }
    void OnTimer(DuiLib::UINT_PTR id) override { m_r.Add("SessionPane.OnTimer", id); }
    void MarkSelectedSessionRead() override { m_r.Add("MarkSelectedSessionRead"); }
    void OnRecentItemSelected(TNotifyUI& msg) override { m_r.Add("OnRecentItemSelected", SenderOf(msg)); }
    void ShowRecentDelButton(TNotifyUI& msg) override { m_r.Add("ShowRecentDelButton", SenderOf(msg)); }
    void HideRecentDelButton(TNotifyUI& msg) override { m_r.Add("HideRecentDelButton", SenderOf(msg)); }
    void ShowRecentMenu(TNotifyUI& msg) override { m_r.Add("ShowRecentMenu", SenderOf(msg)); }
    void OnSearchTextTimer(TNotifyUI& msg) override { m_r.Add("OnSearchTextTimer", SenderOf(msg)); }
    void OnSearchReturn(TNotifyUI& msg) override { m_r.Add("OnSearchReturn", SenderOf(msg)); }
    void OnClick(TNotifyUI& msg) override { m_r.Add("SessionPane.OnClick", SenderOf(msg)); }

private:
    Recorder& m_r;
};

class FakeWorkLauncher : public DuiLib::IMainWorkLauncher {
public:
    explicit FakeWorkLauncher(Recorder& r) : m_r(r) {}
    void OpenApp(const std::wstring& url, const std::wstring& code) override
    {
        // Both strings are converted because the recorder takes narrow text. An empty code leaves
        // a space at the end of the line.
        m_r.Add("OpenApp", DuiLib::WideToUtf8(url), DuiLib::WideToUtf8(code));
    }
    void OpenAppById(int appId, const std::wstring& text) override
    {
        m_r.Add("OpenAppById", appId, DuiLib::WideToUtf8(text));
    }
    std::wstring GetModuleUrl(const std::wstring& code) override
    {
        // Fits GetAppCode below: app 7 gives "oa", and "oa" gives this address. Other ids and
        // codes give an empty string, and neither lookup is recorded.
        return code == L"oa" ? L"https://oa.example.com/" : L"";
    }
    std::wstring GetAppCode(int appId) override { return appId == 7 ? L"oa" : L""; }
    void QueryAppCategoryC2S() override { m_r.Add("QueryAppCategoryC2S"); }
    void OnClick(TNotifyUI& msg) override { m_r.Add("Work.OnClick", SenderOf(msg)); }

private:
    Recorder& m_r;
};

class FakeContactViews : public DuiLib::IMainContactViews {
public:
    explicit FakeContactViews(Recorder& r) : m_r(r) {}
    void Stop() override { m_r.Add("Contacts.Stop"); }
    // Left unrecorded, so these notifications do not appear among the calls a test takes.
    void Notify(TNotifyUI&) override {}
    void OnItemSelect(TNotifyUI& msg) override { m_r.Add("OnItemSelect", SenderOf(msg)); }
    void OnItemRClick(TNotifyUI& msg) override { m_r.Add("OnItemRClick", SenderOf(msg)); }
    void OnSearchEditNotify(TNotifyUI& msg) override { m_r.Add("OnSearchEditNotify", SenderOf(msg)); }
    void OnDelayedSearch(TNotifyUI& msg) override { m_r.Add("OnDelayedSearch", SenderOf(msg)); }
    void OnClick(TNotifyUI& msg) override { m_r.Add("Contacts.OnClick", SenderOf(msg)); }
    void UpdatePendingPresence() override { m_r.Add("UpdatePendingPresence"); }
    bool ClearSearchResults(DuiLib::CControlUI* result) override
    {
        // The control is dereferenced without a check, so result must not be null, unlike the
        // sender in SenderOf.
        m_r.Add("ClearSearchResults", DuiLib::WideToUtf8(result->GetName()));
        return true;
    }

private:
    Recorder& m_r;
};

class FakeTray : public DuiLib::IMainTray {
public:
    explicit FakeTray(Recorder& r) : m_r(r) {}
    // The window handle is left out of the line, so a test can match it without knowing the
    // window.
    void AddIcon(DuiLib::HWND) override { m_r.Add("Tray.AddIcon"); }
    void RemoveSession(int type, int key) override { m_r.Add("Tray.RemoveSession", type, key); }
    void StartReconnectFlash() override { m_r.Add("Tray.StartReconnectFlash"); }
    void StopReconnectFlash() override { m_r.Add("Tray.StopReconnectFlash"); }
    void SetStatusIcon(int pcState) override { m_r.Add("Tray.SetStatusIcon", pcState); }
    bool OnMouseMessage(DuiLib::UINT mouseMsg) override
    {
        m_r.Add("Tray.OnMouseMessage", mouseMsg);
        return true;
    }
    void OnFlashTimer() override { m_r.Add("Tray.OnFlashTimer"); }
    void NextMessage() override { m_r.Add("Tray.NextMessage"); }
    bool IsIconShown() const override { return iconShown; }

    // A test sets this to false to have the main window see a tray without an icon; IsIconShown
    // reads it at each call.
    bool iconShown = true;

private:
    Recorder& m_r;
};

class FakeNotices : public DuiLib::IMainSessionNotices {
public:
    explicit FakeNotices(Recorder& r) : m_r(r) {}
    void OnNewMessage(int type, int key) override { m_r.Add("OnNewMessage", type, key); }
    void OpenSession(int type, int key) override { m_r.Add("OpenSession", type, key); }
    void LoadSessionList(const Quarn::SessionInfoList& sessions) override
    {
        // Only the number of sessions is recorded: a list of two gives "LoadSessionList 2".
        m_r.Add("LoadSessionList", sessions.size());
    }
    void GetSessionList() override
    {
        // Recorded before it is passed on, so the count is the same with or without a
        // synchronisation set.
        m_r.Add("GetSessionList");
        if (sync)
            sync->GetSessionList();
    }
    void OnSessionList(const Zelk::GetSessionListResponse& response) override
    {
        // The line holds the return code alone; the full response goes on to sync when there is
        // one.
        m_r.Add("OnSessionList", response.retCode);
        if (sync)
            sync->OnSessionList(response);
    }
    void OnSessionList2(const Zelk::SessionListReqUI&, const Zelk::GetSessionListResponse2&) override
    {
        // Ends here even when sync is set: this answer is recorded but not passed on.
        m_r.Add("OnSessionList2");
    }

    // A real synchronisation the list calls go on to, when a test sets one.
    std::shared_ptr<DuiLib::ISessionListSync> sync;

private:
    Recorder& m_r;
};

class FakeHotKeys : public DuiLib::IMainHotKeys {
public:
    explicit FakeHotKeys(Recorder& r) : m_r(r) {}
    void Register(DuiLib::HWND, int id, bool report) override { m_r.Add("HotKey.Register", id, report); }
    void Unregister(DuiLib::HWND, int id) override { m_r.Add("HotKey.Unregister", id); }

private:
    Recorder& m_r;
};

class FakeProfile : public DuiLib::IMainOwnProfile {
public:
    explicit FakeProfile(Recorder& r) : m_r(r) {}
    void LoadOwnAvatar(DuiLib::CPaintManagerUI&) override { m_r.Add("LoadOwnAvatar"); }
    void OnUserIconChanged(DuiLib::CPaintManagerUI&, int userId, bool changed) override
    {
        m_r.Add("OnUserIconChanged", userId, changed);
    }
    void OnUserInfo(DuiLib::CPaintManagerUI&, const Zelk::RosterCookie& cookie) override
    {
        // Both numbers come from the cookie, the id first and then the kind.
        m_r.Add("OnUserInfo", cookie.id, cookie.kind);
    }
    // The user card's answers, besides the own record's.
    bool ConcernsUserInfo(const Zelk::RosterCookie& cookie) const override
    {
        // Only the kind decides, whatever the id, and the question itself is not recorded.
        return cookie.kind == Zelk::kRosterCookieCard;
    }
    void OnUserConfig(DuiLib::CPaintManagerUI&) override { m_r.Add("OnUserConfig"); }

private:
    Recorder& m_r;
};

class FakeServices : public DuiLib::IMainServices {
public:
    explicit FakeServices(Recorder& r) : m_r(r) {}
    void StartTransfers() override { m_r.Add("StartTransfers"); }
    void StopTransfers() override { m_r.Add("StopTransfers"); }
    void StartAppCatalogue() override { m_r.Add("StartAppCatalogue"); }
    void StopAppCatalogue() override { m_r.Add("StopAppCatalogue"); }
    // There is no store behind this fake, so code that asks for one must cope with null.
    Quarn::IZelkStoreFile* AppCatalogueStore() override { return nullptr; }
    void PrepareTransfers() override { m_r.Add("PrepareTransfers"); }
    void CreateFaceFrame() override { m_r.Add("CreateFaceFrame"); }
    void DeleteFaceFrame() override { m_r.Add("DeleteFaceFrame"); }
    void ReqStateChangedUsers() override { m_r.Add("ReqStateChangedUsers"); }
    // Counted apart: it comes whenever the window is first drawn.
    void StartWebEngine() override { ++webEngineStarts; }
    // Kept outside the recorder, so Take does not reset it.
    int webEngineStarts = 0;

private:
    Recorder& m_r;
};

// The windows of the buttons and menus; the history window is a real
// hidden-or-shown window so the main window can tell the two apart.
class FakeCommandWindows : public DuiLib::IMainCommandWindows {
public:
    explicit FakeCommandWindows(Recorder& r) : m_r(r) {}
    void RunQrDeviceBind(DuiLib::HWND) override { m_r.Add("RunQrDeviceBind"); }
    void RunOwnProfile(DuiLib::HWND, const std::wstring& avatar) override
    {
        // The avatar text itself is not recorded, only whether there was one: "RunOwnProfile -"
        // without, "RunOwnProfile avatar" with.
        m_r.Add("RunOwnProfile", avatar.empty() ? "-" : "avatar");
    }
    DuiLib::HWND CreateHistoryWindow(DuiLib::HWND) override
    {
        m_r.Add("CreateHistoryWindow");
        // Each call adds another window and keeps the earlier ones. The vector holds pointers, so
        // its growth does not move a window object while its window exists.
        histories.push_back(std::make_unique<HistoryWnd>());
        histories.back()->Create(nullptr, L"消息管理器", DuiLib::WS_OVERLAPPEDWINDOW, 0);
        histories.back()->ShowWindow(true);
        // The caller gets only the handle; the object stays owned by histories and ends with this
        // fake.
        return histories.back()->GetHWND();
    }
    void RunCreateDiscussion(DuiLib::HWND) override { m_r.Add("RunCreateDiscussion"); }
    void RunCreateGroup(DuiLib::HWND) override { m_r.Add("RunCreateGroup"); }
    void RunAddSessionMember(DuiLib::HWND, int type, int key) override
    {
        // Joined by hand, but the line has the same form as one built from arguments:
        // "RunAddSessionMember 0 5".
        m_r.Add("RunAddSessionMember " + std::to_string(type) + " " + std::to_string(key));
    }
    void RunSendSms(DuiLib::HWND) override { m_r.Add("RunSendSms"); }
    void RunBroadcastComposer(DuiLib::HWND) override { m_r.Add("RunBroadcastComposer"); }
    void RunSystemSettings(DuiLib::HWND) override { m_r.Add("RunSystemSettings"); }
    int OnContactMenuCommand(DuiLib::WPARAM item) override
    {
        m_r.Add("OnContactMenuCommand");
        // The item is recognised by its registered name, and only that one gives 0. The item
        // number is not in the recorded line.
        return item == DuiLib::RegisterWindowMessage(L"contact_menu_item") ? 0 : 1;
    }
    void OnRecentMenuCommand(DuiLib::WPARAM) override { m_r.Add("OnRecentMenuCommand"); }

    class HistoryWnd : public DuiLib::CWindowWnd {
    protected:
        DuiLib::LPCTSTR GetWindowClassName() const override { return L"FakeHistoryWnd"; }
    };
    std::vector<std::unique_ptr<HistoryWnd>> histories;

private:
    Recorder& m_r;
};

// Installs every fake; the pane, launcher, views and tray made by the main
// window are remembered for the test.
struct FakeParts {
    // The factories run later, when a main window is made, so they capture this and the recorder
    // by reference. Both must still exist then, and this object must not be copied or moved.
    explicit FakeParts(Recorder& r)
    {
        DuiLib::MainFrameParts parts;
        parts.makeSessionPane = [this, &r](DuiLib::CPaintManagerUI&, DuiLib::HWND) {
            auto pane = std::make_unique<FakeSessionPane>(r);
            // The window owns the pane and this is only a view of it: it dangles once the window
            // is gone, and a second window replaces it.
            sessionPane = pane.get();
            return std::unique_ptr<DuiLib::IMainSessionPane>(std::move(pane));
        };
        // No pointer to the launcher is kept here, nor to the contact views below; a test sees
        // them through the recorder.
        parts.makeWorkLauncher = [&r](DuiLib::CPaintManagerUI&, DuiLib::HWND) {
            return std::unique_ptr<DuiLib::IMainWorkLauncher>(new FakeWorkLauncher(r));
        };
        parts.makeContactViews = [&r](DuiLib::CPaintManagerUI&, DuiLib::HWND) {
            return std::unique_ptr<DuiLib::IMainContactViews>(new FakeContactViews(r));
        };
        parts.makeTray = [this, &r](DuiLib::CPaintManagerUI&, DuiLib::HWND) {
            auto made = std::make_unique<FakeTray>(r);
            tray = made.get();
            return std::unique_ptr<DuiLib::IMainTray>(std::move(made));
        };
        // Shared with the installed parts, so a test can reach the same object the window uses,
        // for instance to set sync.
        notices = std::make_shared<FakeNotices>(r);
        parts.notices = notices;
        // Only the installed parts hold the hot keys and the profile, so they are released when
        // the parts are replaced.
        parts.hotKeys = std::make_shared<FakeHotKeys>(r);
        parts.profile = std::make_shared<FakeProfile>(r);
        services = std::make_shared<FakeServices>(r);
        parts.services = services;
        commandWindows = std::make_shared<FakeCommandWindows>(r);
        parts.commandWindows = commandWindows;
        // Comes last because it moves parts away; a member set after this line would not be
        // installed.
        DuiLib::SetMainFrameParts(std::move(parts));
    }
    // Installs empty parts, which drops the factories that point to this object. A test that wants
    // the program's own parts must therefore destroy this object before it installs them.
    ~FakeParts() { DuiLib::SetMainFrameParts(DuiLib::MainFrameParts()); }

    // Null until the main window has called the factory; the same holds for tray.
    FakeSessionPane* sessionPane = nullptr;
    FakeTray* tray = nullptr;
    std::shared_ptr<FakeNotices> notices;
    std::shared_ptr<FakeServices> services;
    std::shared_ptr<FakeCommandWindows> commandWindows;
};

} // namespace mainframetest
