// The pickers' search worker and result list, and the main window's search
// pane over a real roster store: newest-only local searches, server answers
// matched by their own request number, which results a list takes, how the
// pane orders persons by presence and which contact item its menu offers.
// Draws the pane into build/bin/screenshots.
#include "main/search_session/SearchNew.h"
#include "main/search_session/SearchSessionFrame.h"

#include "ZelkRosterDB.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"

#include <EventWait.h>

#include <Ice/Ice.h>

#include <duilib/UIlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using zelktest::Pump;
using zelktest::WaitUntil;

using namespace DuiLib;

namespace {

_tagGetSearchDataKey Key(const wchar_t* keyword, const wchar_t* list = L"layout_search")
{
    return _tagGetSearchDataKey{keyword, list, 0};
}

// A provider whose searches wait until the test lets them go.
class GatedData : public ISearchData {
public:
    bool Search(_tagGetSearchDataKey& key, SearchItems& items) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        searched.push_back(key.keyword);
        ++m_started;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        _tagSearchItemUI item;
        item.id = static_cast<int>(searched.size());
        item.type = 2;
        item.title = key.keyword;
        items.push_back(item);
        return true;
    }
    void FillItem(const Zelk::UserSummary& user, _tagSearchItemUI& item) override
    {
        item.id = user.pid;
        item.type = 2;
        item.title = Zelk::Utf8ToWide(user.name);
    }
    void WaitStarted(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started >= count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    std::vector<std::wstring> searched;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_started = 0;
    bool m_open = false;
};

struct Results : public sigslot::has_slots<sigslot::multi_threaded_local> {
    void Local(_tagGetSearchDataKey key, SearchItems items)
    {
        EXPECT_TRUE(win::IsUiThread());
        local.push_back({key.keyword, items.size()});
    }
    void Server(_tagGetSearchDataKey key, SearchItems items)
    {
        EXPECT_TRUE(win::IsUiThread());
        server.push_back({key.keyword, items.size()});
    }
    std::vector<std::pair<std::wstring, size_t>> local, server;
};

TEST(SearchLogicTest, KeywordsPostedWhileTheWorkerSearchesGiveOneMoreResultForTheLast)
{
    GatedData data;
    Results results;
    {
        CSearchLogic logic(&data);
        ASSERT_TRUE(logic.IsWorkerRunning());
        logic.SignalLocalResult.connect(&results, &Results::Local);
        auto first = Key(L"z");
        logic.PostSearchRequest(first);
        data.WaitStarted(1);
        // The worker is busy: these never wait for it, and only the last counts.
        for (const wchar_t* keyword : {L"zh", L"zha", L"zhan"}) {
            auto key = Key(keyword);
            EXPECT_TRUE(logic.PostSearchRequest(key));
        }
        data.Open();
        ASSERT_TRUE(WaitUntil([&] { return results.local.size() >= 2; }, 20000));
        Pump();
        ASSERT_EQ(results.local.size(), 2u);
        EXPECT_EQ(results.local[0].first, L"z");
        EXPECT_EQ(results.local[1].first, L"zhan");
        EXPECT_EQ(data.searched, (std::vector<std::wstring>{L"z", L"zhan"}));
    }
    // The worker was joined with the logic: nothing arrives afterwards.
    Pump();
    EXPECT_EQ(results.local.size(), 2u);
}

TEST(SearchLogicTest, ServerAnswersAreMatchedByTheirOwnRequestNumber)
{
    GatedData data;
    data.Open();
    Results results;
    CSearchLogic logic(&data);
    logic.SignalServerResult.connect(&results, &Results::Server);
    std::vector<void*> cookies;
    logic.SetServerRequest([&](const std::string&, void* cookie, int count) {
        EXPECT_EQ(count, 100);
        cookies.push_back(cookie);
        return true;
    });
    EXPECT_TRUE(logic.SearchOnServer(Key(L"first")));
    EXPECT_TRUE(logic.SearchOnServer(Key(L"second")));
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_NE(cookies[0], cookies[1]);
    EXPECT_EQ(logic.PendingServerSearches(), 2u);

    Zelk::UserSummary user{};
    user.pid = 7;
    user.name = "张三";
    // Answers in the other order, on another thread, each with its own key.
    std::thread answers([&] {
        logic.OnSignalSearchUser({user, user}, true, cookies[1]);
        logic.OnSignalSearchUser({}, true, cookies[0]);
        // Another searcher's cookie (a window handle, a number) is not ours.
        logic.OnSignalSearchUser({user}, true, reinterpret_cast<void*>(0x10));
        logic.OnSignalSearchUser({user}, true, cookies[0]);
    });
    answers.join();
    ASSERT_TRUE(WaitUntil([&] { return results.server.size() >= 2; }, 20000));
    Pump();
    ASSERT_EQ(results.server.size(), 2u);
    EXPECT_EQ(results.server[0], std::make_pair(std::wstring(L"second"), size_t(2)));
    EXPECT_EQ(results.server[1], std::make_pair(std::wstring(L"first"), size_t(0)));
    // Answered requests leave the table.
    EXPECT_EQ(logic.PendingServerSearches(), 0u);

    // Searches whose answers never come do not pile up.
    for (size_t i = 0; i < CSearchLogic::kMaxPendingServerSearches + 10; ++i)
        logic.SearchOnServer(Key(L"lost"));
    EXPECT_EQ(logic.PendingServerSearches(), CSearchLogic::kMaxPendingServerSearches);
    // The oldest were forgotten: answers to them are dropped, also while
    // newer searches wait for theirs.
    ASSERT_EQ(cookies.size(), 2 + CSearchLogic::kMaxPendingServerSearches + 10);
    for (size_t i = 0; i < 10; ++i)
        logic.OnSignalSearchUser({user}, true, cookies[2 + i]);
    Pump();
    EXPECT_EQ(results.server.size(), 2u);
    EXPECT_EQ(logic.PendingServerSearches(), CSearchLogic::kMaxPendingServerSearches);
    // No cookie is given twice, whatever was answered or forgotten before.
    std::set<void*> distinct(cookies.begin(), cookies.end());
    EXPECT_EQ(distinct.size(), cookies.size());
}

// ---- the result list -------------------------------------------------------------------------------

class ListHost : public WindowImplBase, public IGetSearchUIData {
public:
    LPCTSTR GetWindowClassName() const override { return L"SearchListHost"; }
    std::wstring GetSkinFile() override { return L"group/xml/rosterwndui.xml"; }
    CControlUI* CreateControl(LPCTSTR pstrClass) override
    {
        const std::wstring tag(pstrClass);
        if (tag == L"SearchLayout")
            return new CSearchLayoutUI;
        if (tag == L"TabLayoutEx")
            return new CTabLayoutUI;
        return nullptr;
    }
    CDuiString GetSearchText() override { return text; }
    bool IsSearchPageShown() override { return pageShown; }
    bool IsItemSelected(const int* id, const int*) override { return selected.count(*id) > 0; }

