// Listens to logind on a bus for the end of a sleep and posts the power
// broadcast to the registered windows. User-interface thread only.
#pragma once

#include <win/WinTypes.h>

#include <QObject>
#include <QString>

#include <set>

namespace win {

class PowerWatcher : public QObject {
    Q_OBJECT
public:
    // address: a bus address; empty for the system bus.
    explicit PowerWatcher(const QString& address);
    ~PowerWatcher() override;

    const QString& Address() const { return m_address; }
    void Add(HWND hwnd) { m_windows.insert(hwnd); }
    void Remove(HWND hwnd) { m_windows.erase(hwnd); }

public Q_SLOTS:
    void OnPrepareForSleep(bool start);

private:
    QString m_address;
    QString m_connectionName;
    std::set<HWND> m_windows;
};

} // namespace win
