/*
 * Builds the name from the path and a zero-padded local time stamp; nothing on disk is touched,
 * and the same file and second give the same name.
 */
#include "common/SetAsideName.h"

#include <cstdio>
#include <ctime>

namespace Zelk {

std::string SetAsideName(const std::string& file, int64_t localTime)
{
    const std::time_t t = static_cast<std::time_t>(localTime);
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return file + ".damaged-" + stamp;
}

} // namespace Zelk
