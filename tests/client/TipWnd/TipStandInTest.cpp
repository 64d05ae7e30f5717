// App notices end to end: the stand-in pushes a demo app's notice through the
// real router, the session manager hands it to its tip manager, and a tip
// window shows it; the notice's unread-tip row is kept in the apps store.
#include "SignedInStandInTest.h"

#include "ChainTestSupport.h"
#include "ZelkAppManagerDB.h"

#include "TipWnd/TipManager.h"
#include "apps/ZelkAppManagerHelper.h"
#include "common/StringHelper.h"
#include "main/session_label/SessionManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace Zelk;
using namespace ZelkTest;

namespace {

// Builds the chain from the data up: the store, the app helper over it, the app catalogue, and
// last the session manager that opens tips. TearDown takes it apart from the other end, so nothing
// still running reaches a part that is gone.
class TipStandInTest : public SignedInStandInTest, public sigslot::has_slots<> {
protected:
    void SetUp() override
    {
        SignedInStandInTest::SetUp();
        // A failed ASSERT in the base class only leaves that function, so without this check the
        // setup would go on without a signed-in user.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/appmanager.db").c_str()));
        m_apps = new ZelkAppManagerHelper(&m_store, nullptr);
        ZelkAppManagerHelper::SetInstanceForTesting(m_apps);
        m_apps->SignalAppInfoList.connect(this, &TipStandInTest::OnAppInfoList);
        // The catalogue the notices are matched against, as the client keeps it.
        ASSERT_TRUE(m_apps->ReqAppCategory());
        // The answer to the request arrives through the signal, and a notice pushed before it
        // could not be matched to its app.
        ASSERT_TRUE(WaitUntil([this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_catalogues > 0;
        }));

        SessionManagerParts parts;
        DuiLib::CTipManager** tips = &m_tips;
        // The session manager owns the tip manager it gets from here; the test keeps only a plain
        // pointer, good until m_manager is reset. The parts must be installed before the session
        // manager is created.
        parts.makeTipManager = [tips] {
            auto made = std::make_unique<DuiLib::CTipManager>();
            *tips = made.get();
            return made;
        };
        DuiLib::CSessionManager::InstallParts(parts);
        m_manager = std::make_unique<DuiLib::CSessionManager>(nullptr);
        m_manager->Init();
        ASSERT_NE(m_tips, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, hence the null checks here and
        // below.
        if (m_manager)
            m_manager->Stop();
        zelktest::Pump(5);
        m_manager.reset();
        // The installed factory writes into this fixture, so it must not stay in place for the
        // next test.
        DuiLib::CSessionManager::InstallParts(SessionManagerParts());
        if (m_apps)
            m_apps->SignalAppInfoList.disconnect(this);
        SignedInStandInTest::TearDown();
        ZelkAppManagerHelper::SetInstanceForTesting(nullptr);
        m_store.CloseDB();
    }

    void OnAppInfoList(const AppInfoSeq&, const bool&)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_catalogues;
    }

    // Null if no tip appears before the wait gives up, so callers check the result first.
    DuiLib::CTipWnd* WaitForTip(int appId)
    {
        DuiLib::CTipWnd* tip = nullptr;
        WaitUntil([&] { return (tip = m_tips->FindTip(0, appId)) != nullptr; });
        return tip;
    }

