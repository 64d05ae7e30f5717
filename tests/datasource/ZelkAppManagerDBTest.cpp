/*
 * Runs ZelkAppManagerDB against a database file of its own in each fixture test, saving records
 * and reading them back through the same open store. The checks rest on what comes back: row
 * order, which fields survive, whether results are appended, and what the return value says when
 * nothing matches. App() builds the sample records and Ids() reduces a result to its ids, so one
 * comparison covers both content and order. One test uses no fixture, because it needs a store
 * that was never opened.
 */
#include "DataSourceTestSupport.h"
#include "ZelkAppManagerDB.h"

#include <algorithm>

using namespace Quarn;
using Quarn::testing::LogCapture;
using Quarn::testing::ScopedProgramDir;

namespace {

Zelk::AppInfo App(
    int id, const std::string& code, int category, int priority, int type = 1, const std::string& subType = "")
{
    // Value-initialised, so fields not set below are zero or empty rather than indeterminate.
    Zelk::AppInfo a{};
    a.app_id = id;
    a.app_code = code;
    a.app_name = "App " + code;
    a.app_type = type;
    a.sub_type = subType;
    a.app_desc = "desc";
    a.priority = priority;
    a.app_category = category;
    a.app_usetype = 2;
    // The apostrophes, ampersand and question mark must come back unchanged; a value pasted into
    // SQL text unquoted would break at the first apostrophe.
    a.enter_url = "https://apps.example/" + code + "?a=1&b='2'";
    // Larger than 4294967295, so a column or conversion limited to 32 bits would return a
    // different number.
    a.s_last_update = 5000000000;
    return a;
}

std::vector<int> Ids(const Zelk::AppInfoSeq& apps)
{
    std::vector<int> ids;
    for (const auto& a : apps)
        ids.push_back(a.app_id);
    return ids;
}

// GoogleTest builds a new fixture for each test, so no rows carry over. Members are destroyed in
// reverse order, so m_store goes before the m_dir that supplied its path.
class ZelkAppManagerDBTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_store.OpenDB(m_dir.file("appmanager.db").c_str())); }

    ScopedProgramDir m_dir;
    ZelkAppManagerDB m_store;
};

TEST_F(ZelkAppManagerDBTest, OpenCreatesTheTablesAndReopensWithoutReconnecting)
{
    // A second connection to the same file, opened while m_store still has it open, looks at the
    // tables without going through the store.
    CDBBase raw;
    ASSERT_TRUE(raw.Connect(m_dir.file("appmanager.db").c_str()));
    for (const char* table : {"appcategory", "appversion", "appinfo", "data_version", "app_tip", "app_alert"})
        EXPECT_TRUE(raw.IsExistTable(table)) << table;
    ASSERT_TRUE(m_store.SetDataVersion(4, 1));
    // A second OpenDB succeeds but ignores the new path. Version 4 was written before this call,
    // so finding it afterwards shows that the store still reads appmanager.db.
    EXPECT_TRUE(m_store.OpenDB(m_dir.file("other.db").c_str()));
    int64_t stamp = 0;
    EXPECT_TRUE(m_store.GetDataVersion(4, stamp)) << "still the first file";
}

