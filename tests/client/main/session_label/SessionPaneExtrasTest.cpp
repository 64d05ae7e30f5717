// The session pane's controls as the running client connects them: the
// recent menu's entries arriving through the main window's command windows,
// the delete button and the reaper, the broadcast composer and the rights.
#include "main/session_label/SessionPaneExtras.h"

#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace DuiLib;
using Calls = std::vector<std::string>;

namespace {

std::string Utf8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

// A negative c, the default, is left off: Call("delete remote", 1, 6001) gives "delete remote 1
// 6001", while a pin adds the key as its third number.
std::string Call(const char* what, int a, int b, int c = -1)
{
    std::string text = std::string(what) + " " + std::to_string(a) + " " + std::to_string(b);
    return c < 0 ? text : text + " " + std::to_string(c);
}

// The recent list and session manager: one selected group node (1, 6001)
// whose session 8001 the server keeps; deleteAnswer is what OnDelSsion says.
class FakeActions : public ISessionPaneActions {
public:
    explicit FakeActions(Calls& calls) : m_calls(calls) {}

    CControlUI* SelectedNode(int& type, int& key, Quarn::SESSION_INFO& record) override
    {
        if (!selected)
            return nullptr;
        type = 1;
        key = 6001;
        record.sessionID = 8001;
        return &node;
    }
    // Only sessionNode counts as a recent node. Another control, such as the one reached by
    // climbing four levels from a misplaced button, gets false and leaves type and key alone.
    bool NodeSession(CControlUI* n, int& type, int& key) override
    {
        if (n != sessionNode)
            return false;
        type = 1;
        key = 6001;
        return true;
    }
    void ShowDeleteButton(CControlUI*, bool show) override { m_calls.push_back(show ? "show x" : "hide x"); }
    bool HasSessionWindow(int, int) override { return false; }
    void CloseBroadcastResult() override { m_calls.push_back("close result"); }
    void SetTopSessionC2S(int id, int type, int key) override { m_calls.push_back(Call("pin", id, type, key)); }
    void CancelTopSessionC2S(int id, int type, int key) override { m_calls.push_back(Call("unpin", id, type, key)); }
    void SwitchMessageOffC2S(int id, int type, int key) override { m_calls.push_back(Call("mute", id, type, key)); }
    void SwitchMessageOnC2S(int id, int type, int key) override { m_calls.push_back(Call("unmute", id, type, key)); }
    // The call is logged before the answer is given, so a refused deletion shows up too. What must
    // be missing then is the "reaper forgets" entry that follows an accepted one.
    bool OnDelSsion(int type, int key, bool remote) override
    {
        m_calls.push_back(Call(remote ? "delete remote" : "delete local", type, key));
        return deleteAnswer;
    }
    void OnSessionWindowRemoved(int type, int key) override { m_calls.push_back(Call("reaper forgets", type, key)); }

    CControlUI node;
    CControlUI* sessionNode = &node;
    bool selected = true;
    bool deleteAnswer = true;

private:
    Calls& m_calls;
};

// Member order matters: extras is declared last and so destroyed first, while pm and calls, which
// it and the fake inside it use, still exist.
struct Pane {
    explicit Pane(std::shared_ptr<CSessionCommandWindows> commands)
    {
        auto owned = std::make_unique<FakeActions>(calls);
        // The raw pointer is taken before owned is moved into the extras. It is valid only as long
        // as the extras live, so actions must not be used after extras.reset().
        actions = owned.get();
        extras = std::make_unique<CSessionPaneExtras>(pm, nullptr, std::move(owned), nullptr, commands);
    }
    CPaintManagerUI pm;
    Calls calls;
    FakeActions* actions = nullptr;
    std::unique_ptr<CSessionPaneExtras> extras;
};

std::shared_ptr<CSessionCommandWindows> Commands(std::map<std::string, bool> rights, Calls* opened = nullptr)
{
    // rights is captured by value because the checker lives on after this function returns. opened
    // is captured as a pointer, so the caller's list has to outlive the runner's use; with null
    // the composer runs unrecorded.
    return std::make_shared<CSessionCommandWindows>(
        [rights](const std::string& name, bool& value) {
            const auto it = rights.find(name);
            if (it == rights.end())
                return false;
            value = it->second;
            return true;
        },
        [opened](HWND) {
            if (opened)
                opened->push_back("composer");
        });
}

} // namespace

