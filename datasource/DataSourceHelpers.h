// The library's own copy of the helpers its stores use. Text at the library's
// edges is UTF-8; the "ANSI code page" of paths is UTF-8 here as well.
#pragma once

#include <cstddef>
#include <string>

namespace Quarn {

// Invalid input is replaced by U+FFFD; never throws.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
inline std::wstring AnsiToWide(const std::string& text) { return Utf8ToWide(text); }
inline std::string WideToAnsi(const std::wstring& text) { return WideToUtf8(text); }
inline std::string AnsiToUtf8(const std::string& text) { return text; }
inline std::string Utf8ToAnsi(const std::string& text) { return text; }
// UTF-16 code units of a wide text, as little-endian bytes.
std::string WideToUtf16LeBytes(const std::wstring& text);

std::string IntToString(int value);

// Folder of the running program (not of this library), without a trailing '/'
// unless asked for.
std::wstring GetExeDir(bool withTrailingSlash);
// Tests run from the shared build folder; they point the library at a folder of
// their own so that settings files and data roots do not collide.
void SetExeDirForTesting(const std::wstring& dir);
std::wstring GetDocumentsDir();

bool PathExists(const std::wstring& path);
bool DirExists(const std::wstring& path);
// Creates the folder with every missing parent; true when it exists afterwards.
bool CreateDirectories(const std::wstring& path);
bool MoveFilePath(const std::wstring& from, const std::wstring& to);

// A new random identifier as 32 lower-case hexadecimal digits.
std::string CreateGuidString();
bool WriteFileData(bool failIfExists, const wchar_t* path, size_t count, const char* data);
// Whole content of a file; empty when it cannot be opened or read.
std::string ReadFileToString(const wchar_t* path);

// Encodes at most the first 41000 bytes (the session summary never needs more).
std::string Base64EncodeToString(std::string data);
// The decoded bytes followed by one zero byte.
std::string Base64DecodeToString(std::string text);

} // namespace Quarn
