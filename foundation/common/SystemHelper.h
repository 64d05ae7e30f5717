#pragma once

// System services for the client: new GUID texts, random digits, local time
// records and small whole-file operations. No state, no lock, no logging;
// failures show only in the results. Paths are wide text, used as UTF-8.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Zelk {

// A local date and time, field for field as the client stores and shows it.
struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;     // 1 to 12
    uint16_t wDayOfWeek = 0; // 0 is Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// The running program's folder; with trailingSlash it ends with '/'.
std::wstring GetExeDir(bool trailingSlash);

// The "Zelk Files" folder of the program folder programDir (with or without
// its trailing '/'), without a trailing '/': the installation settings and,
// unless they name another, the data root. ZELK_FILES_DIR names a folder used
// instead, for the program folder named in ZELK_FILES_DIR_FOR only: clients
// (and test programs) of one program folder keep their files apart, while a
// client started from another program folder keeps that folder's own. The
// program's lock, its log and the data source all take it from here.
std::wstring InstallFilesFolder(const std::wstring& programDir);

// Results of OpenUrlInBrowser: above 32 means the address went to the
// desktop's opener.
constexpr int kOpenUrlNothing = 0;      // no address given
constexpr int kOpenUrlRefused = 5;      // not an http or https address
constexpr int kOpenUrlNoBrowser = 31;   // nothing could open it
constexpr int kOpenUrlStarted = 33;

// Opens an http or https address in the user's browser through the desktop's
// opener. The address travels as one argument and is never read by a shell;
// other schemes (file:, javascript:, local paths) are refused, so a text from
// a message or a server cannot start a local program. Returns at once:
// kOpenUrlNothing or kOpenUrlRefused, and done is never called; or
// kOpenUrlStarted, and done later hears on the user-interface thread whether
// the opener opened it (false: no opener, or nothing to open it with).
int OpenUrlInBrowser(const wchar_t* url, std::function<void(bool opened)> done = nullptr);
// Whether the address is one OpenUrlInBrowser would open (http or https).
bool IsWebAddress(const std::wstring& url);

// Starts a program with an argument vector, optionally waiting for its end.
// hide has no effect here: our programs open no console window to hide.
// False when the program cannot be started.
bool RunProgram(const std::wstring& program, const std::vector<std::wstring>& args, bool hide, bool wait);
// The argument text is split as SplitArguments does; quote a path with blanks.
bool RunProgram(const std::wstring& program, const wchar_t* args, bool hide, bool wait);

// Splits an argument text the way a Windows program reads its command line:
// blanks and tabs separate, double quotes group ("" inside quotes is one
// quote), and backslashes are literal except before a quote, where 2n
// backslashes give n and a grouping quote, 2n+1 give n and a literal quote.
std::vector<std::wstring> SplitArguments(const wchar_t* text);

// 32 lower-case hexadecimal digits, no braces or dashes.
std::string CreateGuidString();

// Nine random decimal digits as a number (leading zeros vanish). Reseeds the
// C library's generator, so calls within one second and clock tick repeat.
int32_t MakeRandomDigits();

// The record read as local time with daylight saving taken as off; -1 for a
// time before 1970 or after the year 3000.
int64_t SystemTimeToTime64(const SYSTEMTIME& time);
// Through local time and back; 0 when the value has no local time.
int64_t NormalizeTime64(int64_t time);
// Local date and time, milliseconds 0; every field 0 when the value has no
// local time (negative values among them).
SYSTEMTIME Time64ToSystemTime(int64_t time);

// Size of the file the path names, or of the first file matching '*' and '?'
// in its last part; 0 when nothing matches or it is a folder.
uint64_t GetFileSizeByPath(const wchar_t* path);
// Creates the file or empties an existing one.
bool CreateEmptyFile(const wchar_t* path);
// Writes the bytes as the whole content of the file. With failIfExists an
// existing file is left alone and the result is false.
bool WriteFileData(bool failIfExists, const wchar_t* path, size_t count, const void* bytes);
// Writes the bytes as the whole content of a file that only its owner may read
// or write, also when an older file had wider rights (keys, certificates,
// files that carry a connection's credentials).
bool WriteOwnerOnlyFile(const wchar_t* path, size_t count, const void* bytes);
// The whole content; empty when the file cannot be opened or read.
std::string ReadFileToString(const wchar_t* path);

// One value of a settings (INI) file read the private-profile way: section and
// key names without regard to case, blanks around names and value dropped,
// lines starting with ';' skipped. False when the file, the section or the key
// is missing.
bool ReadIniValue(const std::wstring& file, const std::string& section, const std::string& key,
                  std::string& value);
// Sets one value the way ReadIniValue reads it: the key's line in its section
// is rewritten in place, a missing key is added after the last line of its
// section, a missing section (or file) at the end; every other line keeps its
// place. False when the file cannot be written; it then stays as it was.
bool WriteIniValue(const std::wstring& file, const std::string& section, const std::string& key,
                   const std::string& value);

} // namespace Zelk
