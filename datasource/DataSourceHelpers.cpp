#include "DataSourceHelpers.h"

#include "CppSQLite3.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

namespace fs = std::filesystem;

namespace Quarn {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

std::mutex g_exeDirMutex;
std::wstring g_exeDirOverride;

fs::path ToPath(const std::wstring& path)
{
    return fs::path(WideToUtf8(path));
}

} // namespace

std::wstring Utf8ToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c == 0)
            break; // texts end at their first NUL, as the C-string forms do
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= static_cast<size_t>(extra); ++j) {
            if (i + j >= n || (s[i + j] & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (j <= static_cast<size_t>(extra)) {
            out.push_back(kReplacement);
            i += j;
            continue;
        }
        i += j;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            out.push_back(kReplacement);
        else
            out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto cp = static_cast<char32_t>(wc);
        if (cp == 0)
            break;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = kReplacement;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string WideToUtf16LeBytes(const std::wstring& text)
{
    std::string out;
    auto unit = [&out](char16_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (wchar_t wc : text) {
        auto cp = static_cast<char32_t>(wc);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp > 0xFFFF ? kReplacement : cp));
        }
    }
    return out;
}

std::string IntToString(int value)
{
    return std::to_string(value);
}

std::wstring GetExeDir(bool withTrailingSlash)
{
    std::wstring dir;
    {
        std::lock_guard<std::mutex> lock(g_exeDirMutex);
        dir = g_exeDirOverride;
    }
    if (dir.empty()) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (!ec)
            dir = Utf8ToWide(exe.parent_path().string());
    }
    while (dir.size() > 1 && dir.back() == L'/')
        dir.pop_back();
    if (withTrailingSlash && (dir.empty() || dir.back() != L'/'))
        dir.push_back(L'/');
    return dir;
}

void SetExeDirForTesting(const std::wstring& dir)
{
    std::lock_guard<std::mutex> lock(g_exeDirMutex);
    g_exeDirOverride = dir;
}

std::wstring GetDocumentsDir()
{
    const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
    if (docs && *docs)
        return Utf8ToWide(docs);
    const char* home = std::getenv("HOME");
    return Utf8ToWide(std::string(home ? home : "") + "/Documents");
}

bool PathExists(const std::wstring& path)
{
    std::error_code ec;
    return fs::exists(ToPath(path), ec);
}

bool DirExists(const std::wstring& path)
{
    std::error_code ec;
    return fs::is_directory(ToPath(path), ec);
}

bool CreateDirectories(const std::wstring& path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    fs::create_directories(ToPath(path), ec);
    return fs::is_directory(ToPath(path), ec);
}

bool MoveFilePath(const std::wstring& from, const std::wstring& to)
{
    std::error_code ec;
    if (fs::exists(ToPath(to), ec))
        return false; // a move never replaces what is already there
    fs::rename(ToPath(from), ToPath(to), ec);
    return !ec;
}

std::string CreateGuidString()
{
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    unsigned char b[16];
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < 16; i += 8) {
            const uint64_t v = engine();
            for (int k = 0; k < 8; ++k)
                b[i + k] = static_cast<unsigned char>(v >> (8 * k));
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // variant
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", b[i]);
    return std::string(text, 32);
}

bool WriteFileData(bool failIfExists, const wchar_t* path, size_t count, const char* data)
{
    if (!path)
        return false;
    const std::string file = WideToUtf8(path);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    const int fd = ::open(file.c_str(), flags, 0644);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, data + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

std::string ReadFileToString(const wchar_t* path)
{
    if (!path)
        return {};
    const std::string file = WideToUtf8(path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out;
    char piece[2048];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0)
            break;
        out.append(piece, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string Base64EncodeToString(std::string data)
{
    if (data.size() > 41000)
        data.resize(41000);
    std::string out;
    Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return out;
}

std::string Base64DecodeToString(std::string text)
{
    std::string out;
    Base64Decode(text.data(), text.size(), &out);
    return out;
}

} // namespace Quarn
