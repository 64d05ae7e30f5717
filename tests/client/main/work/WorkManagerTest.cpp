// The work-app launcher over a real apps store and a small skin: the
// catalogue it builds, logos, module tabs and badges, and how it opens apps
// (what it prepares before the token request, and where the answer goes).
// Token requests, the browser, inline pages and meeting windows are recorded.
#include "main/work/WorkManager.h"

#include "PhoneMeeting/PhoneMeetFrame.h"
#include "PhoneMeeting/WebkitPhoneMeetJS.h"
#include "VideoMeeting/VideoMeetFrame.h"
#include "apps/ZelkAppManagerHelper.h"
#include "common/StringHelper.h"
#include "main/CustomControls.h"
#include "main/work/WorkControls.h"

#include "ChainTestSupport.h"
#include "LoginTestSupport.h"
#include "ZelkAppManagerDB.h"
#include "ZelkShareData.h"

#include <win/Shell.h>
#include <win/testing/VirtualTime.h>

#include <EventWait.h>
#include <FullDisk.h>
#include <ScopedEnv.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace DuiLib;

namespace {


std::wstring TestSkins() { return QStringLiteral(ZELK_WORK_TEST_SKINS).toStdWString() + L"/"; }

// The main window's part of the skin the launcher works in.
class WorkHost : public WindowImplBase {
public:
    CControlUI* CreateControl(LPCTSTR tag) override
    {
        const std::wstring name(tag);
        if (name == L"OptionNum")
            return new COptionNumUI;
        if (name == L"XaroButton")
            return new CXaroButtonUI;
        if (name == L"VerticalWork")
            return new CVerticalWorkUI;
        return nullptr;
    }

protected:
    LPCTSTR GetWindowClassName() const override { return L"WorkTestHost"; }
    std::wstring GetSkinFolder() override { return TestSkins(); }
    std::wstring GetSkinFile() override { return L"work_host.xml"; }
};

// A meeting window of either kind without a web page.
class TestMeeting : public CMeetingFrame {
public:
    TestMeeting(const MeetingTraits& traits, const std::wstring& url, HWND mainWnd)
        : CMeetingFrame(traits, url, mainWnd)
    {
    }

protected:
    std::wstring GetSkinFolder() override { return TestSkins(); }
    std::wstring GetSkinFile() override { return L"meeting_host.xml"; }
    std::shared_ptr<CMeetingJS> MakeBridge() override { return std::make_shared<CWebkitPhoneMeetJS>(GetHWND()); }
};

struct Recorded {
    std::vector<std::pair<std::string, std::string>> requests; // code, address
    std::vector<std::wstring> browser;
    bool browserThere = true;
    // The program's own hand-off to the desktop's opener instead.
    bool desktopOpener = false;
    std::vector<std::wstring> told;
    std::vector<std::wstring> inlinePages;
    int meetingsMade = 0;
};

Zelk::AppInfo App(int id, const std::string& code, const std::string& name, int type, int category,
                  const std::string& desc = std::string())
{
    Zelk::AppInfo app{};
    app.app_id = id;
    app.app_code = code;
    app.app_name = name;
    app.app_type = type;
    app.app_category = category;
    app.priority = 100 - id;
    app.app_desc = desc;
    app.enter_url = "http://apps.test/" + code + "/";
    app.s_last_update = 0x100000000LL + id; // the logo file takes the low 32 bits
    return app;
}

class WorkManagerTest : public ::testing::Test, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // Slots may run on other threads: leave the signals before the members go.
    ~WorkManagerTest() override { disconnect_all(); }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/appmanager.db").c_str()));
        m_apps = new Zelk::ZelkAppManagerHelper(&m_store, nullptr);
        Zelk::ZelkAppManagerHelper::SetInstanceForTesting(m_apps);
        m_apps->SignalAppTipCount.connect(this, &WorkManagerTest::OnTipCount);

