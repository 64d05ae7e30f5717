/*
 * Turns names into pinyin initials and compares text without regard to ASCII case. PinyinInitials
 * walks the UTF-8 text character by character, converts the longer ones to GB2312 and looks their
 * code up in kInitials. That works because first-level GB2312 characters are sorted by pinyin, so
 * each initial covers one unbroken range of codes.
 */
#include "Pinyin.h"

#include <iconv.h>

#include <algorithm>
#include <iterator>

namespace ZelkStandIn {

namespace {

// Where each initial letter starts among the first-level characters, by
// area-position code.
constexpr struct {
    // Area times 100 plus position. The rows must stay in ascending order, as the lookup takes the
    // last one that is not above the character's code.
    int code;
    char letter;
} kInitials[] = {
    {1601, 'a'}, {1637, 'b'}, {1833, 'c'}, {2078, 'd'}, {2274, 'e'}, {2302, 'f'}, {2433, 'g'}, {2594, 'h'},
    {2787, 'j'}, {3106, 'k'}, {3212, 'l'}, {3472, 'm'}, {3635, 'n'}, {3722, 'o'}, {3730, 'p'}, {3858, 'q'},
    {4027, 'r'}, {4086, 's'}, {4390, 't'}, {4558, 'w'}, {4684, 'x'}, {4925, 'y'}, {5249, 'z'},
};

// One UTF-8 character in GB2312, or empty when it has none.
std::string ToGb2312(iconv_t cd, const std::string& character)
{
    // Puts the converter back into its initial state, since the thread uses the same one for each
    // character, also after a failed conversion.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char out[8];
    char* in = const_cast<char*>(character.data());
    size_t inLeft = character.size();
    char* outPtr = out;
    size_t outLeft = sizeof out;
    const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    if (done == static_cast<size_t>(-1))
        return std::string();
    return std::string(out, static_cast<size_t>(outPtr - out));
}

// The length a lead byte announces. A stray or invalid byte counts as 1, so the caller's loop
// moves on in any case.
size_t Utf8Length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead >> 5) == 0x6)
        return 2;
    if ((lead >> 4) == 0xE)
        return 3;
    if ((lead >> 3) == 0x1E)
        return 4;
    return 1;
}

} // namespace

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool HoldsIgnoringCase(const std::string& text, const std::string& lowerKeyword)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), lowerKeyword.begin(), lowerKeyword.end(),
                       [&](char a, char b) { return lower(a) == b; }) != text.end();
}

namespace {

// The calling thread's converter, opened once: opening one takes longer than
// converting a name, and a search of the corporation converts every name.
iconv_t ThreadConverter()
{
    struct Converter {
        iconv_t cd = iconv_open("GB2312", "UTF-8");
        ~Converter()
        {
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
        }
    };
    // One per thread, because a conversion descriptor must not be used by two threads at once; it
    // is closed when the thread ends.
    thread_local Converter converter;
    return converter.cd;
}

} // namespace

std::string PinyinInitials(const std::string& utf8)
{
    std::string out;
    iconv_t cd = ThreadConverter();
    if (cd == reinterpret_cast<iconv_t>(-1))
        return LowerAscii(utf8);
    for (size_t i = 0; i < utf8.size();) {
        // A name cut off inside a character announces more bytes than are left, so the length is
        // held to the rest.
        const size_t length = std::min(Utf8Length(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        const std::string character = utf8.substr(i, length);
        i += length;
        if (length == 1) {
            out += LowerAscii(character);
            continue;
        }
        const std::string gb = ToGb2312(cd, character);
        char letter = 0;
        if (gb.size() == 2) {
            // Both bytes are offset by 160. The character 中 is D6 D0, that is 214 and 208, giving
            // 54 and 48 and so code 5448; the last row not above it is 5249, 'z'.
            const int code = (static_cast<unsigned char>(gb[0]) - 160) * 100 + (static_cast<unsigned char>(gb[1]) - 160);
            if (code >= 1601 && code <= 5589)
                for (auto row = std::size(kInitials); row-- > 0;)
                    if (kInitials[row].code <= code) {
                        letter = kInitials[row].letter;
                        break;
                    }
        }
        if (letter)
            out += letter;
        else
            out += character;
    }
    return out;
}

} // namespace ZelkStandIn
