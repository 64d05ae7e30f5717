/*
 * Supplies the helpers the controls share: rectangle intersection, parsing of attribute text into
 * numbers, colours, rectangles and sizes, and string conversion and formatting. The parsers report
 * no errors; unreadable text becomes a default or zero.
 */
#include "duilib/UIDefs.h"

#include <QString>
#include <cstdarg>
#include <cwchar>
#include <vector>

namespace DuiLib {

bool IntersectRect(RECT* out, const RECT& a, const RECT& b)
{
    // The result is built in a local first, so out may be one of the inputs, as in SetPos().
    // Touching edges count as empty.
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) {
        *out = RECT{};
        return false;
    }
    *out = r;
    return true;
}

bool ParseBool(const std::wstring& value)
{
    return value == L"true" || value == L"TRUE" || value == L"True" || value == L"1";
}

long ParseLong(const std::wstring& value, long def)
{
    if (value.empty())
        return def;
    wchar_t* end = nullptr;
    long v = std::wcstol(value.c_str(), &end, 10);
    return end == value.c_str() ? def : v;
}

// Colours are written "#AARRGGBB" or "0xAARRGGBB"; six digits mean opaque.
DWORD ParseColor(const std::wstring& value)
{
    std::wstring v = value;
    while (!v.empty() && (v[0] == L'#' || v[0] == L' '))
        v.erase(0, 1);
    if (v.size() > 1 && v[0] == L'0' && (v[1] == L'x' || v[1] == L'X'))
        v.erase(0, 2);
    if (v.empty())
        return 0;
    DWORD c = static_cast<DWORD>(std::wcstoul(v.c_str(), nullptr, 16));
    // "#336699" leaves six digits and becomes 0xFF336699. Shorter values are made opaque too, so
    // "0" is black, not "no colour".
    if (v.size() <= 6)
        c |= 0xFF000000u;
    return c;
}

static std::vector<long> ParseNumbers(const std::wstring& value)
{
    std::vector<long> out;
    const wchar_t* p = value.c_str();
    while (*p) {
        wchar_t* end = nullptr;
        long v = std::wcstol(p, &end, 10);
        // A character that starts no number is skipped, so any separator works: "1, 2;3" gives 1,
        // 2 and 3.
        if (end == p) {
            ++p;
            continue;
        }
        out.push_back(v);
        p = end;
    }
    return out;
}

RECT ParseRect(const std::wstring& value)
{
    auto n = ParseNumbers(value);
    // Missing numbers become 0 and extra ones are dropped.
    n.resize(4, 0);
    return RECT{n[0], n[1], n[2], n[3]};
}

SIZE ParseSize(const std::wstring& value)
{
    auto n = ParseNumbers(value);
    n.resize(2, 0);
    return SIZE{n[0], n[1]};
}

std::wstring Utf8ToWide(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())).toStdWString(); }
std::string WideToUtf8(const std::wstring& s) { return QString::fromStdWString(s).toStdString(); }

std::wstring FormatW(const wchar_t* fmt, ...)
{
    std::vector<wchar_t> buf(256);
    for (;;) {
        va_list ap;
        va_start(ap, fmt);
        int n = std::vswprintf(buf.data(), buf.size(), fmt, ap);
        va_end(ap);
        // A negative result can mean a full buffer, so the size doubles and the arguments are
        // started afresh for each try. Past 1048576 characters it gives up with an empty string.
        if (n >= 0 && static_cast<size_t>(n) < buf.size())
            return std::wstring(buf.data(), n);
        if (buf.size() > (1u << 20))
            return std::wstring();
        buf.resize(buf.size() * 2);
    }
}

} // namespace DuiLib
