/*
 * Turns text into one row of bounded length, swapping control characters for spaces.
 */
#include "common/PeerText.h"

namespace Zelk {

bool IsLineBreakingChar(wchar_t c)
{
    const auto code = static_cast<unsigned long>(c);
    return code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::wstring RowText(const std::wstring& text)
{
    std::wstring row = text.substr(0, kMaxRowTextChars);
    for (wchar_t& c : row) {
        if (IsLineBreakingChar(c))
            c = L' ';
    }
    // The ellipsis comes on top of the limit, so a cut row holds kMaxRowTextChars + 1 characters.
    if (text.size() > kMaxRowTextChars)
        row += L'…';
    return row;
}

} // namespace Zelk
