// The sound layer on Qt Multimedia lives in a module of its own beside the
// program (libZelkMedia.so): the audio libraries it draws in are loaded with
// the first sound, not with every start.
#pragma once

#include <win/MediaPlayer.h>

#include <string>

namespace win {
namespace detail {

struct MediaModule {
    // Starts a notice sound; false when nothing is played.
    bool (*playSound)(const std::wstring& path);
    // A player on the system's audio output; null where there is none.
    IMediaBackend* (*makeBackend)();
};

using MediaEntry = const MediaModule* (*)();
constexpr char kMediaEntry[] = "ZelkMediaModule";
constexpr char kMediaLibrary[] = "libZelkMedia.so";

// The module, loaded on first use (user-interface thread); null when it
// cannot be loaded, which is logged once.
const MediaModule* LoadMediaModule();

} // namespace detail
} // namespace win