    std::wstring text = L"张";
    bool pageShown = true;
    std::set<int> selected;
};

class SearchListTest : public ::testing::Test {
protected:
    SearchListTest() : m_logic(&m_data)
    {
        m_data.Open();
        m_host.Create(nullptr, L"搜索", WS_VISIBLE, 0);
        m_host.GetWidget()->resize(300, 420);
        m_host.ShowWindow(true);
        Pump();
        m_list = static_cast<CSearchLayoutUI*>(m_host.FindControl(L"layout_search"));
        m_list->SetSearchLogicContent(&m_logic, &m_host);
        if (auto* tabs = m_host.FindControl<CTabLayoutUI>(L"tab_search_or_roster"))
            tabs->SelectItem(1);
        Pump();
    }
    ~SearchListTest() override
    {
        m_host.Close();
        Pump();
    }
    SearchItems Items(std::initializer_list<int> ids)
    {
        SearchItems items;
        for (int id : ids) {
            _tagSearchItemUI item;
            item.id = id;
            item.type = 2;
            item.title = L"张" + std::to_wstring(id);
            item.showOption = true;
            items.push_back(item);
        }
        return items;
    }

    GatedData m_data;
    CSearchLogic m_logic;
    ListHost m_host;
    CSearchLayoutUI* m_list = nullptr;
};

TEST_F(SearchListTest, AResultIsTakenOnlyByItsListForTheTextShownNow)
{
    const struct {
        const char* what;
        _tagGetSearchDataKey key;
        bool pageShown;
        bool taken;
    } cases[] = {
        {"its own", Key(L"张"), true, true},
        {"another list's", Key(L"张", L"other_list"), true, false},
        {"the user typed on", Key(L"张"), true, false},
        {"the search page is not shown", Key(L"张"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_list->ClearResults();
        m_host.text = std::string(c.what) == "the user typed on" ? L"张三" : L"张";
        m_host.pageShown = c.pageShown;
        m_list->OnLocalResult(c.key, Items({1, 2}));
        EXPECT_EQ(m_list->GetCount(), c.taken ? 2 : 0);
    }
}

TEST_F(SearchListTest, RowsFollowTheResultsOrderAndTheHostsTicks)
{
    m_host.selected = {9};
    m_list->OnServerResult(Key(L"张"), Items({9, 3, 5}));
    ASSERT_EQ(m_list->GetCount(), 3);
    EXPECT_EQ(m_list->GetItemAt(0)->GetName(), L"2_9");
    EXPECT_EQ(m_list->GetItemAt(1)->GetName(), L"2_3");
    EXPECT_EQ(m_list->GetItemAt(2)->GetName(), L"2_5");
    EXPECT_EQ(m_list->FindItem(3, 2), m_list->GetItemAt(1));
    auto tick = [&](int index) {
        return static_cast<COptionUI*>(
            m_host.GetPaintManager().FindSubControlByName(m_list->GetItemAt(index), L"optsearch_personsel"));
    };
    EXPECT_TRUE(tick(0)->IsSelected());
    EXPECT_FALSE(tick(1)->IsSelected());
    m_list->SetItemChecked(m_list->FindItem(3, 2), true);
    EXPECT_TRUE(tick(1)->IsSelected());
    EXPECT_FALSE(m_list->GetHeader()->IsVisible());
}

TEST_F(SearchListTest, EmptyResultsSayWhatToDoNext)
{
    m_list->OnLocalResult(Key(L"张"), {});
    EXPECT_TRUE(m_list->GetTipLabel()->IsVisible());
    EXPECT_FALSE(m_list->GetLoadingRow()->IsVisible());
    EXPECT_EQ(m_list->GetTipLabel()->GetText(), L"请按Enter键向服务器搜索！");

    m_list->ShowListHeader(false);
    m_list->OnServerResult(Key(L"张"), {});
    EXPECT_TRUE(m_list->GetHeader()->IsVisible());
    EXPECT_EQ(m_list->GetTipLabel()->GetText(), L"没有搜索到数据");

    // Rows shown and an empty answer: an empty list without header.
    m_list->OnServerResult(Key(L"张"), Items({1}));
    m_list->OnServerResult(Key(L"张"), {});
    EXPECT_EQ(m_list->GetCount(), 0);
    EXPECT_FALSE(m_list->GetHeader()->IsVisible());
}

// ---- the main window's search pane ----------------------------------------------------------------

TEST(SearchPaneRules, PresenceOrdersTheNodes)
{
    const struct {
        bool known;
        int pc, other;
        int status;
        int target;
    } cases[] = {
        {false, 0, 0, 3, 9},   // unknown: offline, to the last filled position
        {true, 3, 3, 3, 9},    // offline
        {true, 0, 3, 0, 0},    // online on the PC: to the top
        {true, 2, 3, 2, 0},    // busy
        {true, 3, 0, -1, 0},   // on the phone only
    };
    for (const auto& c : cases) {
        const int status = SearchNodeStatus(c.known, c.pc, c.other);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(SearchNodeTarget(status, 9), c.target);
    }
}

TEST(SearchPaneRules, TheMenuOffersRemovalOnlyForAnActiveFrequentContactPerson)
{
    auto contact = [](int id, int type, int state) {
        Zelk::Contact c{};
        c.contact_id = id;
        c.type = type;
        c.state = state;
        return c;
    };
    const Zelk::ContactSeq contacts{contact(7, 0, 0), contact(8, 0, 1), contact(9, 1, 0)};
    EXPECT_TRUE(IsFrequentContact(contacts, 7));
    EXPECT_FALSE(IsFrequentContact(contacts, 8)); // removed
    EXPECT_FALSE(IsFrequentContact(contacts, 9)); // a discussion
    EXPECT_FALSE(IsFrequentContact(contacts, 10));
}

// The roster store, whose person searches can be held at their start until
// the test lets them go, one by one or all.
class HeldRosterDB : public Quarn::ZelkRosterDB {
public:
    bool SearchPerson(const std::string& keyword, const int& maxCount, Zelk::UserSummarySeq& list) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_entered;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held || m_passes > 0; });
            if (m_held)
                --m_passes;
        }
        const bool ok = Quarn::ZelkRosterDB::SearchPerson(keyword, maxCount, list);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_done;
        m_changed.notify_all();
        return ok;
    }
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
        m_passes = 0;
    }
    void LetOneGo()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_passes;
        m_changed.notify_all();
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    // Waits until n searches in all started (entered) or ended.
    bool WaitEntered(int n) { return WaitFor(m_entered, n); }
    bool WaitDone(int n) { return WaitFor(m_done, n); }

