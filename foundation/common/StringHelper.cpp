/*
 * Converts text between wide, UTF-8 and GBK form, and replaces, trims, parses, formats, escapes
 * and decodes it. Wide and UTF-8 text pass through one decoder and one encoder, which both put
 * U+FFFD where the input is malformed; the ANSI functions forward to them. GBK is reached from
 * UTF-8 through iconv, and the double-byte URL escaping builds on that. Replacing and number
 * parsing are one template each, behind thin public functions. The conversions read up to the
 * first NUL and turn an exception into an empty result.
 */
#include "StringHelper.h"

#include "TextCodec.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>

namespace Zelk {

namespace {

using detail::Iconv;
using detail::NextUtf8Char;
using detail::Utf8Char;

constexpr char32_t kReplacement = 0xFFFD;

// Lets a standard string with a NUL inside count as a C string would: "ab", a NUL and "cd" give 2.
template <class Char>
size_t LengthToNul(const std::basic_string<Char>& text)
{
    const auto nul = text.find(Char(0));
    return nul == std::basic_string<Char>::npos ? text.size() : nul;
}

// Expects a code point up to 0x10FFFF that is no surrogate. Nothing is checked here; EncodeUtf8
// replaces the others beforehand. Example: U+4E2D takes the three-byte branch and gives E4 B8 AD.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::wstring DecodeUtf8(const char* data, size_t size)
{
    std::wstring out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // Room for a character a lead byte, not a byte: a short name (two or
    // three Chinese characters, six to nine bytes) stays in the string itself.
    size_t leads = 0;
    // Continuation bytes have the form 10xxxxxx, so every other byte counts as a lead. Malformed
    // input may yield more characters than this; the string then simply grows.
    for (size_t k = 0; k < size; ++k)
        leads += (bytes[k] & 0xC0) != 0x80;
    out.reserve(leads);
    size_t i = 0;
    while (i < size) {
        const Utf8Char ch = NextUtf8Char(bytes, size, i);
        out += static_cast<wchar_t>(ch.valid ? ch.codePoint : kReplacement);
        // Relies on a length of at least 1 even for an invalid sequence; with 0 the loop would not
        // end.
        i += ch.length;
    }
    return out;
}

std::string EncodeUtf8(const wchar_t* data, size_t size)
{
    std::string out;
    // Four bytes are the most one wchar_t can need, so the appends below do not reallocate.
    out.reserve(size * 4);
    for (size_t i = 0; i < size; ++i) {
        auto cp = static_cast<char32_t>(data[i]);
        // Text that came from UTF-16 may still carry surrogate pairs.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < size) {
            const auto low = static_cast<char32_t>(data[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A surrogate that is still here has no partner, and UTF-8 has no form for it. A negative
        // wchar_t has become a huge char32_t and is caught by the upper bound.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = kReplacement;
        AppendUtf8(out, cp);
    }
    return out;
}

// Tells WideToGbk how far to step over a character that GBK lacks.
size_t Utf8SequenceLength(const char* at, size_t left)
{
    const Utf8Char ch = NextUtf8Char(reinterpret_cast<const unsigned char*>(at), left, 0);
    return ch.length;
}

bool IsWideSpace(wchar_t c)
{
    // The Unicode white-space characters, fixed here so that trimming does
    // not depend on the process locale.
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // En quad to hair space. U+200B, the zero width space, lies just outside and is not
        // trimmed.
        return c >= 0x2000 && c <= 0x200A;
    }
}

// '\t' to '\r' are the codes 9 to 13. Bytes from 0x80 up do not match, so trimming cannot cut into
// a UTF-8 sequence.
bool IsNarrowSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Does not depend on the locale as isalnum does, so UrlEncode escapes the same bytes everywhere.
bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Collects the result in a second string and swaps it in at the end, so each kept stretch is
// copied once however many matches there are. Matches do not overlap: "aa" is found once in "aaa",
// and the last letter stays.
template <class String>
void ReplaceAll(String& text, const String& search, const String& replacement)
{
    if (search.empty())
        return;
    String out;
    size_t start = 0;
    for (size_t pos; (pos = text.find(search, start)) != String::npos; start = pos + search.size()) {
        out.append(text, start, pos - start);
        out += replacement;
    }
    // The first match moves start past 0, since search is not empty. A 0 here thus means no match,
    // and text keeps its buffer.
    if (start == 0)
        return;
    out.append(text, start, String::npos);
    text.swap(out);
}

template <class Int>
Int ParseDecimal(const std::string& text)
{
    size_t i = 0;
    const size_t n = LengthToNul(text);
    while (i < n && IsNarrowSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Accumulate towards the sign so that the minimum value fits.
    Int value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            // Tested before multiplying, because signed overflow is undefined. For int32_t and the
            // digit 8 the bound is -2147483640 / 10 = -214748364, so that value passes and gives
            // exactly the minimum; the digit 9 raises the bound to -214748363 and the result is
            // clamped.
            if (value < (std::numeric_limits<Int>::min() + digit) / 10)
                return std::numeric_limits<Int>::min();
            value = value * 10 - digit;
        } else {
            // The same test upwards: for int32_t the digit 7 gives the bound 214748364, which
            // still passes and ends at 2147483647, while the digit 8 lowers it to 214748363 and
            // clamps.
            if (value > (std::numeric_limits<Int>::max() - digit) / 10)
                return std::numeric_limits<Int>::max();
            value = value * 10 + digit;
        }
    }
    return value;
}

// Windows' wide printf reads "%s" as wide text; the C library reads it as
// narrow. Rewrites the conversions so callers keep the Windows meaning.
std::wstring TranslateFormat(const wchar_t* format)
{
    std::wstring out;
    for (const wchar_t* p = format; *p;) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        out += *p++;
        // A doubled percent sign is copied whole, so that its second half does not start a
        // conversion.
        if (*p == L'%') {
            out += *p++;
            continue;
        }
        // *p has to be tested first: wcschr also finds the terminating NUL, and the loop would run
        // past the end of the format.
        while (*p && std::wcschr(L"-+ #0'", *p))
            out += *p++;
        while (*p == L'*' || (*p >= L'0' && *p <= L'9'))
            out += *p++;
        if (*p == L'.') {
            out += *p++;
            while (*p == L'*' || (*p >= L'0' && *p <= L'9'))
                out += *p++;
        }
        std::wstring size;
        // The C library does not take these prefixes for sizes. "%I64d" becomes "%lld", "%I32d"
        // becomes "%d" and "%Iu" becomes "%zu".
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            size = L"ll";
            p += 3;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            p += 3;
        } else if (*p == L'I') {
            size = L"z";
            ++p;
        } else {
            while (*p && std::wcschr(L"hlLqjztw", *p))
                size += *p++;
        }
        const wchar_t conversion = *p;
        if (!conversion)
            break;
        ++p;
        if (conversion == L's' || conversion == L'c') {
            // Wide is the default, so "%s" and "%ls" both become "%ls"; only "%hs" becomes "%s",
            // which the C library reads as narrow.
            out += (size == L"h") ? L"" : L"l";
            out += conversion;
        } else if (conversion == L'S' || conversion == L'C') {
            // Capitals start from the other width: "%S" becomes "%s", and an explicit l or w, as
            // in "%lS", makes it wide.
            out += (size == L"l" || size == L"w") ? L"l" : L"";
            out += static_cast<wchar_t>(conversion == L'S' ? L's' : L'c');
        } else {
            out += size;
            out += conversion;
        }
    }
    return out;
}