        Zelk::AppCategorySeq categories(3);
        categories[0].category_id = 1;
        categories[0].category_name = "办公";
        categories[0].poritity = 30;
        categories[1].category_id = 2;
        categories[1].category_name = "工具";
        categories[1].poritity = 20;
        categories[2].category_id = 3;
        categories[2].category_name = "空";
        categories[2].poritity = 10;
        ASSERT_TRUE(m_apps->SaveAppCategories(categories));
        const Zelk::AppInfoSeq apps = {
            App(201, "todo", "待办", 4, 1, "{\"badgetUrl\":\"todo/badge.ajax\"}"),
            App(202, "meeting", "会议", 4, 1),
            App(204, "calendar", "日程", 4, 2),
            App(206, "video_meeting_pc", "视频会议", 3, 1),
        };
        ASSERT_TRUE(m_apps->SaveAppInfos(apps));
        Zelk::AppVersionSeq versions;
        for (const Zelk::AppInfo& app : apps) {
            Zelk::AppVersion version{};
            version.app_id = app.app_id;
            versions.push_back(version);
        }
        ASSERT_TRUE(m_apps->SaveAppVersions(versions));

        ASSERT_TRUE(m_host.Create(nullptr, L"WorkTestHost", UI_WNDSTYLE_FRAME, 0));
        m_host.MoveWindow(0, 0, 900, 600);
        zelktest::Pump(5);
        CWorkManager::ResetFirstCategoryForTesting();
    }

    void TearDown() override
    {
        m_launcher.reset();
        if (m_host.GetHWND())
            win::DestroyWindow(m_host.GetHWND());
        zelktest::Pump(5);
        m_apps->SignalAppTipCount.disconnect(this);
        Zelk::ZelkAppManagerHelper::SetInstanceForTesting(nullptr);
        m_store.CloseDB();
    }

    CWorkManager& Launcher()
    {
        if (!m_launcher) {
            WorkServices services;
            services.withInlineHost = false;
            services.shareData = &m_share;
            Recorded* rec = &m_rec;
            services.requestToken = [rec](std::shared_ptr<Zelk::ISsoTokenReceiver>, const std::string& code,
                                          const std::string& url) {
                rec->requests.emplace_back(code, url);
                return true;
            };
            services.openInBrowser = [rec](const std::wstring& url, std::function<void(bool)> done) {
                rec->browser.push_back(url);
                done(rec->browserThere);
            };
            if (rec->desktopOpener)
                services.openInBrowser = DefaultWorkServices().openInBrowser;
            services.tellUser = [rec](HWND, const std::wstring& text) { rec->told.push_back(text); };
            services.showInline = [rec](const std::wstring& url) { rec->inlinePages.push_back(url); };
            services.makeMeeting = [rec](MeetingKind kind, HWND mainWnd, const std::wstring& url) {
                ++rec->meetingsMade;
                const MeetingTraits& traits = kind == MeetingKind::Phone ? PhoneMeetingTraits() : VideoMeetingTraits();
                return std::unique_ptr<CMeetingFrame>(new TestMeeting(traits, url, mainWnd));
            };
            m_launcher = std::make_unique<CWorkManager>(m_host.GetPaintManager(), m_host.GetHWND(), services);
            m_launcher->Init();
        }
        return *m_launcher;
    }

    CControlUI* Find(const std::wstring& name) { return m_host.GetPaintManager().FindControl(name); }
    CContainerUI* List() { return dynamic_cast<CContainerUI*>(Find(L"ver_worklayout")); }
    bool BadgeShown(const wchar_t* option)
    {
        auto* control = dynamic_cast<COptionNumUI*>(Find(option));
        return control && control->GetNotifications().find(L"notifications_small.png") != std::wstring::npos;
    }

    static Zelk::GetSsoTokenResponse Tokens(int retCode = 0)
    {
        Zelk::GetSsoTokenResponse response;
        response.retCode = retCode;
        Zelk::SsoToken token{};
        token.domain = "apps.test";
        token.value = "TOKEN";
        token.url = "http://sso.apps.test/login";
        response.tokenList.push_back(token);
        return response;
    }

    void OnTipCount(const int& appId, const int& count) { m_tipCounts.emplace_back(appId, count); }

    ZelkTest::ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    QTemporaryDir m_dir;
    Quarn::ZelkAppManagerDB m_store;
    Zelk::ZelkAppManagerHelperPtr m_apps;
    WorkHost m_host;
    Recorded m_rec;
    std::vector<std::pair<int, int>> m_tipCounts;
    std::unique_ptr<CWorkManager> m_launcher;
};

