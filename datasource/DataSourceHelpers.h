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

// The longest head of a UTF-8 text that fits in maxBytes without cutting a character.
std::string Utf8Head(const std::string& text, size_t maxBytes);

// Search keywords are cut to this many bytes (at a character boundary): SQLite
// refuses LIKE patterns past 50,000 bytes, and escaping may double a keyword.
constexpr size_t kMaxSearchKeywordBytes = 1024;
// The keyword a search uses; a longer one is cut and the cut is logged.
std::string SearchKeyword(const std::string& keyword);

// Encodes at most the first 41000 bytes of a UTF-8 text (the session summary
// never needs more); a longer text is cut before the character the limit falls in.
std::string Base64EncodeToString(std::string data);
// Exactly the decoded bytes.
std::string Base64DecodeToString(std::string text);

} // namespace Quarn
