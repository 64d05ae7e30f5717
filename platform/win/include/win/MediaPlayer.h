// One sound file played like a multimedia device: open, play, stop, close,
// length and position in milliseconds, and a notice to a window when the
// sound has played to its end. Where the machine has no audio output the
// player stays silent and fails nothing: a sound "plays" at once to its end.
#pragma once

#include <win/WinTypes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace win {

// Posted to the notify window when a sound played to its end: wParam
// MCI_NOTIFY_SUCCESSFUL, lParam the device id.
constexpr UINT MM_MCINOTIFY = 0x03B9;
constexpr WPARAM MCI_NOTIFY_SUCCESSFUL = 0x0001;

// Device modes as the status query answers them.
constexpr DWORD MCI_MODE_NOT_READY = 524;
constexpr DWORD MCI_MODE_STOP = 525;
constexpr DWORD MCI_MODE_PLAY = 526;

// What actually makes the sound; tests give one of their own.
class IMediaBackend {
public:
    virtual ~IMediaBackend() = default;
    virtual bool Load(const std::wstring& path) = 0;
    virtual void Unload() = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void Seek(int64_t ms) = 0;
    virtual int64_t Length() const = 0;
    virtual int64_t Position() const = 0;
    virtual bool Playing() const = 0;
    // 0 to 1000.
    virtual void SetVolume(DWORD volume) = 0;
    // Called on the user-interface thread when the sound reached its end.
    virtual void SetEndHandler(std::function<void()> handler) = 0;
};

// The system's audio output, or a silent stand-in where there is none.
std::unique_ptr<IMediaBackend> MakeDefaultMediaBackend();

class MciPlayer {
public:
    MciPlayer();
    explicit MciPlayer(std::unique_ptr<IMediaBackend> backend);
    ~MciPlayer();
    MciPlayer(const MciPlayer&) = delete;
    MciPlayer& operator=(const MciPlayer&) = delete;

    // Closes an open sound first; nothing is open when the file cannot be loaded.
    void Open(const std::wstring& path);
    // From the start when the sound stopped or ended, else from where it is.
    void Play();
    // Stops and goes back to the start.
    void Stop();
    void Close();
    // Milliseconds; 0 when nothing is open.
    DWORD GetLength() const;
    DWORD GetPosition() const;
    DWORD GetMode() const;
    void SetVolume(DWORD volume);
    // The window that gets MM_MCINOTIFY when a sound played to its end.
    void SetNotifyWindow(HWND hwnd) { m_notify = hwnd; }
    // 0 while nothing is open.
    UINT GetDeviceId() const { return m_deviceId; }

private:
    void OnEnd();

    std::unique_ptr<IMediaBackend> m_backend;
    std::shared_ptr<bool> m_alive;
    UINT m_deviceId = 0;
    HWND m_notify = nullptr;
};

} // namespace win
