// The session manager's pop-up tips over real apps, roster and settings
// stores: which tips come back at start-up, the broadcast tip's title and
// count, and how a pushed app notice finds its app, its time-out and its
// unread-tip row. The tip manager is a recording fake that counts like the
// real one.
#include "main/session_label/SessionManager.h"

#include "ZelkAppManagerDB.h"
#include "ZelkConfigDB.h"
#include "ZelkRosterDB.h"
#include "apps/ZelkAppManagerHelper.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <HostileJson.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace Zelk;

namespace {

// What one AddTip asked, as "type|app|title|url|text|count|seconds|button".
class RecordingTips : public ISessionTipManager {
public:
    explicit RecordingTips(std::vector<std::string>* calls) : m_calls(calls) {}
    int AddTip(win::HWND, int type, int appId, const std::wstring& url, const std::wstring& title,
               const std::wstring& text, int count, int timeoutSeconds, bool showContentButton) override
    {
        int& shown = m_counts[{type, appId}];
        shown = count < 1 ? shown + 1 : count;
        std::ostringstream call;
        call << type << "|" << appId << "|" << WideToUtf8(title) << "|" << WideToUtf8(url) << "|"
             << WideToUtf8(text) << "|" << shown << "|" << timeoutSeconds << "|" << showContentButton;
        m_calls->push_back(call.str());
        return shown;
    }

private:
    static std::string WideToUtf8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }
    std::vector<std::string>* m_calls;
    std::map<std::pair<int, int>, int> m_counts;
};

class TipsManager : public DuiLib::CSessionManager {
public:
    TipsManager() : CSessionManager(nullptr) {}
    using CSessionManager::ProcessAppMsg;
    using CSessionManager::ShowBroadcastTip;
};

AppInfo App(int id, const std::string& code, const std::string& name, int type, const std::string& desc = "")
{
    AppInfo app;
    app.app_id = id;
    app.app_code = code;
    app.app_name = name;
    app.app_type = type;
    app.app_desc = desc;
    return app;
}

_tagUserMsg Notice(int sender, const std::string& content, int msgId = 77)
{
    _tagUserMsg record;
    record.nSenderId = sender;
    record.szContent = content;
    record.nMsgID = msgId;
    return record;
}

class SessionTipsTest : public ::testing::Test {
protected:
    SessionTipsTest()
    {
        EXPECT_TRUE(m_appStore.OpenDB(Path("appmanager.db").c_str()));
        m_apps = new ZelkAppManagerHelper(&m_appStore, nullptr);
        ZelkAppManagerHelper::SetInstanceForTesting(m_apps);
        EXPECT_TRUE(m_rosterStore.OpenDB(Path("roster.db").c_str()));
        m_roster = new ZelkRoster(&m_rosterStore, nullptr);
        ZelkRoster::SetInstanceForTesting(m_roster);
        EXPECT_TRUE(m_config.OpenDB(Path("Config.db").c_str()));

        EXPECT_TRUE(m_apps->SaveAppInfos({
            App(201, "todo", "待办", 4),
            App(202, "approve", "审批", 4),
            App(210, "video_meeting_pc", "视频会议", 3, R"({"serviceId": 9001})"),
            App(211, "notice", "通知", 4, R"({"serviceId": 9002})"),
            App(212, "broken", "坏描述", 4, "serviceId=9003"),
        }));
        EXPECT_TRUE(m_appStore.SetAppAlert(201, 2, 5));
        EXPECT_TRUE(m_appStore.SetAppAlert(210, 3, 0));

        SessionManagerParts parts;
        std::vector<std::string>* calls = &m_calls;
        parts.makeTipManager = [calls] { return std::make_unique<RecordingTips>(calls); };
        DuiLib::CSessionManager::InstallParts(parts);
        m_manager = std::make_unique<TipsManager>();
        m_manager->SetConfigDBForTesting(&m_config);
    }
    ~SessionTipsTest() override
    {
        m_manager.reset();
        DuiLib::CSessionManager::InstallParts(SessionManagerParts());
        ZelkAppManagerHelper::SetInstanceForTesting(nullptr);
        ZelkRoster::SetInstanceForTesting(nullptr);
        m_config.CloseDB();
    }

    std::string Path(const char* name) const { return m_dir.path().toStdString() + "/" + name; }

    std::vector<Quarn::AppTip> StoredTips()
    {
        std::vector<Quarn::AppTip> tips;
        EXPECT_TRUE(m_apps->GetAppTipList(tips));
        return tips;
    }
    static Quarn::AppTip Tip(int type, int appId, int count, const std::string& title = "",
                             const std::string& content = "", const std::string& url = "")
    {
        Quarn::AppTip tip;
        tip.app_type = type;
        tip.app_id = appId;
        tip.msg_count = count;
        tip.last_msg_title = title;
        tip.last_msg_content = content;
        tip.last_msg_url = url;
        return tip;
    }

