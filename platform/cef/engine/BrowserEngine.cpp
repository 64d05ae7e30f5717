// The web-engine module: every page of the browser layer is made here. Loaded
// by the browser layer when the first page opens; used on the user-interface
// thread only.
#include "EnginePage.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineProfile>

namespace cef::detail {

namespace {

class BrowserEngine : public Engine {
public:
    void Prepare() override { Profile(); }

    Page* CreatePage(QWidget* parent, PageEvents* events, const QString& promptKey) override
    {
        return new EnginePage(parent, Profile(), events, promptKey);
    }

    void Shutdown() override
    {
        // Only once its pages are gone: the engine warns about (and may
        // crash on) a profile that goes first.
        delete m_profile.data();
    }

private:
    QWebEngineProfile* Profile()
    {
        // Off the record: cache and cookies live in memory for the run, and
        // nothing is written to disk.
        if (!m_profile)
            m_profile = new QWebEngineProfile(QCoreApplication::instance());
        return m_profile;
    }

    QPointer<QWebEngineProfile> m_profile;
};

} // namespace

} // namespace cef::detail

extern "C" __attribute__((visibility("default"))) cef::detail::Engine* ZelkBrowserEngine()
{
    static cef::detail::BrowserEngine engine;
    return &engine;
}