// Characters outside the alphabet also answer 0, so the decoder has no failure to handle. '=' has
// a meaning only where Base64Walk tests for it.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

// One pass of the decoder; counts when out is null.
size_t Base64Walk(unsigned char* out, const char* text, size_t length)
{
    // A last group cut short reads as padding, never past the given length.
    auto at = [&](size_t k) { return k < length ? text[k] : '='; };
    // Counted with or without a buffer, so the size from a first pass is sure to match what a
    // second pass writes.
    size_t written = 0;
    auto put = [&](int byte) {
        if (out)
            out[written] = static_cast<unsigned char>(byte);
        ++written;
    };
    for (size_t i = 0; i < length;) {
        // Line breaks are skipped only where a group would start; a group then takes four
        // characters in a row, whatever they are.
        if (text[i] == '\r' || text[i] == '\n') {
            ++i;
            continue;
        }
        // Example: in "TWE=" T is 19 and W is 22, so the first byte is 76 | 1 = 77, 'M'. E is 4,
        // which gives (6 << 4) | 1 = 97, 'a', and the '=' leaves out the third byte.
        const int a = Base64Value(at(i)), b = Base64Value(at(i + 1));
        put((a << 2) | (b >> 4));
        if (at(i + 2) != '=') {
            const int c = Base64Value(at(i + 2));
            put(((b & 0x0F) << 4) | (c >> 2));
            if (at(i + 3) != '=')
                put(((c & 0x03) << 6) | Base64Value(at(i + 3)));
        }
        i += 4;
    }
    return written;
}

} // namespace

std::wstring Utf8ToWide(const std::string& utf8)
{
    try {
        return DecodeUtf8(utf8.data(), LengthToNul(utf8));
    } catch (...) {
        return {};
    }
}