    QTemporaryDir m_dir;
    Quarn::ZelkAppManagerDB m_appStore;
    Quarn::ZelkRosterDB m_rosterStore;
    Quarn::CZelkConfigDB m_config{nullptr};
    ZelkAppManagerHelperPtr m_apps;
    ZelkRosterPtr m_roster;
    std::vector<std::string> m_calls;
    std::unique_ptr<TipsManager> m_manager;
};

TEST_F(SessionTipsTest, RestoreShowsThePendingTipsAsTheSettingsSay)
{
    for (const Quarn::AppTip& tip : {
             Tip(1, 0, 4, "来自张三的广播消息", "周五停电"),
             Tip(0, 201, 1, "待办", "预算审批", "https://127.0.0.1/todo/1"),
             Tip(0, 210, 1, "视频会议", "九点例会"),
             Tip(0, 299, 1, "已删除的应用", "x"),
             Tip(2, 5, 1, "别的种类", "x"),
         })
        ASSERT_TRUE(m_apps->SaveAppTip(tip));

    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> ints;
        std::vector<std::pair<const char*, bool>> bools;
        std::vector<std::string> expected;
    } const cases[] = {
        {"defaults",
         {},
         {},
         {"1|0|来自张三的广播消息||周五停电|4|15|0", "0|201|待办|https://127.0.0.1/todo/1|预算审批|5|15|1",
          "0|210|视频会议||九点例会|3|15|1"}},
        {"own time-outs",
         {{"BroadcastTimeout", 20}, {"strTodoTimeout", 25}, {"VideoMeetingTimeout", 30}},
         {},
         {"1|0|来自张三的广播消息||周五停电|4|20|0", "0|201|待办|https://127.0.0.1/todo/1|预算审批|5|25|1",
          "0|210|视频会议||九点例会|3|30|1"}},
        {"meetings off",
         {},
         {{"EnableVideoMeetWnd", false}},
         {"1|0|来自张三的广播消息||周五停电|4|15|0", "0|201|待办|https://127.0.0.1/todo/1|预算审批|5|15|1"}},
        {"to-dos off",
         {},
         {{"EnableTodoWnd", false}},
         {"1|0|来自张三的广播消息||周五停电|4|15|0", "0|210|视频会议||九点例会|3|15|1"}},
    };
    for (const Case& c : cases) {
        Quarn::CZelkConfigDB config(nullptr);
        ASSERT_TRUE(config.OpenDB(Path((std::string(c.name) + ".db").c_str()).c_str()));
        for (const auto& [key, value] : c.ints)
            config.SetIntValue(key, value);
        for (const auto& [key, value] : c.bools)
            config.SetBoolValue(key, value);
        m_calls.clear();
        m_manager = std::make_unique<TipsManager>();
        m_manager->SetConfigDBForTesting(&config);
        m_manager->RestoreAppTips();
        EXPECT_EQ(m_calls, c.expected) << c.name;
        m_manager.reset();
    }
}

TEST_F(SessionTipsTest, BroadcastsFromOthersCountUpInOneStoredTip)
{
    Quarn::PersonInfo person;
    person.pid = 10002;
    person.name = "张三";
    person.department_id = 31;
    ASSERT_TRUE(m_rosterStore.SavePerson(person));
    DepartmentDetail department;
    department.did = 31;
    department.name = "行政部";
    ASSERT_TRUE(m_rosterStore.SaveDepartmentDetail(department));
    m_config.SetIntValue("BroadcastTimeout", 40);

    _tagUserMsg record = Notice(10002, R"({"content":[{"text":"今晚网络维护"},{"text":"第二段"}]})");
    record.szSenderName = "张三";
    for (int i = 0; i < 3; ++i)
        m_manager->ShowBroadcastTip(record, 9);
    const std::string tip = "1|0|来自张三(行政部)的广播消息||今晚网络维护|";
    EXPECT_EQ(m_calls, (std::vector<std::string>{tip + "1|40|0", tip + "2|40|0", tip + "3|40|0"}));
    const std::vector<Quarn::AppTip> stored = StoredTips();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].app_type, 1);
    EXPECT_EQ(stored[0].app_id, 0);
    EXPECT_EQ(stored[0].msg_count, 3);
    EXPECT_EQ(stored[0].last_msg_title, "来自张三(行政部)的广播消息");
    EXPECT_EQ(stored[0].last_msg_content, "今晚网络维护");

    // A sender the roster does not know is named without a department; a
    // content that is not JSON shows nothing.
    m_calls.clear();
    record.nSenderId = 10009;
    record.szSenderName = "李四";
    m_manager->ShowBroadcastTip(record, 9);
    m_manager->ShowBroadcastTip(Notice(10009, "not json"), 9);
    EXPECT_EQ(m_calls, (std::vector<std::string>{"1|0|来自李四的广播消息||今晚网络维护|4|40|0"}));
}

