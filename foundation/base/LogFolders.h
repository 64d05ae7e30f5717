// Log files below a data root: Log/Info, Log/Warning and Log/Error, each
// folder with the lines of its own severity only (glog's own files would
// repeat an ERROR line in the INFO and WARNING files). Shared by the client
// and the updater; glog must be initialised first. Any thread.
#pragma once

#include <string>

namespace Zelk {

// Switches glog's own file output off and writes every line into the folder
// of its severity, one file per folder named program.<time>.<pid>.log.
// Replaces an earlier installation.
void InstallLogFolders(const std::string& dataRoot, const char* programName);
void RemoveLogFolders();

} // namespace Zelk