TEST(ZelkAppManagerDBClosedTest, EveryOperationFailsQuietlyBeforeOpening)
{
    // Declared before the store, so that it also captures anything logged while the store is
    // constructed.
    LogCapture log;
    ZelkAppManagerDB store;
    Zelk::AppCategorySeq categories;
    Zelk::AppVersionSeq versions;
    Zelk::AppInfoSeq apps;
    Zelk::AppInfo app{};
    std::vector<AppTip> tips;
    int64_t stamp = 0;
    int receive = 0, acquire = 0;
    EXPECT_FALSE(store.SaveAppCategory(Zelk::AppCategory{}));
    EXPECT_FALSE(store.GetAppCategoryList(categories));
    EXPECT_FALSE(store.IsAppCategoryExist(1));
    EXPECT_FALSE(store.SaveAppVersion(Zelk::AppVersion{}));
    EXPECT_FALSE(store.DeleteAppList({1}));
    EXPECT_FALSE(store.GetAppVersionList(versions));
    EXPECT_FALSE(store.SaveAppInfo(App(1, "a", 1, 1)));
    EXPECT_FALSE(store.GetAppInfoByCode("a", app));
    EXPECT_FALSE(store.GetAppInfoListByType(1, "", apps));
    EXPECT_FALSE(store.GetAppInfoListByCategory(1, apps));
    EXPECT_FALSE(store.GetAppInfo(1, app));
    EXPECT_FALSE(store.SetDataVersion(4, 1));
    EXPECT_FALSE(store.GetDataVersion(4, stamp));
    EXPECT_FALSE(store.SaveAppTip(AppTip{}));
    EXPECT_FALSE(store.DeleteAppTip(1, 1));
    EXPECT_FALSE(store.GetAppTipList(tips));
    EXPECT_FALSE(store.SetAppAlert(1, 1, 1));
    EXPECT_FALSE(store.GetAppAlert(1, receive, acquire));
    // With nothing to delete the call succeeds even without a database, while the list {1} above
    // fails.
    EXPECT_TRUE(store.DeleteAppList({}));
    EXPECT_TRUE(store.CloseDB());
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

TEST_F(ZelkAppManagerDBTest, CategoriesAppendByPriority)
{
    // The low priority is saved first and is expected last, so plain insertion order would not
    // pass.
    Zelk::AppCategory low{}, high{};
    low.category_id = 1;
    low.category_name = "Finance's apps";
    low.category_name2 = "not kept";
    low.poritity = 1;
    low.s_last_update = 5000000000;
    high.category_id = 2;
    high.category_name = "办公";
    high.poritity = 9;
    ASSERT_TRUE(m_store.SaveAppCategory(low));
    ASSERT_TRUE(m_store.SaveAppCategory(high));
    EXPECT_TRUE(m_store.IsAppCategoryExist(1));
    EXPECT_FALSE(m_store.IsAppCategoryExist(3));

    // Starts with one entry, so a call that cleared the list would return 2 entries instead of 3.
    Zelk::AppCategorySeq list(1);
    list[0].category_id = 99;
    ASSERT_TRUE(m_store.GetAppCategoryList(list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].category_id, 99) << "appended after what the list held";
    EXPECT_EQ(list[1].category_name, "办公");
    EXPECT_EQ(list[2].category_name, "Finance's apps");
    // The category_name2 set above is not stored, so it reads back empty.
    EXPECT_EQ(list[2].category_name2, "");
    EXPECT_EQ(list[2].s_last_update, 5000000000);
}

TEST_F(ZelkAppManagerDBTest, AppsAreFoundByCodeTypeCategoryAndId)
{
    // Apps 2 and 3 share type 2 and priority 5 but differ in sub type. App 1 has the same category
    // at priority 1, and app 4 is alone in category 11. Each query below therefore has a distinct
    // answer.
    for (const auto& a : {App(1, "mail", 10, 1), App(2, "o'clock", 10, 5, 2, "web"), App(3, "hr", 10, 5, 2, "native"),
             App(4, "x", 11, 0)})
        ASSERT_TRUE(m_store.SaveAppInfo(a));

    Zelk::AppInfo app{};
    // This field is not stored. Setting it beforehand shows that a lookup fills in the stored
    // fields and leaves this one as the caller had it.
    app.app_name2 = "caller's";
    ASSERT_TRUE(m_store.GetAppInfoByCode("o'clock", app)) << "an apostrophe is only a character";
    EXPECT_EQ(app.app_id, 2);
    EXPECT_EQ(app.enter_url, "https://apps.example/o'clock?a=1&b='2'");
    EXPECT_EQ(app.s_last_update, 5000000000);
    EXPECT_EQ(app.app_name2, "caller's") << "unkept fields stay";
    // Compared as one literal code this matches nothing; spliced into the query text it would turn
    // the condition into one that is true for every row.
    EXPECT_FALSE(m_store.GetAppInfoByCode("' or '1'='1", app));
    EXPECT_FALSE(m_store.GetAppInfo(5, app));
    ASSERT_TRUE(m_store.GetAppInfo(3, app));
    EXPECT_EQ(app.sub_type, "native");

    Zelk::AppInfoSeq apps;
    // An empty sub type means no filter on it, so both the web and the native app are returned.
    ASSERT_TRUE(m_store.GetAppInfoListByType(2, "", apps));
    EXPECT_EQ(Ids(apps), (std::vector<int>{2, 3}));
    apps.clear();
    ASSERT_TRUE(m_store.GetAppInfoListByType(2, "web", apps));
    EXPECT_EQ(Ids(apps), (std::vector<int>{2}));
    apps.clear();
    ASSERT_TRUE(m_store.GetAppInfoListByCategory(10, apps));
    EXPECT_EQ(Ids(apps), (std::vector<int>{2, 3, 1})) << "priority first, then id";
    apps.clear();
    // Finding no rows is still success; only the empty list tells the caller that the category has
    // no apps.
    ASSERT_TRUE(m_store.GetAppInfoListByCategory(12, apps));
    EXPECT_TRUE(apps.empty());
}

TEST_F(ZelkAppManagerDBTest, DeleteAppListRemovesTheListedAppsAndAppZero)
{
    // Equal category and priority leave the id as the only order, and app 0 is saved to show what
    // happens to it when the list does not name it.
    for (int id : {0, 5, 7, 9})
        ASSERT_TRUE(m_store.SaveAppInfo(App(id, "c" + std::to_string(id), 1, 1)));
    ASSERT_TRUE(m_store.DeleteAppList({7, 9}));
    Zelk::AppInfoSeq apps;
    ASSERT_TRUE(m_store.GetAppInfoListByCategory(1, apps));
    // App 0 is gone although only 7 and 9 were listed, so an app that must outlive a deletion
    // cannot use id 0.
    EXPECT_EQ(Ids(apps), (std::vector<int>{5}));
}

TEST_F(ZelkAppManagerDBTest, VersionsOfActiveAppsKeepTheir64BitValues)
{
    Zelk::AppVersion active{}, disabled{};
    active.app_id = 8;
    active.s_last_update = 5000000000;
    // One more than s_last_update, so two swapped columns would be noticed.
    active.logo_version = 5000000001;
    active.package_version = -2;
    disabled.app_id = 3;
    // A state of 1 keeps this row out of the list, while the active one has the 0 left by its
    // initialiser.
    disabled.app_state = 1;
    ASSERT_TRUE(m_store.SaveAppVersion(active));
    ASSERT_TRUE(m_store.SaveAppVersion(disabled));
    Zelk::AppVersionSeq versions;
    ASSERT_TRUE(m_store.GetAppVersionList(versions));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].app_id, 8);
    EXPECT_EQ(versions[0].s_last_update, 5000000000);
    EXPECT_EQ(versions[0].logo_version, 5000000001);
    EXPECT_EQ(versions[0].package_version, -2);
}