TEST_F(WorkManagerTest, TheCatalogueListsEveryCategoryWithWorkAppsUnderItsHeading)
{
    Launcher();
    CContainerUI* list = List();
    ASSERT_NE(list, nullptr);
    // Heading, separator, grid; a separator above every heading but the first
    // since the start. "空" has no app and 206 is no work app.
    ASSERT_EQ(list->GetCount(), 7);
    EXPECT_EQ(list->GetItemAt(0)->GetText(), L"办公");
    EXPECT_EQ(list->GetItemAt(1)->GetFixedHeight(), 1);
    EXPECT_EQ(list->GetItemAt(2)->GetName(), L"work_layout_prefix_1");
    EXPECT_EQ(list->GetItemAt(3)->GetBkColor(), 0xFFE2E2E2);
    EXPECT_EQ(list->GetItemAt(4)->GetText(), L"工具");
    EXPECT_EQ(list->GetItemAt(6)->GetName(), L"work_layout_prefix_2");

    auto* grid = dynamic_cast<CWorkLayoutUI*>(list->GetItemAt(2));
    ASSERT_EQ(grid->GetCount(), 2);
    auto* todo = dynamic_cast<CButtonWorkUI*>(Find(L"btn_work_select_prefix_201"));
    ASSERT_NE(todo, nullptr);
    EXPECT_EQ(todo->GetText(), L"待办");
    EXPECT_EQ(todo->GetToolTip(), L"待办");
    EXPECT_EQ(todo->GetUserData(), L"http://apps.test/todo/");
    // No logo yet: the default picture stands in.
    EXPECT_NE(todo->GetBkImage().find(L"deafult_app_icon52.png"), std::wstring::npos);
    EXPECT_EQ(Find(L"btn_work_select_prefix_206"), nullptr);
    EXPECT_EQ(Launcher().GetAppTable().count(206), 0u);
    EXPECT_EQ(Launcher().GetAppTable().count(204), 1u);

    // A rebuild (a new app list) starts with a separator too.
    Launcher().OnAppListChanged(Zelk::AppInfoSeq(), true);
    zelktest::Pump(5);
    ASSERT_EQ(List()->GetCount(), 8);
    EXPECT_EQ(List()->GetItemAt(0)->GetFixedHeight(), 1);
    EXPECT_EQ(List()->GetItemAt(1)->GetText(), L"办公");
    // An unchanged list builds nothing.
    Launcher().OnAppListChanged(Zelk::AppInfoSeq(), false);
    zelktest::Pump(5);
    EXPECT_EQ(List()->GetCount(), 8);
}

TEST_F(WorkManagerTest, ALogoAnswerIsSavedAndShownAndAnUnreadableOneChangesNothing)
{
    Launcher();
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));

    Zelk::GetAppLogoResponse broken;
    broken.retCode = 0;
    broken.logo = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    Launcher().OnAppLogo(202, broken);
    Zelk::GetAppLogoResponse refused;
    refused.retCode = 404;
    refused.logo.assign(png.begin(), png.end());
    Launcher().OnAppLogo(204, refused);
    Zelk::GetAppLogoResponse good;
    good.retCode = 0;
    good.logo.assign(png.begin(), png.end());
    Launcher().OnAppLogo(201, good);
    zelktest::Pump(5);

    const std::wstring path = Launcher().GetAppLogoPath(201, 201);
    EXPECT_NE(path.find(L"app_log/201_201.png"), std::wstring::npos) << Zelk::WideToUtf8(path);
    EXPECT_TRUE(win::FileExists(path));
    EXPECT_NE(Find(L"btn_work_select_prefix_201")->GetBkImage().find(path), std::wstring::npos);
    for (int id : {202, 204}) {
        EXPECT_FALSE(win::FileExists(Launcher().GetAppLogoPath(id, id)));
        EXPECT_NE(Find(L"btn_work_select_prefix_" + std::to_wstring(id))->GetBkImage().find(L"deafult_app_icon52"),
                  std::wstring::npos);
    }
    // The next build takes the saved logo at once.
    Launcher().RebuildLauncher();
    EXPECT_NE(Find(L"btn_work_select_prefix_201")->GetBkImage().find(path), std::wstring::npos);
}

