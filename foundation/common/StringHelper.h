#pragma once

// Text helpers shared by every part of the client. None keeps state or takes
// a lock, so any thread may call them.
//
// Three kinds of text meet here: wide text (std::wstring, one code point per
// wchar_t), UTF-8 text, and "ANSI" text. On this platform the ANSI code page
// is UTF-8, so the ANSI forms behave like the UTF-8 ones. Only where GB2312
// byte values themselves matter (pinyin initials, double-byte URL escaping)
// is text converted to GBK.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zelk {

// Conversions. The input is read up to its first NUL, also for standard
// strings; invalid input is replaced by U+FFFD (or '?' where GBK cannot hold a
// character); any failure gives an empty result. They never throw.
std::wstring Utf8ToWide(const std::string& utf8);
std::wstring Utf8CStrToWide(const char* utf8);
std::string WideToUtf8(const std::wstring& wide);
std::string WideCStrToUtf8(const wchar_t* wide);
std::wstring AnsiToWide(const std::string& ansi);
std::wstring AnsiToWideCopy(std::string ansi);
std::string WideToAnsi(const std::wstring& wide);
std::string WideCStrToAnsi(const wchar_t* wide);
std::string AnsiToUtf8(const char* ansi);
std::string Utf8ToAnsi(const char* utf8);
std::wstring WideCStrToWide(const wchar_t* wide);
std::wstring WStringCopy(const std::wstring& wide);
std::wstring WStringCopyByValue(std::wstring wide);

// GBK (code page 936) bytes, for the places that need GB2312 byte values.
std::string WideToGbk(const std::wstring& wide);
std::wstring GbkToWide(const std::string& gbk);

// Replace every occurrence, left to right; the search resumes after the
// inserted replacement, so a replacement containing the search text does not
// loop. An empty search text leaves the text unchanged.
std::string ReplaceAllNarrow(std::string& text, const char* search, const char* replacement);
std::wstring ReplaceAllWide(std::wstring& text, const wchar_t* search, const wchar_t* replacement);
std::wstring ReplaceAllCopy(std::wstring& text, std::wstring search, std::wstring replacement);
void ReplaceAllInPlace(std::string& text, std::string search, std::string replacement);

// Windows-style wide printf: "%s" and "%c" take wide arguments, "%S", "%hs"
// and "%hc" narrow ones, "%I64d"-style sizes mean 64 bits. Empty on failure.
std::wstring FormatWString(const wchar_t* format, ...);

std::wstring TrimWString(const std::wstring& text);
std::string TrimString(const std::string& text);

// Characters with codes 33 to 125: printable ASCII other than blank and '~'.
int CountAsciiChars(const std::wstring& text);

std::string IntToString(int32_t value);
std::string Int64ToString(int64_t value);
// Leading white space, an optional sign, then decimal digits up to the first
// other character; 0 without digits. Values beyond the range are clamped.
int32_t StringToInt(const std::string& text);
int64_t StringToInt64(const std::string& text);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(char c);

// Percent-escapes every byte of the GBK form that can lead a double-byte
// character (0x81 to 0xFE), so the URL is plain ASCII.
std::wstring UrlEscapeDbcs(const std::wstring& url);
// Throws std::runtime_error("stream decode failure") on an escape that holds
// no hexadecimal number; "+" is not turned into a blank.
std::string UrlDecode(const std::string& text);
// Letters and digits stay, white space becomes "+", every other byte "%XX".
std::string UrlEncode(const char* ansi);

// Decodes standard Base64 (line breaks between groups skipped, characters
// outside the alphabet read as 0) into out followed by one zero byte and
// returns the number of bytes decoded plus one. With a null out nothing is
// written and only the size is returned. When out is given but outSize cannot
// take the bytes and the zero byte, nothing is written and 0 is returned.
size_t Base64Decode(unsigned char* out, size_t outSize, const char* text, size_t length);

// Each GB2312 character becomes the initial of its pinyin reading: level-1
// characters lower case, level-2 characters upper case (or '['). Everything
// else is kept as it is. Input and result are ANSI (UTF-8) text.
std::string GetPinyinInitials(const char* ansi);

// The texts of the text items (type 0) of a chat message's content JSON, each
// followed by a blank. Empty when the JSON does not parse; an item whose
// "type" is no integer is passed over. Never throws.
std::string GetMsgContentText(const std::string& contentJson);

} // namespace Zelk
