#include <cef/Runtime.h>

#include "BrowserPrivate.h"
#include "EngineStart.h"

#include <win/Shell.h>

#include <glog/logging.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QOpenGLContext>
#include <QUrl>

#include <dlfcn.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
bool g_engineTried = false;
detail::Engine* g_engine = nullptr;
std::string g_engineLibrary;

const char kEngineLibrary[] = "libZelkBrowser.so";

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

void PrepareEngineStart()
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
    detail::SandboxFacts facts;
    facts.disabled = SandboxDisabled();
    facts.root = ::geteuid() == 0;
    facts.setuidHelper = qEnvironmentVariableIsSet("CHROME_DEVEL_SANDBOX");
    facts.userNamespaces = facts.disabled || facts.root || facts.setuidHelper || CanMakeUserNamespace();
    switch (detail::ChooseSandbox(facts)) {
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

    // The engine draws through a GL context shared with Qt's windows. Qt
    // makes it with the application object when asked to, which loads the GL
    // driver (a software renderer where there is no GPU) into every start;
    // here it is made with the first page instead, before the engine's
    // library is loaded, so the engine finds it.
    if (!qt_gl_global_share_context()) {
        auto* context = new QOpenGLContext;
        context->create();
        qt_gl_set_global_share_context(context);
        qAddPostRoutine([] {
            QOpenGLContext* shared = qt_gl_global_share_context();
            qt_gl_set_global_share_context(nullptr);
            delete shared;
        });
    }
}

detail::Engine* LoadEngine()
{
    const std::string path = !g_engineLibrary.empty()
                                 ? g_engineLibrary
                                 : QString::fromStdWString(win::GetProgramDir()).toStdString() + "/" + kEngineLibrary;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        LOG(ERROR) << "[cef::Initialize]==>the web engine cannot be loaded, no page can be shown: "
                   << (why ? why : path.c_str());
        return nullptr;
    }
    // Never unloaded: the engine's threads live as long as the process.
    const auto entry = reinterpret_cast<detail::EngineEntry>(::dlsym(library, detail::kEngineEntry));
    if (!entry) {
        LOG(ERROR) << "[cef::Initialize]==>" << path << " is no web engine module; no page can be shown";
        return nullptr;
    }
    return entry();
}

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

} // namespace detail

bool Initialize(const Settings&)
{
    if (g_initialized)
        return true;
    if (!QCoreApplication::instance())
        return false;
    // Once per process: a module that does not load now will not load later,
    // and a loaded one stays.
    if (!g_engineTried) {
        g_engineTried = true;
        PrepareEngineStart();
        g_engine = LoadEngine();
    }
    g_initialized = g_engine != nullptr;
    return g_initialized;
}

void Shutdown()
{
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
