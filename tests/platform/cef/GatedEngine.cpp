// A web engine module that is none: its loading waits at the loading
// program's gate (ZelkTestEngineGate), so that a test can end the program
// while the engine loads. Without a gate it loads at once; it has no entry.
#include <dlfcn.h>

namespace {

struct Gate {
    Gate()
    {
        using Fn = void (*)();
        if (const auto gate = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "ZelkTestEngineGate")))
            gate();
    }
} g_gate;

} // namespace
