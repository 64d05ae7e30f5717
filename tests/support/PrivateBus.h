// A D-Bus daemon of the test's own (the session configuration on a fresh
// socket), and a stand-in for logind on it that announces sleeps the way
// logind does on the system bus.
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>

#include "PrivateSessionBus.h"

#include <string>
#include <vector>

namespace ZelkTest {

class PrivateBus {
public:
    PrivateBus()
    {
        std::string why;
        m_daemon.Start(why);
    }
    ~PrivateBus()
    {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.Stop();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when no daemon could be started.
    const std::string& Address() const { return m_daemon.Address(); }

    // A connection of the test; owns the name when one is given.
    QDBusConnection Connect(const QString& name, const QString& ownedName = QString())
    {
        m_connections.push_back(name);
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_daemon.Address()), name);
        if (!ownedName.isEmpty())
            bus.registerService(ownedName);
        return bus;
    }

    // logind's notice around a sleep: true before, false after.
    static bool PrepareForSleep(QDBusConnection& bus, bool start)
    {
        QDBusMessage notice = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"));
        notice << start;
        return bus.send(notice);
    }

    // Returns once the daemon has handled everything this connection sent.
    static void RoundTrip(QDBusConnection& bus) { bus.interface()->isServiceRegistered(QStringLiteral("x.y")); }

private:
    zelktest::PrivateSessionBus m_daemon;
    std::vector<QString> m_connections;
};

} // namespace ZelkTest
