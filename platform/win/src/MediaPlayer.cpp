/*
 * Plays one sound at a time through a media backend, in the manner of an MCI device. A nonzero
 * device id marks a loaded sound, and without one playback calls do nothing. When the backend
 * reports the end, the player posts MM_MCINOTIFY to its notify window. A silent backend steps in
 * when no sound module can supply one.
 */
#include "win/MediaPlayer.h"

#include "win/MediaModule.h"
#include "win/MessageWindow.h"

#include <QFileInfo>
#include <QTimer>

#include <atomic>

namespace win {

namespace {

// No audio output: a loaded sound has no length and ends as soon as it
// starts, so whoever waits for its end is not left waiting.
class SilentBackend : public IMediaBackend {
public:
    bool Load(const std::wstring& path) override { return QFileInfo(QString::fromStdWString(path)).isFile(); }
    void Unload() override {}
    void Play() override
    {
        if (!m_end)
            return;
        // Ended from the event loop, as a real device reports it.
        QTimer::singleShot(0, [end = m_end] { end(); });
    }
    void Stop() override {}
    void Seek(int64_t) override {}
    int64_t Length() const override { return 0; }
    int64_t Position() const override { return 0; }
    bool Playing() const override { return false; }
    void SetVolume(DWORD) override {}
    void SetEndHandler(std::function<void()> handler) override { m_end = std::move(handler); }

private:
    std::function<void()> m_end;
};

UINT NextDeviceId()
{
    // Starts at 1 because 0 stands for no open device.
    static std::atomic<UINT> next{1};
    return next++;
}

} // namespace

std::unique_ptr<IMediaBackend> MakeDefaultMediaBackend()
{
    const detail::MediaModule* module = detail::LoadMediaModule();
    std::unique_ptr<IMediaBackend> backend(module ? module->makeBackend() : nullptr);
    if (!backend)
        return std::make_unique<SilentBackend>();
    return backend;
}

MciPlayer::MciPlayer() : MciPlayer(nullptr) {}

MciPlayer::MciPlayer(std::unique_ptr<IMediaBackend> backend)
    : m_backend(backend ? std::move(backend) : MakeDefaultMediaBackend())
    , m_alive(std::make_shared<bool>(true))
{
    std::weak_ptr<bool> alive = m_alive;
    m_backend->SetEndHandler([this, alive] {
        // The backend may report an end that was queued before the player went; the expired token
        // keeps the handler from touching a deleted object.
        if (alive.lock())
            OnEnd();
    });
}

MciPlayer::~MciPlayer()
{
    // The token goes first, so an end report arriving during or after Close finds it expired.
    m_alive.reset();
    Close();
}

void MciPlayer::Open(const std::wstring& path)
{
    // The previous sound is closed even when the new one fails to load; the id then stays 0 and
    // GetMode reports MCI_MODE_NOT_READY.
    Close();
    if (!m_backend->Load(path))
        return;
    m_deviceId = NextDeviceId();
}

void MciPlayer::Play()
{
    if (!m_deviceId)
        return;
    // A stopped sound (stopped or played to its end) starts again.
    if (GetMode() == MCI_MODE_STOP)
        m_backend->Seek(0);
    m_backend->Play();
}

void MciPlayer::Stop()
{
    if (!m_deviceId)
        return;
    m_backend->Stop();
    m_backend->Seek(0);
}

void MciPlayer::Close()
{
    if (!m_deviceId)
        return;
    m_backend->Unload();
    m_deviceId = 0;
}

DWORD MciPlayer::GetLength() const { return m_deviceId ? static_cast<DWORD>(m_backend->Length()) : 0; }

DWORD MciPlayer::GetPosition() const { return m_deviceId ? static_cast<DWORD>(m_backend->Position()) : 0; }

DWORD MciPlayer::GetMode() const
{
    if (!m_deviceId)
        return MCI_MODE_NOT_READY;
    return m_backend->Playing() ? MCI_MODE_PLAY : MCI_MODE_STOP;
}

void MciPlayer::SetVolume(DWORD volume)
{
    if (m_deviceId)
        m_backend->SetVolume(volume);
}

void MciPlayer::OnEnd()
{
    if (!m_deviceId)
        return;
    // The device id travels along, so the receiver can tell which opened sound has ended.
    if (m_notify)
        PostMessage(m_notify, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, static_cast<LPARAM>(m_deviceId));
}

} // namespace win
