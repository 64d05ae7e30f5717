// As root the web engine cannot run its sandbox; unless told, it ends the
// whole process when the first page opens. The browser layer starts it
// without and says so once. Its own program: the engine starts once per
// process, with the environment the client has.
#include "HostWindow.h"

#include <LogCapture.h>

#include <cef/Runtime.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace cefui_test;

TEST(EngineSandboxTest, AsRootPagesOpenWithoutTheSandboxAndTheLogSaysSoOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes the engine refuse its sandbox";
    // What a client started by hand has: nothing about the sandbox. The GPU
    // path stays off, as everywhere offscreen.
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    zelktest::LogCapture warnings(google::GLOG_WARNING, google::GLOG_WARNING);

    for (int window = 0; window < 2; ++window) {
        HostWindow host;
        ASSERT_TRUE(host.Create(nullptr, L"host", 0, 0));
        host.ShowWindow(true, true);
        host.GetPaintManager().UpdateLayout();
        // The page's script ran: its renderer lives.
        EXPECT_TRUE(WaitFor([&] { return host.loadEnds >= 1 && host.contexts >= 1; }));
        win::DestroyWindow(host.GetHWND());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Said when the engine starts, once a process: a repeated run of the
    // program's tests finds it started and adds nothing.
    static size_t s_lines = 0;
    static std::string s_text;
    s_lines += warnings.Lines().size();
    s_text += warnings.Text();
    EXPECT_EQ(s_lines, 1u) << s_text;
    EXPECT_NE(s_text.find("running as root"), std::string::npos) << s_text;
    cef::Shutdown();
}
