// Work apps in real windows against the stand-in, through the real router:
// the signed-in main window's launcher lists the demo catalogue with its
// logos, opens the to-do app inline through the stand-in's sign-on, follows
// the badge counts the stand-in pushes, opens the app of a clicked tip, and a
// video meeting window runs its page's bridge, member pickers included (the
// picker is a small dialog of the test's). Draws the launcher, the inline
// app and the meeting window into screenshots/.
#include "main/MainFrame.h"
#include "main/work/MeetingFrame.h"
#include "main/work/WebWindowHost.h"
#include "main/work/WorkManager.h"

#include "AccountStores.h"
#include "ClientParts.h"
#include "StandInClientSetup.h"
#include "StandInSignIn.h"
#include "ZelkConfigDB.h"

#include "TipWnd/TipWnd.h"
#include "apps/ZelkAppManagerHelper.h"
#include "common/StringHelper.h"
#include "main/CustomControls.h"
#include "main/session_label/SessionManager.h"

#include <win/Shell.h>
#include <win/testing/LoopState.h>
#include <win/testing/VirtualTime.h>

#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

int Received(ZelkStandIn::StandInEnvironment& env, const std::string& operation)
{
    int n = 0;
    for (const auto& call : env.Control()->received())
        n += call.operation == operation;
    return n;
}

// The value of a script in a page, as JSON text; empty when it could not run.
std::string Evaluate(const std::shared_ptr<cef::Frame>& frame, const std::string& script)
{
    if (!frame)
        return std::string();
    auto answer = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    frame->EvaluateJavaScript(script, [answer](bool, const std::string& json) {
        answer->first = true;
        answer->second = json;
    });
    WaitUntil([&] { return answer->first; }, 5000);
    return answer->second;
}

// A web view paints on its own schedule and an offscreen window gets no
// frames of its own: a size change asks for one, grabbed a little later.
bool Shot(QWidget* widget, const char* path)
{
    const QSize size = widget->size();
    widget->resize(size.width(), size.height() - 1);
    WaitUntil([] { return false; }, 200);
    widget->resize(size);
    WaitUntil([] { return false; }, 500);
    return widget->grab().save(path);
}

class PickerWindow : public WindowImplBase {
protected:
    LPCTSTR GetWindowClassName() const override { return L"TestMemberPicker"; }
    std::wstring GetSkinFolder() override { return QStringLiteral(ZELK_WORK_TEST_SKINS).toStdWString() + L"/"; }
    std::wstring GetSkinFile() override { return L"meeting_host.xml"; }
};

// What the test's member picker does once it is up, and what became of it.
struct PickerScript {
    std::vector<int> ids;
    // Runs while the picker's confirmation waits (inside the waiting box).
    std::function<void()> whileWaiting;
    std::vector<int> modes;
    std::vector<std::wstring> names;
    int confirmed = 0;
    // The picker stayed open after a confirmation.
    int stayedOpen = 0;
};

// The member picker of the test: the user confirms the scripted ids at once.
class TestPicker : public IMemberPicker {
public:
    explicit TestPicker(PickerScript& script) : m_script(script) {}
    bool Create(HWND owner, const std::wstring& windowName) override
    {
        m_script.names.push_back(windowName);
        return m_window.Create(owner, windowName, UI_WNDSTYLE_DIALOG, 0) != nullptr;
    }
    HWND GetHWND() const override { return m_window.GetHWND(); }
    UINT RunModal(std::function<bool(const std::vector<int>&)> confirm) override
    {
        m_window.CenterWindow();
        PickerScript* script = &m_script;
        PickerWindow* window = &m_window;
        win::PostToUi([script, window, confirm] {
            if (script->whileWaiting)
                win::PostToUi(script->whileWaiting);
            ++script->confirmed;
            if (confirm(script->ids)) {
                window->Close(1);
                return;
            }
            // The user gives up after the time-out.
            ++script->stayedOpen;
            window->Close(2);
        });
        return m_window.ShowModal();
    }

private:
    PickerScript& m_script;
    PickerWindow m_window;
};

