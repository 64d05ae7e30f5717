#pragma once

#include <string>

namespace cef::detail {

// What decides whether the web engine can run its sandbox.
struct SandboxFacts {
    // Switched off already (QTWEBENGINE_DISABLE_SANDBOX, --no-sandbox).
    bool disabled = false;
    bool root = false;
    bool userNamespaces = true;
    // A setuid sandbox helper is named (CHROME_DEVEL_SANDBOX).
    bool setuidHelper = false;
};

enum class SandboxChoice { Use, AlreadyOff, OffAsRoot, OffNoNamespaces };

SandboxChoice ChooseSandbox(const SandboxFacts& facts);

// The engine module to load instead of the program folder's; before the
// first page, or after a start that found no engine, which it forgets.
void SetEngineLibraryForTesting(const std::string& path);

// Called on the user-interface thread when the application ends while the
// start still runs, just before the end waits for it.
void SetStartEndWaitHookForTesting(void (*hook)());

} // namespace cef::detail
