/*
 * Clears the place of a file or folder by renaming what wrongly stands there. Both checks look at
 * the kind of entry and return false if it fits or cannot be examined; otherwise MoveAside renames
 * it and logs the outcome.
 */
#include "base/SetAside.h"

#include "common/SetAsideName.h"

#include <glog/logging.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace Zelk {

namespace {

bool MoveAside(const std::string& path, const char* what, const char* who)
{
    const std::string aside = SetAsideName(path, static_cast<int64_t>(std::time(nullptr)));
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        LOG(ERROR) << who << "==>" << path << " is " << what << " and cannot be moved aside: " << std::strerror(errno);
        return false;
    }
    LOG(WARNING) << who << "==>" << path << " was " << what << ": moved aside to " << aside;
    return true;
}

} // namespace

bool SetAsideNonFile(const std::string& path, bool followLinks, const char* who)
{
    struct stat st;
    const int found = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    // With followLinks a dangling link fails stat and so stays where it is.
    if (found != 0 || S_ISREG(st.st_mode))
        return false;
    return MoveAside(path, "no file", who);
}

bool SetAsideNonFolder(const std::string& path, const char* who)
{
    std::string place = path;
    // With a trailing slash lstat would follow a link instead of examining it. A lone "/" is kept.
    while (place.size() > 1 && place.back() == '/')
        place.pop_back();
    struct stat st;
    if (::lstat(place.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // A link whose target is missing fails stat here and is moved aside.
    if (S_ISLNK(st.st_mode) && ::stat(place.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    return MoveAside(place, "no folder", who);
}

} // namespace Zelk
