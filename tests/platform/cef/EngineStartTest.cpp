// Starting the web engine: when it must run without its sandbox, and a
// window whose engine cannot be loaded. No engine is loaded in this program.
#include "HostWindow.h"
#include "TestSupport.h"

#include <EngineStart.h>

#include <cef/Browser.h>
#include <cef/CEFApp.h>
#include <cef/Runtime.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>

using namespace cefui_test;
using cef::detail::SandboxChoice;
using cef::detail::SandboxFacts;

TEST(EngineStartTest, TheSandboxIsLeftOutOnlyWhereTheEngineCannotRunIt)
{
    struct Case {
        const char* what;
        SandboxFacts facts;
        SandboxChoice choice;
    };
    const Case cases[] = {
        {"a user on a system with user namespaces", {false, false, true, false}, SandboxChoice::Use},
        {"root", {false, true, true, false}, SandboxChoice::OffAsRoot},
        {"root without user namespaces", {false, true, false, false}, SandboxChoice::OffAsRoot},
        {"no user namespaces", {false, false, false, false}, SandboxChoice::OffNoNamespaces},
        {"no user namespaces, a setuid helper", {false, false, false, true}, SandboxChoice::Use},
        {"switched off already, as root", {true, true, true, false}, SandboxChoice::AlreadyOff},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cef::detail::ChooseSandbox(c.facts), c.choice) << c.what;
}

TEST(EngineStartTest, WithoutTheEngineAWindowSaysSoInPlaceOfItsPageAndWorksOn)
{
    cef::detail::SetEngineLibraryForTesting(QDir::temp().filePath(QStringLiteral("no-such-engine.so")).toStdString());
    zelk_test::ErrorLogCapture logs;

    for (int window = 0; window < 2; ++window) {
        HostWindow host;
        ASSERT_TRUE(host.Create(nullptr, L"host", 0, 0));
        host.ShowWindow(true, true);
        host.GetPaintManager().UpdateLayout();
        ASSERT_TRUE(host.browser);
        const HWND cef1 = FindWindow(L"CEF1", L"");
        ASSERT_TRUE(cef1);
        // The first page learns in the background that the engine cannot
        // start, the next at once.
        QLabel* notice = nullptr;
        ASSERT_TRUE(zelktest::WaitUntil(
            [&] {
                notice = GetHostWidget(cef1)->findChild<QLabel*>();
                return notice && notice->isVisible();
            },
            10000));

        EXPECT_FALSE(host.browser->GetBrowser());
        EXPECT_EQ(host.browser->IsPageLoaded(), 0);
        EXPECT_EQ(host.created, 0);
        EXPECT_TRUE(notice->text().contains(QStringLiteral("网页组件无法启动")));
        // The notice follows the control as the page would.
        host.ResizeClient(500, 420);
        host.GetPaintManager().UpdateLayout();
        EXPECT_EQ(notice->geometry(), QRect(0, 0, 500, 400));
        if (window == 0) {
            QDir().mkpath(QStringLiteral("screenshots"));
            EXPECT_TRUE(host.GetWidget()->grab().save(QStringLiteral("screenshots/PageNoEngine.png")));
        }
        win::DestroyWindow(host.GetHWND());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Said once, not for every window.
    EXPECT_EQ(logs.Lines().size(), 1u) << logs.Text();
    EXPECT_NE(logs.Text().find("the web engine cannot be loaded"), std::string::npos) << logs.Text();
    EXPECT_FALSE(cef::IsInitialized());
    cef::detail::SetEngineLibraryForTesting(std::string());
}

// A program that ends right after the engine's start began (a user who quits
// at once after signing in) waits for the engine's module to finish loading
// before its application goes: the module sets itself up against the
// application as it loads. The probe holds the loading until it sees which.
TEST(EngineStartTest, AProgramEndingWhileTheEngineLoadsWaitsForTheLoading)
{
    const QString folder = QCoreApplication::applicationDirPath();
    QProcess probe;
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    probe.start(folder + QStringLiteral("/engine_end_probe"),
                {folder + QStringLiteral("/libzelk_gated_engine.so")});
    ASSERT_TRUE(probe.waitForFinished(120000)) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(), "LOAD ENDED WITH THE APPLICATION");
}
