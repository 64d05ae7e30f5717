// The sound player's device rules over a backend of the test's own, and the
// default backend on a machine that may have no audio output.
#include <win/MediaModule.h>
#include <win/MediaPlayer.h>

#include "WinTestSupport.h"

#include <EventWait.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using zelktest::Pump;

namespace {

// The player takes ownership of its backend, so the test keeps the state outside it and goes on
// reading calls and driving position, playing and end after handing the backend over. It must
// outlive the player.
struct FakeState {
    std::vector<std::string> calls;
    int64_t position = 0, length = 4000;
    bool playing = false;
    std::function<void()> end;
};

class FakeBackend : public win::IMediaBackend {
public:
    explicit FakeBackend(FakeState* s) : m_s(s) {}
    bool Load(const std::wstring& path) override
    {
        m_s->calls.push_back("load");
        // A path containing "missing" stands for a file that fails to load; others load without
        // touching the disk.
        return path.find(L"missing") == std::wstring::npos;
    }
    void Unload() override { m_s->calls.push_back("unload"); }
    void Play() override
    {
        // Seek records nothing of its own, so the position written here is what shows whether the
        // player went back to the start before playing.
        m_s->calls.push_back("play@" + std::to_string(m_s->position));
        m_s->playing = true;
    }
    void Stop() override
    {
        m_s->calls.push_back("stop");
        m_s->playing = false;
    }
    void Seek(int64_t ms) override { m_s->position = ms; }
    int64_t Length() const override { return m_s->length; }
    int64_t Position() const override { return m_s->position; }
    bool Playing() const override { return m_s->playing; }
    void SetVolume(win::DWORD v) override { m_s->calls.push_back("volume " + std::to_string(v)); }
    void SetEndHandler(std::function<void()> handler) override { m_s->end = std::move(handler); }

private:
    // Not owned; points at the state on the test's stack.
    FakeState* m_s;
};

} // namespace

TEST(MediaPlayer, PlayStartsAgainFromTheBeginningOnceStoppedOrEnded)
{
    FakeState s;
    wintest::Recorder recorder;
    const win::HWND window = wintest::CreateRecordingWindow(&recorder, L"chat");
    win::MciPlayer player(std::make_unique<FakeBackend>(&s));
    player.SetNotifyWindow(window);

    // Nothing open: nothing happens.
    player.Play();
    player.Stop();
    player.SetVolume(500);
    EXPECT_EQ(player.GetLength(), 0u);
    EXPECT_EQ(player.GetMode(), win::MCI_MODE_NOT_READY);
    player.Open(L"/sounds/missing.wav");
    EXPECT_EQ(player.GetDeviceId(), 0u);
    // A single "load" shows two things: Play, Stop and SetVolume never reached the backend while
    // nothing was open, and a failed load is not followed by an unload.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"load"}));
    s.calls.clear();

    player.Open(L"/sounds/voice.wav");
    ASSERT_NE(player.GetDeviceId(), 0u);
    EXPECT_EQ(player.GetLength(), 4000u);
    player.Play();
    EXPECT_EQ(player.GetMode(), win::MCI_MODE_PLAY);
    // The fake has no clock, so the test moves the position by hand.
    s.position = 1500;
    EXPECT_EQ(player.GetPosition(), 1500u);

    // Played to its end: the chat window hears of it, and the next play
    // starts at the beginning.
    s.position = 4000;
    // The fake does not stop by itself: the flag is cleared first, so that the player finds a
    // finished sound when the end handler runs.
    s.playing = false;
    s.end();
    Pump();
    const auto seen = recorder.All();
    const auto notice = std::find_if(seen.begin(), seen.end(), [](const wintest::Seen& x) { return x.msg == win::MM_MCINOTIFY; });
    ASSERT_NE(notice, seen.end());
    EXPECT_EQ(notice->wParam, win::MCI_NOTIFY_SUCCESSFUL);
    EXPECT_EQ(notice->lParam, static_cast<win::LPARAM>(player.GetDeviceId()));
    player.Play();
    s.position = 2000;
    player.Stop();
    player.Play();
    // The second play came at position 4000 and the third after a stop at 2000. Without going back
    // to the start they would read play@4000 and play@2000.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"load", "play@0", "play@0", "stop", "play@0"}));

    // Opening another sound closes the first; a closed one reports nothing.
    s.calls.clear();
    const win::UINT first = player.GetDeviceId();
    player.Open(L"/sounds/other.wav");
    EXPECT_NE(player.GetDeviceId(), first);
    player.Close();
    // The handler must still be callable after Close, since calling an empty std::function throws.
    s.end();
    Pump();
    // The recorder was not cleared, so the one notice counted below is that of the first sound's
    // end.
    const auto after = recorder.All();
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const wintest::Seen& x) { return x.msg == win::MM_MCINOTIFY; }),
              1);
    // The first unload belongs to the voice sound, closed by the second Open while still playing;
    // the last one comes from Close.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"unload", "load", "unload"}));
    win::DestroyWindow(window);
}

TEST(MediaPlayer, TheDefaultPlayerFailsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.wav");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length is given because the text holds zero bytes: taken as a C string it would end
    // after 5 of its 16 bytes. The file stops right after the "fmt " tag, with no format data and
    // no samples.
    f.write("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
    f.close();
    win::MciPlayer player;
    player.Open(path.toStdWString());
    player.SetVolume(800);
    player.Play();
    Pump();
    player.Stop();
    player.GetLength();
    player.GetPosition();
    player.Close();
    player.Open(L"/no/such/file.wav");
    EXPECT_EQ(player.GetDeviceId(), 0u);
}

// The audio libraries come with the sound module beside the program; a
// module that is not there or not loadable would leave every notice silent.
TEST(MediaPlayer, TheSoundModuleLoadsFromTheProgramFolder)
{
    const win::detail::MediaModule* module = win::detail::LoadMediaModule();
    // Asserted, not just expected, because the lines below read through the pointer.
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module->playSound, nullptr);
    EXPECT_NE(module->makeBackend, nullptr);
    EXPECT_FALSE(module->playSound(L"/no/such/sound.wav"));
}
