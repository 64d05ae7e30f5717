#include <win/Sound.h>

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include <map>
#include <memory>

namespace win {

namespace {

// One loaded effect per file, kept for the program's life: a notice sound
// is played again and again, and an effect must outlive its playing. Never
// freed, so no effect is torn down after the application object.
std::map<QString, std::unique_ptr<QSoundEffect>>& Effects()
{
    static auto* effects = new std::map<QString, std::unique_ptr<QSoundEffect>>;
    return *effects;
}

} // namespace

bool PlaySoundAsync(const std::wstring& path)
{
    if (path.empty() || !QCoreApplication::instance())
        return false;
    const QString file = QString::fromStdWString(path);
    if (!QFileInfo(file).isFile())
        return false;
    if (QMediaDevices::audioOutputs().isEmpty())
        return false;
    std::unique_ptr<QSoundEffect>& effect = Effects()[file];
    if (!effect) {
        effect = std::make_unique<QSoundEffect>();
        effect->setSource(QUrl::fromLocalFile(file));
    }
    if (effect->status() == QSoundEffect::Error)
        return false;
    effect->play();
    return true;
}

} // namespace win
