#include "AmrToWav.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace Zelk {

namespace {

constexpr char kDefaultDecoderLibrary[] = "libopencore-amrnb.so.0";
constexpr char kMagic[] = "#!AMR\n";
constexpr size_t kMagicSize = 6;
constexpr int kSamplesPerFrame = 160;
constexpr uint32_t kBytesPerFrame = kSamplesPerFrame * 2;
// Speech modes 0 to 7; a frame's size includes its header byte.
constexpr int kFrameSizes[8] = {13, 14, 16, 18, 20, 21, 27, 32};
// Large enough for every mode, whatever the decoder reads for its header.
constexpr size_t kFrameBufferSize = 64;

using DecoderInit = void* (*)();
using DecoderDecode = void (*)(void*, const unsigned char*, short*, int);
using DecoderExit = void (*)(void*);

std::mutex g_libraryMutex;
std::string g_libraryName = kDefaultDecoderLibrary;

struct Decoder {
    DecoderInit init = nullptr;
    DecoderDecode decode = nullptr;
    DecoderExit exit = nullptr;
};

// The library stays loaded: a later conversion finds it resident.
bool LoadDecoder(Decoder& decoder)
{
    std::string name;
    {
        std::lock_guard<std::mutex> lock(g_libraryMutex);
        name = g_libraryName;
    }
    void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    decoder.init = reinterpret_cast<DecoderInit>(::dlsym(library, "Decoder_Interface_init"));
    decoder.decode = reinterpret_cast<DecoderDecode>(::dlsym(library, "Decoder_Interface_Decode"));
    decoder.exit = reinterpret_cast<DecoderExit>(::dlsym(library, "Decoder_Interface_exit"));
    return decoder.init && decoder.decode && decoder.exit;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

void PutLe32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutLe16(unsigned char* at, uint16_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void MakeWavHeader(unsigned char header[44], uint32_t frames)
{
    const uint32_t dataSize = frames * kBytesPerFrame;
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, dataSize + 36);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);     // PCM
    PutLe16(header + 22, 1);     // mono
    PutLe32(header + 24, 8000);  // samples per second
    PutLe32(header + 28, 16000); // bytes per second
    PutLe16(header + 32, 2);     // block alignment
    PutLe16(header + 34, 16);    // bits per sample
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, dataSize);
}

void SamplesToLe(const short* samples, unsigned char* out)
{
    for (int i = 0; i < kSamplesPerFrame; ++i)
        PutLe16(out + 2 * i, static_cast<uint16_t>(samples[i]));
}

// The frame size of a header byte; 0 for the modes without speech (comfort
// noise, no data), which cannot set the size every later frame is read with.
int FrameSize(unsigned char header)
{
    const int mode = (header >> 3) & 0x0F;
    return mode < 8 ? kFrameSizes[mode] : 0;
}

bool ReadExactly(FILE* file, unsigned char* buffer, size_t count)
{
    return std::fread(buffer, 1, count, file) == count;
}

// Skips to the next byte equal to the first frame's header and reads the rest
// of that frame. False at the end of the file.
bool ReadNextFrame(FILE* file, unsigned char header, int frameSize, unsigned char* frame)
{
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF)
            return false;
        if (static_cast<unsigned char>(c) == header)
            break;
    }
    std::memset(frame, 0, kFrameBufferSize);
    frame[0] = header;
    return ReadExactly(file, frame + 1, static_cast<size_t>(frameSize - 1));
}

} // namespace

void SetAmrDecoderLibraryForTesting(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    g_libraryName = name.empty() ? std::string(kDefaultDecoderLibrary) : name;
}

int AmrToWav(const char* amrPath, const char* wavPath)
{
    if (!amrPath || !wavPath)
        return 0;
    Decoder decoder;
    if (!LoadDecoder(decoder))
        return 0;

    std::unique_ptr<FILE, FileCloser> amr(std::fopen(amrPath, "rb"));
    if (!amr)
        return 0;
    unsigned char magic[kMagicSize];
    if (!ReadExactly(amr.get(), magic, kMagicSize) || std::memcmp(magic, kMagic, kMagicSize) != 0)
        return 0;

    // The first frame fixes the size of every later one, so it must be a
    // complete speech frame before anything is written.
    unsigned char frame[kFrameBufferSize] = {};
    if (!ReadExactly(amr.get(), frame, 1))
        return 0;
    const unsigned char header = frame[0];
    const int frameSize = FrameSize(header);
    if (frameSize == 0 || !ReadExactly(amr.get(), frame + 1, static_cast<size_t>(frameSize - 1)))
        return 0;

    std::unique_ptr<FILE, FileCloser> wav(std::fopen(wavPath, "wb"));
    if (!wav)
        return 0;
    // A WAV file that was not written whole (the disk full) does not stay:
    // its callers take a WAV file that is there for a conversion done.
    auto fail = [&wav, wavPath] {
        wav.reset();
        std::remove(wavPath);
        return 0;
    };
    unsigned char wavHeader[44];
    MakeWavHeader(wavHeader, 0);
    if (std::fwrite(wavHeader, 1, sizeof wavHeader, wav.get()) != sizeof wavHeader)
        return fail();

    void* state = decoder.init();
    if (!state)
        return fail();
    // The header's sizes are 32-bit; stop before they would wrap.
    constexpr uint32_t kMaxFrames = (UINT32_MAX - 36) / kBytesPerFrame;
    uint32_t frames = 0;
    bool writeFailed = false;
    short samples[kSamplesPerFrame];
    unsigned char pcm[kBytesPerFrame];
    do {
        std::memset(samples, 0, sizeof samples);
        decoder.decode(state, frame, samples, 0);
        SamplesToLe(samples, pcm);
        if (std::fwrite(pcm, 1, sizeof pcm, wav.get()) != sizeof pcm) {
            writeFailed = true;
            break;
        }
        ++frames;
    } while (frames < kMaxFrames && ReadNextFrame(amr.get(), header, frameSize, frame));
    decoder.exit(state);
    amr.reset();

    if (writeFailed)
        return fail();
    MakeWavHeader(wavHeader, frames);
    if (std::fflush(wav.get()) != 0 || std::fseek(wav.get(), 0, SEEK_SET) != 0 ||
        std::fwrite(wavHeader, 1, sizeof wavHeader, wav.get()) != sizeof wavHeader)
        return fail();
    if (std::fclose(wav.release()) != 0) {
        std::remove(wavPath);
        return 0;
    }
    return static_cast<int>(frames);
}

} // namespace Zelk
