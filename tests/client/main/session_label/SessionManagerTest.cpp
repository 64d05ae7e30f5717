// The session manager's wiring: Init connects every slot to its signal, Stop
// disconnects them all, the reaper and the pane are driven through their
// installed makers, and work handed to the user-interface thread runs there.
#include "main/session_label/SessionManager.h"

#include "login/UserPresenceManager.h"
#include "ZelkUIGroup.h"

#include <EventWait.h>

#include <duilib/UIContainer.h>
#include <duilib/UIManager.h>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

using zelktest::Pump;

using namespace Zelk;
using DuiLib::CSessionManager;

namespace {

// Records which slot ran.
class RecordingManager : public CSessionManager {
public:
    // Built without a paint manager, so the tests reach the slots through signals alone and need
    // no window.
    RecordingManager() : CSessionManager(nullptr) {}

    // Names are appended in the order the slots run, so a comparison with the expected list finds
    // a missing slot, a doubled connection and a signal wired to the wrong slot.
    std::vector<std::string> slots;

    void OnSendingUserMsg(const SendUserMessageReqUI&) override { slots.push_back("OnSendingUserMsg"); }
    void OnRecentSessionId(int, int, int&) override { slots.push_back("OnRecentSessionId"); }
    void OnRequestRecordMsg(int, int, double, int, int, bool) override { slots.push_back("OnRequestRecordMsg"); }
    void OnP2pMsg(const _tagUserMsg&, const SessionMessage&, int) override { slots.push_back("OnP2pMsg"); }
    void OnSignalReadElsewhere(int, int) override { slots.push_back("OnSignalReadElsewhere"); }
    void OnSendBroadcastRequest(const std::vector<int>&, const std::vector<int>&, const std::vector<int>&,
                                const std::string&, const std::string&) override
    {
        slots.push_back("OnSendBroadcastRequest");
    }
    void OnResendUserMsg(const SendUserMessageReqUI&) override { slots.push_back("OnResendUserMsg"); }
    void OnSignalModifyGroupInfo(int, const std::string&) override { slots.push_back("OnSignalModifyGroupInfo"); }
    void OnSignalPresencesChanged(const std::vector<int>&) override { slots.push_back("OnSignalPresencesChanged"); }
    void OnSignalSearchUser(const UserSummarySeq&, bool, void*) override { slots.push_back("OnSignalSearchUser"); }
    void OnSignalUserInfo(const Ice::LocalObjectPtr&) override { slots.push_back("OnSignalUserInfo"); }
    void OnSignalUserIconChanged(int, bool) override { slots.push_back("OnSignalUserIconChanged"); }
    void OnSignalReqDeleteSession(const int&, const bool&) override { slots.push_back("OnSignalReqDeleteSession"); }
    void OnSignalReqReadUserMessage(const ReadUserMessageReqUI&, const ReadUserMessageResponse&) override
    {
        slots.push_back("OnSignalReqReadUserMessage");
    }
    void OnSignalReqSendUserMessage(const SendUserMessageReqUI&, const SendUserMessageResponse&) override
    {
        slots.push_back("OnSignalReqSendUserMessage");
    }
    void OnSignalReqSessionMessage(const SessionMessageReqUI&, const GetSessionMessageResponse&) override
    {
        slots.push_back("OnSignalReqSessionMessage");
    }
    void OnSignalReqSendGroupMessage(const SendUserMessageReqUI&, const SendGroupMsgResponse&) override
    {
        slots.push_back("OnSignalReqSendGroupMessage");
    }
    void OnSignalReqReadGroupMessage(const ReadUserMessageReqUI&, const ReadGroupMessageResponse&) override
    {
        slots.push_back("OnSignalReqReadGroupMessage");
    }
    void OnSignalReadSmsMessage(const ReadSmsMessageReqUI&, const bool&, const int&) override
    {
        slots.push_back("OnSignalReadSmsMessage");
    }
    void OnSignalReqCancelMessage(const CancelMessageReqUI&, const CancelMessageResponse&) override
    {
        slots.push_back("OnSignalReqCancelMessage");
    }
    void OnSignalReqCancelMessageByAdmin(const CancelMessageReqUI&, const CancelMessageByAdminResponse&) override
    {
        slots.push_back("OnSignalReqCancelMessageByAdmin");
    }
};

// Emits every signal the session manager follows, in the wiring order.
std::vector<std::pair<std::string, std::function<void()>>> EverySignal()
{
    // The lambdas keep the hub by reference, which works because it is a singleton that outlives
    // the returned list. The chat and roster pointers are captured by value. The arguments carry
    // no meaning for the wiring test, since the recording slots ignore them.
    DeviceSessionSignals& hub = DeviceSessionSignals::GetInstance();
    ZelkChatMsgHelperPtr chat = ZelkChatMsgHelper::GetInstance();
    ZelkRosterPtr roster = ZelkRoster::GetInstance();
    return {
        {"OnSendingUserMsg", [&hub] { hub.SignalSendingUserMsg(SendUserMessageReqUI()); }},
        {"OnRequestRecordMsg", [&hub] { hub.SignalRequestRecordMsg(0, 42, 3.0, 20, 9, false); }},
        {"OnP2pMsg", [&hub] { hub.SignalUserMsg(_tagUserMsg(), SessionMessage(), 9); }},
        {"OnSignalReadElsewhere", [&hub] { hub.SignalSessionRead(9, 30); }},
        {"OnSendBroadcastRequest", [&hub] { hub.SignalSendBroadcast({1}, {}, {}, "{}", ""); }},
        {"OnResendUserMsg", [&hub] { hub.SignalResendUserMsg(SendUserMessageReqUI()); }},
        {"OnSignalModifyGroupInfo", [] { ZelkGroup::GetInstance()->SignalModifyGroupInfo(300, ""); }},
        {"OnSignalPresencesChanged",
         [] { UserPresenceManager::GetInstance()->GetSignals().SignalPresencesChanged({42}); }},
        {"OnSignalSearchUser", [roster] { roster->SignalSearchUser(UserSummarySeq(), true, nullptr); }},
        {"OnSignalUserInfo", [roster] { roster->SignalUserInfo(Ice::LocalObjectPtr(new RosterCookie())); }},
        {"OnSignalUserIconChanged", [roster] { roster->SignalUserIconChanged(42, true); }},
        {"OnSignalReqDeleteSession", [chat] { chat->SignalReqDeleteSession(9, true); }},
        {"OnSignalReqReadUserMessage",
         [chat] { chat->SignalReqReadUserMessage(ReadUserMessageReqUI(), ReadUserMessageResponse()); }},
        {"OnSignalReqSendUserMessage",
         [chat] { chat->SignalReqSendUserMessage(SendUserMessageReqUI(), SendUserMessageResponse()); }},
        {"OnSignalReqSessionMessage",
         [chat] { chat->SignalReqSessionMessage(SessionMessageReqUI(), GetSessionMessageResponse()); }},
        {"OnSignalReqSendGroupMessage",
         [chat] { chat->SignalReqSendGroupMessage(SendUserMessageReqUI(), SendGroupMsgResponse()); }},
        {"OnSignalReqReadGroupMessage",
         [chat] { chat->SignalReqReadGroupMessage(ReadUserMessageReqUI(), ReadGroupMessageResponse()); }},
        {"OnSignalReadSmsMessage",
         [] { ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage(ReadSmsMessageReqUI(), true, 3); }},
        {"OnSignalReqCancelMessage",
         [chat] { chat->SignalReqCancelMessage(CancelMessageReqUI(), CancelMessageResponse()); }},
        {"OnSignalReqCancelMessageByAdmin",
         [chat] { chat->SignalReqCancelMessageByAdmin(CancelMessageReqUI(), CancelMessageByAdminResponse()); }},
        {"OnRecentSessionId", [&hub] {
             // The slot takes its last argument by reference, so the signal needs a real variable
             // to pass rather than a literal.
             int id = 0;
             hub.SignalRecentSessionId(0, 42, id);
         }},
    };
}

// The manager owns the reaper through a unique_ptr, so the fake writes what it is told into a
// State held by the fixture. A test can then read it without reaching into the manager, even after
// the manager is gone.
class FakeReaper : public ISessionReaper {
public:
    struct State {
        // Starting at -1 lets a test tell a limit that was really passed on from one that was not
        // set.
        int idle = -1, keep = -1;
        bool started = false, stopped = false;
        std::vector<std::pair<int, int>> touched, tracked, forgotten;
    };
    explicit FakeReaper(State* state) : m_state(state) {}
    void SetIdleLimit(int seconds) override { m_state->idle = seconds; }
    void SetKeepCount(int count) override { m_state->keep = count; }
    void Start() override { m_state->started = true; }
    void Stop() override { m_state->stopped = true; }
    void Touch(int type, int key) override { m_state->touched.emplace_back(type, key); }
    void Track(int type, int key) override { m_state->tracked.emplace_back(type, key); }
    void Forget(int type, int key) override { m_state->forgotten.emplace_back(type, key); }

private:
    State* m_state;
};

// Stands in for the recent list and the chat windows. The test fills nodes, selected and inUse
// beforehand, and closed collects what the manager asked to close.
class FakePane : public ISessionPane {
public:
    struct State {
        // Keyed by type first and key second, the reverse of the argument order of
        // FindRecentSession and CloseSessionLocally.
        std::map<std::pair<int, int>, Quarn::SESSION_INFO> nodes;
        std::pair<int, int> selected{-1, -1};
        std::vector<std::string> closed;
        std::vector<std::pair<int, int>> inUse;
    };
    explicit FakePane(State* state) : m_state(state) {}
    bool FindRecentSession(int key, int type, Quarn::SESSION_INFO& record, bool& selected) override
    {
        // The arguments arrive as key, type and are turned round here to match the map. Without a
        // node the method returns false and leaves both output arguments untouched.
        auto it = m_state->nodes.find({type, key});
        if (it == m_state->nodes.end())
            return false;
        record = it->second;
        selected = m_state->selected == std::make_pair(type, key);
        return true;
    }
    void CloseSessionLocally(int key, int type, bool removeNode) override
    {
        // The text is type/key, with " node" added when the list entry is to go as well: key 43 of
        // type 0 with removeNode gives "0/43 node".
        m_state->closed.push_back(std::to_string(type) + "/" + std::to_string(key) + (removeNode ? " node" : ""));
    }
    std::vector<std::pair<int, int>> SessionsInUse() override { return m_state->inUse; }

private:
    State* m_state;
};

class SessionManagerTest : public ::testing::Test {
protected:
    SessionManagerTest()
    {
        // The makers are installed for the whole class, not for one manager, so this has to happen
        // before a test body builds its manager. Both makers capture this and hand out fakes that
        // write into the two State members below.
        SessionManagerParts parts;
        parts.makeReaper = [this](ISessionClear*) { return std::unique_ptr<ISessionReaper>(new FakeReaper(&reaper)); };
        parts.makePane = [this](DuiLib::CPaintManagerUI*) { return std::unique_ptr<ISessionPane>(new FakePane(&pane)); };
        CSessionManager::InstallParts(parts);
    }
    // Puts empty parts back, because the installed makers point into this fixture and a manager
    // built by a later test would otherwise write into a destroyed object.
    ~SessionManagerTest() override { CSessionManager::InstallParts(SessionManagerParts()); }

