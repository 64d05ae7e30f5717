// A D-Bus daemon of the test's own (the session configuration on a fresh
// socket), and a stand-in for logind on it that announces sleeps the way
// logind does on the system bus.
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QString>

#include <string>
#include <vector>

namespace ZelkTest {

class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted())
            return;
        // The daemon prints its address once it listens; a daemon that says
        // nothing for 10 s leaves the address empty.
        while (!m_daemon.canReadLine() && m_daemon.state() == QProcess::Running && m_daemon.waitForReadyRead(10000)) {
        }
        if (!m_daemon.canReadLine())
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed().toStdString();
    }
    ~PrivateBus()
    {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when no daemon could be started.
    const std::string& Address() const { return m_address; }

    // A connection of the test; owns the name when one is given.
    QDBusConnection Connect(const QString& name, const QString& ownedName = QString())
    {
        m_connections.push_back(name);
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_address), name);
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
    QProcess m_daemon;
    std::string m_address;
    std::vector<QString> m_connections;
};

} // namespace ZelkTest