// A logo the disk had no room for (a file may grow only a few dozen bytes)
// leaves no file: the logo file's being there is what keeps it from being
// asked for again, so a cut one would have stood in the catalogue for good.
TEST_F(WorkManagerTest, ALogoTheDiskHadNoRoomForLeavesNoFileAndIsSavedWithRoomAgain)
{
    Launcher();
    QImage picture(52, 52, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 4, y * 4, (x + y) * 2, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    Zelk::GetAppLogoResponse logo;
    logo.retCode = 0;
    logo.logo.assign(png.begin(), png.end());
    const std::wstring path = Launcher().GetAppLogoPath(201, 201);

    {
        zelktest::FullDisk full(64);
        Launcher().OnAppLogo(201, logo);
        zelktest::Pump(5);
    }
    EXPECT_FALSE(win::FileExists(path));
    EXPECT_NE(Find(L"btn_work_select_prefix_201")->GetBkImage().find(L"deafult_app_icon52"), std::wstring::npos);
    const QDir folder = QFileInfo(QString::fromStdWString(path)).dir();
    EXPECT_EQ(folder.entryList(QDir::Files).join(",").toStdString(), "");

    Launcher().OnAppLogo(201, logo);
    zelktest::Pump(5);
    EXPECT_FALSE(QImage(QString::fromStdWString(path)).isNull());
    EXPECT_NE(Find(L"btn_work_select_prefix_201")->GetBkImage().find(path), std::wstring::npos);
}

// A logo file a crash left empty or cut after its save is no logo: the
// default picture stands in and the logo is asked for again, or the button
// would have stayed blank until the app changed.
TEST_F(WorkManagerTest, ALogoFileThatIsNoPictureIsAskedForAgain)
{
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("\x89PNG not a picture")},
        {"cut", png.left(png.size() / 2)},
    };
    const std::wstring path = Launcher().GetAppLogoPath(201, 201);
    for (const auto& c : cases) {
        QFile file(QString::fromStdWString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << c.name;
        ASSERT_EQ(file.write(c.bytes), c.bytes.size()) << c.name;
        file.close();
        Launcher().RebuildLauncher();
        EXPECT_NE(Find(L"btn_work_select_prefix_201")->GetBkImage().find(L"deafult_app_icon52"), std::wstring::npos)
            << c.name;
    }

    Zelk::GetAppLogoResponse good;
    good.retCode = 0;
    good.logo.assign(png.begin(), png.end());
    Launcher().OnAppLogo(201, good);
    zelktest::Pump(5);
    EXPECT_FALSE(QImage(QString::fromStdWString(path)).isNull());
    Launcher().RebuildLauncher();
    EXPECT_NE(Find(L"btn_work_select_prefix_201")->GetBkImage().find(path), std::wstring::npos);
}

