// Short notice sounds.
#pragma once

#include <string>

namespace win {

// Starts playing a WAV file and returns at once (user-interface thread).
// False when nothing is played: no such file, no audio output, or a file the
// audio layer cannot read. Never blocks and never reports to the user.
bool PlaySoundAsync(const std::wstring& path);

} // namespace win
