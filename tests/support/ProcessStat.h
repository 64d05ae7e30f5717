// A process's line of /proc/<pid>/stat, read once for its parent, its state
// or its processor time.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zelktest {

// The fields after the process's name, from its state on ("S", parent,
// ...); empty when the process has gone. The line is "pid (name) state
// ppid ...": the name may hold blanks and parentheses, the last ')' ends it.
inline std::vector<std::string> StatFields(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

// The parent of a process; -1 when it cannot be read (the process has gone).
inline int ParentOf(int pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    return fields.size() > 1 ? std::stoi(fields[1]) : -1;
}

} // namespace zelktest
