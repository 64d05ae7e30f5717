/*
 * Converts AMR files made on the spot by the opencore encoder and checks the frame count that
 * AmrToWav returns together with the WAV file it leaves. Each test writes in.amr into a temporary
 * folder, converts it to out.wav and reads that back. A conversion that fails must return 0 and
 * leave no output file. The expected sizes rest on one rule: a 44-byte header, then 320 bytes for
 * each decoded frame.
 */
#include <common/AmrToWav.h>

#include <FullDisk.h>

#include <gtest/gtest.h>

#include <opencore-amrnb/interf_enc.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using namespace Zelk;

namespace {

// Builds the value from the highest byte down, so the bytes 40 1F 00 00 give 0x1F40, which is
// 8000. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended. The caller
// must make sure that at + 3 lies inside the string.
uint32_t Le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

uint16_t Le16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// AMR-NB storage format made by the reference encoder from a 440 Hz tone.
std::string EncodeTone(Mode mode, int frames, int* frameSize = nullptr)
{
    // The argument 0 turns discontinuous transmission off, so that silence handling puts no
    // shorter frames into the file.
    void* encoder = Encoder_Interface_init(0);
    std::string file = "#!AMR\n";
    short speech[160];
    unsigned char out[64];
    for (int f = 0; f < frames; ++f) {
        // The phase counts samples across frames, f * 160 + i, so the tone has no jump where one
        // frame meets the next.
        for (int i = 0; i < 160; ++i)
            speech[i] = static_cast<short>(8000 * std::sin(2 * M_PI * 440 * (f * 160 + i) / 8000.0));
        const int n = Encoder_Interface_Encode(encoder, mode, speech, out, 0);
        if (frameSize)
            *frameSize = n;
        file.append(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
    }
    Encoder_Interface_exit(encoder);
    return file;
}

class AmrToWavTest : public ::testing::Test {
protected:
    // The library name is set through a free function and not kept in the fixture, so a test's
    // change would otherwise carry over to later tests.
    void TearDown() override { SetAmrDecoderLibraryForTesting(""); }

    std::string Path(const char* name) const { return (m_dir.path() + "/" + name).toStdString(); }

    void Put(const char* name, const std::string& content)
    {
        QFile file(QString::fromStdString(Path(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
    }

    // A file that cannot be opened reads as an empty string, so a missing WAV file shows up as a
    // wrong size.
    std::string Get(const char* name) const
    {
        QFile file(QString::fromStdString(Path(name)));
        if (!file.open(QIODevice::ReadOnly))
            return std::string();
        return file.readAll().toStdString();
    }

    bool Exists(const char* name) const { return QFile::exists(QString::fromStdString(Path(name))); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(AmrToWavTest, EveryModeRoundTripsWithMatchingHeaderSizes)
{
    // The sizes include the one-byte frame header: 32 for MR122 is 1 + 31.
    const struct {
        Mode mode;
        int frameSize;
    } modes[] = {{MR475, 13}, {MR515, 14}, {MR59, 16}, {MR67, 18},
                 {MR74, 20},  {MR795, 21}, {MR102, 27}, {MR122, 32}};
    constexpr int kFrames = 25;
    for (const auto& m : modes) {
        int size = 0;
        Put("in.amr", EncodeTone(m.mode, kFrames, &size));
        ASSERT_EQ(size, m.frameSize) << "mode " << m.mode;
        ASSERT_EQ(AmrToWav(Path("in.amr").c_str(), Path("out.wav").c_str()), kFrames) << "mode " << m.mode;

        const std::string wav = Get("out.wav");
        // For 25 frames this is 44 + 8000 = 8044 bytes. The RIFF size at offset 4 leaves out the
        // first 8 bytes, giving 8036. The check must end the test on failure, as the reads below
        // rely on the length.
        ASSERT_EQ(wav.size(), 44u + kFrames * 320u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(Le32(wav, 4), kFrames * 320u + 36);
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(Le32(wav, 16), 16u);
        EXPECT_EQ(Le16(wav, 20), 1);     // PCM
        EXPECT_EQ(Le16(wav, 22), 1);     // mono
        EXPECT_EQ(Le32(wav, 24), 8000u);
        EXPECT_EQ(Le32(wav, 28), 16000u);
        EXPECT_EQ(Le16(wav, 32), 2);
        EXPECT_EQ(Le16(wav, 34), 16);
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(Le32(wav, 40), kFrames * 320u);

        // The tone is audible once the decoder has settled.
        int64_t energy = 0;
        // Skips the header and ten frames, leaving 15 × 160 = 2400 samples. A sine with a peak of
        // 8000 averages about 5100 in magnitude, so a limit of 1000 tells a tone from near
        // silence.
        for (size_t at = 44 + 10 * 320; at + 1 < wav.size(); at += 2)
            energy += std::abs(static_cast<int16_t>(Le16(wav, at)));
        EXPECT_GT(energy / ((wav.size() - 44 - 10 * 320) / 2), 1000) << "mode " << m.mode;
    }
}

TEST_F(AmrToWavTest, TruncatedFilesGiveOnlyTheirCompleteFrames)
{
    const std::string whole = EncodeTone(MR122, 10);
    const struct {
        const char* name;
        // A frame is 32 bytes here: cutting 5 leaves 27 of the last one, cutting 31 leaves its
        // header alone, and cutting 32 ends the file exactly after the ninth frame.
        size_t cut; // bytes removed from the end
        int frames;
    } cases[] = {
        {"last frame cut short", 5, 9},
        {"last frame only its header", 31, 9},
        {"whole last frame gone", 32, 9},
    };
    for (const auto& c : cases) {
        Put("in.amr", whole.substr(0, whole.size() - c.cut));
        EXPECT_EQ(AmrToWav(Path("in.amr").c_str(), Path("out.wav").c_str()), c.frames) << c.name;
        const std::string wav = Get("out.wav");
        EXPECT_EQ(wav.size(), 44u + c.frames * 320u) << c.name;
        EXPECT_EQ(Le32(wav, 40), c.frames * 320u) << c.name;
    }
}

TEST_F(AmrToWavTest, BytesBetweenFramesAreSkipped)
{
    const std::string tone = EncodeTone(MR122, 3);
    // Junk that never equals the frame header byte (0x3C for this mode).
    const std::string junk = "\x01\x02\x03";
    // The magic takes 6 bytes, so the frames start at 6, 38 and 70; junk goes in before the second
    // and the third.
    std::string withJunk = tone.substr(0, 6 + 32) + junk + tone.substr(6 + 32, 32) + junk + tone.substr(6 + 64);
    Put("in.amr", withJunk);
    EXPECT_EQ(AmrToWav(Path("in.amr").c_str(), Path("out.wav").c_str()), 3);
}

TEST_F(AmrToWavTest, MalformedFilesFailWithoutAWavFile)
{
    const std::string tone = EncodeTone(MR122, 2);
    // Bits 3 to 6 of a frame header hold its type: 0x3C is type 7 (MR122), 0x7C is 15 (no data)
    // and 0x44 is 8 (comfort noise). The no-data case fails although complete speech frames follow
    // it.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"short magic", "#!AMR"},
        {"wrong magic", "#!AMR-WB\n" + tone.substr(6)},
        {"wide-band magic", "#!AMR-WB\n"},
        {"magic only", "#!AMR\n"},
        {"first frame cut short", tone.substr(0, 6 + 20)},
        {"first frame only a header", tone.substr(0, 7)},
        {"no-data frame first", std::string("#!AMR\n") + '\x7C' + tone.substr(6)},
        {"comfort noise first", std::string("#!AMR\n") + '\x44' + std::string(5, '\0')},
    };
    for (const auto& c : cases) {
        // Without this, a file left by one case would make the next one fail its check.
        QFile::remove(QString::fromStdString(Path("out.wav")));
        Put("in.amr", c.content);
        EXPECT_EQ(AmrToWav(Path("in.amr").c_str(), Path("out.wav").c_str()), 0) << c.name;
        EXPECT_FALSE(Exists("out.wav")) << c.name;
    }
}

TEST_F(AmrToWavTest, MissingInputsOutputsOrDecoderGiveZero)
{
    Put("in.amr", EncodeTone(MR122, 2));
    EXPECT_EQ(AmrToWav(Path("missing.amr").c_str(), Path("out.wav").c_str()), 0);
    EXPECT_EQ(AmrToWav(Path("in.amr").c_str(), Path("no/such/folder/out.wav").c_str()), 0);
    EXPECT_EQ(AmrToWav(nullptr, Path("out.wav").c_str()), 0);

    // Comes last because the changed library name applies to every later conversion in this test.
    SetAmrDecoderLibraryForTesting("libopencore-amrnb-missing.so.0");
    EXPECT_EQ(AmrToWav(Path("in.amr").c_str(), Path("out.wav").c_str()), 0);
    EXPECT_FALSE(Exists("out.wav"));
}

// The disk full while a voice message is converted: no WAV file stays behind,
// as the client converts a message again only while its WAV file is missing.
TEST_F(AmrToWavTest, AConversionTheDiskHadNoRoomForLeavesNoWavFile)
{
    Put("in.amr", EncodeTone(MR122, 10));
    // The whole WAV file needs 44 + 10 × 320 = 3244 bytes. A room of 20 ends inside the header,
    // and 1000 ends inside the third frame, after some sound has been written.
    for (const rlim_t room : {20, 1000}) {
        SCOPED_TRACE(room);
        // Starts at -1 so that the 0 expected below can only come from the call.
        int frames = -1;
        {
            // The limit lasts only for this inner scope, so the checks and the final conversion
            // run with room again.
            zelktest::FullDisk full(room);
            frames = AmrToWav(Path("in.amr").c_str(), Path("out.wav").c_str());
        }
        EXPECT_EQ(frames, 0);
        EXPECT_FALSE(Exists("out.wav"));
    }
    EXPECT_EQ(AmrToWav(Path("in.amr").c_str(), Path("out.wav").c_str()), 10) << "with room again";
    EXPECT_EQ(Get("out.wav").size(), 44u + 10 * 320u);
}
