/*
 * Loads the sound library from the program's directory and asks its entry function for the module
 * table; null tells callers to do without sound.
 */
#include "win/MediaModule.h"

#include <win/Shell.h>

#include <QString>

#include <dlfcn.h>
#include <glog/logging.h>

namespace win {
namespace detail {

namespace {

const MediaModule* Load()
{
    const std::string path = QString::fromStdWString(GetProgramDir()).toStdString() + "/" + kMediaLibrary;
    // Never unloaded: the audio layer keeps threads of its own.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        LOG(WARNING) << "[win::LoadMediaModule]==>the sound module cannot be loaded, no sound is played: "
                     << (why ? why : path.c_str());
        return nullptr;
    }
    const auto entry = reinterpret_cast<MediaEntry>(::dlsym(library, kMediaEntry));
    if (!entry) {
        LOG(WARNING) << "[win::LoadMediaModule]==>" << path << " is no sound module, no sound is played";
        return nullptr;
    }
    return entry();
}

} // namespace

const MediaModule* LoadMediaModule()
{
    // The static makes concurrent first callers share one load. A failure is remembered as null
    // too, so it is logged once and not retried.
    static const MediaModule* module = Load();
    return module;
}

} // namespace detail
} // namespace win
