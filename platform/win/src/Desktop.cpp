/*
 * Decides whether a file may be opened directly or should just be shown in its folder, and does
 * the showing. Files that could run as programs are recognised by permission, extension and
 * content. Showing goes to the file manager over the session bus first, and to the default opener
 * on the containing folder when that route is not available.
 */
#include <win/Desktop.h>

#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <glog/logging.h>

namespace win {

namespace {

// What a file manager would hand to a program loader, an interpreter or the
// desktop's launcher instead of a viewer.
const char* const kRunnableMimeTypes[] = {
    "application/x-executable",       "application/x-sharedlib",      "application/x-pie-executable",
    "application/x-shellscript",      "application/x-desktop",        "application/x-msdownload",
    "application/x-ms-dos-executable", "application/x-msi",           "application/x-java-archive",
    "application/x-perl",             "text/x-python",                "text/x-python3",
    "application/x-ruby",             "application/javascript",       "application/x-appimage",
    "application/vnd.debian.binary-package", "application/x-rpm",     "application/x-bat",
    "application/x-ms-shortcut",
};

// Compared with the lower-cased last suffix without its dot, so entries must be lower case:
// "setup.EXE" is looked up as "exe".
const char* const kRunnableExtensions[] = {
    "exe", "com", "bat", "cmd", "msi", "scr", "pif", "vbs", "js", "jse", "wsf", "ps1",
    "sh",  "bash", "zsh", "csh", "py", "pl",  "rb",  "jar", "desktop", "appimage", "run",
    "bin", "deb", "rpm", "lnk", "so",
};

const char kFileManager[] = "org.freedesktop.FileManager1";

bool IsRunnable(const QFileInfo& info)
{
    // The cheap checks come first; reading the content is left for files that pass both.
    if (info.isExecutable())
        return true;
    const QString extension = info.suffix().toLower();
    for (const char* runnable : kRunnableExtensions)
        if (extension == QLatin1String(runnable))
            return true;
    // By content as well: a program renamed to ".txt" is still a program.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent);
    // inherits also accepts types derived from a listed one, so a subtype needs no entry of its
    // own.
    for (const char* runnable : kRunnableMimeTypes)
        if (type.inherits(QString::fromLatin1(runnable)))
            return true;
    return false;
}

// True when the service runs now or the bus could start it; without a bus interface the answer is
// false and the caller takes the fallback.
bool FileManagerThere(QDBusConnection& bus)
{
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon)
        return false;
    const QString name = QString::fromLatin1(kFileManager);
    if (daemon->isServiceRegistered(name).value())
        return true;
    // Started by the bus on the first call.
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

} // namespace

FileOpening OpeningOf(const std::wstring& path)
{
    const QFileInfo info(QString::fromStdWString(path));
    // Directories are left out because their execute permission means they can be entered, not
    // run. A path that does not exist yields Open.
    if (info.exists() && !info.isDir() && IsRunnable(info))
        return FileOpening::ShowInFolder;
    return FileOpening::Open;
}

void ShowInFolder(const std::wstring& path, std::function<void(FolderShown)> done)
{
    const QFileInfo info(QString::fromStdWString(path));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && FileManagerThere(bus)) {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kFileManager),
                                                           QStringLiteral("/org/freedesktop/FileManager1"),
                                                           QString::fromLatin1(kFileManager),
                                                           QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)}
             << QString();
        // The file manager answers when its window is up; nothing waits for that.
        call.setAutoStartService(true);
        // True means the call was queued for sending, not that a window has appeared. When it
        // fails, done has not been moved yet and the fallback below can still use it.
        if (bus.send(call)) {
            // Reported through the event loop, so done runs after this function has returned, even
            // when the caller is on the user-interface thread.
            PostToUi([done = std::move(done)] {
                if (done)
                    done(FolderShown::Selected);
            });
            return;
        }
    }
    // The folder itself is opened here, without the file selected, which is why success is
    // reported as FolderOpened.
    OpenWithDefaultApp(info.absolutePath().toStdString(), [done = std::move(done)](bool opened) {
        if (!opened)
            LOG(WARNING) << "ShowInFolder: neither a file manager nor the desktop's opener could show the folder";
        if (done)
            done(opened ? FolderShown::FolderOpened : FolderShown::NotShown);
    });
}

} // namespace win