    QTemporaryDir m_dir;
    Quarn::ZelkAppManagerDB m_store;
    ZelkAppManagerHelperPtr m_apps;
    std::mutex m_mutex;
    int m_catalogues = 0;
    DuiLib::CTipManager* m_tips = nullptr;
    // Declared last and so destroyed first, while the folder, declared first, outlasts the store
    // whose file it holds.
    std::unique_ptr<DuiLib::CSessionManager> m_manager;
};

TEST_F(TipStandInTest, AToDoNoticeFromTheStandInShowsATipAndKeepsItsRow)
{
    EXPECT_EQ(s_env->Control()->pushAppNotice(m_me->UserId(), 201, "预算审批", "请在周五前处理"), 1);
    DuiLib::CTipWnd* tip = WaitForTip(201);
    ASSERT_NE(tip, nullptr);
    // The title is the app's name from the catalogue, not the pushed title; only the text comes
    // from the notice.
    EXPECT_EQ(tip->GetTitle(), L"待办");
    EXPECT_EQ(tip->GetText(), L"请在周五前处理");
    EXPECT_EQ(tip->GetCount(), 1);
    AppInfo todo;
    ASSERT_TRUE(m_apps->GetAppInfo(201, todo));
    EXPECT_EQ(tip->GetUrl(), Utf8ToWide(todo.enter_url));

    std::vector<Quarn::AppTip> rows;
    ASSERT_TRUE(m_apps->GetAppTipList(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].app_type, 0);
    EXPECT_EQ(rows[0].app_id, 201);
    EXPECT_EQ(rows[0].msg_count, 1);
    EXPECT_EQ(rows[0].last_msg_content, "请在周五前处理");

    // The stand-in's own record of the push keeps ids and the length only.
    bool recorded = false;
    for (const auto& record : s_env->Control()->received()) {
        if (record.operation != "AppNotices.push")
            continue;
        // Without this flag the loop would also pass if no push had been recorded at all.
        recorded = true;
        EXPECT_EQ(record.detail.find("周五"), std::string::npos) << record.detail;
    }
    EXPECT_TRUE(recorded);

    // The next notice of the app updates the same tip.
    EXPECT_EQ(s_env->Control()->pushAppNotice(m_me->UserId(), 201, "请假", "张三的请假申请"), 1);
    // The count goes from 1 to 2 on the window already held, and the newer text replaces the older
    // one.
    ASSERT_TRUE(WaitUntil([&] { return tip->GetCount() == 2; }));
    EXPECT_EQ(tip->GetText(), L"张三的请假申请");
    EXPECT_EQ(m_tips->OpenTipCount(), 1u);
}

TEST_F(TipStandInTest, AMeetingInvitationComesFromItsServiceAndFindsItsApp)
{
    EXPECT_EQ(s_env->Control()->pushAppNotice(m_me->UserId(), 206, "会议邀请", "九点例会"), 1);
    DuiLib::CTipWnd* tip = WaitForTip(206);
    ASSERT_NE(tip, nullptr);
    // Again the catalogue's name for app 206 and not the title that was pushed with the
    // invitation.
    EXPECT_EQ(tip->GetTitle(), L"视频会议");
    EXPECT_EQ(tip->GetText(), L"九点例会");
    EXPECT_TRUE(tip->IsContentButtonVisible());
}

TEST_F(TipStandInTest, OnlyTheDemoAppsWithNoticesPushToKnownUsers)
{
    // Refusals give -1: an app without notices, an unknown app, an unknown user and a text of 1025
    // bytes.
    EXPECT_EQ(s_env->Control()->pushAppNotice(m_me->UserId(), 202, "t", "x"), -1);
    EXPECT_EQ(s_env->Control()->pushAppNotice(m_me->UserId(), 999, "t", "x"), -1);
    EXPECT_EQ(s_env->Control()->pushAppNotice(987654, 201, "t", "x"), -1);
    EXPECT_EQ(s_env->Control()->pushAppNotice(m_me->UserId(), 201, "t", std::string(1025, 'x')), -1);
    // A user who is not signed in gets nothing, and that is no refusal.
    EXPECT_EQ(s_env->Control()->pushAppNotice(m_me->UserId() + 1, 201, "t", "x"), 0);
    // Gives a notice sent by mistake time to arrive, as the check for no open tips would otherwise
    // pass too early.
    zelktest::Pump(5);
    EXPECT_EQ(m_tips->OpenTipCount(), 0u);
}

} // namespace