TEST_F(ZelkAppManagerDBTest, DataVersionsReadBackOnlyOnceSet)
{
    // A nonzero start shows that a failed read leaves the caller's variable alone.
    int64_t stamp = 17;
    EXPECT_FALSE(m_store.GetDataVersion(4, stamp));
    EXPECT_EQ(stamp, 17);
    ASSERT_TRUE(m_store.SetDataVersion(4, 1700000000123));
    ASSERT_TRUE(m_store.GetDataVersion(4, stamp));
    EXPECT_EQ(stamp, 1700000000123);
}

TEST_F(ZelkAppManagerDBTest, TipsAreKeptPerAppAndType)
{
    AppTip tip;
    tip.app_type = 1;
    tip.app_id = 2;
    tip.msg_count = 3;
    tip.last_msg_url = "https://t/1";
    tip.last_msg_title = "Boss's note";
    tip.last_msg_content = "内容";
    ASSERT_TRUE(m_store.SaveAppTip(tip));
    tip.app_type = 2;
    ASSERT_TRUE(m_store.SaveAppTip(tip));
    // Third save, but the second for type 2 and app 2: it replaces that row, so two tips remain
    // and the later count of 4 wins.
    tip.msg_count = 4;
    ASSERT_TRUE(m_store.SaveAppTip(tip));

    std::vector<AppTip> tips;
    ASSERT_TRUE(m_store.GetAppTipList(tips));
    ASSERT_EQ(tips.size(), 2u);
    EXPECT_EQ(tips[0].last_msg_title, "Boss's note");
    EXPECT_EQ(tips[1].msg_count, 4);
    ASSERT_TRUE(m_store.DeleteAppTip(1, 2));
    // Deleting a tip that is already gone still counts as success, so the result does not tell
    // whether a row existed.
    EXPECT_TRUE(m_store.DeleteAppTip(1, 2));
    tips.clear();
    ASSERT_TRUE(m_store.GetAppTipList(tips));
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0].app_type, 2);
}

TEST_F(ZelkAppManagerDBTest, AlertsKeepStoredValuesForNegativeArguments)
{
    // Both start at 9, so the zeros below must have been written by the call, which succeeds even
    // with no row for app 5.
    int receive = 9, acquire = 9;
    ASSERT_TRUE(m_store.GetAppAlert(5, receive, acquire));
    EXPECT_EQ(receive, 0);
    EXPECT_EQ(acquire, 0);

    // A negative argument means keep what is stored. With no row yet that is 0, giving 0 and 1;
    // the next call changes only the first number, giving 3 and 1.
    ASSERT_TRUE(m_store.SetAppAlert(5, -1, 1));
    ASSERT_TRUE(m_store.GetAppAlert(5, receive, acquire));
    EXPECT_EQ(receive, 0);
    EXPECT_EQ(acquire, 1);

    ASSERT_TRUE(m_store.SetAppAlert(5, 3, -1));
    ASSERT_TRUE(m_store.GetAppAlert(5, receive, acquire));
    EXPECT_EQ(receive, 3);
    EXPECT_EQ(acquire, 1);
}

} // namespace
