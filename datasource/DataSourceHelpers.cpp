/*
 * Gives the stores text conversion, paths, file access and Base64, largely by forwarding to the
 * Zelk and win helpers. The work done here is splitting wide text into UTF-16 units, cutting UTF-8
 * between characters and wrapping the Base64 routines for strings. Utf8Head applies the limit for
 * both search keywords and Base64 input. The program-folder override is shared state, and its
 * mutex covers both setting and reading it.
 */
#include "DataSourceHelpers.h"

#include "CppSQLite3.h"

#include <common/StringHelper.h>
#include <common/SystemHelper.h>
#include <win/Shell.h>

#include <glog/logging.h>

#include <mutex>

// The conversions, file helpers and folders behave exactly as the client's, so
// they come from the same source; only the program-folder override for tests and
// the Base64 string functions are the library's own.

namespace Quarn {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

std::mutex g_exeDirMutex;
std::wstring g_exeDirOverride;

} // namespace

std::wstring Utf8ToWide(const std::string& text)
{
    return Zelk::Utf8ToWide(text);
}

std::string WideToUtf8(const std::wstring& text)
{
    return Zelk::WideToUtf8(text);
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
        // Where wchar_t is 32 bits wide, a character past U+FFFF needs two units: U+1F600 less
        // 0x10000 is 0xF600, giving 0xD83D and 0xDE00, stored as the bytes 3D D8 00 DE.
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
    return Zelk::IntToString(value);
}

std::wstring GetExeDir(bool withTrailingSlash)
{
    std::wstring dir;
    {
        std::lock_guard<std::mutex> lock(g_exeDirMutex);
        dir = g_exeDirOverride;
    }
    // An empty override counts as none, so passing an empty string to SetExeDirForTesting brings
    // the real folder back.
    if (dir.empty())
        return Zelk::GetExeDir(withTrailingSlash);
    // "/tmp/a//" becomes "/tmp/a"; the size test keeps "/" from being emptied.
    while (dir.size() > 1 && dir.back() == L'/')
        dir.pop_back();
    if (withTrailingSlash)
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
    return win::GetDocumentsDir();
}

bool PathExists(const std::wstring& path)
{
    return win::FileExists(path) || win::DirExists(path);
}

bool DirExists(const std::wstring& path)
{
    return win::DirExists(path);
}

bool CreateDirectories(const std::wstring& path)
{
    return !path.empty() && win::CreateDirectories(path);
}

bool MoveFilePath(const std::wstring& from, const std::wstring& to)
{
    return win::MoveFile(from, to, false);
}

std::string CreateGuidString()
{
    return Zelk::CreateGuidString();
}

bool WriteFileData(bool failIfExists, const wchar_t* path, size_t count, const char* data)
{
    return Zelk::WriteFileData(failIfExists, path, count, data);
}

std::string ReadFileToString(const wchar_t* path)
{
    return Zelk::ReadFileToString(path);
}

std::string Utf8Head(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // text[cut] is the first byte dropped, and it exists because the text is longer than maxBytes.
    // With the bytes 61 C3 A9 and a limit of 2 it is A9, so cut steps back to C3 at index 1 and
    // only 61 is kept.
    size_t cut = maxBytes;
    // Step back over continuation bytes so no character is left half.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string SearchKeyword(const std::string& keyword)
{
    if (keyword.size() <= kMaxSearchKeywordBytes)
        return keyword;
    LOG(WARNING) << "search keyword of " << keyword.size() << " bytes cut to its first " << kMaxSearchKeywordBytes
                 << " bytes";
    return Utf8Head(keyword, kMaxSearchKeywordBytes);
}

std::string Base64EncodeToString(std::string data)
{
    // 41000 bytes encode to at most 54668 characters, below the 70000 past which Base64Encode
    // breaks the line, so the result holds no CR LF.
    data = Utf8Head(data, 41000);
    std::string out;
    Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return out;
}

std::string Base64DecodeToString(std::string text)
{
    std::string out;
    Base64Decode(text.data(), text.size(), &out);
    // The decoder ends its output with a zero byte for C callers; the text
    // itself never had it.
    if (!out.empty())
        out.pop_back();
    return out;
}

} // namespace Quarn
