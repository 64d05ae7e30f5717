#pragma once

#include <string>

namespace cef {

struct Settings {
    // Events always arrive on the user-interface thread here; the flag is
    // accepted so callers can state what they expect.
    bool multi_threaded_message_loop = false;
    // Accepted for callers' sake: the web engine reports through Qt's logging
    // and keeps no log file of its own.
    std::wstring log_file;
};

// Starts the web engine at once (the first browser starts it in the
// background otherwise), finishing a start under way; later calls change
// nothing and return true. False without an application object or when the
// engine cannot be loaded.
bool Initialize(const Settings& settings);
// Starts the web engine beside the user-interface thread, unless it started
// already: the engine's libraries load and the graphics context is made on
// threads of their own, the rest follows from the event loop a step at a
// time. The first page then finds the engine started, or waits for it.
void StartInBackground();
// Closes every browser still open. Call before the application object goes.
void Shutdown();
bool IsInitialized();

// The security origin of a URL as this layer compares origins: "file://" for
// every local file, "scheme://host:port" for network URLs (the port filled in
// from the scheme), empty for URLs without a host (data:, about:).
std::wstring OriginOf(const std::wstring& url);

} // namespace cef