// Null gives the same empty text as an empty string or a failed allocation, so a caller cannot
// tell these apart.
std::wstring Utf8CStrToWide(const char* utf8)
{
    if (!utf8)
        return {};
    try {
        return DecodeUtf8(utf8, std::char_traits<char>::length(utf8));
    } catch (...) {
        return {};
    }
}

std::string WideToUtf8(const std::wstring& wide)
{
    try {
        return EncodeUtf8(wide.data(), LengthToNul(wide));
    } catch (...) {
        return {};
    }
}

std::string WideCStrToUtf8(const wchar_t* wide)
{
    if (!wide)
        return {};
    try {
        return EncodeUtf8(wide, std::char_traits<wchar_t>::length(wide));
    } catch (...) {
        return {};
    }
}

// The ANSI forms keep their own names but share the UTF-8 code, so a change there reaches them
// too.
std::wstring AnsiToWide(const std::string& ansi)
{
    return Utf8ToWide(ansi);
}

std::wstring AnsiToWideCopy(std::string ansi)
{
    return Utf8ToWide(ansi);
}

std::string WideToAnsi(const std::wstring& wide)
{
    return WideToUtf8(wide);
}

std::string WideCStrToAnsi(const wchar_t* wide)
{
    return WideCStrToUtf8(wide);
}

std::string AnsiToUtf8(const char* ansi)
{
    // Through wide text, so invalid input comes out as U+FFFD.
    return WideToUtf8(Utf8CStrToWide(ansi));
}

std::string Utf8ToAnsi(const char* utf8)
{
    return WideToUtf8(Utf8CStrToWide(utf8));
}

std::wstring WideCStrToWide(const wchar_t* wide)
{
    if (!wide)
        return {};
    try {
        return std::wstring(wide);
    } catch (...) {
        return {};
    }
}

// Follows the rule of the conversions: the copy ends at the first NUL, where a plain copy would
// carry the rest along.
std::wstring WStringCopy(const std::wstring& wide)
{
    try {
        return wide.substr(0, LengthToNul(wide));
    } catch (...) {
        return {};
    }
}

std::wstring WStringCopyByValue(std::wstring wide)
{
    return WStringCopy(wide);
}

std::string WideToGbk(const std::wstring& wide)
{
    try {
        const std::string utf8 = WideToUtf8(wide);
        Iconv cd("GBK", "UTF-8");
        if (!cd.ok())
            return {};
        std::string out;
        const char* in = utf8.data();
        size_t left = utf8.size();
        // The loop relies on Convert moving in and left past what it has converted and appending
        // that to out, so that after a stop in points at the character that failed.
        while (!cd.Convert(in, left, out)) {
            if (errno != EILSEQ)
                return {};
            // No GBK form: the usual substitution character stands in.
            out += '?';
            // The whole sequence is skipped; going on inside it would add another '?' for its
            // leftover bytes.
            const size_t skip = Utf8SequenceLength(in, left);
            in += skip;
            left -= skip;
        }
        return out;
    } catch (...) {
        return {};
    }
}

std::wstring GbkToWide(const std::string& gbk)
{
    try {
        Iconv cd("UTF-8", "GBK");
        if (!cd.ok())
            return {};
        std::string utf8;
        const char* in = gbk.data();
        size_t left = LengthToNul(gbk);
        while (!cd.Convert(in, left, utf8)) {
            AppendUtf8(utf8, kReplacement);
            if (errno != EILSEQ)
                break; // a character cut off at the end
            // Only one byte is dropped, since the byte after a bad one may itself start a good
            // character.
            ++in;
            --left;
        }
        return Utf8ToWide(utf8);
    } catch (...) {
        return {};
    }
}

// A null search text leaves text as it is, a null replacement deletes the matches. text itself is
// changed, and the result is a copy of it.
std::string ReplaceAllNarrow(std::string& text, const char* search, const char* replacement)
{
    ReplaceAll(text, std::string(search ? search : ""), std::string(replacement ? replacement : ""));
    return text;
}

std::wstring ReplaceAllWide(std::wstring& text, const wchar_t* search, const wchar_t* replacement)
{
    ReplaceAll(text, std::wstring(search ? search : L""), std::wstring(replacement ? replacement : L""));
    return text;
}

std::wstring ReplaceAllCopy(std::wstring& text, std::wstring search, std::wstring replacement)
{
    ReplaceAll(text, search, replacement);
    return text;
}

void ReplaceAllInPlace(std::string& text, std::string search, std::string replacement)
{
    ReplaceAll(text, search, replacement);
}