private:
    bool WaitFor(const int& count, int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return count >= n; });
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_passes = 0;
    int m_entered = 0;
    int m_done = 0;
};

class SearchPaneTest : public ::testing::Test {
protected:
    SearchPaneTest()
    {
        EXPECT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new Zelk::ZelkRoster(&m_store, nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(m_roster);
        m_context = new Zelk::LoginUnities(nullptr, nullptr, Zelk::PasswordCipherSettings::Defaults());
        m_context->SetUserId(100);
        Zelk::LoginUnities::SetInstanceForTesting(m_context);
        Zelk::DepartmentSummary d{};
        d.did = 5;
        d.name = "研发中心";
        EXPECT_TRUE(m_roster->SaveDepartmentSummaryList({d}));
        for (int id : {101, 102, 103}) {
            Zelk::UserSummary u{};
            u.pid = id;
            u.name = "张" + std::to_string(id);
            u.department_id = 5;
            EXPECT_TRUE(m_roster->SavePersonList({u}, {Zelk::UserDetailInfo{}}));
        }
        EXPECT_TRUE(m_frame.Create(nullptr, L"SearchFrame", WS_VISIBLE, 0));
        m_frame.GetWidget()->resize(260, 360);
        m_frame.ShowWindow(true);
        Pump();
    }
    ~SearchPaneTest() override
    {
        m_frame.Stop();
        m_frame.Close();
        Pump();
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(nullptr);
    }
    std::vector<int> Shown()
    {
        std::vector<int> ids;
        for (int i = 0; i < m_frame.GetTree()->GetNodeCount(); ++i)
            ids.push_back(CSearchSessionFrameBase::NodeUserId(m_frame.GetTree()->GetNodeAt(i)));
        return ids;
    }

    QTemporaryDir m_dir;
    HeldRosterDB m_store;
    Zelk::ZelkRosterPtr m_roster;
    Zelk::LoginUnitiesPtr m_context;
    CSearchSessionFrame m_frame;
};

TEST_F(SearchPaneTest, SearchesRunOnTheDataThreadOnceStartedAndOnlineUsersGoToTheTop)
{
    // Stopped: at once, on this thread.
    m_frame.Search(L"张");
    EXPECT_EQ(Shown(), (std::vector<int>{101, 102, 103}));

    m_frame.Start();
    ASSERT_TRUE(m_frame.IsDataThreadRunning());
    m_frame.Search(L"张10");
    EXPECT_TRUE(Shown().empty());
    ASSERT_TRUE(WaitUntil([&] { return Shown().size() == 3; }, 20000));

    // 103 comes online: to the top; then offline again: to the last filled place.
    Zelk::PresenceRecord online{};
    online.userID = 103;
    online.pPresence = 0;
    online.mPresence = 3;
    ASSERT_TRUE(Zelk::UserPresenceManager::GetInstance()->SetPresenceRecord(103, online));
    m_frame.OnPresencesChanged({103});
    Pump();
    EXPECT_EQ(Shown(), (std::vector<int>{103, 101, 102}));
    m_frame.OnPresencesChanged({103});
    Pump();
    EXPECT_EQ(Shown(), (std::vector<int>{103, 101, 102}));

    QDir().mkpath("screenshots");
    EXPECT_TRUE(m_frame.GetWidget()->grab().save("screenshots/SearchPane.png"));

    online.pPresence = 3;
    ASSERT_TRUE(Zelk::UserPresenceManager::GetInstance()->SetPresenceRecord(103, online));
    m_frame.OnPresencesChanged({103});
    Pump();
    EXPECT_EQ(Shown(), (std::vector<int>{101, 102, 103}));

    m_frame.Search(L"没有这个人");
    ASSERT_TRUE(WaitUntil([&] { return !m_frame.GetTree()->IsVisible(); }, 20000));
    m_frame.Stop();
    EXPECT_FALSE(m_frame.IsDataThreadRunning());
}

// While one types only the local store is searched: nothing found there is
// no verdict yet, the server is one Enter away. Only the server's empty
// answer says there is nothing.
// The process's Ice log lines: where a presence request that could not be
// sent (no session here) says so.
class RecordingLogger : public Ice::Logger {
public:
    void print(const std::string&) override {}
    void trace(const std::string&, const std::string&) override {}
    void warning(const std::string&) override {}
    void error(const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(message);
    }
    std::string getPrefix() override { return std::string(); }
    Ice::LoggerPtr cloneWithPrefix(const std::string&) override { return this; }
    size_t Count(const std::string& marker)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const std::string& e : m_errors)
            n += e.find(marker) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
};

