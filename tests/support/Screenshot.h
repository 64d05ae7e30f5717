// A picture of what a window shows, for a person to look at after the run:
// "screenshots/<name>" below the test's working folder.
#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace zelktest {

// False when there is no widget or the picture could not be written.
inline bool SaveScreenshot(QWidget* host, const QString& name)
{
    if (!host)
        return false;
    QDir().mkpath(QStringLiteral("screenshots"));
    return host->grab().save(QStringLiteral("screenshots/") + name);
}

} // namespace zelktest
