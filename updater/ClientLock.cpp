#include "ClientLock.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace Zelk {

std::string CClientLock::PathOf(const std::string& dataRoot)
{
    return dataRoot + "/.Zelk5.lock";
}

std::vector<pid_t> CClientLock::Holders(const std::string& lockFile)
{
    std::vector<pid_t> holders;
    struct stat st;
    if (::stat(lockFile.c_str(), &st) != 0)
        return holders;
    // Lines such as "3: FLOCK  ADVISORY  WRITE 4242 fd:01:1311 0 EOF"; a
    // waiter's line has "->" after the number and holds nothing yet.
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string number, kind, mode, access, device;
        long pid = 0;
        if (!(in >> number >> kind) || kind != "FLOCK" || !(in >> mode >> access >> pid >> device))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3)
            continue;
        if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino)
            holders.push_back(static_cast<pid_t>(pid));
    }
    return holders;
}

} // namespace Zelk
