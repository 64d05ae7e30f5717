#pragma once

// Building blocks of the text conversions, shared by the helpers of this
// folder only.

#include <cerrno>
#include <cstddef>
#include <iconv.h>
#include <string>

namespace Zelk::detail {

struct Utf8Char {
    char32_t codePoint = 0;
    size_t length = 1; // bytes consumed; an invalid sequence consumes its maximal valid prefix
    bool valid = false;
};

// Decodes the character at bytes[at] (at < size). Overlong forms, surrogates
// and values above U+10FFFF are invalid.
inline Utf8Char NextUtf8Char(const unsigned char* bytes, size_t size, size_t at)
{
    Utf8Char ch;
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
        ch.codePoint = lead;
        ch.valid = true;
        return ch;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0;
        if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return ch;
    }
    size_t next = at + 1;
    for (int k = 0; k < need; ++k, ++next) {
        if (next >= size || bytes[next] < lo || bytes[next] > hi) {
            ch.length = next - at;
            return ch;
        }
        cp = (cp << 6) | (bytes[next] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    ch.codePoint = cp;
    ch.length = next - at;
    ch.valid = true;
    return ch;
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can and appends it to out. False on an invalid
    // or unconvertible sequence (errno tells which), with in and inLeft
    // advanced past what was converted.
    bool Convert(const char*& in, size_t& inLeft, std::string& out)
    {
        while (inLeft > 0) {
            char buffer[256];
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            auto* src = const_cast<char*>(in);
            const size_t rc = iconv(m_cd, &src, &inLeft, &dst, &dstLeft);
            const int err = errno;
            in = src;
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (rc == static_cast<size_t>(-1) && err != E2BIG) {
                errno = err;
                return false;
            }
        }
        return true;
    }

private:
    iconv_t m_cd;
};

} // namespace Zelk::detail
