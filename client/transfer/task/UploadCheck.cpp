/*
 * Measures a chat file on disk against the send limit; other types pass unmeasured.
 */
#include "UploadCheck.h"

#include <filesystem>
#include <system_error>

namespace Zelk {

UploadCheck CheckUpload(const TransferInfo& info, int limitMb)
{
    UploadCheck check;
    check.limitMb = limitMb;
    if (info.type != kTransferFile)
        return check;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(info.localPath), error);
    if (error)
        return check;
    // Widened before multiplying: 2048 MB is 2147483648 bytes, one more than a 32-bit int holds.
    if (static_cast<int64_t>(size) > static_cast<int64_t>(limitMb) * 1024 * 1024)
        check.refusal = UploadRefusal::kTooLarge;
    return check;
}

} // namespace Zelk