TEST(SessionPaneExtrasTest, RecentMenuEntriesFromTheMainWindowReachTheSessionOperations)
{
    const auto commands = Commands({});
    Pane pane(commands);
    struct Case {
        const wchar_t* entry;
        bool deleteAnswer;
        Calls expected;
    };
    // A deletion is asked for remotely, and only an accepted one goes on to the reaper. The last
    // two entries must cause no call, and the second of them belongs to the add menu.
    const Case cases[] = {
        {L"recent_set_session_top", true, {"pin 8001 1 6001"}},
        {L"recent_cancel_session_top", true, {"unpin 8001 1 6001"}},
        {L"recent_remove_session", true, {"delete remote 1 6001", "reaper forgets 1 6001"}},
        // Refused (offline, unknown node): the reaper keeps its record.
        {L"recent_remove_session", false, {"delete remote 1 6001"}},
        {L"recent_add_contact", true, {}},
        {L"btnaddmenu_onbroad", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.entry) + (c.deleteAnswer ? "" : " (refused)"));
        pane.calls.clear();
        pane.actions->deleteAnswer = c.deleteAnswer;
        commands->OnRecentMenuCommand(RegisterWindowMessage(c.entry));
        EXPECT_EQ(pane.calls, c.expected);
    }

    // Once the pane went, the entries reach nothing (no dangling controls).
    pane.extras.reset();
    // The log belongs to the Pane and not to the destroyed fake, so it can still be cleared and
    // read here.
    pane.calls.clear();
    commands->OnRecentMenuCommand(RegisterWindowMessage(L"recent_remove_session"));
    EXPECT_TRUE(pane.calls.empty());
}

TEST(SessionPaneExtrasTest, ThePanesOwnRequestsAndTheDeleteButtonGoThroughTheSessionManager)
{
    // No command windows are given: the requests below come straight from the pane and need none.
    Pane pane(nullptr);
    pane.extras->SwitchMessageOffC2S(8001, 1, 6001);
    pane.extras->SwitchMessageOnC2S(8001, 1, 6001);
    pane.extras->SetTopSessionC2S(8001, 1, 6001);
    pane.extras->CancelTopSessionC2S(8001, 1, 6001);
    EXPECT_EQ(pane.calls, (Calls{"mute 8001 1 6001", "unmute 8001 1 6001", "pin 8001 1 6001", "unpin 8001 1 6001"}));

    // The delete button sits four levels below its recent node; a button
    // at another depth names no session.
    for (const int depth : {4, 3}) {
        SCOPED_TRACE(depth);
        auto* node = new CContainerUI;
        CContainerUI* parent = node;
        // Adds depth - 1 layouts, so the button ends up depth levels below node: three layouts for
        // 4, two for 3.
        for (int i = 1; i < depth; ++i) {
            auto* layout = new CContainerUI;
            parent->Add(layout);
            parent = layout;
        }
        auto* button = new CButtonUI;
        button->SetName(L"btn_delrssion");
        parent->Add(button);
        // At depth 3 the fourth step up from the button lands on holder, which NodeSession
        // refuses, so nothing is deleted. holder also owns the tree and frees it at the end of
        // each round.
        CContainerUI holder; // the tree above the node
        holder.Add(node);
        pane.actions->sessionNode = node;
        TNotifyUI click;
        click.sType = DUI_MSGTYPE_CLICK;
        click.pSender = button;
        pane.calls.clear();
        pane.extras->OnClick(click);
        const Calls expected = depth == 4 ? Calls{"delete remote 1 6001", "reaper forgets 1 6001"} : Calls{};
        EXPECT_EQ(pane.calls, expected);
    }
}

TEST(SessionPaneExtrasTest, TheComposerOpensOnlyWithTheRightToSendBroadcasts)
{
    struct Case {
        const char* name;
        std::map<std::string, bool> rights;
        bool opens;
    };
    const Case cases[] = {
        {"granted", {{"zelk_perm_send_broadcast", true}}, true},
        {"refused", {{"zelk_perm_send_broadcast", false}, {"zelk_perm_send_sms", true}}, false},
        {"not set", {{"zelk_perm_create_group", true}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls opened;
        // The runner is called before RunBroadcastComposer returns, since opened is compared right
        // after. An absent right counts as a refused one here, unlike for creating groups.
        Commands(c.rights, &opened)->RunBroadcastComposer(nullptr);
        EXPECT_EQ(opened, c.opens ? Calls{"composer"} : Calls{});
    }
}

TEST(SessionPaneExtrasTest, CreatingAGroupNeedsNoRightUnlessItIsRefused)
{
    struct Case {
        const char* name;
        std::map<std::string, bool> rights;
        Calls opened;
    };
    // An absent right lets the group runner run, the reverse of the broadcast rule. Only a stored
    // false stops it, and then the discussion runner still runs.
    const Case cases[] = {
        {"not set", {}, {"group", "discussion"}},
        {"granted", {{"zelk_perm_create_group", true}}, {"group", "discussion"}},
        // A discussion is no group: it needs no right.
        {"refused", {{"zelk_perm_create_group", false}}, {"discussion"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls opened;
        auto commands = Commands(c.rights);
        // The runners have to be set before the first Run call. They capture opened by reference,
        // which is declared ahead of commands and so outlives it.
        commands->SetCreateRunners([&opened](HWND) { opened.push_back("group"); },
                                   [&opened](HWND) { opened.push_back("discussion"); });
        commands->RunCreateGroup(nullptr);
        commands->RunCreateDiscussion(nullptr);
        EXPECT_EQ(opened, c.opened);
    }
}
