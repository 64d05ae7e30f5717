/*
 * Takes over one update description file and turns it into a checked record. Open tests the path,
 * owner and mode first, then opens the file, reads it whole and decodes it, and only then compares
 * the record's data root, program folder and version with what this run expects. The first failing
 * check decides the Result. Refusals before the open file is confirmed leave it on disk; later
 * ones go through Delete, except when the record names another data root.
 */
#include "UpdateDescriptionFile.h"

#include <ZelkSlice/UpdateRecordCodec.h>

#include <glog/logging.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Zelk {

namespace {

// A description is a few hundred bytes; anything near this is no description.
constexpr off_t kDescriptionMax = 1 << 20;

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder's path with every link and dot resolved; empty when it does
// not exist.
std::string RealFolder(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Compares resolved paths, so a folder and a link to it count as one. A folder that does not exist
// equals nothing, not even itself.
bool SameFolder(const std::string& a, const std::string& b)
{
    const std::string realA = RealFolder(a);
    return !realA.empty() && realA == RealFolder(b);
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // Strictly longer: a file called just ".dat" has nothing before the ending and does not match.
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A plain file of this user that nobody else may read or write.
bool PrivateFile(const struct stat& st)
{
    // 077 covers the group and other bits: mode 0600 passes, while 0640 leaves 040 and fails.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

CUpdateDescriptionFile::~CUpdateDescriptionFile()
{
    Close();
}

void CUpdateDescriptionFile::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

CUpdateDescriptionFile::Result CUpdateDescriptionFile::Open(const std::string& path, const std::string& programDir)
{
    Close();
    m_path = path;
    if (path.empty())
        return kNoPath;
    struct stat before;
    // lstat does not follow a link in the last part of the path, so a link is seen as one and
    // fails the plain-file test.
    if (::lstat(path.c_str(), &before) != 0)
        return errno == ENOENT || errno == ENOTDIR ? kMissing : kCannotOpen;
    if (!EndsWith(BaseName(path), ".dat") || BaseName(ParentOf(path)) != "Update")
        return kNotInUpdateFolder;
    if (!PrivateFile(before))
        return kUnsafe;
    m_fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        return kCannotOpen;
    struct stat opened;
    // The name may lead to another file between lstat and open. The same device and inode show
    // that the file now open is the one checked, and its mode is tested again on the descriptor.
    if (::fstat(m_fd, &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino ||
        !PrivateFile(opened)) {
        Close();
        return kUnsafe;
    }

    // From here on the file is this user's description in an Update folder.
    Result result = kOpened;
    Ice::ByteSeq bytes;
    if (opened.st_size > kDescriptionMax) {
        result = kUndecodable;
    } else {
        bytes.resize(static_cast<size_t>(opened.st_size));
        size_t done = 0;
        // read may return less than asked for, so the loop runs until the size from fstat is
        // reached. An earlier end of file leaves done short and gives kCannotOpen.
        while (done < bytes.size()) {
            const ssize_t n = ::read(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done != bytes.size())
            result = kCannotOpen;
    }
    std::string error;
    if (result == kOpened && !UpdateRecordCodec::Decode(bytes, m_record, &error)) {
        LOG(ERROR) << "[CUpdateDescriptionFile::Open]==>cannot decode " << path << ": " << error;
        result = kUndecodable;
    }
    if (result == kOpened && !SameFolder(ParentOf(path), m_record.dataRoot + "/Update")) {
        // Some other data root's folder: not this run's to delete.
        Close();
        // Record() must not go on showing what a refused file said.
        m_record = UpgradeDescription();
        return kNotInUpdateFolder;
    }
    if (result == kOpened && !SameFolder(m_record.installPath, programDir))
        result = kOtherProgram;
    if (result == kOpened && !IsVersionText(m_record.version.version))
        result = kBadVersion;
    if (result != kOpened)
        Delete();
    return result;
}

void CUpdateDescriptionFile::Delete()
{
    // m_path is kept, so a second call finds no file, which ENOENT lets pass. Other fields, such
    // as installPath and version, stay readable.
    Close();
    if (!m_path.empty() && ::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        LOG(ERROR) << "[CUpdateDescriptionFile::Delete]==>cannot delete " << m_path;
    m_record.context.clear();
    m_record.certFile.clear();
    m_record.keyFile.clear();
}

std::string CUpdateDescriptionFile::Message(Result result)
{
    switch (result) {
    case kOpened:
        return std::string();
    case kNoPath:
        return "参数错误！";
    case kMissing:
        return "找不到升级描述文件！";
    case kCannotOpen:
        return "打开升级描述文件失败！";
    case kNotInUpdateFolder:
        return "升级描述文件不在数据目录的Update文件夹中，已拒绝升级！";
    case kUnsafe:
        return "升级描述文件不是当前用户独占的文件，已拒绝升级！";
    case kUndecodable:
        return "升级描述文件已损坏！";
    case kOtherProgram:
        return "升级描述文件指向的程序目录不是升级程序所在的目录，已拒绝升级！";
    case kBadVersion:
        return "升级描述文件中的版本号无效，已拒绝升级！";
    }
    return std::string();
}

bool CUpdateDescriptionFile::IsVersionText(const std::string& version)
{
    if (version.size() < 8 || version[0] != 'v')
        return false;
    size_t i = 1;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= version.size() || version[i] != '.')
                return false;
            ++i;
        }
        const size_t start = i;
        unsigned long long value = 0;
        // Reads ten digits at most, so value cannot overflow: 9999999999 still fits and is refused
        // by the range test. An eleventh digit stays unread and is refused there too.
        while (i < version.size() && version[i] >= '0' && version[i] <= '9' && i - start < 10) {
            value = value * 10 + static_cast<unsigned>(version[i] - '0');
            ++i;
        }
        if (i == start || value > 4294967295ULL || (i < version.size() && version[i] >= '0' && version[i] <= '9'))
            return false;
    }
    return i == version.size();
}

} // namespace Zelk