// The pane follows the presence of the persons it shows only: a change of
// anybody else (the contact list brings thousands) asks nothing, while a
// shown person whose presence is not known yet is asked for.
TEST_F(SearchPaneTest, PresenceChangesOfPersonsNotShownAskNothing)
{
    m_frame.Search(L"张");
    ASSERT_EQ(Shown(), (std::vector<int>{101, 102, 103}));
    const Ice::LoggerPtr saved = Ice::getProcessLogger();
    IceUtil::Handle<RecordingLogger> log = new RecordingLogger();
    Ice::setProcessLogger(log);
    for (int id : {104, 999, 100}) {
        m_frame.OnPresencesChanged({id});
        Pump();
    }
    const size_t asked = log->Count("[ReqGetUserState]");
    m_frame.OnPresencesChanged({102});
    Pump();
    Ice::setProcessLogger(saved);
    EXPECT_EQ(asked, 0u);
    EXPECT_EQ(log->Count("[ReqGetUserState]"), 1u);
    EXPECT_EQ(Shown(), (std::vector<int>{101, 102, 103}));
}

// The persons a search finds whose presence is not known are asked for in
// one request: a search of one letter finds a page of them, which asked the
// server once for each.
TEST_F(SearchPaneTest, ThePresenceOfThePersonsFoundIsAskedForTogether)
{
    const int kFound = 30;
    for (int i = 0; i < kFound; ++i) {
        Zelk::UserSummary u{};
        u.pid = 300 + i;
        u.name = "李" + std::to_string(300 + i);
        u.department_id = 5;
        ASSERT_TRUE(m_roster->SavePersonList({u}, {Zelk::UserDetailInfo{}}));
    }
    const Ice::LoggerPtr saved = Ice::getProcessLogger();
    IceUtil::Handle<RecordingLogger> log = new RecordingLogger();
    Ice::setProcessLogger(log);
    m_frame.Search(L"李");
    Pump();
    Ice::setProcessLogger(saved);
    EXPECT_EQ(Shown().size(), static_cast<size_t>(kFound));
    EXPECT_EQ(log->Count("[ReqGetUserState]"), 1u);
}

