// The 100 faces of the client travel between clients as emoji characters: a
// face index (0 to 99, face number - 1) maps to one code point, and a text can
// be searched for the emoji of the table.
#pragma once

#include <string>
#include <vector>

namespace Zelk {

// One emoji of the table found in a UTF-16 text.
struct EmojiHit {
    int position = 0; // index of its first UTF-16 unit
    int length = 0;   // 1 or 2 units
    int index = 0;    // 0 to 99
};

class EmojiCodeTable {
public:
    static const int kCount = 100;

    // The code point as UTF-16 text; empty for an index outside 0 to 99.
    static std::u16string GetEmojiText(int index);
    // -1 when the code point is not in the table.
    static int IndexOf(char32_t codePoint);
    // Appends the table's emoji in text order; returns the text's length in units.
    static int FindEmojis(const std::u16string& text, std::vector<EmojiHit>& hits);
};

} // namespace Zelk
