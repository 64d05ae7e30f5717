// How long the user waits from Enter in the login window until the main
// window is mapped, beside the login's own round trips in the same run:
// signed in as user001 through the real router and the stand-in, with the
// program's parts, in real windows on a private Xvfb, the main window made
// and shown as the program makes and shows it. Not a test: it only reports
// (see the README for how to run it).
//
// The login's own round trips run from Enter to the arrival of the login's
// last answer (the command connection's login result, on the thread that
// receives it): what no client work can make shorter. Each round signs in
// in a fresh copy of this program (a started web engine stays loaded in a
// process), after one round that is not counted.
//
//   ZELK_BENCH_ROUNDS: counted rounds (default 5)
#include "main/MainFrame.h"

#include "AccountStores.h"
#include "BenchWindowTest.h"
#include "ClientParts.h"
#include "StandInClientSetup.h"
#include "StandInSignIn.h"
#include "ZelkConfigDB.h"

#include <PrivateXServer.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>

using namespace DuiLib;
using namespace ZelkTest;
using Clock = std::chrono::steady_clock;

namespace {

const double kTarget = 2.0;
// How long after the map the user-interface thread's stalls are watched.
const int kAfterMapMs = 5000;

double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The X server's news of top-level windows mapped, with when it came, on a
// connection and a thread of their own: the user-interface thread may be
// busy when the server maps a window.
class MapWatcher {
public:
    MapWatcher()
    {
        m_x = XOpenDisplay(nullptr);
        if (!m_x)
            return;
        XSelectInput(m_x, DefaultRootWindow(m_x), SubstructureNotifyMask);
        XSync(m_x, False);
        m_thread = std::thread([this] { Run(); });
    }
    ~MapWatcher()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_x)
            XCloseDisplay(m_x);
    }

    // When window was mapped, with whether a web-engine process ran then.
    bool MappedAt(unsigned long window, Clock::time_point& when, bool& engineRan)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_maps.find(window);
        if (found == m_maps.end())
            return false;
        when = found->second.when;
        engineRan = found->second.engineRan;
        return true;
    }

