// A tray entry that records what it shows, the account's answers, and a
// window that records what reaches it.
#pragma once

#include "main/tray/NoticeContext.h"

#include <win/MessageWindow.h>
#include <win/Tray.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace traytest {

// Test doubles for the tray icon's surroundings. FakeEntry writes each call into an EntryState
// held by shared pointer, so a test that keeps its own pointer can set availability beforehand and
// still read the result after the icon has destroyed the entry. FakeContext answers lookups from
// public maps that a test fills. RecordingWindow stores the messages sent to its handle until Take
// hands them over.
struct EntryState {
    bool available = true;
    int shows = 0;
    bool visible = false;
    std::wstring image;
    std::wstring tooltip;
    win::ScreenRect geometry{1800, 1050, 1824, 1074};
    // Only stored here: the fake never calls it, so a mouse event happens only if a test invokes
    // the handler.
    win::ITrayEntry::MouseHandler handler;
};

class FakeEntry : public win::ITrayEntry {
public:
    explicit FakeEntry(std::shared_ptr<EntryState> state) : m_state(std::move(state)) {}
    bool IsAvailable() const override { return m_state->available; }
    bool Show() override
    {
        // Counts attempts, including those refused because the entry is unavailable.
        ++m_state->shows;
        m_state->visible = m_state->available;
        return m_state->available;
    }
    void Hide() override { m_state->visible = false; }
    bool IsShown() const override { return m_state->visible; }
    void SetImage(const std::wstring& path) override { m_state->image = path; }
    void SetTooltip(const std::wstring& text) override { m_state->tooltip = text; }
    win::ScreenRect Geometry() const override { return m_state->geometry; }
    void SetMouseHandler(MouseHandler handler) override { m_state->handler = std::move(handler); }

private:
    std::shared_ptr<EntryState> m_state;
};

// The icon number of a picture path ("…/tray_138.png" → 138, "" → 0).
inline int IconNumber(const std::wstring& path)
{
    // The last match counts, so a folder name containing "tray_" does not mislead. The 5 skips
    // "tray_" itself, and stoi stops at the first non-digit: "138.png" gives 138. A name without
    // digits there makes stoi throw.
    const size_t at = path.rfind(L"tray_");
    return at == std::wstring::npos ? 0 : std::stoi(path.substr(at + 5));
}

class FakeContext : public DuiLib::INoticeContext {
public:
    int OwnUserId() override { return ownId; }
    bool GetPerson(int userId, Quarn::PersonInfo& person) override
    {
        auto it = persons.find(userId);
        // A miss leaves the caller's output untouched, as in the other lookups that return bool
        // from a map.
        if (it == persons.end())
            return false;
        person = it->second;
        return true;
    }
    bool GetGroup(int groupId, std::string& name, int& sessionId) override
    {
        auto it = groups.find(groupId);
        if (it == groups.end())
            return false;
        name = it->second.first;
        sessionId = it->second.second;
        return true;
    }
    bool GetConfigInt(const std::string& name, int& value) override
    {
        auto it = ints.find(name);
        if (it == ints.end())
            return false;
        value = it->second;
        return true;
    }
    bool GetConfigString(const std::string& name, std::string& value) override
    {
        auto it = strings.find(name);
        if (it == strings.end())
            return false;
        value = it->second;
        return true;
    }
    std::wstring GetSessionIcon(int type, int key) override
    {
        auto it = icons.find({type, key});
        return it == icons.end() ? std::wstring() : it->second;
    }
    bool GetOwnPersonIcon(Quarn::PersonIcon& icon) override
    {
        // Written even when the result is false; callers must go by the return value.
        icon = ownIcon;
        return hasOwnIcon;
    }

    void AddPerson(int id, const std::string& name, int sex = 0)
    {
        Quarn::PersonInfo p;
        p.pid = id;
        p.name = name;
        p.sex = sex;
        persons[id] = p;
    }

    int ownId = 10001;
    std::map<int, Quarn::PersonInfo> persons;
    // Group id to name and session id.
    std::map<int, std::pair<std::string, int>> groups;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> strings;
    std::map<std::pair<int, int>, std::wstring> icons;
    Quarn::PersonIcon ownIcon;
    bool hasOwnIcon = false;
};

// A window of the message layer that keeps every message it receives.
class RecordingWindow {
public:
    using Message = std::tuple<win::UINT, win::WPARAM, win::LPARAM>;
    RecordingWindow()
    {
        win::RegisterClass(L"TrayTestWindow", &RecordingWindow::Proc);
        hwnd = win::CreateWindowEx(L"TrayTestWindow", L"", nullptr, nullptr);
        // Entered only once the handle exists, so messages arriving during creation find no window
        // and go unrecorded.
        Windows()[hwnd] = this;
    }
    ~RecordingWindow()
    {
        // Erased first, so messages sent during destruction no longer reach this object.
        Windows().erase(hwnd);
        win::DestroyWindow(hwnd);
    }
    std::vector<Message> Take()
    {
        std::vector<Message> taken;
        // The swap leaves the store empty, so each call returns only what came since the previous
        // one.
        taken.swap(messages);
        return taken;
    }

    win::HWND hwnd = nullptr;
    std::vector<Message> messages;

private:
    static std::map<win::HWND, RecordingWindow*>& Windows()
    {
        static std::map<win::HWND, RecordingWindow*> windows;
        return windows;
    }
    static win::LRESULT Proc(win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l)
    {
        auto it = Windows().find(h);
        // Other system messages are left out, so tests can compare exact counts and lists.
        // Recorded ones still go on to the default handling.
        if (it != Windows().end() && (msg >= win::WM_USER || msg == win::WM_TIMER || msg == win::WM_SYSCOMMAND))
            it->second->messages.emplace_back(msg, w, l);
        return win::DefWindowProc(h, msg, w, l);
    }
};

} // namespace traytest
