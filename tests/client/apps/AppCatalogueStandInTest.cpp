// The catalogue chain and the app-message channel against the real router
// and the stand-in: a signed-in user, the apps store in a temporary folder.
#include "apps/DownloadAppLogoThread.h"
#include "apps/ZelkAppManagerCallBack.h"
#include "apps/ZelkAppManagerHelper.h"
#include "share/AppMessageEx/ZelkAppMessageHelper.h"

#include "ZelkRequestCommon.h"
#include "ZelkUIRoster.h"

#include "ChainTestSupport.h"
#include "SignedInStandInTest.h"
#include "ZelkAppManagerDB.h"
#include "ZelkRosterDB.h"

#include <win/testing/VirtualTime.h>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Zelk;
using ZelkTest::SignedInStandInTest;
using ZelkTest::WaitUntil;

// The stand-in stamps its catalogue from its start on: the categories at
// +1000 and +2000, the app rows from +3000 to +9000.
const long long kNewerCategory = 2000;
const long long kNewestAppRow = 9000;

// Keeps the order of the list, so a comparison with the result also checks the order unless the
// caller sorts first.
std::vector<int> IdsOf(const AppInfoSeq& apps)
{
    std::vector<int> ids;
    for (const AppInfo& app : apps)
        ids.push_back(app.app_id);
    return ids;
}

// A GET on a loopback HTTP address; the whole answer, or "" on failure.
std::string HttpGet(const std::string& url)
{
    const std::string prefix = "http://127.0.0.1:";
    if (url.compare(0, prefix.size(), prefix) != 0)
        return "";
    const size_t slash = url.find('/', prefix.size());
    const int port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // With HTTP/1.0 and no keep-alive the server closes the connection after its answer, which
        // is what ends the receive loop below.
        const std::string request = "GET " + url.substr(slash) + " HTTP/1.0\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// Gives each test a signed-in user, an empty apps store and a helper over it. Answers come back
// through the helper's signals; the slots collect them under m_mutex, and the tests poll the
// counts with WaitUntil before they look at the lists.
class AppCatalogueStandInTest : public SignedInStandInTest, public sigslot::has_slots<> {
protected:
    void SetUp() override
    {
        SignedInStandInTest::SetUp();
        // A failed assertion in the base SetUp only returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/appmanager.db").c_str()));
        m_helper = new ZelkAppManagerHelper(&m_store, nullptr);
        // The callback objects are made without a helper, and what they are told ends up in this
        // one, so it has to be the registered instance before any answer arrives.
        ZelkAppManagerHelper::SetInstanceForTesting(m_helper);
        m_helper->SignalAppInfoList.connect(this, &AppCatalogueStandInTest::OnAppInfoList);
        m_helper->SignalAppLogo.connect(this, &AppCatalogueStandInTest::OnAppLogo);
        // Forgets the calls made while signing in, so that Received shows only what the test
        // itself causes.
        s_env->Control()->clearReceived();
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, when there may be no helper. The
        // logo thread is stopped before the slots are disconnected, so it cannot deliver to a
        // fixture that is going away.
        if (m_helper) {
            m_helper->StopLogoThread();
            m_helper->SignalAppInfoList.disconnect(this);
            m_helper->SignalAppLogo.disconnect(this);
        }
        m_me.reset();
        ZelkAppManagerHelper::SetInstanceForTesting(nullptr);
        m_helper = nullptr;
        // Closed last, as the helper was given a pointer to this store.
        m_store.CloseDB();
    }

    void OnAppInfoList(const AppInfoSeq& apps, const bool&)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lists.push_back(apps);
    }
    void OnAppLogo(const int& appId, const GetAppLogoResponse& response)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logos.emplace_back(appId, response);
    }
    size_t ListCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lists.size();
    }
    size_t LogoCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_logos.size();
    }

    // An app list answer (result 0) of versions: app id, state, stamp.
    static GetAppListResponse Versions(const std::vector<std::array<long long, 3>>& rows)
    {
        // A row {205, 1, 40} becomes app 205 in state 1 with stamp 40. In these tests state 0 is
        // an app in use, whose details are asked for; states 1 and 2 are not.
        GetAppListResponse response;
        response.retCode = 0;
        for (const auto& row : rows) {
            AppVersion version;
            version.app_id = static_cast<int>(row[0]);
            version.app_state = static_cast<int>(row[1]);
            version.s_last_update = row[2];
            response.appList.push_back(version);
        }
        return response;
    }

    // The details of the calls of one operation the stand-in received.
    static std::vector<std::string> Received(const std::string& operation)
    {
        std::vector<std::string> details;
        for (const auto& record : s_env->Control()->received())
            if (record.operation == operation)
                details.push_back(record.detail);
        return details;
    }

    // Waits for a logo round trip: a chain request issued before it has
    // reached the stand-in by the time its answer is back.
    void RoundTrip()
    {
        // Counted before the request, so a logo that arrived earlier cannot end the wait.
        const size_t before = LogoCount();
        ASSERT_TRUE(m_helper->ReqAppLogo(202));
        ASSERT_TRUE(WaitUntil([&] { return LogoCount() > before; }));
    }

    // Runs the first sync of an empty store. Only the categories are requested here; their answer
    // leads to the app list, that one to the details, and the announcement of the apps ends the
    // wait. It expects no announcement before it, as it waits for a count of exactly one.
    void SyncFresh()
    {
        ASSERT_TRUE(m_helper->ReqAppCategory());
        ASSERT_TRUE(WaitUntil([&] { return ListCount() == 1; }));
        AppCategorySeq categories;
        ASSERT_TRUE(m_helper->GetAppCategoryList(categories));
        ASSERT_FALSE(categories.empty());
        m_stampBase = categories[0].s_last_update;
        for (const AppCategory& category : categories)
            m_stampBase = std::min<long long>(m_stampBase, category.s_last_update - 1000);
    }
    long long CategoriesStamp() const { return m_stampBase + kNewerCategory; }
    long long AppListStamp() const { return m_stampBase + kNewestAppRow; }

    long long m_stampBase = 0;

    QTemporaryDir m_dir;
    Quarn::ZelkAppManagerDB m_store;
    ZelkAppManagerHelperPtr m_helper;
    std::mutex m_mutex;
    std::vector<AppInfoSeq> m_lists;
    std::vector<std::pair<int, GetAppLogoResponse>> m_logos;
};


