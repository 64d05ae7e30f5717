/*
 * Keeps registry-style values as byte strings in an INI file through QSettings. Key and name are
 * folded into one settings key, so a read, write or delete finds the same entry. Each of these
 * calls takes the mutex, works out the file path again and opens its own QSettings, so a changed
 * environment variable counts from the next call.
 */
#include <win/Registry.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <mutex>

namespace win {

namespace {

std::mutex g_mutex;

// Windows key paths are case-insensitive and use '\'; QSettings nests groups
// on '/'.
QString SettingsKey(const std::wstring& key, const std::wstring& name)
{
    QString group = QString::fromStdWString(key).toLower();
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (group.endsWith(QLatin1Char('/')))
        group.chop(1);
    while (group.startsWith(QLatin1Char('/')))
        group.remove(0, 1);
    // A value name may hold '/' or '\'; percent-encode it so it stays one key.
    const QString value = QString::fromLatin1(QString::fromStdWString(name).toUtf8().toPercentEncoding());
    return group.isEmpty() ? value : group + QLatin1Char('/') + value;
}

} // namespace

std::string RegistryFilePath()
{
    const QByteArray overridden = qgetenv("ZELK_REGISTRY_FILE");
    if (!overridden.isEmpty())
        return overridden.toStdString();
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return (base + QStringLiteral("/zelk/registry.ini")).toStdString();
}

bool RegGetValue(const std::wstring& key, const std::wstring& name, std::string* bytes)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    QSettings settings(QString::fromStdString(RegistryFilePath()), QSettings::IniFormat);
    const QVariant value = settings.value(SettingsKey(key, name));
    // An invalid variant means no such entry, and bytes is then left untouched. A null bytes makes
    // the call a plain existence test.
    if (!value.isValid())
        return false;
    if (bytes)
        *bytes = value.toByteArray().toStdString();
    return true;
}

bool RegSetValue(const std::wstring& key, const std::wstring& name, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const QString path = QString::fromStdString(RegistryFilePath());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(SettingsKey(key, name), QByteArray(bytes.data(), static_cast<int>(bytes.size())));
    // Writing out now lets status() report a failed write; left to the destructor, the failure
    // would come after the return value.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool RegDeleteValue(const std::wstring& key, const std::wstring& name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    QSettings settings(QString::fromStdString(RegistryFilePath()), QSettings::IniFormat);
    const QString k = SettingsKey(key, name);
    if (!settings.contains(k))
        return false;
    settings.remove(k);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace win
