// The parent of a process, read from /proc; -1 when it cannot be read (the
// process has gone).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace zelktest {

inline int ParentOf(int pid)
{
    // "pid (name) state ppid ...": the name may hold blanks and
    // parentheses, the last ')' ends it.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

} // namespace zelktest
