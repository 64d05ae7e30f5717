#pragma once

// Voice messages arrive as AMR-NB files; the player needs PCM. The decoder
// library is loaded when a message is converted, so the client runs (without
// voice playback) where it is missing.

#include <string>

namespace Zelk {

// Converts an AMR-NB file ("#!AMR\n" storage format) into an 8000 Hz, 16-bit,
// mono WAV file. Both paths are narrow text in the system code page (UTF-8).
// Returns the number of frames written, 0 on any failure. The file comes from
// a peer: a truncated or malformed file gives 0 or only its complete frames.
int AmrToWav(const char* amrPath, const char* wavPath);

// The decoder library's name as the dynamic loader looks it up; tests point
// it at a missing library. An empty name restores the default.
void SetAmrDecoderLibraryForTesting(const std::string& name);

} // namespace Zelk
