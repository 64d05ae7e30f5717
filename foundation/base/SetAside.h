// What stands where a lock file belongs but is no file (a folder of that
// name, left by a copy or a restore gone wrong): no program can hold it, yet
// every start would take it for one holding the lock. Shared by the client's
// instance lock, the updater's lock and the device's certificate files, and,
// the other way round, by the folder those files are kept in. Any thread.
#pragma once

#include <string>

namespace Zelk {

// Moves what stands at path aside as path + ".damaged-" + the local date and
// time (YYYYMMDD-HHMMSS), with what it holds, when it is no regular file, so
// that the lock can be made anew; a regular file, or nothing, stays as it is.
// With followLinks a link to a regular file counts as one (for a lock opened
// through links); without, a link is moved aside too. Logged under who.
// Returns whether something was moved aside.
bool SetAsideNonFile(const std::string& path, bool followLinks, const char* who);

// The same for a folder's place: what stands at path (a trailing slash
// allowed) and is no folder, nor a link to one, is moved aside.
bool SetAsideNonFolder(const std::string& path, const char* who);

} // namespace Zelk
