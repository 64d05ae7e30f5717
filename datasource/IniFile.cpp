/*
 * Reads and writes single values of an INI text file named by a wide path, keeping lines as UTF-8.
 * Nothing is cached: a read parses the file anew, finds the section header, then the key below it,
 * and a write does the same search, changes the list of lines and replaces the file with it. Lines
 * a write does not touch, such as comments and blanks, keep their text and order. Writes in one
 * process take turns under a mutex; reads take no lock and rely on the file being replaced whole.
 * CIniFile holds a path and the last string read, and passes its calls to the Profile functions.
 */
#include "IniFile.h"

#include "DataSourceHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <vector>

namespace Quarn {

namespace {

struct IniText {
    std::vector<std::string> lines; // UTF-8, without line ends
    std::string eol = "\n";
};

enum class IniRead { kRead, kMissing, kUnreadable };

// The file's lines; a missing file reads as no lines. Anything else that
// cannot be read whole (no rights, a folder of that name, a read error) is
// kUnreadable, and its lines are not to be trusted.
IniRead ReadIni(const std::wstring& file, IniText& ini)
{
    const int fd = ::open(WideToUtf8(file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? IniRead::kMissing : IniRead::kUnreadable;
    std::string text;
    // Opening a folder read-only succeeds, so the file type is tested here before any read.
    struct stat st;
    bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (whole) {
        char piece[4096];
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero bytes is the end of the file; a negative count is an error that makes the whole
            // read unusable.
            whole = n == 0;
            break;
        }
        text.append(piece, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!whole)
        return IniRead::kUnreadable;
    // The byte order mark would otherwise be part of the first line and hide a section header
    // there. It is not kept, so a rewrite leaves it out.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    // One CRLF anywhere makes a rewrite end every line with CRLF.
    if (text.find("\r\n") != std::string::npos)
        ini.eol = "\r\n";
    size_t start = 0;
    // A last line counts with or without its line end: "a\nb" and "a\nb\n" both give two lines,
    // and no empty line is added after them.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ini.lines.push_back(std::move(line));
        start = end + 1;
    }
    return IniRead::kRead;
}

bool WriteIni(const std::wstring& file, const IniText& ini)
{
    std::string text;
    for (const auto& line : ini.lines)
        text += line + ini.eol;
    // Written beside the file and renamed over it, so a failed write never
    // leaves a half file behind.
    const std::string target = WideToUtf8(file);
    // The process id and this counter together keep two writers, in one process or in two, from
    // sharing a temporary file.
    static std::atomic<unsigned> s_serial{0};
    const std::string temp =
        target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++s_serial);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        // Buffered bytes may fail only when they go out, so the stream is flushed and tested
        // before the rename can replace the good file.
        out.flush();
        if (!out) {
            ::unlink(temp.c_str());
            return false;
        }
    }
    // The rename swaps the file in one step: a reader opening it meanwhile gets the old text or
    // the new, never a mixture.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::wstring Trim(const std::wstring& s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::iswspace(s[b]))
        ++b;
    while (e > b && std::iswspace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool SameName(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

// A section header gives its name; other lines give nothing.
bool SectionName(const std::string& line, std::wstring& name)
{
    const std::wstring t = Trim(Utf8ToWide(line));
    if (t.empty() || t[0] != L'[')
        return false;
    // Text after the bracket is ignored, and a header without one takes the rest of the line: "[
    // Main ] x" and "[Main" both give "Main".
    const size_t close = t.find(L']');
    name = Trim(t.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
    return true;
}

// Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". The key is trimmed, the value
// is left as written for Lookup to trim.
bool KeyOf(const std::string& line, std::wstring& key, std::wstring& value)
{
    const std::wstring w = Utf8ToWide(line);
    const size_t eq = w.find(L'=');
    if (eq == std::wstring::npos)
        return false;
    key = Trim(w.substr(0, eq));
    value = w.substr(eq + 1);
    return true;
}

// Index of the section header, or -1.
long FindSection(const IniText& ini, const std::wstring& section)
{
    // The first header that matches wins; keys under a later section of the same name are not
    // found.
    std::wstring name;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        if (SectionName(ini.lines[i], name) && SameName(name, section))
            return static_cast<long>(i);
    }
    return -1;
}

// One past the last line of the section that starts at header.
size_t SectionEnd(const IniText& ini, size_t header)
{
    std::wstring name;
    size_t i = header + 1;
    while (i < ini.lines.size() && !SectionName(ini.lines[i], name))
        ++i;
    return i;
}

long FindKey(const IniText& ini, size_t header, const std::wstring& key)
{
    std::wstring k;
    std::wstring v;
    const size_t end = SectionEnd(ini, header);
    for (size_t i = header + 1; i < end; ++i) {
        if (KeyOf(ini.lines[i], k, v) && SameName(k, key))
            return static_cast<long>(i);
    }
    return -1;
}

bool Lookup(const wchar_t* section, const wchar_t* key, const std::wstring& file,
            std::wstring& value)
{
    if (!section || !key)
        return false;
    IniText ini;
    if (ReadIni(file, ini) != IniRead::kRead)
        return false;
    const long header = FindSection(ini, section);
    if (header < 0)
        return false;
    const long line = FindKey(ini, static_cast<size_t>(header), key);
    if (line < 0)
        return false;
    std::wstring k;
    // FindKey has matched this line already, so the split cannot fail here.
    KeyOf(ini.lines[static_cast<size_t>(line)], k, value);
    value = Trim(value);
    // One pair of matching quotes is taken off after trimming, so blanks inside them survive. The
    // size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return true;
}

} // namespace

std::wstring ProfileReadString(const wchar_t* section, const wchar_t* key,
                               const wchar_t* defaultValue, const std::wstring& file)
{
    std::wstring value;
    if (!Lookup(section, key, file, value)) {
        // Only a default loses its trailing spaces here; a value that was found, even an empty
        // one, is used instead of it.
        value = defaultValue ? defaultValue : L"";
        while (!value.empty() && value.back() == L' ')
            value.pop_back();
    }
    if (value.size() > kProfileValueMax)
        value.resize(kProfileValueMax);
    return value;
}

int ProfileReadInt(const wchar_t* section, const wchar_t* key, int defaultValue,
                   const std::wstring& file)
{
    // A missing key or empty value gives the default, but text without leading digits, such as
    // "abc", gives 0.
    std::wstring value;
    if (!Lookup(section, key, file, value) || value.empty())
        return defaultValue;
    size_t i = 0;
    bool negative = false;
    if (value[i] == L'-' || value[i] == L'+')
        negative = value[i++] == L'-';
    int base = 10;
    if (i + 1 < value.size() && value[i] == L'0' && (value[i + 1] == L'x' || value[i + 1] == L'X')) {
        base = 16;
        i += 2;
    }
    unsigned long result = 0;
    for (; i < value.size(); ++i) {
        int digit;
        const wchar_t c = value[i];
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            break;
        // Keeps the low 32 bits at each digit, so large numbers wrap instead of failing:
        // "4294967295" and "0xFFFFFFFF" both end as -1.
        result = (result * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit)) &
                 0xFFFFFFFFul;
    }
    // Negated as unsigned, where wrapping is defined: "-5" becomes 4294967291, which is -5 as an
    // int.
    const auto bits = static_cast<uint32_t>(negative ? (0u - static_cast<uint32_t>(result))
                                                     : static_cast<uint32_t>(result));
    return static_cast<int>(bits);
}

bool ProfileWriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                        const std::wstring& file)
{
    if (!section)
        return false;
    // Read, change and replace as one step, so two writers in this process do
    // not drop each other's keys.
    static std::mutex s_writeMutex;
    std::lock_guard<std::mutex> lock(s_writeMutex);
    IniText ini;
    // A missing file starts empty. One that is there but cannot be read is
    // left alone: written from nothing, it would lose every other key.
    if (ReadIni(file, ini) == IniRead::kUnreadable)
        return false;
    const long header = FindSection(ini, section);

    // A null key removes the section, from its header up to the next header or the end of the
    // file.
    if (!key) {
        if (header >= 0) {
            const size_t end = SectionEnd(ini, static_cast<size_t>(header));
            ini.lines.erase(ini.lines.begin() + header, ini.lines.begin() + static_cast<long>(end));
        }
        return WriteIni(file, ini);
    }

    const std::string line = WideToUtf8(key) + "=" + (value ? WideToUtf8(value) : std::string());
    if (header < 0) {
        // There is nothing to delete, yet the file is still written, so the result tells whether
        // writing works.
        if (!value)
            return WriteIni(file, ini);
        ini.lines.push_back("[" + WideToUtf8(section) + "]");
        ini.lines.push_back(line);
        return WriteIni(file, ini);
    }

    const long existing = FindKey(ini, static_cast<size_t>(header), key);
    if (existing >= 0) {
        // A null value deletes the line, while an empty string keeps the key as "key=". A replaced
        // line takes the caller's spelling of the key.
        if (value)
            ini.lines[static_cast<size_t>(existing)] = line;
        else
            ini.lines.erase(ini.lines.begin() + existing);
        return WriteIni(file, ini);
    }
    if (!value)
        return WriteIni(file, ini);
    // After the last non-blank line of the section, so blank separators stay.
    size_t at = SectionEnd(ini, static_cast<size_t>(header));
    // With the header at 0, keys at 1 and 2, a blank at 3 and the next header at 4, the new line
    // goes in at 3. The lower bound keeps it below its own header.
    while (at > static_cast<size_t>(header) + 1 && Trim(Utf8ToWide(ini.lines[at - 1])).empty())
        --at;
    ini.lines.insert(ini.lines.begin() + static_cast<long>(at), line);
    return WriteIni(file, ini);
}

void CIniFile::SetFileName(const wchar_t* path)
{
    if (!path)
        return;
    // Kept whole: a path cut at a length limit would name another file.
    m_strFile = path;
}

// The pointer leads into m_strValue, so it holds only until the next ReadString on this object;
// copy the text to keep it longer.
const wchar_t* CIniFile::ReadString(const wchar_t* section, const wchar_t* key)
{
    m_strValue = ProfileReadString(section, key, L"", m_strFile);
    return m_strValue.c_str();
}

int CIniFile::ReadInt(const wchar_t* section, const wchar_t* key)
{
    if (!section || !key)
        return 0;
    return ProfileReadInt(section, key, 0, m_strFile);
}

// A null value deletes the key. A null key is refused here, so a whole section can be removed only
// through ProfileWriteString.
bool CIniFile::WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value)
{
    if (!section || !key)
        return false;
    return ProfileWriteString(section, key, value, m_strFile);
}

bool CIniFile::WriteInt(const wchar_t* section, const wchar_t* key, int value)
{
    return WriteString(section, key, std::to_wstring(value).c_str());
}

} // namespace Quarn