TEST_F(WorkManagerTest, ModuleTabsTakeTheirAppsAddressIdBadgeAddressAndStoredCounts)
{
    ASSERT_TRUE(m_apps->SetAppAlert(201, 0, 2));
    TabModuleMap modules;
    modules["todo"].type = 1;
    modules["todo"].moduleAppCode = L"todo";
    modules["todo"].labelZhCN = L"待办";
    modules["calendar"].type = 2;
    modules["calendar"].moduleAppCode = L"calendar";
    modules["calendar"].moduleUrl = L"http://apps.test/calendar/own";
    modules["unknown"].moduleAppCode = L"unknown";
    Launcher().SetTabModules(modules);

    const TabModuleMap& kept = Launcher().GetTabModules();
    EXPECT_EQ(kept.at("todo").moduleUrl, L"http://apps.test/todo/");
    EXPECT_EQ(kept.at("todo").appId, 201);
    EXPECT_EQ(kept.at("todo").badgeUrl, L"todo/badge.ajax");
    EXPECT_EQ(kept.at("calendar").moduleUrl, L"http://apps.test/calendar/own");
    EXPECT_EQ(kept.at("calendar").appId, 204);
    EXPECT_TRUE(kept.at("calendar").badgeUrl.empty());
    EXPECT_EQ(kept.at("unknown").appId, 0);
    EXPECT_TRUE(BadgeShown(L"InlinePage_todo"));

    // A tab without an address of its own follows its app's address.
    Zelk::AppInfo moved = App(201, "todo", "待办", 4, 1);
    moved.enter_url = "http://apps2.test/todo/";
    ASSERT_TRUE(m_apps->SaveAppInfos({moved}));
    Launcher().OnAppListChanged(Zelk::AppInfoSeq(), true);
    zelktest::Pump(5);
    EXPECT_EQ(Launcher().GetTabModules().at("todo").moduleUrl, L"http://apps2.test/todo/");
    EXPECT_EQ(Launcher().GetTabModules().at("calendar").moduleUrl, L"http://apps.test/calendar/own");

    EXPECT_EQ(Launcher().GetModuleUrl(L"calendar"), L"http://apps.test/calendar/own");
    EXPECT_EQ(Launcher().GetModuleUrl(L"nothing"), L"");
    EXPECT_EQ(Launcher().GetAppCode(204), L"calendar");
    EXPECT_EQ(Launcher().GetAppCode(999), L"");
}

TEST_F(WorkManagerTest, BadgesFollowPushedAndAnsweredCounts)
{
    TabModuleMap modules;
    modules["todo"].moduleAppCode = L"todo";
    modules["calendar"].moduleAppCode = L"calendar";
    Launcher().SetTabModules(modules);
    auto* xaro = dynamic_cast<CXaroButtonUI*>(Find(L"Xaro_calendar"));
    ASSERT_NE(xaro, nullptr);

    // The app's own answer: to-do count 2 (the unread count is not shown).
    Launcher().OnAppMsgCount(201, 2, 5);
    zelktest::Pump(5);
    EXPECT_TRUE(BadgeShown(L"InlinePage_todo"));
    int received = -1;
    int acquired = -1;
    ASSERT_TRUE(m_apps->GetAppAlert(201, received, acquired));
    EXPECT_EQ(acquired, 2);
    EXPECT_EQ(received, 0);

    // A pushed 0 hides the badge although the last to-do count was positive.
    Zelk::AppMessage pushed{};
    pushed.appId = 201;
    pushed.count = 0;
    Launcher().OnPushBadge(201, pushed);
    zelktest::Pump(5);
    EXPECT_FALSE(BadgeShown(L"InlinePage_todo"));
    ASSERT_TRUE(m_apps->GetAppAlert(201, received, acquired));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(acquired, 2);

    pushed.appId = 204;
    pushed.count = 3;
    Launcher().OnPushBadge(204, pushed);
    zelktest::Pump(5);
    EXPECT_TRUE(xaro->IsBadgeVisible());
    ASSERT_TRUE(m_apps->GetAppAlert(204, received, acquired));
    EXPECT_EQ(received, 3);

    // Every count also goes to the tips, for apps without a tab as well.
    Launcher().UpdateBadge(999, 4, false);
    const std::vector<std::pair<int, int>> expected = {{201, 2}, {201, 0}, {204, 3}, {999, 4}};
    EXPECT_EQ(m_tipCounts, expected);
}

