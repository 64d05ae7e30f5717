#include <cef/Runtime.h>

#include "BrowserPrivate.h"
#include "EngineStart.h"

#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <glog/logging.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <dlfcn.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

QT_BEGIN_NAMESPACE
// Exported by Qt GUI for the web engine and Qt::AA_ShareOpenGLContexts.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace cef {

namespace {

bool g_initialized = false;
std::vector<std::shared_ptr<Browser>> g_browsers;
detail::Engine* g_engine = nullptr;
std::string g_engineLibrary;

const char kEngineLibrary[] = "libZelkBrowser.so";

// The engine starts in three steps: a thread checks the sandbox and loads the
// graphics driver; the user-interface thread makes the graphics context the
// pages share and sets the engine's switches; a thread loads the module
// (its libraries are large: their loading and relocation is the longest part
// of the start). The user-interface thread then takes the engine and runs
// what waited for it. Initialize does the steps at once.
enum class Start { NotStarted, Checking, Loading, Done };
Start g_start = Start::NotStarted;
std::thread g_starter;
std::vector<std::function<void()>> g_waiting;

void JoinStarter()
{
    if (g_starter.joinable())
        g_starter.join();
}

void (*g_endWaitHook)() = nullptr;

// The application's end waits for a start still under way: the engine's
// libraries set themselves up against the application as they load, so
// their loading must not outlive it (it did when the user quit right after
// signing in, and the program then crashed on its way out).
void WaitForStartAtEnd()
{
    if (g_starter.joinable() && g_endWaitHook)
        g_endWaitHook();
    JoinStarter();
}

// What the start's threads hand over; read once the thread has ended.
struct StartResult {
    detail::SandboxFacts facts;
    // The X display name whose graphics driver is loaded beside the
    // user-interface thread; empty where there is none to load.
    std::string display;
    // That display's own connection, held until the shared context is made.
    void* driverDisplay = nullptr;
    int (*closeDisplay)(void*) = nullptr;
    // Whether the shared context is made on the start's thread (where the
    // platform allows contexts made off the user-interface thread), and the
    // context it made, handed to the user-interface thread.
    bool contextOnThread = false;
    QOpenGLContext* context = nullptr;
    detail::EngineEntry entry = nullptr;
    std::string error;
};
StartResult g_result;

void AddChromiumFlag(const char* flag)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += flags.isEmpty() ? QByteArray(flag) : " " + QByteArray(flag);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

bool SandboxDisabled()
{
    return qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
           qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox") ||
           (QCoreApplication::instance() && QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox")));
}

// The engine's sandbox puts its renderers into a new user namespace; a child
// tries what the engine would.
bool CanMakeUserNamespace()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    if (child < 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string EngineLibraryPath()
{
    return !g_engineLibrary.empty() ? g_engineLibrary
                                    : QString::fromStdWString(win::GetProgramDir()).toStdString() + "/" + kEngineLibrary;
}

// The graphics driver of an X display loaded on the calling thread, through
// a connection of its own: Qt's first graphics context would load it on the
// user-interface thread, and with a software renderer that is the longest
// part of the engine's start. Qt's libraries have loaded Xlib and GLX
// already; without them nothing is done. The connection keeps the driver
// loaded until Qt's own context holds it.
void LoadGraphicsDriver(StartResult& result)
{
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    void* glx = ::dlopen("libGLX.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (x11 && glx) {
        using OpenDisplay = void* (*)(const char*);
        using ScreenOf = int (*)(void*);
        using Free = int (*)(void*);
        using ChooseConfigs = void** (*)(void*, int, const int*, int*);
        const auto open = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
        const auto close = reinterpret_cast<int (*)(void*)>(::dlsym(x11, "XCloseDisplay"));
        const auto screenOf = reinterpret_cast<ScreenOf>(::dlsym(x11, "XDefaultScreen"));
        const auto release = reinterpret_cast<Free>(::dlsym(x11, "XFree"));
        const auto choose = reinterpret_cast<ChooseConfigs>(::dlsym(glx, "glXChooseFBConfig"));
        if (open && close && screenOf && release && choose) {
            if (void* display = open(result.display.c_str())) {
                int count = 0;
                if (void** configs = choose(display, screenOf(display), nullptr, &count))
                    release(configs);
                result.driverDisplay = display;
                result.closeDisplay = close;
            }
        }
    }
    if (x11)
        ::dlclose(x11);
    if (glx)
        ::dlclose(glx);
}

// First step, on any thread: whether user namespaces can be made (only when
// it decides the sandbox), and the graphics driver loaded.
void Check(StartResult& result)
{
    const detail::SandboxFacts& f = result.facts;
    if (!f.disabled && !f.root && !f.setuidHelper)
        result.facts.userNamespaces = CanMakeUserNamespace();
    if (result.contextOnThread) {
        // Making it loads the driver too; with a software renderer that is
        // a sixth of a second that the user-interface thread no longer waits.
        auto* context = new QOpenGLContext;
        if (context->create()) {
            // Its share group, made with it on this thread, goes along: the
            // group ends with its last context, at once on its own thread,
            // else by an event to its thread, which has ended by then.
            QThread* ui = QCoreApplication::instance()->thread();
            context->shareGroup()->moveToThread(ui);
            context->moveToThread(ui);
            result.context = context;
        } else {
            delete context;
        }
    } else if (!result.display.empty()) {
        LoadGraphicsDriver(result);
    }
}

// Second step, on the user-interface thread: the switches the engine reads
// when it starts, and the shared context handed to Qt.
void Configure(StartResult& result)
{
    // One renderer process per site instead of one per page: every chat
    // window shows the same local page, and a renderer each costs tens of
    // megabytes. Read by the engine when it starts, i.e. with the first page.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site") && !flags.contains("--single-process"))
        AddChromiumFlag("--process-per-site");

    // The engine ends the whole process, without a word, when it cannot run
    // its sandbox: as root it refuses to, without user namespaces and a
    // setuid helper it cannot.
    const detail::SandboxChoice sandbox = detail::ChooseSandbox(result.facts);
    switch (sandbox) {
    case detail::SandboxChoice::Use:
    case detail::SandboxChoice::AlreadyOff:
        break;
    case detail::SandboxChoice::OffAsRoot:
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        LOG(WARNING) << "[cef::Initialize]==>running as root: web pages run without the web engine's sandbox";
        break;
    case detail::SandboxChoice::OffNoNamespaces:
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        LOG(WARNING) << "[cef::Initialize]==>the system allows no user namespaces: web pages run without the web "
                        "engine's sandbox";
        break;
    }

    // Without the sandbox the engine's zygote (the process renderers are
    // forked from) shields nothing, yet the engine's start waits on the
    // user-interface thread for it to come up, about a second on a busy
    // machine, and it stays as one more process. Renderers are then started
    // from the engine's launcher thread instead.
    if (sandbox != detail::SandboxChoice::Use && !qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-zygote"))
        AddChromiumFlag("--no-zygote");

    // The engine draws through a GL context shared with Qt's windows. Qt
    // makes it with the application object when asked to, which loads the GL
    // driver (a software renderer where there is no GPU) into every start;
    // here it is made with the engine instead, before the engine's library
    // is loaded, so the engine finds it.
    QOpenGLContext* made = std::exchange(result.context, nullptr);
    if (!qt_gl_global_share_context()) {
        QOpenGLContext* context = made;
        if (!context) {
            context = new QOpenGLContext;
            context->create();
        }
        qt_gl_set_global_share_context(context);
        qAddPostRoutine([] {
            QOpenGLContext* shared = qt_gl_global_share_context();
            qt_gl_set_global_share_context(nullptr);
            delete shared;
        });
    } else {
        delete made;
    }
    if (result.driverDisplay)
        result.closeDisplay(std::exchange(result.driverDisplay, nullptr));
}

// Third step, on any thread: the module and its entry. Never unloaded: the
// engine's threads live as long as the process.
void Load(StartResult& result)
{
    const std::string path = EngineLibraryPath();
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        result.error = "the web engine cannot be loaded, no page can be shown: " + std::string(why ? why : path);
        return;
    }
    result.entry = reinterpret_cast<detail::EngineEntry>(::dlsym(library, detail::kEngineEntry));
    if (!result.entry)
        result.error = path + " is no web engine module; no page can be shown";
}

// Last, on the user-interface thread: the engine taken, what waited for it
// run from the event loop.
void Finish(StartResult& result)
{
    if (!result.error.empty())
        LOG(ERROR) << "[cef::Initialize]==>" << result.error;
    g_engine = result.entry ? result.entry() : nullptr;
    g_start = Start::Done;
    g_initialized = g_engine != nullptr;
}

// What waited for the start, one at a time from the event loop, after the
// engine made what its pages share: the window answers its user in between.
void RunWaiting()
{
    if (g_waiting.empty())
        return;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        if (g_waiting.empty())
            return;
        std::function<void()> next = std::move(g_waiting.front());
        g_waiting.erase(g_waiting.begin());
        next();
        RunWaiting();
    });
}

void FinishInBackground()
{
    JoinStarter();
    Finish(g_result);
    if (!g_engine) {
        RunWaiting();
        return;
    }
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        if (g_engine)
            g_engine->Prepare();
        RunWaiting();
    });
}

