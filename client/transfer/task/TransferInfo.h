// The record of one upload or download, as every transfer path and every
// window that shows transfers shares it.
#pragma once

#include <cstdint>
#include <string>

namespace Zelk {

class FileTransferNotify;

enum TransferType { kTransferPicture = 1, kTransferFile = 2, kTransferHeadIcon = 3 };
enum TransferDirection { kTransferDownload = 1, kTransferUpload = 2 };
enum TransferState { kTransferNew = 0, kTransferPaused = 1, kTransferRunning = 2, kTransferFinished = 3 };

// The most a picture or a head picture download takes. Their messages and
// records state no size to hold the store's answer to, as a file message
// does; anything larger is no picture anyone sent and is not fetched.
constexpr int64_t kPictureDownloadMax = 64LL * 1024 * 1024;
constexpr int64_t kHeadDownloadMax = 16LL * 1024 * 1024;

struct TransferInfo {
    int32_t tid = 0;      // the key the start operation returned
    int32_t accepted = 0; // 1 once the file store took the transfer
    std::string localPath; // UTF-8
    int64_t fileSize = 0;
    std::string transferKey; // the caller's own key
    int32_t type = 0;
    int32_t direction = 0;
    int32_t state = kTransferNew;
    int32_t uploadKind = 0; // 1 plain upload, 0 chat upload
    int32_t delivery = 0;   // 1 urgent, 0 normal
    FileTransferNotify* observer = nullptr; // not owned; outlives the transfer
    std::string uri;
};

} // namespace Zelk
