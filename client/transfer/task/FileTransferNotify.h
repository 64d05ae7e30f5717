// How a transfer reports its start, its progress and its end. Receivers are
// windows: every call arrives on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

namespace Zelk {

class FileTransferNotify {
public:
    virtual ~FileTransferNotify() = default;
    // Once per run (start or resume) before data moves.
    virtual void OnPreTransfer(const int32_t& key, const std::string& transferKey, const int32_t& type,
                               const int32_t& direction, const int64_t& total, const int64_t& position) = 0;
    // During the run; speed in bytes per second of the current run.
    virtual void OnTransfering(const int32_t& key, const std::string& transferKey, const int32_t& type,
                               const int32_t& direction, const int64_t& total, const int64_t& position,
                               const double& speed) = 0;
    // Once at the end: success is an empty errorText (errorCode 0).
    virtual void OnPostTransfer(const int32_t& key, const std::string& localPath, const std::string& transferKey,
                                const int32_t& type, const int32_t& direction, const int64_t& fileSize,
                                const int64_t& position, const std::string& uri, const int32_t& errorCode,
                                const std::string& errorText) = 0;
};

} // namespace Zelk
