/*
 * Wraps one POSIX descriptor, with the methods that touch it holding the same mutex for the whole
 * system call. Open turns the flags into open(2) bits and stores the descriptor only once it has
 * passed the checks; otherwise m_fd stays -1, which the other calls test for. Read, Write and Seek
 * share the descriptor's single file position, so a Seek and the Read after it are two separate
 * steps to other threads.
 */
#include "FileHandle.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

namespace Zelk {

namespace {

std::string ToLocalPath(const std::wstring& path)
{
    return QString::fromStdWString(path).toStdString();
}

} // namespace

CFileHandle::~CFileHandle()
{
    Close();
}

bool CFileHandle::Open(const std::wstring& path, int flags)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0)
        return false;

    int oflags = O_CLOEXEC;
    bool writes = true;
    // Tested in order, so kRead | kWrite opens read-only.
    if (flags & kRead) {
        oflags |= O_RDONLY;
        writes = false;
    } else if (flags & kWrite) {
        oflags |= O_WRONLY;
    } else if (flags & kAppend) {
        oflags |= O_WRONLY | O_APPEND;
    } else {
        oflags |= O_RDWR;
    }

    if (flags & kCreate) {
        oflags |= O_CREAT;
        if (flags & kEmpty)
            oflags |= O_TRUNC;
    } else if (flags & kTruncate) {
        // Emptying needs write access; a read-only open must not destroy the
        // content (POSIX leaves O_RDONLY | O_TRUNC undefined, Linux empties).
        if (!writes)
            return false;
        oflags |= O_TRUNC;
    }

    const std::string local = ToLocalPath(path);
    if (local.empty())
        return false;
    int fd;
    do {
        fd = ::open(local.c_str(), oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // Linux opens a directory read-only without complaint, so it is turned away here, before m_fd
    // is set.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

int CFileHandle::Read(void* buffer, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0 || count < 0 || (count > 0 && !buffer))
        return -1;
    ssize_t n;
    // A signal may interrupt the call before any data arrives; it is then repeated. Fewer bytes
    // than count is a normal result, so a caller that needs them all must loop.
    do {
        n = ::read(m_fd, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int CFileHandle::Write(const void* data, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0 || count < 0 || (count > 0 && !data))
        return -1;
    size_t done = 0;
    const auto* bytes = static_cast<const char*>(data);
    // write may accept only a part: if 40000 of 65536 bytes go in, the next round offers the
    // remaining 25536. After an error the result is -1 even though earlier rounds may have reached
    // the file.
    while (done < static_cast<size_t>(count)) {
        const ssize_t n = ::write(m_fd, bytes + done, static_cast<size_t>(count) - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

bool CFileHandle::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd >= 0;
}

bool CFileHandle::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0) {
        ::close(m_fd);
        // Marks the handle closed, so that a second Close or the destructor cannot close a number
        // the system has since given to another file.
        m_fd = -1;
    }
    return true;
}

bool CFileHandle::Seek(int64_t offset, MoveMethod method)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return false;
    int whence;
    switch (method) {
    case kBegin:
        whence = SEEK_SET;
        break;
    case kCurrent:
        whence = SEEK_CUR;
        break;
    case kEnd:
        whence = SEEK_END;
        break;
    default:
        return false;
    }
    return ::lseek(m_fd, static_cast<off_t>(offset), whence) >= 0;
}

bool CFileHandle::Tell(int64_t& position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return false;
    // Moving by 0 from the current place only reports it.
    const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    if (at < 0)
        return false;
    position = static_cast<int64_t>(at);
    return true;
}

bool CFileHandle::GetSize(int64_t& size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return false;
    size = static_cast<int64_t>(st.st_size);
    return true;
}

} // namespace Zelk
