/*
 * Wraps what the client needs from the system: program folders, web addresses, child processes,
 * random identifiers, time conversion, file access and INI settings. Wide paths become UTF-8
 * before the system sees them. Writing data goes through one routine that writes all bytes and
 * also reports a failed close; INI writing uses it on a temporary file, which is then renamed over
 * the target. The INI reader and writer have to agree on which line holds a key. Times pass one
 * range check before they are converted or handed out.
 */
#include "SystemHelper.h"

#include "StringHelper.h"

#include <win/Shell.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <fcntl.h>
#include <glob.h>
#include <new>
#include <sstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Zelk {

namespace {

// The C runtime the stored times were first made with knew 1970-01-01
// 00:00:00 to 3000-12-31 23:59:59 UTC; stored values stay inside that range.
constexpr int64_t kLatestTime = 32535215999LL;

// -1, which mktime returns on failure, lies outside as well, so SystemTimeToTime64 needs no
// separate test for it.
bool InRange(int64_t time)
{
    return time >= 0 && time <= kLatestTime;
}

bool HasWebScheme(const std::string& url)
{
    auto startsWith = [&](const char* scheme) {
        const size_t n = std::strlen(scheme);
        if (url.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
                return false;
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

// Null becomes an empty name, so the callers need just one test for both.
std::string PathOf(const wchar_t* path)
{
    return path ? WideCStrToUtf8(path) : std::string();
}

// Only '*' and '?' are wild cards in our paths; everything else matches
// itself.
std::string GlobPattern(const std::string& path)
{
    std::string pattern;
    for (const char c : path) {
        // glob would read brackets as a set of characters and a backslash as an escape.
        // "a[1]*.txt" becomes "a\[1\]*.txt", where only the '*' still matches freely.
        if (c == '[' || c == ']' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Follows symbolic links, as stat does. A folder or device counts as 0, the same as a failure.
uint64_t RegularFileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

// Owns one descriptor and closes it on every way out of a function. It cannot be copied, because
// two owners would close the same number twice, perhaps after it had been given to another file. A
// negative value means nothing to close, so the result of open can go in before it is checked.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    // Closing can report a write that did not reach the file.
    bool Close()
    {
        // Given up before closing, so the destructor does not close the number again, even when
        // close reports an error.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

} // namespace

std::wstring GetExeDir(bool trailingSlash)
{
    std::wstring dir = win::GetProgramDir();
    // With the slash a file name can be appended directly; a folder that already ends in one does
    // not get a second.
    if (trailingSlash && (dir.empty() || dir.back() != L'/'))
        dir += L'/';
    return dir;
}

namespace {

// The size test keeps the root "/" from becoming an empty path.
std::wstring WithoutTrailingSlashes(std::wstring dir)
{
    while (dir.size() > 1 && dir.back() == L'/')
        dir.pop_back();
    return dir;
}

} // namespace

// ZELK_FILES_DIR counts only when ZELK_FILES_DIR_FOR names this same program folder. A program in
// another folder that inherits both variables therefore falls back to "Zelk Files" beside itself.
// Trailing slashes are dropped on both sides, so "/opt/a/" and "/opt/a" compare equal.
std::wstring InstallFilesFolder(const std::wstring& programDir)
{
    const std::wstring program = WithoutTrailingSlashes(programDir);
    const char* folder = std::getenv("ZELK_FILES_DIR");
    const char* forProgram = std::getenv("ZELK_FILES_DIR_FOR");
    if (folder && *folder && forProgram && WithoutTrailingSlashes(Utf8ToWide(forProgram)) == program)
        return WithoutTrailingSlashes(Utf8ToWide(folder));
    return program + L"/Zelk Files";
}

// done is passed on only when kOpenUrlStarted is returned. With the other two results it is
// dropped without being called.
int OpenUrlInBrowser(const wchar_t* url, std::function<void(bool opened)> done)
{
    if (!url || !*url)
        return kOpenUrlNothing;
    const std::string address = WideCStrToUtf8(url);
    // A default application exists for files and other schemes too, so without this test a link
    // could open something other than a web page.
    if (!HasWebScheme(address))
        return kOpenUrlRefused;
    win::OpenWithDefaultApp(address, std::move(done));
    return kOpenUrlStarted;
}

// Applies the scheme test of OpenUrlInBrowser, so a caller can learn beforehand whether an address
// would pass it.
bool IsWebAddress(const std::wstring& url) { return HasWebScheme(WideCStrToUtf8(url.c_str())); }

bool RunProgram(const std::wstring& program, const std::vector<std::wstring>& args, bool hide, bool wait)
{
    if (program.empty())
        return false;
    std::vector<std::string> argv;
    argv.reserve(args.size());
    for (const auto& arg : args)
        argv.push_back(WideToUtf8(arg));
    return win::StartProcess(WideToUtf8(program), argv, wait);
}

// Takes a Windows-style command line; null means no arguments.
bool RunProgram(const std::wstring& program, const wchar_t* args, bool hide, bool wait)
{
    return RunProgram(program, SplitArguments(args), hide, wait);
}

// Blanks and tabs separate arguments outside quotes, so a "b c" d gives three: a, b c and d. A
// lone pair of quotes gives an empty argument, and a quote that is not closed runs to the end of
// the text.
std::vector<std::wstring> SplitArguments(const wchar_t* text)
{
    std::vector<std::wstring> args;
    if (!text)
        return args;
    const wchar_t* p = text;
    for (;;) {
        while (*p == L' ' || *p == L'\t')
            ++p;
        if (!*p)
            return args;
        std::wstring arg;
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            if (*p == L'\\') {
                // Backslashes are special only before a quote: each two stand for one, and an odd
                // one makes the quote literal. Three of them and a quote give one backslash and a
                // quote, while C:\dir stays as it is.
                size_t slashes = 0;
                while (*p == L'\\') {
                    ++slashes;
                    ++p;
                }
                if (*p == L'"') {
                    arg.append(slashes / 2, L'\\');
                    // After an even number the quote is not consumed; the next round lets it open
                    // or close a quoted part.
                    if (slashes % 2) {
                        arg += L'"';
                        ++p;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
            } else if (*p == L'"') {
                ++p;
                // Inside quotes a doubled quote stands for one quote character, and the quoted
                // part goes on.
                if (quoted && *p == L'"') {
                    arg += L'"';
                    ++p;
                } else {
                    quoted = !quoted;
                }
            } else {
                arg += *p++;
            }
        }
        args.push_back(std::move(arg));
    }
}

std::string CreateGuidString()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // May deliver fewer bytes than asked for or be interrupted by a signal, hence the loop.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        got += static_cast<size_t>(n);
    }
    // A random (version 4, RFC 4122 variant) GUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // Room for 32 digits and one NUL. Each snprintf writes its own NUL, which the next one
    // overwrites.
    char text[33];
    for (size_t i = 0; i < sizeof bytes; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return std::string(text, 32);
}

int32_t MakeRandomDigits()
{
    static const char kDigits[] = "0123456789";
    std::srand(static_cast<unsigned>(std::time(nullptr) + std::clock()));
    std::string digits;
    for (int i = 0; i < 9; ++i)
        digits += kDigits[std::rand() % 10];
    // Nine digits reach 999999999 at most, which fits an int32_t without clamping. Leading zeros
    // are lost, so the number can print shorter.
    return StringToInt(digits);
}

int64_t SystemTimeToTime64(const SYSTEMTIME& time)
{
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year = time.wYear - 1900;
    tm.tm_mon = time.wMonth - 1;
    tm.tm_mday = time.wDay;
    tm.tm_hour = time.wHour;
    tm.tm_min = time.wMinute;
    tm.tm_sec = time.wSecond;
    tm.tm_isdst = 0;
    // mktime carries fields that are too large over to the next unit, so 31 April becomes 1 May
    // and does not fail.
    const int64_t result = std::mktime(&tm);
    return InRange(result) ? result : -1;
}

// A time in range comes back as the same second: localtime_r also sets tm_isdst, which lets mktime
// tell the two passes of a repeated hour apart. Everything else becomes 0.
int64_t NormalizeTime64(int64_t time)
{
    if (!InRange(time))
        return 0;
    const auto t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    return std::mktime(&tm);
}

SYSTEMTIME Time64ToSystemTime(int64_t time)
{
    SYSTEMTIME record;
    if (!InRange(time))
        return record;
    const auto t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return record;
    // The range check keeps the year at 3001 or below in any time zone, so nothing is lost in 16
    // bits.
    record.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    record.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    record.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    record.wDay = static_cast<uint16_t>(tm.tm_mday);
    record.wHour = static_cast<uint16_t>(tm.tm_hour);
    record.wMinute = static_cast<uint16_t>(tm.tm_min);
    record.wSecond = static_cast<uint16_t>(tm.tm_sec);
    return record;
}

uint64_t GetFileSizeByPath(const wchar_t* path)
{
    const std::string name = PathOf(path);
    if (name.empty())
        return 0;
    struct stat st {};
    // A name that exists as written comes first, so a file with '*' or '?' in its name is not
    // taken for a pattern.
    if (::stat(name.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    if (name.find_first_of("*?") == std::string::npos)
        return 0;
    glob_t found{};
    uint64_t size = 0;
    // glob sorts what it finds, so of several matches the first in that order counts.
    if (::glob(GlobPattern(name).c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        size = RegularFileSize(found.gl_pathv[0]);
    ::globfree(&found);
    return size;
}

// An existing file is emptied. For a new one the umask narrows the mode 0666.
bool CreateEmptyFile(const wchar_t* path)
{
    const std::string name = PathOf(path);
    if (name.empty())
        return false;
    FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return file.get() >= 0 && file.Close();
}

namespace {

// flags chooses between O_EXCL, which fails on an existing file, and O_TRUNC, which empties it. A
// failure halfway leaves the bytes written so far in the file, so a caller that needs all or
// nothing has to write elsewhere and rename, as WriteIniValue does. Null bytes are accepted when
// count is 0.
bool WriteWhole(const wchar_t* path, int flags, mode_t mode, bool tightenMode, size_t count, const void* bytes)
{
    const std::string name = PathOf(path);
    if (name.empty() || (count > 0 && !bytes))
        return false;
    FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
    if (file.get() < 0)
        return false;
    // The creation mode does not reach a file that already existed.
    if (tightenMode && ::fchmod(file.get(), mode) != 0)
        return false;
    const auto* data = static_cast<const char*>(bytes);
    while (count > 0) {
        // write may take fewer bytes than offered; the loop goes on behind those it took.
        const ssize_t n = ::write(file.get(), data, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return file.Close();
}

} // namespace

bool WriteFileData(bool failIfExists, const wchar_t* path, size_t count, const void* bytes)
{
    // O_EXCL makes the test and the creation one step, so of two writers only one can succeed.
    return WriteWhole(path, failIfExists ? O_EXCL : O_TRUNC, 0666, false, count, bytes);
}

bool WriteOwnerOnlyFile(const wchar_t* path, size_t count, const void* bytes)
{
    return WriteWhole(path, O_TRUNC, 0600, true, count, bytes);
}

// A missing file, a failed read and an empty file all give an empty string. An error discards what
// was read before it, so half a file is not returned.
std::string ReadFileToString(const wchar_t* path)
{
    const std::string name = PathOf(path);
    if (name.empty())
        return {};
    FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return {};
    try {
        std::string content;
        char piece[2048];
        for (;;) {
            const ssize_t n = ::read(file.get(), piece, sizeof piece);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return {};
            }
            if (n == 0)
                return content;
            content.append(piece, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
}

namespace {

// The lambda takes unsigned char because tolower is undefined for the negative values that bytes
// from 0x80 have where char is signed.
bool EqualsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

// value is assigned only on success, so a default the caller put there survives a missing key.
bool ReadIniValue(const std::wstring& file, const std::string& section, const std::string& key,
                  std::string& value)
{
    std::ifstream in(WideToUtf8(file));
    if (!in)
        return false;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        // Trimming also removes the '\r' of a Windows line ending.
        const std::string trimmed = TrimString(line);
        if (trimmed.empty() || trimmed[0] == ';')
            continue;
        if (trimmed.front() == '[') {
            const size_t close = trimmed.find(']');
            // A header without ']' ends the current section.
            inSection = close != std::string::npos && EqualsNoCase(TrimString(trimmed.substr(1, close - 1)), section);
            continue;
        }
        // Only the first '=' divides the line: "a=b=c" is the key a with the value "b=c".
        const size_t eq = trimmed.find('=');
        if (!inSection || eq == std::string::npos || !EqualsNoCase(TrimString(trimmed.substr(0, eq)), key))
            continue;
        value = TrimString(trimmed.substr(eq + 1));
        return true;
    }
    return false;
}

bool WriteIniValue(const std::wstring& file, const std::string& section, const std::string& key,
                   const std::string& value)
{
    std::vector<std::string> lines;
    {
        // A missing file gives no lines, and the section and key below then become a new file.
        std::istringstream in(ReadFileToString(file.c_str()));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    // ReadIniValue takes the first such key of any section of that name: that
    // line is rewritten. Otherwise the key goes to the first such section.
    bool inSection = false;
    // Counts the sections with this name; -1 later says that the key was found and rewritten.
    int sectionsSeen = 0;
    size_t insertAt = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string trimmed = TrimString(lines[i]);
        if (trimmed.empty())
            continue;
        if (trimmed[0] == ';') {
            // A new key goes after the section's last line of text, comments included.
            if (inSection && sectionsSeen == 1)
                insertAt = i + 1;
            continue;
        }
        if (trimmed.front() == '[') {
            const size_t close = trimmed.find(']');
            inSection = close != std::string::npos && EqualsNoCase(TrimString(trimmed.substr(1, close - 1)), section);
            // Only the first such section sets the place, right below its header for as long as it
            // shows no text.
            if (inSection && ++sectionsSeen == 1)
                insertAt = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        const size_t eq = trimmed.find('=');
        if (eq != std::string::npos && EqualsNoCase(TrimString(trimmed.substr(0, eq)), key)) {
            lines[i] = TrimString(trimmed.substr(0, eq)) + "=" + value; // the file's spelling of the key
            // These two values together switch off both ways of adding the key below.
            insertAt = std::string::npos;
            sectionsSeen = -1;
            break;
        }
        // Blank lines do not get this far, so a new key lands before the gap that parts this
        // section from the next.
        if (sectionsSeen == 1)
            insertAt = i + 1;
    }
    if (sectionsSeen == 0) {
        lines.push_back("[" + section + "]");
        lines.push_back(key + "=" + value);
    } else if (insertAt != std::string::npos) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    // Written beside the file and renamed over it: a write that stops half
    // way (a full disk, the program ended) leaves the old settings whole.
    const std::string target = PathOf(file.c_str());
    if (target.empty())
        return false;
    // The new file keeps the old one's mode: it may hold the store's key and
    // have been closed to others.
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    // Kept in the target's folder, because rename works only within one file system. The process
    // id keeps two running programs from using the same temporary file.
    const std::wstring temp = Utf8ToWide(target + ".tmp" + std::to_string(::getpid()));
    const std::string tempName = PathOf(temp.c_str());
    // For a file that did not exist the mode is 0666 without fchmod, so the umask still applies.
    if (!WriteWhole(temp.c_str(), O_TRUNC, existed ? (old.st_mode & 07777) : 0666, existed, text.size(),
                    text.data()) ||
        ::rename(tempName.c_str(), target.c_str()) != 0) {
        ::unlink(tempName.c_str());
        return false;
    }
    return true;
}

} // namespace Zelk
