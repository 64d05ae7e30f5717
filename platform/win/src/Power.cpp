/*
 * Turns logind's PrepareForSleep signal into posted power messages for the registered windows. The
 * first registration creates a single watcher, which subscribes to a bus and keeps the set of
 * windows; later ones reuse it while the bus address stays the same. When the signal reports the
 * end of a sleep, the watcher posts to each window in its set.
 */
#include <win/Power.h>

#include "PowerWatcher.h"

#include <win/MessageWindow.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>

#include <glog/logging.h>

namespace win {

namespace {

const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindManager = "org.freedesktop.login1.Manager";

QString& BusAddress()
{
    static QString address;
    return address;
}

// Owned by the application object: it goes before the bus connections do.
QPointer<PowerWatcher>& Watcher()
{
    // The QPointer turns null when the watcher is destroyed with its parent, so a late unregister
    // finds null and does nothing.
    static QPointer<PowerWatcher> watcher;
    return watcher;
}

} // namespace

PowerWatcher::PowerWatcher(const QString& address) : m_address(address)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!address.isEmpty()) {
        m_connectionName = QStringLiteral("zelk-power-") + address;
        bus = QDBusConnection::connectToBus(address, m_connectionName);
    }
    if (!bus.isConnected()) {
        LOG(INFO) << "[power]==>no system bus: a resume from sleep is noticed only by the lost connections";
        return;
    }
    if (!bus.connect(kLogindService, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                     SLOT(OnPrepareForSleep(bool))))
        LOG(INFO) << "[power]==>logind's sleep notices cannot be followed on this bus";
}

PowerWatcher::~PowerWatcher()
{
    // A name is set only for a connection opened here by address; the shared system bus connection
    // stays open.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

void PowerWatcher::OnPrepareForSleep(bool start)
{
    LOG(INFO) << "[power]==>" << (start ? "going to sleep" : "resumed from sleep");
    if (start)
        return;
    for (HWND hwnd : m_windows)
        PostMessage(hwnd, kPowerBroadcastMessage, kPowerResumeAutomatic, 0);
}

HPOWERNOTIFY RegisterPowerNotification(HWND hwnd)
{
    if (!IsWindow(hwnd))
        return nullptr;
    QPointer<PowerWatcher>& watcher = Watcher();
    if (!watcher || watcher->Address() != BusAddress()) {
        delete watcher.data();
        watcher = new PowerWatcher(BusAddress());
        watcher->setParent(QCoreApplication::instance());
    }
    watcher->Add(hwnd);
    // The handle is the window itself, which unregistering casts back. The set holds a window
    // once, so one unregister undoes repeated registrations.
    return hwnd;
}

void UnregisterPowerNotification(HPOWERNOTIFY handle)
{
    if (handle && Watcher())
        Watcher()->Remove(static_cast<HWND>(handle));
}

namespace testing {
void SetPowerBusAddress(const std::string& address) { BusAddress() = QString::fromStdString(address); }
} // namespace testing

} // namespace win
