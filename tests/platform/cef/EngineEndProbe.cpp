// Ends its application while the web engine's module is still loading (the
// module waits at this program's gate) and says on standard output whether
// the loading ended while the application still existed:
//   LOAD ENDED WITH THE APPLICATION | LOAD ENDED AFTER THE APPLICATION
// Usage: engine_end_probe <module>
#include <EngineStart.h>

#include <cef/Runtime.h>

#include "EventWait.h"

#include <QApplication>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_entered = false;
bool g_programWaits = false;
bool g_applicationGone = false;
bool g_done = false;
bool g_endedWithApplication = false;

void Set(bool& flag)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    flag = true;
    g_changed.notify_all();
}

bool Get(const bool& flag)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return flag;
}

} // namespace

// Called by the module as it loads, on the engine start's thread: holds the
// loading until the program either waits for it or has ended its application.
extern "C" __attribute__((visibility("default"))) void ZelkTestEngineGate()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_entered = true;
    g_changed.notify_all();
    g_changed.wait(lock, [] { return g_programWaits || g_applicationGone; });
    g_endedWithApplication = !g_applicationGone;
    g_done = true;
    g_changed.notify_all();
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine_end_probe <module>\n");
        return 2;
    }
    auto* app = new QApplication(argc, argv);
    cef::detail::SetEngineLibraryForTesting(argv[1]);
    cef::detail::SetStartEndWaitHookForTesting([] { Set(g_programWaits); });
    QObject::connect(app, &QObject::destroyed, [] { Set(g_applicationGone); });

    cef::StartInBackground();
    if (!zelktest::WaitUntil([] { return Get(g_entered); }, 60000)) {
        std::fprintf(stderr, "the engine's loading never began\n");
        return 1;
    }
    delete app;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_changed.wait(lock, [] { return g_done; });
    }
    std::printf("LOAD ENDED %s\n", g_endedWithApplication ? "WITH THE APPLICATION" : "AFTER THE APPLICATION");
    return 0;
}
