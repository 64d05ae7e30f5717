// Who holds the client's instance lock of a data root (".Zelk5.lock", which a
// running client keeps locked with flock for its whole run). Read from the
// kernel's lock table, so looking never takes the lock: a client starting
// at that moment is never turned away. Any thread.
#pragma once

#include <sys/types.h>

#include <istream>
#include <string>
#include <vector>

namespace Zelk {

class CClientLock {
public:
    // The lock file of a data root.
    static std::string PathOf(const std::string& dataRoot);
    // The processes holding a flock on the file; empty when none does or the
    // file does not exist.
    static std::vector<pid_t> Holders(const std::string& lockFile);
    // The same, read from a lock table in the format of /proc/locks.
    static std::vector<pid_t> HoldersIn(std::istream& table, const std::string& lockFile);
};

} // namespace Zelk