TEST_F(WorkManagerTest, OpeningComparesCodesWithCaseAndTheAnswerWithout)
{
    TabModuleMap modules;
    modules["todo"].moduleAppCode = L"todo";
    modules["todo"].labelZhCN = L"待办事项";
    Launcher().SetTabModules(modules);

    // A phone meeting window, made by an answer, shown.
    Launcher().OpenApp(L"http://apps.test/phone/", CWorkManager::kPhoneMeetingCode);
    Launcher().GetSsoTokenS2C(CWorkManager::kPhoneMeetingCode, L"http://apps.test/phone/", Tokens());
    zelktest::Pump(5);
    CMeetingFrame* phone = Launcher().GetPhoneMeeting();
    ASSERT_NE(phone, nullptr);
    EXPECT_TRUE(IsWindowVisible(phone->GetHWND()));
    EXPECT_EQ(phone->GetMeetingUrl().rfind(L"http://sso.apps.test/login?cookie=TOKEN&url=", 0), 0u);
    EXPECT_EQ(m_rec.meetingsMade, 1);

    struct Case {
        const wchar_t* code;
        bool requested;
        const wchar_t* title; // the inline page's title when prepared as a module
    } const cases[] = {
        // Raising the visible window is all: no request.
        {L"ZELK_APP_PC_PHONEMEET", false, L""},
        // Another case is an ordinary code: prepared as a module would be.
        {L"zelk_app_pc_phonemeet", true, L""},
        {L"todo", true, L"待办事项"},
        {L"TODO", true, L""},
        {L"ZELK_APP_PC_OPENCHATURL", true, L""},
    };
    for (const Case& c : cases) {
        m_rec = Recorded();
        Find(L"workspace_title")->SetText(L"");
        dynamic_cast<CTabLayoutUI*>(Find(L"tab_fun_information_display"))->SelectItem(0);
        Launcher().OpenApp(L"http://apps.test/x", c.code);
        EXPECT_EQ(m_rec.requests.size(), c.requested ? 1u : 0u) << Zelk::WideToUtf8(c.code);
        EXPECT_EQ(Find(L"workspace_title")->GetText(), c.title) << Zelk::WideToUtf8(c.code);
        const bool module = *c.title != 0;
        EXPECT_EQ(dynamic_cast<CTabLayoutUI*>(Find(L"tab_fun_information_display"))->GetCurSel(), module ? 3 : 0);
        EXPECT_EQ(m_rec.inlinePages.size(), module ? 1u : 0u);
        if (module) {
            EXPECT_NE(m_rec.inlinePages[0].find(L"html/waiting.html"), std::wstring::npos);
        }
    }
    EXPECT_EQ(Launcher().GetPhoneMeeting(), phone);

    // The answer of the lower-case code opens a new phone meeting window.
    Launcher().GetSsoTokenS2C(L"zelk_app_pc_phonemeet", L"http://apps.test/phone/", Tokens());
    zelktest::Pump(5);
    EXPECT_EQ(m_rec.meetingsMade, 1);
    ASSERT_NE(Launcher().GetPhoneMeeting(), nullptr);
    EXPECT_TRUE(IsWindowVisible(Launcher().GetPhoneMeeting()->GetHWND()));

    // Hidden, the window is replaced by the next answer after a request.
    ShowWindow(Launcher().GetPhoneMeeting()->GetHWND(), SW_HIDE);
    m_rec = Recorded();
    Launcher().OpenApp(L"http://apps.test/phone/", CWorkManager::kPhoneMeetingCode);
    EXPECT_EQ(m_rec.requests.size(), 1u);
}