TEST_F(AppCatalogueStandInTest, AFreshStoreGetsTheWholeCatalogueOfAppsInUse)
{
    SyncFresh();
    // The order of the announced apps is not part of this check, so the ids are sorted before they
    // are compared.
    std::vector<int> ids = IdsOf(m_lists[0]);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<int>{153, 201, 202, 203, 204, 206}), ids) << "the retired app 205 is not asked for";
    // Comparing the whole vector also shows that the details of all six apps were asked for in one
    // call.
    EXPECT_EQ((std::vector<std::string>{"userId=" + std::to_string(m_me->UserId()) + " apps=6"}),
              Received("AppManager.queryAppInfo"));

    AppCategorySeq categories;
    ASSERT_TRUE(m_helper->GetAppCategoryList(categories));
    ASSERT_EQ(2u, categories.size());
    // Each stored version is the newest stamp of its list, which the next sync sends as its
    // starting point.
    EXPECT_EQ(CategoriesStamp(), m_helper->GetDataVersion(kAppDataVersionCategories));
    EXPECT_EQ(AppListStamp(), m_helper->GetDataVersion(kAppDataVersionAppList));

    // Work apps with a version in use, by priority; the system app (type 0)
    // and the retired one stay out.
    AppInfoSeq apps;
    ASSERT_TRUE(m_helper->GetCategoryApps(1, apps));
    EXPECT_EQ((std::vector<int>{201, 202, 203}), IdsOf(apps));
    // Emptied first, so the next comparison sees the apps of category 2 alone.
    apps.clear();
    ASSERT_TRUE(m_helper->GetCategoryApps(2, apps));
    EXPECT_EQ((std::vector<int>{204}), IdsOf(apps));

    // The entry address is the stand-in's own page of the app.
    AppInfo todo;
    ASSERT_TRUE(m_helper->GetAppInfo(201, todo));
    EXPECT_NE(std::string::npos, HttpGet(todo.enter_url).find("200 OK"));
    const std::string base = todo.enter_url.substr(0, todo.enter_url.find("/apps/"));
    EXPECT_NE(std::string::npos, HttpGet(base + "/logo/201.png").find("Content-Type: image/png"));
    EXPECT_NE(std::string::npos, HttpGet(base + "/logo/999.png").find("404"));
}

