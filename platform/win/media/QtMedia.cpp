// The sound module: notice sounds and the media player's device on Qt
// Multimedia.
#include <win/MediaModule.h>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QUrl>

#include <map>
#include <memory>

namespace {

using win::DWORD;
using win::IMediaBackend;

// One loaded effect per file, kept for the program's life: a notice sound
// is played again and again, and an effect must outlive its playing. Never
// freed, so no effect is torn down after the application object.
std::map<QString, std::unique_ptr<QSoundEffect>>& Effects()
{
    static auto* effects = new std::map<QString, std::unique_ptr<QSoundEffect>>;
    return *effects;
}

bool PlaySound(const std::wstring& path)
{
    if (path.empty() || !QCoreApplication::instance())
        return false;
    const QString file = QString::fromStdWString(path);
    if (!QFileInfo(file).isFile())
        return false;
    // Asked on each call and before an effect is made, so a call without an output leaves nothing
    // in the map.
    if (QMediaDevices::audioOutputs().isEmpty())
        return false;
    std::unique_ptr<QSoundEffect>& effect = Effects()[file];
    if (!effect) {
        effect = std::make_unique<QSoundEffect>();
        effect->setSource(QUrl::fromLocalFile(file));
    }
    // A failed effect stays in the map, so later calls for the same file find it here instead of
    // loading again.
    if (effect->status() == QSoundEffect::Error)
        return false;
    effect->play();
    return true;
}

class QtBackend : public IMediaBackend {
public:
    QtBackend()
    {
        m_player.setAudioOutput(&m_output);
        QObject::connect(&m_player, &QMediaPlayer::mediaStatusChanged, &m_player, [this](QMediaPlayer::MediaStatus s) {
            // Only reaching the end reports here; Stop pauses and Unload stops, neither of which
            // is EndOfMedia.
            if (s == QMediaPlayer::EndOfMedia && m_end)
                m_end();
        });
    }
    // True means only that the file exists. The player loads it in the background, so Length may
    // still be 0 just afterwards.
    bool Load(const std::wstring& path) override
    {
        const QString file = QString::fromStdWString(path);
        if (!QFileInfo(file).isFile())
            return false;
        m_player.setSource(QUrl::fromLocalFile(file));
        return true;
    }
    void Unload() override
    {
        m_player.stop();
        m_player.setSource(QUrl());
    }
    void Play() override { m_player.play(); }
    // Pausing keeps the position, so going back to the start takes a separate Seek(0).
    void Stop() override { m_player.pause(); }
    void Seek(int64_t ms) override { m_player.setPosition(ms); }
    int64_t Length() const override { return m_player.duration(); }
    int64_t Position() const override { return m_player.position(); }
    bool Playing() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    // Maps 0..1000 to the output's 0.0..1.0: 250 gives 0.25, and 1500 is capped to 1.0.
    void SetVolume(DWORD volume) override { m_output.setVolume(static_cast<float>(volume > 1000 ? 1000 : volume) / 1000.0f); }
    void SetEndHandler(std::function<void()> handler) override { m_end = std::move(handler); }

private:
    QMediaPlayer m_player;
    QAudioOutput m_output;
    std::function<void()> m_end;
};

// Nothing here keeps the new backend, so the caller owns it and must delete it.
IMediaBackend* MakeBackend()
{
    if (QMediaDevices::audioOutputs().isEmpty())
        return nullptr;
    return new QtBackend;
}

} // namespace

// C linkage keeps the symbol name unmangled, so it matches kMediaEntry; the two must change
// together. Default visibility keeps it exported even if the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const win::detail::MediaModule* ZelkMediaModule()
{
    // Static, so the returned pointer stays valid as long as the module is loaded.
    static const win::detail::MediaModule module{&PlaySound, &MakeBackend};
    return &module;
}