TEST_F(WorkManagerTest, TheAnswerGoesToTheBrowserTheInlinePageOrAMeetingWindow)
{
    TabModuleMap modules;
    modules["todo"].moduleAppCode = L"todo";
    Launcher().SetTabModules(modules);
    const std::wstring signOn = L"http://sso.apps.test/login?cookie=TOKEN&url=http%3A%2F%2Fapps%2Etest%2Fx";
    enum Target { Browser, Inline, Video, Nothing };
    struct Case {
        const wchar_t* code;
        int retCode;
        Target target;
    } const cases[] = {
        {L"Goto", 0, Browser},
        {L"other", 0, Browser},
        {L"ZELK_APP_PC_OPENCHATURL", 0, Browser},
        {L"zelk_app_pc_openchaturl", 0, Browser},
        {L"todo", 0, Inline},
        {L"not_a_module", 0, Browser},
        {L"VIDEO_MEETING_PC", 0, Video},
        {L"todo", 3, Nothing},
        {L"Goto", 1, Nothing},
    };
    for (const Case& c : cases) {
        m_rec = Recorded();
        Launcher().GetSsoTokenS2C(c.code, L"http://apps.test/x", Tokens(c.retCode));
        zelktest::Pump(5);
        EXPECT_EQ(m_rec.browser, c.target == Browser ? std::vector<std::wstring>{signOn} : std::vector<std::wstring>{})
            << Zelk::WideToUtf8(c.code);
        EXPECT_EQ(m_rec.inlinePages,
                  c.target == Inline ? std::vector<std::wstring>{signOn} : std::vector<std::wstring>{});
        EXPECT_EQ(m_rec.meetingsMade, c.target == Video ? 1 : 0) << Zelk::WideToUtf8(c.code);
    }
    ASSERT_NE(Launcher().GetVideoMeeting(), nullptr);
    EXPECT_EQ(Launcher().GetVideoMeeting()->GetMeetingUrl(), signOn);

    // A peer's link to a host the tokens are not for opens without a token.
    m_rec = Recorded();
    Launcher().GetSsoTokenS2C(CWorkManager::kChatUrlCode, L"http://apps.test.evil.net/x", Tokens());
    EXPECT_EQ(m_rec.browser, std::vector<std::wstring>{L"http://apps.test.evil.net/x"});
    EXPECT_TRUE(m_rec.told.empty());

    // Without a browser on the desktop the user is told, for links and apps alike.
    for (const wchar_t* code : {CWorkManager::kChatUrlCode, L"not_a_module"}) {
        m_rec = Recorded();
        m_rec.browserThere = false;
        Launcher().GetSsoTokenS2C(code, L"http://apps.test/x", Tokens());
        EXPECT_EQ(m_rec.told, std::vector<std::wstring>{L"没有可以打开网页的程序,无法打开!"}) << Zelk::WideToUtf8(code);
    }
}

// A bare desktop: xdg-open is there but has no browser and ends with 3. A
// work app, and a link from a chat, say so once it has answered.
TEST_F(WorkManagerTest, AnOpenerWithoutABrowserIsToldToTheUser)
{
    // Only the opener's end answers, however slow the machine.
    win::testing::VirtualTime time;
    const QString bin = m_dir.path() + "/opener";
    QDir().mkpath(bin);
    QFile script(bin + "/xdg-open");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
    script.close();
    QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::ExeOwner);
    zelktest::ScopedEnv path("PATH", (bin + ":/usr/bin:/bin").toStdString());
    m_rec.desktopOpener = true;

    for (const wchar_t* code : {CWorkManager::kChatUrlCode, L"not_a_module"}) {
        m_rec.told.clear();
        Launcher().GetSsoTokenS2C(code, L"http://apps.test/x", Tokens());
        ASSERT_TRUE(zelktest::WaitUntil([&] { return !m_rec.told.empty(); }, 20000)) << Zelk::WideToUtf8(code);
        EXPECT_EQ(m_rec.told, std::vector<std::wstring>{L"没有可以打开网页的程序,无法打开!"}) << Zelk::WideToUtf8(code);
    }
}

TEST_F(WorkManagerTest, AppsOpenedByIdButtonOrTabTakeTheirCodes)
{
    // By id: the video meeting app by its code, any other app as "Goto"; an
    // empty address is the app's own.
    Launcher().OpenAppById(206, L"");
    Launcher().OpenAppById(201, L"http://apps.test/todo/item/7");
    Launcher().OpenAppById(0, L"http://elsewhere.test/page#part");
    // A launcher button always goes to the browser ("other").
    TNotifyUI click;
    click.sType = DUI_MSGTYPE_CLICK;
    click.pSender = Find(L"btn_work_select_prefix_204");
    Launcher().OnClick(click);
    TNotifyUI other = click;
    other.pSender = Find(L"workspace_title");
    Launcher().OnClick(other);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"video_meeting_pc", "http://apps.test/video_meeting_pc/"},
        {"Goto", "http://apps.test/todo/item/7"},
        {"Goto", "http://elsewhere.test/page#part"},
        {"other", "http://apps.test/calendar/"},
    };
    EXPECT_EQ(m_rec.requests, expected);
}

} // namespace
