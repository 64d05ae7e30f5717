#include "StringHelper.h"

#include "TextCodec.h"

#include <array>
#include <iterator>
#include <memory>

namespace Zelk {

namespace {

using detail::Iconv;
using detail::NextUtf8Char;
using detail::Utf8Char;

// Level 1 is ordered by reading: each row gives the area-position code where
// an initial letter starts.
constexpr struct {
    int code;
    char letter;
} kLevel1Initials[] = {
    {1601, 'a'}, {1637, 'b'}, {1833, 'c'}, {2078, 'd'}, {2274, 'e'}, {2302, 'f'},
    {2433, 'g'}, {2594, 'h'}, {2787, 'j'}, {3106, 'k'}, {3212, 'l'}, {3472, 'm'},
    {3635, 'n'}, {3722, 'o'}, {3730, 'p'}, {3858, 'q'}, {4027, 'r'}, {4086, 's'},
    {4390, 't'}, {4558, 'w'}, {4684, 'x'}, {4925, 'y'}, {5249, 'z'},
};

constexpr char kLevel2Initials[] =
#include "PinyinLevel2Table.inc"
    ;
static_assert(sizeof kLevel2Initials == 3008 + 1, "one letter per level-2 character");

// Characters below this are remembered once converted.
constexpr char32_t kBasicPlane = 0x10000;

// The initial of a GB2312 character given by its two bytes, or 0 when the
// bytes do not name a character of either level.
char PinyinInitialOf(unsigned char first, unsigned char second)
{
    if (first < 0xA1 || second < 0xA1)
        return 0;
    const int code = (first - 160) * 100 + (second - 160);
    if (code >= 1601 && code <= 5589) {
        for (auto row = std::size(kLevel1Initials); row-- > 0;) {
            if (kLevel1Initials[row].code <= code)
                return kLevel1Initials[row].letter;
        }
    }
    const int index = (first - 0xD8) * 94 + (second - 0xA1);
    if (index >= 0 && index < 3008)
        return kLevel2Initials[index];
    return 0;
}

} // namespace

std::string GetPinyinInitials(const char* ansi)
{
    std::string out;
    if (!ansi)
        return out;
    const size_t size = std::char_traits<char>::length(ansi);
    const auto* bytes = reinterpret_cast<const unsigned char*>(ansi);
    // One converter a thread: the tree sorts thousands of names at a time,
    // and opening a converter costs more than a name. GBK keeps no shift
    // state between characters, so reusing it is safe.
    thread_local Iconv toGbk("GBK", "UTF-8");
    // The initial of each character of the basic plane seen: 0 not yet
    // converted, -1 none.
    thread_local std::unique_ptr<std::array<signed char, kBasicPlane>> memo(new std::array<signed char, kBasicPlane>());
    signed char unknown = 0;
    // Character by character, so that text GBK cannot hold stays as it was.
    for (size_t i = 0; i < size;) {
        const Utf8Char ch = NextUtf8Char(bytes, size, i);
        char letter = 0;
        if (ch.valid && ch.codePoint >= 0x80 && toGbk.ok()) {
            // Each character of the basic plane is converted once a thread.
            const bool basic = ch.codePoint < kBasicPlane;
            signed char& known = basic ? (*memo)[ch.codePoint] : unknown;
            if (known == 0) {
                const char* in = ansi + i;
                size_t left = ch.length;
                std::string gbk;
                if (toGbk.Convert(in, left, gbk) && gbk.size() == 2)
                    letter = PinyinInitialOf(static_cast<unsigned char>(gbk[0]), static_cast<unsigned char>(gbk[1]));
                if (basic)
                    known = letter ? static_cast<signed char>(letter) : -1;
            } else if (known > 0) {
                letter = static_cast<char>(known);
            }
        }
        if (letter)
            out += letter;
        else
            out.append(ansi + i, ch.length);
        i += ch.length;
    }
    return out;
}

} // namespace Zelk
