// The name a damaged file, or what stands where a file belongs, is moved
// aside to: kept beside it for whoever wants to look at it later.
#pragma once

#include <cstdint>
#include <string>

namespace Zelk {

// file + ".damaged-" + localTime as the local date and time, YYYYMMDD-HHMMSS.
std::string SetAsideName(const std::string& file, int64_t localTime);

} // namespace Zelk