// A search of the store that ends after a newer search began (another text
// typed, Enter asked the server meanwhile) is not shown over the newer one.
TEST_F(SearchPaneTest, StoreResultsOvertakenByANewerSearchAreNotShown)
{
    m_frame.Start();
    ASSERT_TRUE(m_frame.IsDataThreadRunning());
    m_store.Hold();
    m_frame.Search(L"张10");
    ASSERT_TRUE(m_store.WaitEntered(1));

    // Enter: the server is asked and answers before the store's search ends.
    void* const asked = m_frame.BeginServerSearch(L"张10");
    m_frame.ShowTipLabel(true, 1, 52);
    m_frame.ClearResultTree();
    ASSERT_TRUE(m_frame.IsAwaitedServerAnswer(asked));
    Zelk::UserSummary found{};
    found.pid = 102;
    m_frame.ShowServerResults({found});
    ASSERT_EQ(Shown(), (std::vector<int>{102}));

    // The store's search ends; the user types on. The data thread takes the
    // newer text only once it posted the older text's results.
    m_store.LetOneGo();
    m_frame.Search(L"张103");
    ASSERT_TRUE(m_store.WaitEntered(2));
    Pump();
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(m_frame.ShownTip(), L"正在搜索…");

    m_store.Release();
    EXPECT_TRUE(WaitUntil([&] { return Shown() == std::vector<int>{103}; }, 20000));
    EXPECT_EQ(m_frame.ShownTip(), L"");
}

TEST_F(SearchPaneTest, TheTipSaysWhetherTheServerWasAsked)
{
    m_frame.Search(L"没有这个人");
    EXPECT_FALSE(m_frame.GetTree()->IsVisible());
    EXPECT_EQ(m_frame.ShownTip(), L"请按Enter键向服务器搜索！");

    m_frame.ShowTipLabel(true, 1, 52);
    EXPECT_EQ(m_frame.ShownTip(), L"正在搜索…");
    m_frame.ShowServerResults({});
    EXPECT_EQ(m_frame.ShownTip(), L"没有搜索到数据");
    EXPECT_FALSE(m_frame.GetTree()->IsVisible());

    Zelk::UserSummary found{};
    found.pid = 102;
    m_frame.ShowServerResults({found});
    EXPECT_EQ(m_frame.ShownTip(), L"");
    EXPECT_EQ(Shown(), (std::vector<int>{102}));
}

} // namespace
