#include "base/SetAside.h"

#include "common/SetAsideName.h"

#include <glog/logging.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace Zelk {

bool SetAsideNonFile(const std::string& path, bool followLinks, const char* who)
{
    struct stat st;
    const int found = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (found != 0 || S_ISREG(st.st_mode))
        return false;
    const std::string aside = SetAsideName(path, static_cast<int64_t>(std::time(nullptr)));
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        LOG(ERROR) << who << "==>" << path << " is no file and cannot be moved aside: " << std::strerror(errno);
        return false;
    }
    LOG(WARNING) << who << "==>" << path << " was no file: moved aside to " << aside;
    return true;
}

} // namespace Zelk