TEST_F(SessionTipsTest, AppNoticesFindTheirAppAndTimeOut)
{
    m_config.SetIntValue("strTodoTimeout", 20);
    m_config.SetIntValue("VideoMeetingTimeout", 30);
    const std::string meeting =
        R"({"invite":{"url":"https://127.0.0.1/meet/7","content":"九点例会","title":"会议邀请"}})";
    struct Case {
        const char* name;
        int sessionType, contentType, sender;
        std::string content;
        const char* expected; // empty: no tip
    } const cases[] = {
        {"to-do handled by another stored app", 5, 0, 201,
         R"({"linkUrl":"https://127.0.0.1/a","content":"请审批","pcAppCode":"approve","title":"标题"})",
         "0|202|待办|https://127.0.0.1/a|请审批|1|20|1"},
        {"to-do with an unknown code stays with its sender", 5, 0, 201,
         R"({"linkUrl":"https://127.0.0.1/b","content":"请处理","pcAppCode":"nope"})",
         "0|201|待办|https://127.0.0.1/b|请处理|5|20|1"},
        {"to-do from an unknown app", 5, 0, 999, R"({"content":"x","pcAppCode":"todo"})", ""},
        {"meeting service of type 7", 7, 9, 9001, meeting, "0|210|视频会议|https://127.0.0.1/meet/7|九点例会|3|30|1"},
        {"notice service of type 3", 3, 9, 9002, meeting, "0|211|通知|https://127.0.0.1/meet/7|九点例会|1|20|1"},
        {"service no app declares", 3, 9, 9003, meeting, ""},
        {"other content type", 3, 4, 9001, meeting, ""},
        {"other session type", 8, 9, 9001, meeting, ""},
        {"empty object", 7, 9, 9001, "{}", ""},
        {"not json", 5, 0, 201, "linkUrl=x", ""},
        {"notice that is not an object", 7, 9, 9001, "[1,2]", ""},
    };
    for (const Case& c : cases) {
        m_calls.clear();
        m_manager = std::make_unique<TipsManager>();
        m_manager->SetConfigDBForTesting(&m_config);
        m_manager->ProcessAppMsg(c.sessionType, c.contentType, Notice(c.sender, c.content));
        const std::vector<std::string> expected =
            *c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{};
        EXPECT_EQ(m_calls, expected) << c.name;
    }
}

TEST_F(SessionTipsTest, NoticesThatCannotBeReadShowNothingAndMembersOfTheWrongKindNoText)
{
    // An app whose description nests too deep declares no service.
    ASSERT_TRUE(m_apps->SaveAppInfos({App(213, "deep", "深描述", 4, zelktest::HostileJsonTexts()[0].text)}));
    for (const auto& hostile : zelktest::HostileJsonTexts()) {
        for (const int sessionType : {3, 5, 7})
            EXPECT_NO_THROW(m_manager->ProcessAppMsg(sessionType, sessionType == 5 ? 0 : 9, Notice(201, hostile.text)))
                << hostile.what;
        EXPECT_NO_THROW(m_manager->ShowBroadcastTip(Notice(10002, hostile.text), 9)) << hostile.what;
    }
    EXPECT_TRUE(m_calls.empty());

    for (const auto& value : zelktest::HostileJsonValues()) {
        m_calls.clear();
        m_manager->ShowBroadcastTip(Notice(10002, zelktest::WithValue(R"({"content":[{"text":$}]})", value.text)), 9);
        m_manager->ProcessAppMsg(7, 9, Notice(9001, zelktest::WithValue(R"({"invite":$})", value.text)));
        ASSERT_EQ(m_calls.size(), 2u) << value.text;
        for (const std::string& call : m_calls) {
            // "type|app|title|url|text|...": no address, no text.
            const QStringList fields = QString::fromStdString(call).split('|');
            ASSERT_GE(fields.size(), 5) << call;
            EXPECT_TRUE(fields[3].isEmpty() && fields[4].isEmpty()) << call;
        }
    }
}

TEST_F(SessionTipsTest, AnAppNoticeKeepsItsUnreadRowUpToDateUnlessItsKindIsOff)
{
    const std::string todo = R"({"linkUrl":"https://127.0.0.1/c","content":"第一条","pcAppCode":"approve"})";
    m_manager->ProcessAppMsg(5, 0, Notice(201, todo));
    m_manager->ProcessAppMsg(5, 0, Notice(201, R"({"content":"第二条","pcAppCode":"approve"})"));
    ASSERT_EQ(m_calls.size(), 2u);
    std::vector<Quarn::AppTip> stored = StoredTips();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].app_type, 0);
    EXPECT_EQ(stored[0].app_id, 202);
    EXPECT_EQ(stored[0].msg_count, 2);
    EXPECT_EQ(stored[0].last_msg_title, "待办");
    EXPECT_EQ(stored[0].last_msg_content, "第二条");
    EXPECT_EQ(stored[0].last_msg_url, "");

    // Switched off: no tip, and the row stays as it was.
    m_config.SetBoolValue("EnableTodoWnd", false);
    m_manager->ProcessAppMsg(5, 0, Notice(201, todo));
    EXPECT_EQ(m_calls.size(), 2u);
    stored = StoredTips();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].msg_count, 2);
}

} // namespace
