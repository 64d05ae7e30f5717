// The report lines of a peer program: one line each on standard output,
// flushed at once, whole even when several threads report.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace ZelkTest {

inline void Say(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace ZelkTest
