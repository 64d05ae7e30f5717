// As root the web engine cannot run its sandbox; unless told, it ends the
// whole process when the first page opens. The browser layer starts it
// without and says so once. Its own program: the engine starts once per
// process, with the environment the client has.
#include "HostWindow.h"

#include <LogCapture.h>

#include <cef/Runtime.h>

#include <gtest/gtest.h>

#include <unistd.h>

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
    EXPECT_EQ(warnings.Lines().size(), 1u) << warnings.Text();
    EXPECT_NE(warnings.Text().find("running as root"), std::string::npos) << warnings.Text();
    cef::Shutdown();
}
