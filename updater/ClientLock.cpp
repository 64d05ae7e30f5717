#include "ClientLock.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace Zelk {

namespace {

// Whether the process has the file open. The lock table names a file by the
// device of its file system's superblock, which is not always the device
// stat reports (a file system with subvolumes gives each its own): a
// holder of the file's inode on another device is asked this.
bool HasOpen(pid_t pid, const struct stat& file)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (!fds)
        return false;
    bool open = false;
    while (const dirent* entry = ::readdir(fds)) {
        struct stat st;
        if (entry->d_name[0] != '.' && ::stat((folder + "/" + entry->d_name).c_str(), &st) == 0 &&
            st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
            open = true;
            break;
        }
    }
    ::closedir(fds);
    return open;
}

} // namespace

std::string CClientLock::PathOf(const std::string& dataRoot)
{
    return dataRoot + "/.Zelk5.lock";
}

std::vector<pid_t> CClientLock::Holders(const std::string& lockFile)
{
    std::ifstream table("/proc/locks");
    return HoldersIn(table, lockFile);
}

std::vector<pid_t> CClientLock::HoldersIn(std::istream& table, const std::string& lockFile)
{
    std::vector<pid_t> holders;
    struct stat st;
    if (::stat(lockFile.c_str(), &st) != 0)
        return holders;
    // Lines such as "3: FLOCK  ADVISORY  WRITE 4242 fd:01:1311 0 EOF"; a
    // waiter's line has "->" after the number and holds nothing yet.
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string number, kind, mode, access, device;
        long pid = 0;
        if (!(in >> number >> kind) || kind != "FLOCK" || !(in >> mode >> access >> pid >> device))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 || inode != st.st_ino)
            continue;
        const bool sameDevice = major == ::major(st.st_dev) && minor == ::minor(st.st_dev);
        if (sameDevice || HasOpen(static_cast<pid_t>(pid), st))
            holders.push_back(static_cast<pid_t>(pid));
    }
    return holders;
}

} // namespace Zelk
