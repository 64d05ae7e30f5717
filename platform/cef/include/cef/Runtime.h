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

// Once before the first browser; later calls change nothing and return true.
// False without an application object.
bool Initialize(const Settings& settings);
// Closes every browser still open. Call before the application object goes.
void Shutdown();
bool IsInitialized();

// The security origin of a URL as this layer compares origins: "file://" for
// every local file, "scheme://host:port" for network URLs (the port filled in
// from the scheme), empty for URLs without a host (data:, about:).
std::wstring OriginOf(const std::wstring& url);

} // namespace cef