TEST_F(AppCatalogueStandInTest, ALaterSyncSendsTheStoredStampsAndStillAsksTheAppList)
{
    SyncFresh();
    // Without this the calls of the first sync would be counted together with those of the second.
    s_env->Control()->clearReceived();
    ASSERT_TRUE(m_helper->ReqAppCategory());
    // Nothing changed: an empty category list, then the app list is asked
    // from the stored stamp all the same.
    ASSERT_TRUE(WaitUntil([&] { return !Received("AppManager.getUserAppList").empty(); }));
    EXPECT_EQ((std::vector<std::string>{"userId=" + std::to_string(m_me->UserId()) +
                                        " lastUpdate=" + std::to_string(AppListStamp())}),
              Received("AppManager.getUserAppList"));
    const std::vector<std::string> categories = Received("AppManager.queryAppCategory");
    ASSERT_EQ(1u, categories.size());
    EXPECT_NE(std::string::npos, categories[0].find("lastUpdate=" + std::to_string(CategoriesStamp())));
    // That nothing happens cannot be waited for, so a logo request is sent through and answered
    // before the announcements are counted again.
    RoundTrip();
    EXPECT_EQ(1u, ListCount()) << "an empty app list announces nothing";
}

TEST_F(AppCatalogueStandInTest, AnswersEndTheChainWhereTheyShould)
{
    // The answers are made by hand and given straight to the callback, so each step of the chain
    // can be tried without the one before it.
    ZelkAppManagerCallBackPtr answer = new ZelkAppManagerCallBack();

    QueryAppCategoryResponse refused;
    refused.retCode = 3;
    // The refusal carries a category and a stamp on purpose: neither may be stored, as the empty
    // list and the version 0 below show.
    refused.categoryList.resize(1);
    refused.categoryList[0].category_id = 9;
    refused.categoryList[0].s_last_update = 5;
    answer->queryAppCategoryCB(refused);

    // Versions none of which is in use: an empty announcement, no details.
    answer->getUserAppListCB(Versions({{205, 1, 40}, {206, 2, 30}}));
    ASSERT_EQ(1u, ListCount());
    EXPECT_TRUE(m_lists[0].empty());
    // The newer of the stamps 40 and 30 is kept, and at once, as there are no details to wait for.
    EXPECT_EQ(40, m_helper->GetDataVersion(kAppDataVersionAppList));

    RoundTrip();
    EXPECT_TRUE(Received("AppManager.getUserAppList").empty()) << "retCode 3 asks for nothing";
    EXPECT_TRUE(Received("AppManager.queryAppInfo").empty());
    AppCategorySeq categories;
    ASSERT_TRUE(m_helper->GetAppCategoryList(categories));
    EXPECT_TRUE(categories.empty());
    EXPECT_EQ(0, m_helper->GetDataVersion(kAppDataVersionCategories));

    // An empty category list with result 0 still asks for the app list.
    QueryAppCategoryResponse empty;
    empty.retCode = 0;
    answer->queryAppCategoryCB(empty);
    EXPECT_TRUE(WaitUntil([&] { return !Received("AppManager.getUserAppList").empty(); }));
    // The rest of that chain (the apps changed after stamp 40) ends before the test does.
    EXPECT_TRUE(WaitUntil([&] { return ListCount() == 2; }));
}

