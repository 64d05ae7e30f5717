/*
 * Plays the sound at a path through the media module, or reports false without either.
 */
#include <win/Sound.h>

#include "win/MediaModule.h"

namespace win {

bool PlaySoundAsync(const std::wstring& path)
{
    if (path.empty())
        return false;
    const detail::MediaModule* module = detail::LoadMediaModule();
    return module && module->playSound(path);
}

} // namespace win