class WorkStandInTest : public StandInWindowTest {
protected:
    void SetUp() override
    {
        StandInWindowTest::SetUp();
        Zelk::InstallClientParts();
        // The program's launcher, with the desktop's browser recorded.
        MainFrameParts parts = GetMainFrameParts();
        std::vector<std::wstring>* browser = &m_browser;
        CWorkManager** launcher = &m_launcher;
        parts.makeWorkLauncher = [browser, launcher](CPaintManagerUI& pm, HWND mainWnd) {
            WorkServices services = DefaultWorkServices();
            services.openInBrowser = [browser](const std::wstring& url, std::function<void(bool)> done) {
                browser->push_back(url);
                done(true);
            };
            auto made = std::make_unique<CWorkManager>(pm, mainWnd, services);
            made->Init();
            *launcher = made.get();
            return std::unique_ptr<IMainWorkLauncher>(std::move(made));
        };
        SetMainFrameParts(std::move(parts));
        PickerScript* script = &m_picker;
        SetMemberPickerFactory([script](int mode) {
            script->modes.push_back(mode);
            return std::unique_ptr<IMemberPicker>(new TestPicker(*script));
        });
        QDir().mkpath("screenshots");
    }

    void TearDown() override
    {
        if (m_frame && m_frame->GetHWND())
            m_frame->ExitClient(1);
        zelktest::Pump(5);
        m_frame.reset();
        SetMemberPickerFactory(nullptr);
        SetMainFrameParts(MainFrameParts());
        CSessionManager::InstallParts(Zelk::SessionManagerParts());
        StandInWindowTest::TearDown();
        win::testing::ResetUiLoopEnded();
    }

    CControlUI* Find(const wchar_t* name) { return m_frame->GetPaintManager().FindControl(name); }
    void Click(CControlUI* control) { control->GetManager()->SendNotify(control, DUI_MSGTYPE_CLICK); }
    // A module option as the user chooses it: clicked and marked in its bar.
    void Choose(CControlUI* option)
    {
        Click(option);
        option->GetManager()->SendNotify(option, DUI_MSGTYPE_SELECTCHANGED);
    }
    bool BadgeShown()
    {
        auto* option = dynamic_cast<COptionNumUI*>(Find(L"InlinePage_todo"));
        return option && option->GetNotifications().find(L"notifications_small.png") != std::wstring::npos;
    }
    // Where the stand-in serves its apps ("http://127.0.0.1:port").
    static std::string AppBase()
    {
        std::ifstream env(s_env->Dir() + "/standin.env");
        const std::string key = "ZELK_STANDIN_APP_FILES=";
        std::string line;
        while (std::getline(env, line)) {
            if (line.compare(0, key.size(), key) == 0)
                return line.substr(key.size());
        }
        return std::string();
    }
    // The button shows the logo of the app as the launcher lists it now.
    bool ShowsCurrentLogo(int appId)
    {
        const auto& table = m_launcher->GetAppTable();
        auto it = table.find(appId);
        CControlUI* button = Find((L"btn_work_select_prefix_" + std::to_wstring(appId)).c_str());
        if (it == table.end() || !button)
            return false;
        const std::wstring logo =
            m_launcher->GetAppLogoPath(appId, static_cast<int>(it->second.s_last_update & 0xFFFFFFFF));
        return win::FileExists(logo) && button->GetBkImage().find(logo) != std::wstring::npos;
    }

    // The roster and apps stores in this test's data root: copies of the
    // test side by side sign the same account in.
    AccountStores m_stores{&m_share};
    Quarn::CZelkConfigDB m_config;
    std::unique_ptr<CMainFrame> m_frame;
    CWorkManager* m_launcher = nullptr;
    std::vector<std::wstring> m_browser;
    PickerScript m_picker;
};