detail::SandboxFacts FactsNow()
{
    detail::SandboxFacts facts;
    facts.disabled = SandboxDisabled();
    facts.root = ::geteuid() == 0;
    facts.setuidHelper = qEnvironmentVariableIsSet("CHROME_DEVEL_SANDBOX");
    return facts;
}

// The X display whose driver the start loads on its thread: only in real
// windows on X, and only before Qt has a shared context (which has it).
std::string DriverDisplay()
{
    if (qt_gl_global_share_context() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::string();
    return qgetenv("DISPLAY").toStdString();
}

// The steps on threads, each handing on to the user-interface thread.
void StartSteps()
{
    if (g_start != Start::NotStarted)
        return;
    g_start = Start::Checking;
    g_result = StartResult();
    g_result.facts = FactsNow();
    g_result.display = DriverDisplay();
    g_result.contextOnThread = !g_result.display.empty() && QOpenGLContext::supportsThreadedOpenGL();
    // Once, as the start is; a routine runs at the end of the application
    // that is current then.
    qRemovePostRoutine(WaitForStartAtEnd);
    qAddPostRoutine(WaitForStartAtEnd);
    g_starter = std::thread([] {
        Check(g_result);
        win::PostToUi([] {
            // Initialize may have finished the start meanwhile.
            if (g_start != Start::Checking)
                return;
            JoinStarter();
            Configure(g_result);
            g_start = Start::Loading;
            // The end's routines run last added first: the loading is waited
            // for before the shared context Configure made goes.
            qRemovePostRoutine(WaitForStartAtEnd);
            qAddPostRoutine(WaitForStartAtEnd);
            g_starter = std::thread([] {
                Load(g_result);
                win::PostToUi([] {
                    if (g_start == Start::Loading)
                        FinishInBackground();
                });
            });
        });
    });
}

// A start still running when the program ends is waited for: a thread object
// destroyed while running would end the process.
struct StarterJoin {
    ~StarterJoin() { JoinStarter(); }
} g_starterJoin;

} // namespace

