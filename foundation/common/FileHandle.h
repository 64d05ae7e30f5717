#pragma once

// One open local file, as the transfers and the file digest use it: opened by
// flags, read and written in blocks, moved by 64-bit offsets. Other processes
// may read and write the same file meanwhile (no locks are taken). Any
// thread: a transfer's blocks are written on the library's thread while a
// cancel closes the file on another, and a close waits for the block under
// way, so that no write goes to the next file given the freed descriptor.

#include <cstdint>
#include <mutex>
#include <string>

namespace Zelk {

class CFileHandle {
public:
    // Access: the first of these that is set wins; none means read and write.
    static constexpr int kRead = 0x1;
    static constexpr int kWrite = 0x2;
    static constexpr int kAppend = 0x40;
    // Creation: kCreate makes a missing file (kCreate | kEmpty also empties an
    // existing one); kTruncate empties a file that must exist. Without one of
    // them the file must exist.
    static constexpr int kCreate = 0x8;
    static constexpr int kEmpty = 0x10;
    static constexpr int kTruncate = 0x20;
    // Asynchronous access was a Windows-only notion; accepted and ignored.
    static constexpr int kOverlapped = 0x100;

    enum MoveMethod { kBegin = 0, kCurrent = 1, kEnd = 2 };

    CFileHandle() = default;
    ~CFileHandle();
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    // False when a file is already open (it stays open) or the system refuses.
    bool Open(const std::wstring& path, int flags);
    // Bytes read (0 at the end of the file), or -1 when closed or on failure.
    int Read(void* buffer, int count);
    // Bytes written, or -1 when closed or on failure.
    int Write(const void* data, int count);
    // Always true.
    bool Close();
    bool Seek(int64_t offset, MoveMethod method);
    bool Tell(int64_t& position);
    bool GetSize(int64_t& size);
    bool IsOpen() const;

private:
    mutable std::mutex m_mutex;
    int m_fd = -1;
};

} // namespace Zelk