    FakeReaper::State reaper;
    FakePane::State pane;
};

TEST_F(SessionManagerTest, InitConnectsEverySlotAndStopDisconnectsThem)
{
    RecordingManager manager;
    // A first round of signals before Init shows that the constructor alone connects nothing.
    for (const auto& signal : EverySignal())
        signal.second();
    EXPECT_TRUE(manager.slots.empty()) << "connected before Init";

    manager.Init();
    std::vector<std::string> expected;
    for (const auto& signal : EverySignal()) {
        signal.second();
        expected.push_back(signal.first);
    }
    // Compares order and count together: each signal must have run its own slot exactly once, in
    // the order of EverySignal.
    EXPECT_EQ(manager.slots, expected);
    EXPECT_TRUE(reaper.started);

    manager.Stop();
    EXPECT_TRUE(reaper.stopped);
    // Emptied after Stop, so that whatever appears after the next round can only come from a
    // connection that Stop left behind.
    manager.slots.clear();
    for (const auto& signal : EverySignal())
        signal.second();
    EXPECT_TRUE(manager.slots.empty());
}

TEST_F(SessionManagerTest, APushAfterStopReachesNoSlot)
{
    RecordingManager manager;
    manager.Init();
    manager.Stop();
    _tagUserMsg record;
    record.nMsgID = 5;
    // The signal is emitted from a second thread, and the join comes before slots is read, so the
    // two threads do not touch the vector at the same time.
    std::thread iceServerThread([&] { DeviceSessionSignals::GetInstance().SignalUserMsg(record, SessionMessage(), 9); });
    iceServerThread.join();
    EXPECT_TRUE(manager.slots.empty());
}

TEST_F(SessionManagerTest, WithoutTheDataSourceLibraryTheReaperKeepsItsDefaults)
{
    // The instance path is shared by the whole process. It is saved here and put back at the end
    // so that later tests find the real one.
    const std::wstring saved = DuiLib::CPaintManagerUI::GetInstancePath();
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "zelk-no-datasource";
    std::filesystem::create_directories(empty);
    DuiLib::CPaintManagerUI::SetInstance(empty.wstring());
    {
        // The inner scope destroys the manager while the path still points at the empty directory,
        // before the saved path returns.
        CSessionManager manager(nullptr);
        manager.Init();
        // With no library to load, both pointers stay null, yet Init still hands the reaper its
        // limits of 600 and 10.
        EXPECT_EQ(manager.GetImmsgDB(), nullptr);
        EXPECT_EQ(manager.GetShareData(), nullptr);
        EXPECT_EQ(reaper.idle, 600);
        EXPECT_EQ(reaper.keep, 10);
        // A type and key of -1 mean that no session is current.
        EXPECT_EQ(manager.GetCurrentSessionType(), -1);
        EXPECT_EQ(manager.GetCurrentSessionKey(), -1);
        manager.Stop();
    }
    DuiLib::CPaintManagerUI::SetInstance(saved);
}

TEST_F(SessionManagerTest, ClearSessionClosesOnlyAnIdleSessionAndDropsNodesNothingElseKnows)
{
    // Sets just the two fields that decide whether the node goes with the window: the server's
    // session id and the deletion mark.
    auto record = [](int sessionID, const std::string& userConfig) {
        Quarn::SESSION_INFO r;
        r.sessionID = sessionID;
        r.userConfig = userConfig;
        return r;
    };
    pane.nodes[{0, 42}] = record(11, "");  // server-known
    pane.nodes[{0, 43}] = record(0, "");   // local only
    pane.nodes[{1, 300}] = record(12, "D"); // deleted
    pane.nodes[{0, 44}] = record(13, "");  // selected
    pane.selected = {0, 44};
    CSessionManager manager(nullptr);
    manager.Init();
    // ClearSession takes the key first and then the type, while the nodes above are keyed by type
    // and then key.
    manager.ClearSession(42, 0);
    manager.ClearSession(43, 0);
    manager.ClearSession(300, 1);
    manager.ClearSession(44, 0);
    manager.ClearSession(99, 0); // no node
    // 42 has id 11 and no mark, so its window closes and its node stays. 43 has id 0 and 300
    // carries the D, so their nodes go too. 44 is selected and 99 has no node, so neither is
    // closed.
    EXPECT_EQ(pane.closed, (std::vector<std::string>{"0/42", "0/43 node", "1/300 node"}));
    // The reaper forgets exactly the windows that were closed.
    EXPECT_EQ(reaper.forgotten, (std::vector<std::pair<int, int>>{{0, 42}, {0, 43}, {1, 300}}));
    // A window the tab makes or selects is tracked and touched.
    manager.TouchSession(2, 77);
    EXPECT_EQ(reaper.tracked, (std::vector<std::pair<int, int>>{{2, 77}}));
    EXPECT_EQ(reaper.touched, (std::vector<std::pair<int, int>>{{2, 77}}));
    manager.Stop();
}

TEST_F(SessionManagerTest, RefreshTouchesTheSessionsInUseOnlyWhenTheSessionTabIsThere)
{
    // The pane reports sessions in use in both halves of the test, so the missing controls are the
    // reason nothing is touched in the first half.
    pane.inUse = {{0, 42}, {1, 300}};
    {
        CSessionManager bare(nullptr); // no recent tree, no session layout
        bare.Init();
        bare.RefreshSessionActivity();
        EXPECT_TRUE(reaper.touched.empty());
        bare.Stop();
    }
    // Declared before the manager that receives its address, so it is destroyed after it.
    DuiLib::CPaintManagerUI paintManager;
    auto* root = new DuiLib::CVerticalLayoutUI;
    // Plain vertical layouts are enough here, because what matters is that controls with these two
    // names can be found.
    for (const wchar_t* name : {L"tree_recent_contact", L"msg_session"}) {
        auto* control = new DuiLib::CVerticalLayoutUI;
        control->SetName(name);
        root->Add(control);
    }
    ASSERT_TRUE(paintManager.AttachDialog(root));
    CSessionManager manager(&paintManager);
    manager.Init();
    manager.RefreshSessionActivity();
    EXPECT_EQ(reaper.touched, pane.inUse);
    manager.Stop();
}

TEST_F(SessionManagerTest, WorkHandedToTheUiThreadRunsThereAndNotAfterTheManagerIsGone)
{
    // Atomic because work may run on either thread. Two counters tell work that ran on the wrong
    // thread from work that did not run at all.
    std::atomic<int> ranOnUi{0};
    std::atomic<int> ranElsewhere{0};
    auto work = [&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++ranOnUi;
        else
            ++ranElsewhere;
    };
    {
        CSessionManager manager(nullptr);
        // The join proves that RunOnUi has returned. Since no events have been pumped yet, both
        // counters are still 0, so the work was queued and not run on the calling thread.
        std::thread iceThread([&] { manager.RunOnUi(work); });
        iceThread.join();
        EXPECT_EQ(ranOnUi + ranElsewhere, 0); // the slot does not wait for it
        Pump();
        EXPECT_EQ(ranOnUi, 1);

        // This work is queued while the manager is alive, but the scope ends before the next Pump.
        // The count staying at 1 shows that queued work is dropped together with the manager.
        std::thread late([&] { manager.RunOnUi(work); });
        late.join();
    }
    Pump();
    EXPECT_EQ(ranOnUi, 1);
    EXPECT_EQ(ranElsewhere, 0);
}

} // namespace
