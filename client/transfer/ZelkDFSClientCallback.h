// The file-store library's seven callbacks, on the library's threads: they
// read and write the task's local file, keep its progress and hand reports to
// ZelkDFSTransfer. Each finds its task by the library's id and does nothing
// when the task is gone.
#pragma once

#include <cstdint>

namespace Zelk {

// Fills the library's callback table.
void InstallDfsCallbacks();

void fdfs_calc_file_hashcode_cb(int id);
void fdfs_upload_prepair_cb(int id, int reserved, uint64_t* fileSize, int64_t startOffset);
void fdfs_upload_readdata_cb(int id, char* buffer, int size, int* bytesRead);
void fdfs_download_prepair_cb(int id, int reserved, int64_t fileSize, int64_t* position);
void fdfs_download_writedata_cb(int id, int reserved1, int reserved2, const char* data, int size);
void fdfs_progress_cb(int id);
void fdfs_close_cb(int id, const char* fileText, int errorCode);

} // namespace Zelk