// The app list's stamp moves only once the details of its apps in use are
// stored: a details answer that never comes, or is refused, leaves the list
// to be asked again, or those apps would never reach the launcher.
TEST_F(AppCatalogueStandInTest, TheAppListsStampWaitsForTheDetailsOfItsApps)
{
    ZelkAppManagerCallBackPtr answer = new ZelkAppManagerCallBack();
    s_env->Control()->setAnswering(false);
    answer->getUserAppListCB(Versions({{201, 0, 50}}));
    ASSERT_TRUE(WaitUntil([&] { return !Received("AppManager.queryAppInfo").empty(); }));
    EXPECT_EQ(0, m_helper->GetDataVersion(kAppDataVersionAppList)) << "the details are still asked for";

    // A refusal is put in by hand while the real answer is still held; it must neither move the
    // stamp nor spoil the later answer.
    QueryAppInfoResponse refused;
    refused.retCode = 3;
    answer->queryAppInfoCB(refused);
    EXPECT_EQ(0, m_helper->GetDataVersion(kAppDataVersionAppList));

    // The held answer brings them: stored, and the stamp with them.
    s_env->Control()->setAnswering(true);
    ASSERT_TRUE(WaitUntil([&] { return ListCount() == 1; }));
    EXPECT_EQ((std::vector<int>{201}), IdsOf(m_lists[0]));
    EXPECT_EQ(50, m_helper->GetDataVersion(kAppDataVersionAppList));
}

TEST_F(AppCatalogueStandInTest, QueuedLogosArriveWithTheirIds)
{
    ASSERT_TRUE(m_helper->StartLogoThread());
    win::testing::VirtualTime time;
    ASSERT_TRUE(m_helper->QueueAppLogoDownload(201));
    // No app has this id; its request must still come back, with an error, and not be dropped.
    ASSERT_TRUE(m_helper->QueueAppLogoDownload(999));
    ASSERT_TRUE(WaitUntil([&] { return LogoCount() == 1; }));
    // The second request waits for the worker's pace.
    ASSERT_TRUE(WaitUntil([&] {
        // Each poll moves the clock by one whole pace, so no real waiting is needed. Repeating it
        // covers a step made before the worker has begun to wait.
        time.Advance(kAppLogoPaceMs);
        return LogoCount() == 2;
    }));
    // The worker is stopped before the lock is taken, so it is not left waiting for the mutex in
    // its slot while the test reads the logos.
    m_helper->StopLogoThread();

    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_EQ(201, m_logos[0].first);
    EXPECT_EQ(0, m_logos[0].second.retCode);
    // The first four bytes of the PNG signature are enough to tell a picture from an error text.
    EXPECT_EQ(std::string("\x89PNG", 4), std::string(m_logos[0].second.logo.begin(), m_logos[0].second.logo.begin() + 4));
    EXPECT_EQ(999, m_logos[1].first);
    EXPECT_NE(0, m_logos[1].second.retCode) << "no such app";
}

// Adds a roster with its own database and the signals of the app-message helper to the catalogue
// fixture, and collects badges and pictures under the same mutex.
class AppMessageStandInTest : public AppCatalogueStandInTest {
protected:
    void SetUp() override
    {
        AppCatalogueStandInTest::SetUp();
        ASSERT_TRUE(m_rosterDB.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new ZelkRoster(&m_rosterDB, nullptr);
        ZelkRoster::SetInstanceForTesting(m_roster);
        ZAMHelper::GetInstance()->SignalAppBadge.connect(this, &AppMessageStandInTest::OnBadge);
        ZAMHelper::GetInstance()->SignalQRCodeImage.connect(this, &AppMessageStandInTest::OnQRCode);
    }
    void TearDown() override
    {
        // The message helper is reached through GetInstance and is not owned by the fixture, so
        // its signals must let go of this object before it is destroyed.
        ZAMHelper::GetInstance()->SignalAppBadge.disconnect(this);
        ZAMHelper::GetInstance()->SignalQRCodeImage.disconnect(this);
        ZelkRoster::SetInstanceForTesting(nullptr);
        m_roster = nullptr;
        // The roster was given a pointer to this database, so it is unregistered and released
        // first; the base then takes down its own part.
        m_rosterDB.CloseDB();
        AppCatalogueStandInTest::TearDown();
    }

    void OnBadge(int appId, int todo, int toread)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_badges.push_back({appId, todo, toread});
    }
    void OnQRCode(int retCode, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_images.emplace_back(retCode, text);
    }
    // Reads the size under the lock, as the slots may be adding to the list while a test polls it.
    template <class T>
    size_t CountOf(const std::vector<T>& list)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return list.size();
    }

    Quarn::ZelkRosterDB m_rosterDB;
    ZelkRosterPtr m_roster;
    std::vector<std::vector<int>> m_badges;
    std::vector<std::pair<int, std::string>> m_images;
};

