// Log files below a data root: Log/Info, Log/Warning and Log/Error, each
// folder with the lines of its own severity only (glog's own files would
// repeat an ERROR line in the INFO and WARNING files). Shared by the client
// and the updater; glog must be initialised first. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zelk {

// How much a program's logs may take of each folder. A client stays signed
// in for weeks: its file is closed and a new one begun once it has reached
// fileBytes, and of the program's files in the folder (those of earlier runs
// included) only the newest keptFiles stay.
struct LogFolderLimits {
    std::uintmax_t fileBytes = 10 * 1024 * 1024;
    std::size_t keptFiles = 20;
};

// Switches glog's own file output off and writes every line into the folder
// of its severity, one file per folder named program.<time>.<pid>.log, begun
// at the start and again whenever the current one is full.
// Replaces an earlier installation.
void InstallLogFolders(const std::string& dataRoot, const char* programName,
                       const LogFolderLimits& limits = LogFolderLimits());
void RemoveLogFolders();

} // namespace Zelk
