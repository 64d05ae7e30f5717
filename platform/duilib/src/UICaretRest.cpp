#include "duilib/UICaretRest.h"

#include <win/Clock.h>

#include <QApplication>
#include <QEvent>
#include <QPointer>

namespace DuiLib {

namespace {

QPointer<CCaretRest>& Instance()
{
    static QPointer<CCaretRest> instance;
    return instance;
}

bool IsActivity(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        return true;
    default:
        return false;
    }
}

} // namespace

CCaretRest* CCaretRest::Install()
{
    QPointer<CCaretRest>& instance = Instance();
    if (!instance && qApp)
        instance = new CCaretRest(qApp);
    return instance.data();
}

CCaretRest::CCaretRest(QObject* parent)
    : QObject(parent), m_flashTime(QApplication::cursorFlashTime()), m_lastActivityMs(win::GetTickCount64())
{
    parent->installEventFilter(this);
    Arm(kRestMs);
}

bool CCaretRest::eventFilter(QObject* watched, QEvent* event)
{
    if (IsActivity(event->type()))
        Wake();
    return QObject::eventFilter(watched, event);
}

void CCaretRest::Wake()
{
    m_lastActivityMs = win::GetTickCount64();
    if (m_resting) {
        m_resting = false;
        QApplication::setCursorFlashTime(m_flashTime);
    }
    // A check armed with another time source (a test's) would come at
    // another time: this one is armed anew.
    if (!m_armed || m_armedWith != &win::CurrentTimeSource())
        Arm(kRestMs);
}

void CCaretRest::Check(std::uint64_t generation)
{
    // Only the last armed check counts.
    if (generation != m_generation)
        return;
    m_armed = false;
    const std::uint64_t quiet = win::GetTickCount64() - m_lastActivityMs;
    if (quiet < kRestMs) {
        Arm(static_cast<std::uint32_t>(kRestMs - quiet));
        return;
    }
    // A desktop that does not blink at all is left so.
    if (m_flashTime <= 0 || m_resting)
        return;
    m_resting = true;
    // No blink period: the caret stays drawn.
    QApplication::setCursorFlashTime(0);
}

void CCaretRest::Arm(std::uint32_t ms)
{
    m_armed = true;
    m_armedWith = &win::CurrentTimeSource();
    const std::uint64_t generation = ++m_generation;
    // The time source may run the closure on a thread of its own: the check
    // is handed to the user-interface thread.
    win::Schedule(ms, [generation] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [generation] {
                    if (CCaretRest* rest = Instance().data())
                        rest->Check(generation);
                },
                Qt::QueuedConnection);
    });
}

} // namespace DuiLib