namespace detail {

SandboxChoice ChooseSandbox(const SandboxFacts& facts)
{
    if (facts.disabled)
        return SandboxChoice::AlreadyOff;
    if (facts.root)
        return SandboxChoice::OffAsRoot;
    if (!facts.userNamespaces && !facts.setuidHelper)
        return SandboxChoice::OffNoNamespaces;
    return SandboxChoice::Use;
}

void SetEngineLibraryForTesting(const std::string& path)
{
    g_engineLibrary = path;
    // A start that found no engine is forgotten: the next page starts again
    // with the module named. A loaded engine stays, as it does in a process.
    if (g_start == Start::Done && !g_engine) {
        g_start = Start::NotStarted;
        g_result = StartResult();
    }
}

void SetStartEndWaitHookForTesting(void (*hook)())
{
    g_endWaitHook = hook;
}

void RegisterBrowser(std::shared_ptr<Browser> browser)
{
    g_browsers.push_back(std::move(browser));
}

void UnregisterBrowser(const Browser* browser)
{
    // The caller still holds a reference: the browser is not destroyed here.
    g_browsers.erase(std::remove_if(g_browsers.begin(), g_browsers.end(),
                                    [browser](const std::shared_ptr<Browser>& b) { return b.get() == browser; }),
                     g_browsers.end());
}

Engine* LoadedEngine()
{
    return g_engine;
}

bool EngineStartEnded()
{
    return g_start == Start::Done;
}

void WhenEngineStarted(std::function<void()> done)
{
    g_waiting.push_back(std::move(done));
    if (g_start == Start::Done)
        RunWaiting();
    else
        StartSteps();
}

} // namespace detail

bool Initialize(const Settings&)
{
    if (g_initialized)
        return true;
    if (!QCoreApplication::instance())
        return false;
    // Once per process: a module that does not load now will not load later,
    // and a loaded one stays. A start already under way is finished here.
    switch (g_start) {
    case Start::NotStarted:
        g_result = StartResult();
        g_result.facts = FactsNow();
        Check(g_result);
        Configure(g_result);
        Load(g_result);
        Finish(g_result);
        break;
    case Start::Checking:
        JoinStarter();
        Configure(g_result);
        Load(g_result);
        Finish(g_result);
        break;
    case Start::Loading:
        JoinStarter();
        Finish(g_result);
        break;
    case Start::Done:
        g_initialized = g_engine != nullptr;
        break;
    }
    RunWaiting();
    return g_initialized;
}

void StartInBackground()
{
    if (QCoreApplication::instance() && !g_initialized)
        StartSteps();
}

void Shutdown()
{
    JoinStarter();
    g_waiting.clear();
    auto browsers = g_browsers;
    for (const auto& browser : browsers)
        browser->CloseBrowser();
    browsers.clear();
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (g_engine)
        g_engine->Shutdown();
    g_initialized = false;
}

bool IsInitialized()
{
    return g_initialized;
}

std::wstring OriginOf(const std::wstring& url)
{
    const QUrl parsed(QString::fromStdWString(url));
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("file"))
        return L"file://";
    if (scheme.isEmpty() || parsed.host().isEmpty())
        return std::wstring();
    int port = parsed.port();
    if (port < 0) {
        if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
            port = 80;
        else if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
            port = 443;
    }
    QString origin = scheme + QLatin1String("://") + parsed.host().toLower();
    if (port >= 0)
        origin += QLatin1Char(':') + QString::number(port);
    return origin.toStdWString();
}

} // namespace cef