private:
    struct Map {
        Clock::time_point when;
        bool engineRan = false;
    };

    void Run()
    {
        while (!m_stop) {
            while (XPending(m_x)) {
                XEvent event;
                XNextEvent(m_x, &event);
                if (event.type != MapNotify || event.xmap.override_redirect)
                    continue;
                Map map;
                map.when = Clock::now();
                for (const int pid : bench::ProcessTreeIds())
                    map.engineRan = map.engineRan || bench::IsWebEngine(pid);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_maps.emplace(event.xmap.window, map);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Display* m_x = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<unsigned long, Map> m_maps;
};

// The login's last answer: the command connection's result of the login.
class AnswerClock : public sigslot::has_slots<> {
public:
    AnswerClock()
    {
        ZelkIceLib::GetSingleCommandCoordinatorPrx()->GetSingalObserver()->SignalHandle.connect(
            this, &AnswerClock::OnHandle);
    }
    ~AnswerClock() override
    {
        ZelkIceLib::GetSingleCommandCoordinatorPrx()->GetSingalObserver()->SignalHandle.disconnect(this);
    }
    void OnHandle(const ZelkIceLib::CoordinatorProxyPtr&)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last = Clock::now();
    }
    Clock::time_point Last()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

private:
    std::mutex m_mutex;
    Clock::time_point m_last;
};

// The login window as the user drives it, with when Enter was given and
// when the window had its success.
UINT DriveLoginWindow(Quarn::CZelkShareData& share, Quarn::CZelkLoginDB& login, Clock::time_point& enter,
            Clock::time_point& succeeded)
{
    SignInLoginFrame frame(&share, &login);
    frame.SetArguments({});
    if (!frame.Create(nullptr, L"Zelk", UI_WNDSTYLE_DIALOG, 0))
        return 2;
    frame.ShowWindow(true, true);
    zelktest::Pump(5);
    auto click = [&](const wchar_t* name) {
        frame.GetPaintManager().SendNotify(frame.FindControl(name), DUI_MSGTYPE_CLICK);
    };
    if (frame.GetCurrentPage() == CLoginFrame::kPageServer) {
        click(L"btn_ok");
        zelktest::Pump(5);
    }
    if (!WaitUntil([&] { return frame.GetCurrentPage() == CLoginFrame::kPageLogin; }))
        return 2;
    frame.FindControl<CComboEx>(L"login_edt_acount")->SetEditText(L"user001");
    frame.FindControl<CEditUI>(L"login_edt_password")->SetText(L"123456");
    zelktest::Pump(5);
    enter = Clock::now();
    click(L"btn_login");
    zelktest::WaitUntil([&] { return frame.Result() != 0; }, 60000, 1);
    succeeded = Clock::now();
    const UINT result = frame.Result();
    if (frame.GetHWND())
        frame.Close(result);
    return result;
}

// The longest the user-interface thread kept a 10 ms timer waiting within
// ms: how long the window could not answer.
double LongestStallMs(int ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(10);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return static_cast<double>(std::max(longest, clock.elapsed() - last));
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class SignIn : public bench::CopyMeasuredWindowTest {};

} // namespace

TEST_F(SignIn, EnterToTheMainWindowBesideTheLoginsRoundTrips)
{
    if (!bench::Mode()) {
        const char* roundsEnv = std::getenv("ZELK_BENCH_ROUNDS");
        const int rounds = roundsEnv ? std::max(1, std::atoi(roundsEnv)) : 5;
        const std::string result = testing::TempDir() + "signin_bench." + std::to_string(getpid());
        zelktest::PrivateXServer x;
        std::string why;
        ASSERT_TRUE(x.Start(why)) << why;
        std::vector<double> answers, mapped, ratios;
        for (int round = 0; round <= rounds; ++round) {
            std::remove(result.c_str());
            ASSERT_TRUE(bench::RunCopy("x11", "SignIn.*",
                                       {{"DISPLAY", x.Display().c_str()},
                                        {"QT_QPA_PLATFORM", "xcb"},
                                        {"QTWEBENGINE_CHROMIUM_FLAGS", nullptr},
                                        {"QTWEBENGINE_DISABLE_SANDBOX", nullptr},
                                        {"ZELK_BENCH_RESULT", result.c_str()}}));
            std::istringstream line(bench::ReadFile(result));
            double answer = 0, map = 0;
            ASSERT_TRUE(line >> answer >> map) << "the round reported nothing";
            if (round == 0)
                continue; // warm-up
            answers.push_back(answer);
            mapped.push_back(map);
            ratios.push_back(map / answer);
        }
        std::remove(result.c_str());
        std::printf("\nEnter -> main window mapped, beside the login's round trips (Enter -> its last answer), "
                    "%d rounds, load %s:\n",
                    rounds, bench::LoadAverage().c_str());
        for (size_t i = 0; i < ratios.size(); ++i)
            std::printf("  round %zu: %7.0f ms beside %5.0f ms  %.2fx\n", i + 1, mapped[i], answers[i], ratios[i]);
        const double ratio = Median(ratios);
        std::printf("  median:  %7.0f ms beside %5.0f ms  %.2fx (target <= %.0fx: %s)\n", Median(mapped),
                    Median(answers), ratio, kTarget, ratio <= kTarget ? "met" : "not met");
        return;
    }

    Zelk::InstallClientParts();
    MapWatcher maps;
    AnswerClock answers;
    CMainFrame::Stores stores;
    stores.shareData = &m_share;
    stores.loginDB = &m_login;
    stores.configDB = &m_config;
    m_frame = std::make_unique<CMainFrame>(stores);
    Clock::time_point enter, succeeded;
    m_frame->SetLoginRunner([&](CMainFrame&) { return DriveLoginWindow(m_share, m_login, enter, succeeded); });
    // As the program makes and shows its main window.
    ASSERT_TRUE(m_frame->Create(nullptr, L"Zelk", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0));
    ASSERT_TRUE(m_frame->IsLoggedIn());
    m_frame->CenterWindow();
    m_frame->ShowWindow(true, true);
    const auto window = static_cast<unsigned long>(m_frame->GetWidget()->window()->winId());
    Clock::time_point mapped;
    bool engineBeforeMap = false;
    ASSERT_TRUE(zelktest::WaitUntil([&] { return maps.MappedAt(window, mapped, engineBeforeMap); }, 60000, 1));
    const double stall = LongestStallMs(kAfterMapMs);
    int engines = 0;
    for (const int pid : bench::ProcessTreeIds())
        engines += bench::IsWebEngine(pid);

    const double answerMs = MsBetween(enter, answers.Last());
    const double mapMs = MsBetween(enter, mapped);
    std::printf("Enter -> the login's last answer %.0f ms, -> the login window's success %.0f ms, -> the main window "
                "mapped %.0f ms; a web-engine process ran at the map: %s, %d after %d ms; the longest stall of the "
                "user-interface thread in the %d ms after the map: %.0f ms\n",
                answerMs, MsBetween(enter, succeeded), mapMs, engineBeforeMap ? "yes" : "no", engines, kAfterMapMs,
                kAfterMapMs, stall);
    std::fflush(stdout);
    if (const char* result = std::getenv("ZELK_BENCH_RESULT"))
        std::ofstream(result) << answerMs << " " << mapMs << "\n";
}