TEST_F(AppMessageStandInTest, BadgeCountsOfTheToDoApp)
{
    ASSERT_TRUE(ZAMHelper::GetInstance()->ReqAppMsgNoBody(201, "badge/count.ajax"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(m_badges) == 1; }));
    // The slot stores the app id, then the to-do count, then the to-read count: app 201 has 3 to
    // do and 1 to read.
    EXPECT_EQ((std::vector<int>{201, 3, 1}), m_badges[0]);
    const std::vector<std::string> calls = Received("AppMessageManager.sendAppMessage");
    ASSERT_EQ(1u, calls.size());
    EXPECT_NE(std::string::npos, calls[0].find("bytes=5")) << calls[0];
}

TEST_F(AppMessageStandInTest, QRCodePictureOrTheAppsRefusal)
{
    // Only the caller's own binding data is drawn.
    ASSERT_TRUE(ZAMHelper::GetInstance()->ReqQRCodeImage(std::to_string(LoginUnities::GetInstance()->GetUserId()), 200));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(m_images) == 1; }));
    // Sent only after the first answer is in, so index 0 is surely the picture and index 1 the
    // refusal.
    ASSERT_TRUE(ZAMHelper::GetInstance()->ReqQRCodeImage("", 200));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(m_images) == 2; }));
    EXPECT_EQ(0, m_images[0].first);
    // A position of 0 means that the text begins with this, not just that it contains it.
    EXPECT_EQ(0u, m_images[0].second.find("iVBORw0KGgo")) << "a PNG picture in base 64";
    // Empty binding data is refused with the app's code 5, and a text comes with it in place of
    // the picture.
    EXPECT_EQ(5, m_images[1].first);
    EXPECT_FALSE(m_images[1].second.empty());
}

TEST_F(AppMessageStandInTest, ChangedStatesMoveTheRosterMark)
{
    ASSERT_TRUE(ZAMHelper::GetInstance()->ReqStateChangedUsers());
    int64_t mark = 0;
    // No signal is awaited here: the mark in the roster is polled until it can be read, which
    // shows that the answer was processed and stored.
    ASSERT_TRUE(WaitUntil([&] { return m_roster->GetDataVersion(kDataVersionUserStates, mark); }));
    EXPECT_EQ(1700000102000LL, mark);
}

} // namespace

namespace {

// The app services answer only the signed-in caller's own requests.
TEST_F(AppCatalogueStandInTest, RequestsInAnotherNameOrCorporationAreRefused)
{
    // The proxies are called directly and wait for the answer, so the test can send headers that
    // the helper would not fill in and read the result code at once.
    const RequestSession session;
    const AppManagerPrx apps = session.Proxy<AppManagerPrx>("Zelk.AppManager.ID");
    const AppMessageManagerPrx messages = session.Proxy<AppMessageManagerPrx>("Zelk.AppMessage.ID");

    QueryAppCategoryRequest own;
    m_me->FillHeader(own);
    own.corpId = 1001;
    // The unchanged request has to pass first; otherwise the refusals below could have some other
    // cause. Each copy then differs from it in one field.
    EXPECT_EQ(0, apps->queryAppCategory(own).retCode);

    QueryAppCategoryRequest otherUser = own;
    otherUser.userId = m_me->UserId() + 1;
    EXPECT_EQ(101, apps->queryAppCategory(otherUser).retCode);
    QueryAppCategoryRequest otherCorp = own;
    otherCorp.corpId = 1002;
    // A foreign corporation has a code of its own, 3103, while a wrong user, ticket or device is
    // answered with 101.
    EXPECT_EQ(3103, apps->queryAppCategory(otherCorp).retCode);

    GetAppLogoRequest logo;
    m_me->FillHeader(logo);
    logo.appId = 201;
    // The header is filled in properly and then only the ticket is replaced, so the refusal can
    // come from nothing else.
    logo.loginTicket.assign(8, 0x41);
    EXPECT_EQ(101, apps->getAppLogo(logo).retCode);

    SendAppMessageRequest badge = ZAMHelper::MakeRequest(201, "badge/count.ajax", Json::Value());
    // One off from the caller's own device id is enough to be refused, though user and ticket are
    // right.
    badge.deviceRegId += 1;
    EXPECT_EQ(101, messages->sendAppMessage(badge).retCode);
}

} // namespace