std::wstring FormatWString(const wchar_t* format, ...)
{
    if (!format)
        return {};
    try {
        const std::wstring translated = TranslateFormat(format);
        // A memory stream measures and formats in one pass; swprintf cannot
        // tell a short buffer from an encoding error.
        wchar_t* buffer = nullptr;
        size_t size = 0;
        FILE* stream = open_wmemstream(&buffer, &size);
        if (!stream)
            return {};
        va_list args;
        va_start(args, format);
        const int written = std::vfwprintf(stream, translated.c_str(), args);
        va_end(args);
        // Closing flushes the stream and sets buffer and size for the last time, so it has to come
        // before either is used.
        const bool closed = std::fclose(stream) == 0;
        // Takes over the buffer, which has to be released with free, before any return below and
        // before building the string can throw.
        std::unique_ptr<wchar_t, decltype(&std::free)> owned(buffer, &std::free);
        if (written < 0 || !closed || !buffer)
            return {};
        // The size is passed on so that a NUL written by "%c" does not cut the result short.
        return std::wstring(buffer, size);
    } catch (...) {
        return {};
    }
}

// Both loops stop where begin and end meet, so a text of nothing but white space gives an empty
// result.
std::wstring TrimWString(const std::wstring& text)
{
    size_t begin = 0, end = LengthToNul(text);
    while (begin < end && IsWideSpace(text[begin]))
        ++begin;
    while (end > begin && IsWideSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Knows ASCII white space only: an ideographic space in UTF-8 stays, while TrimWString removes
// U+3000.
std::string TrimString(const std::string& text)
{
    size_t begin = 0, end = LengthToNul(text);
    while (begin < end && IsNarrowSpace(text[begin]))
        ++begin;
    while (end > begin && IsNarrowSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

int CountAsciiChars(const std::wstring& text)
{
    int count = 0;
    // Runs over the whole string; a NUL inside is passed over and does not end the count.
    for (const wchar_t c : text) {
        if (c >= 33 && c <= 125)
            ++count;
    }
    return count;
}

std::string IntToString(int32_t value)
{
    return std::to_string(value);
}

std::string Int64ToString(int64_t value)
{
    return std::to_string(value);
}

// The type named here sets the limits: "3000000000" gives 2147483647 here and its full value in
// StringToInt64.
int32_t StringToInt(const std::string& text)
{
    return ParseDecimal<int32_t>(text);
}

int64_t StringToInt64(const std::string& text)
{
    return ParseDecimal<int64_t>(text);
}

std::wstring UrlEscapeDbcs(const std::wstring& url)
{
    static const char kHex[] = "0123456789ABCDEF";
    const std::string gbk = WideToGbk(url);
    std::string escaped;
    // "%XX" is the most one byte can take.
    escaped.reserve(gbk.size() * 3);
    for (const char ch : gbk) {
        const auto byte = static_cast<unsigned char>(ch);
        // Lead bytes are 0x81-0xFE. A trail byte of 0x80 cannot stand alone
        // in the text converted back, so it is escaped with them.
        if (byte >= 0x80) {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        } else {
            // Besides ASCII characters these are the trail bytes from 0x40 to 0x7E, which follow
            // their escaped lead byte unescaped. U+4E2D has two high bytes and becomes "%D6%D0".
            escaped += ch;
        }
    }
    return AnsiToWide(escaped);
}

std::string UrlDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // substr stops at the end of the text, so digits holds up to two characters. i + 1 is at
        // most size(), a position substr still accepts.
        const std::string digits = text.substr(i + 1, 2);
        i += digits.size();
        if (digits.empty()) {
            out += '\0';
            continue;
        }
        std::istringstream stream(digits);
        int value = 0;
        if (!(stream >> std::hex >> value))
            throw std::runtime_error("stream decode failure");
        out += static_cast<char>(value & 0xFF);
    }
    return out;
}

std::string UrlEncode(const char* ansi)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (!ansi)
        return out;
    // ANSI text is UTF-8 already here, so the bytes are encoded as they are.
    for (const char* p = ansi; *p; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (IsAsciiAlnum(byte)) {
            out += *p;
        } else if (IsNarrowSpace(*p)) {
            // Tabs and line breaks become '+' as well, and UrlDecode leaves a '+' alone, so a
            // round trip does not bring white space back.
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// As the zero byte is counted, an empty text returns 1; 0 means a null text or a buffer that is
// too small.
size_t Base64Decode(unsigned char* out, size_t outSize, const char* text, size_t length)
{
    if (!text)
        return 0;
    const size_t needed = Base64Walk(nullptr, text, length) + 1;
    if (!out)
        return needed;
    // Has to be settled before the second pass, which knows no limit of its own.
    if (needed > outSize)
        return 0;
    Base64Walk(out, text, length);
    out[needed - 1] = 0;
    return needed;
}

// The -1 lets a caller tell a wrong character from the digit 0.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace Zelk