TEST_F(WorkStandInTest, TheLauncherListsOpensAndBadgesTheDemoAppsAndAMeetingRunsItsPage)
{
    win::testing::VirtualTime time;
    m_frame = OpenSignedInMainFrame(m_share, m_login, m_config);
    ASSERT_TRUE(m_frame->IsLoggedIn());
    ASSERT_NE(m_launcher, nullptr);
    m_frame->MoveWindow(0, 0, 1280, 800);

    // The catalogue is asked for 15 s after sign-in (the apps store may hold
    // an earlier run's); the logos follow one by one, paced.
    time.Advance(15000);
    ASSERT_TRUE(WaitUntil([&] {
        const auto& table = m_launcher->GetAppTable();
        auto todo = table.find(201);
        return todo != table.end() && todo->second.enter_url == AppBase() + "/apps/todo/" &&
               Find(L"btn_work_select_prefix_204") != nullptr;
    }));
    EXPECT_EQ(Find(L"btn_work_select_prefix_205"), nullptr); // retired
    EXPECT_EQ(Find(L"btn_work_select_prefix_206"), nullptr); // a service app
    ASSERT_TRUE(WaitUntil([&] {
        time.Advance(500);
        for (int id : {201, 202, 203, 204}) {
            if (!ShowsCurrentLogo(id))
                return false;
        }
        return true;
    }));
    auto* list = dynamic_cast<CContainerUI*>(Find(L"ver_worklayout"));
    ASSERT_NE(list, nullptr);
    std::vector<std::wstring> headings;
    for (int i = 0; i < list->GetCount(); ++i) {
        if (std::wstring(list->GetItemAt(i)->GetClass()) == L"LabelUI")
            headings.push_back(list->GetItemAt(i)->GetText());
    }
    EXPECT_EQ(headings, (std::vector<std::wstring>{L"办公", L"工具"}));
    Choose(Find(L"opt_workbench"));
    EXPECT_TRUE(Shot(m_frame->GetWidget(), "screenshots/WorkLauncher.png"));

    // The to-do tab of the corporation's rules opens the app inline through
    // the stand-in's sign-on.
    ASSERT_TRUE(WaitUntil([&] { return Find(L"InlinePage_todo") != nullptr; }));
    const int tokensBefore = Received(*s_env, "UserManager.getSsoToken");
    EXPECT_EQ(m_launcher->GetInlineHost(), nullptr) << "no inline page before the first inline app";
    Choose(Find(L"InlinePage_todo"));
    EXPECT_EQ(Find(L"workspace_title")->GetText(), L"待办");
    ASSERT_TRUE(WaitUntil([&] { return Received(*s_env, "UserManager.getSsoToken") == tokensBefore + 1; }));
    std::shared_ptr<cef::Frame> inlineFrame;
    ASSERT_TRUE(WaitUntil([&] {
        // The inline host comes with the first inline page.
        CWebWindowHost* host = m_launcher->GetInlineHost();
        inlineFrame = host ? host->GetBrowser()->GetMainFrame() : nullptr;
        return inlineFrame && Evaluate(inlineFrame, "document.getElementById('signon') ? "
                                                    "document.getElementById('signon').className : ''") == "\"ok\"";
    })) << (inlineFrame ? Zelk::WideToUtf8(inlineFrame->GetURL()) + " "
                          + Evaluate(inlineFrame, "document.body ? document.body.textContent : 'no body'")
                        : std::string("no frame"));
    EXPECT_EQ(Zelk::WideToUtf8(inlineFrame->GetURL()), AppBase() + "/apps/todo/");
    EXPECT_NE(Evaluate(inlineFrame, "document.getElementById('signon').textContent").find("user001"),
              std::string::npos);
    EXPECT_TRUE(Shot(m_frame->GetWidget(), "screenshots/WorkInlineApp.png"));

    // The app's own count (3 to do) shows the tab's badge; a pushed 0 hides
    // it and asks the app again, which now answers 0.
    ASSERT_TRUE(WaitUntil([&] { return BadgeShown(); }));
    const int asked = Received(*s_env, "AppMessageManager.sendAppMessage");
    ASSERT_EQ(s_env->Control()->pushAppBadge(m_ctx->GetUserId(), 201, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return Received(*s_env, "AppMessageManager.sendAppMessage") > asked; }));
    ASSERT_TRUE(WaitUntil([&] { return !BadgeShown(); }));

    // A to-do notice pushed by the stand-in raises the badge and shows its
    // tip; opening the tip opens the app (in the desktop's browser, after
    // the sign-on).
    ASSERT_EQ(s_env->Control()->pushAppNotice(m_ctx->GetUserId(), 201, "预算审批", "请在周五前处理"), 1);
    ASSERT_TRUE(WaitUntil([&] { return BadgeShown(); }));
    HWND tipWnd = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (tipWnd = win::FindWindow(L"CTipWnd", L"")) != nullptr; }));
    auto* tip = dynamic_cast<CTipWnd*>(CWindowWnd::FromHandle(tipWnd));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->GetTitle(), L"待办");
    ASSERT_TRUE(WaitUntil([&] { return tip->GetCount() == 1; }));
    Click(tip->FindControl(L"btn_content_tip"));
    ASSERT_TRUE(WaitUntil([&] { return !m_browser.empty(); }));
    const std::string opened = Zelk::WideToUtf8(m_browser.back());
    EXPECT_EQ(opened.rfind(AppBase() + "/sso/login?cookie=", 0), 0u) << opened;
    EXPECT_NE(opened.find("&url=" + Zelk::UrlEncode((AppBase() + "/apps/todo/").c_str())), std::string::npos);

    // The video meeting app opens its window on the sign-on address.
    Zelk::AppInfo video;
    ASSERT_TRUE(Zelk::ZelkAppManagerHelper::GetInstance()->GetAppInfo(206, video));
    m_launcher->OpenApp(Zelk::Utf8ToWide(video.enter_url), CWorkManager::kVideoMeetingCode);
    ASSERT_TRUE(WaitUntil([&] { return m_launcher->GetVideoMeeting() != nullptr; }));
    CMeetingFrame* meeting = m_launcher->GetVideoMeeting();
    std::vector<std::string> scripts;
    meeting->SetScriptObserver([&scripts](const std::string& script) { scripts.push_back(script); });
    EXPECT_EQ(meeting->GetWindowTitle(), L"视频会议");
    EXPECT_EQ(Zelk::WideToUtf8(meeting->GetMeetingUrl()).rfind(AppBase() + "/sso/login?cookie=", 0), 0u);
    auto* page = meeting->FindControl<CCEFUI>(L"web_videomeet");
    ASSERT_NE(page, nullptr);
    // The page asks for the own person as it loads.
    ASSERT_TRUE(WaitUntil([&] {
        return Evaluate(page->GetBrowser(), "document.getElementById('my-login').textContent") == "\"user001\"";
    }));
    // The sign-on's answer is fetched beside it: either may come first.
    EXPECT_TRUE(WaitUntil([&] {
        return Evaluate(page->GetBrowser(), "document.getElementById('signon').className") == "\"ok\"";
    })) << Evaluate(page->GetBrowser(), "document.getElementById('signon').textContent");
    EXPECT_EQ(Evaluate(page->GetBrowser(), "document.documentElement.getAttribute('data-bridge')"), "\"yes\"");

    // Members by id.
    m_picker.ids = {12, 7, 30};
    page->GetBrowser()->ExecuteJavaScript("document.getElementById('add-ids').click();");
    ASSERT_TRUE(WaitUntil([&] {
        return Evaluate(page->GetBrowser(), "document.getElementById('ids').textContent") == "\"12,7,30\"";
    }));
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), "SetMember('12,7,30');"), scripts.end());
    EXPECT_EQ(m_picker.modes, std::vector<int>{0x10001});
    EXPECT_EQ(m_picker.names, std::vector<std::wstring>{L"VideoManagerMemberDlg"});

    // Members as person data: an unknown id is null.
    m_picker.ids = {10002, 99999};
    page->GetBrowser()->ExecuteJavaScript("document.getElementById('add-people').click();");
    ASSERT_TRUE(WaitUntil([&] {
        return Evaluate(page->GetBrowser(), "document.getElementById('picked').textContent") == "\"2\"";
    }));
    const std::string persons = scripts.back();
    EXPECT_EQ(persons.rfind("setOrgPerson('[", 0), 0u) << persons;
    EXPECT_NE(persons.find("\\\"user_id\\\" : 10002"), std::string::npos) << persons;
    EXPECT_NE(persons.find("null"), std::string::npos) << persons;
    EXPECT_EQ(m_picker.stayedOpen, 0);
    EXPECT_FALSE(meeting->IsWaitingForAnswer());
    EXPECT_TRUE(Shot(meeting->GetWidget(), "screenshots/VideoMeeting.png"));

    // No answer within 15 s: the waiting box goes, the picker stays; the
    // late answer still reaches the page.
    m_picker.ids = {10003};
    m_picker.whileWaiting = [&time] { time.Advance(CMeetingFrame::kAnswerWaitMs); };
    const size_t scriptsBefore = scripts.size();
    ZelkStandIn::ControlPrx control = s_env->Control();
    control->setAnswering(false);
    page->GetBrowser()->ExecuteJavaScript("document.getElementById('add-people').click();");
    ASSERT_TRUE(WaitUntil([&] { return m_picker.stayedOpen == 1; }));
    EXPECT_EQ(scripts.size(), scriptsBefore);
    control->setAnswering(true);
    ASSERT_TRUE(WaitUntil([&] { return scripts.size() == scriptsBefore + 1; }));
    EXPECT_NE(scripts.back().find("10003"), std::string::npos);

    // The page's own "open" shows web addresses only; a page of another site
    // is shown without the bridge.
    std::string elsewhere = AppBase() + "/apps/video_meeting_pc/";
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
    page->GetBrowser()->ExecuteJavaScript("window.open('file:///etc/hostname');");
    page->GetBrowser()->ExecuteJavaScript("window.open('" + elsewhere + "');");
    ASSERT_TRUE(WaitUntil([&] {
        return Zelk::WideToUtf8(page->GetBrowser()->GetURL()) == elsewhere &&
               Evaluate(page->GetBrowser(), "document.documentElement.getAttribute('data-bridge')") == "\"no\"";
    }));
}

} // namespace
