/*
 * Converts between face indexes, code points and UTF-16 text, and finds the table's emoji in a
 * message. One constant array is the source for both directions: GetEmojiText reads it by index,
 * while IndexOf uses a reverse map built from it on first use. FindEmojis joins surrogate pairs
 * back into code points and asks IndexOf about each.
 */
#include "main/EmojiCodeTable.h"

#include <map>
#include <mutex>

namespace Zelk {

namespace {

// The position is the face index, so 0x1F60A is 0 and 0x263A is 30. Inserting or reordering
// entries would change what the other indexes mean.
const char32_t kCodes[EmojiCodeTable::kCount] = {
    0x1F60A, 0x1F60B, 0x1F60C, 0x1F60D, 0x1F60F, 0x1F61A, 0x1F61C, 0x1F61D, 0x1F603, 0x1F604,
    0x1F605, 0x1F609, 0x1F606, 0x1F618, 0x1F601, 0x1F602, 0x1F612, 0x1F613, 0x1F614, 0x1F61E,
    0x1F62A, 0x1F62B, 0x1F616, 0x1F620, 0x1F623, 0x1F624, 0x1F625, 0x1F628, 0x1F630, 0x1F631,
    0x263A,  0x1F637, 0x1F62D, 0x1F629, 0x1F632, 0x1F633, 0x1F635, 0x1F621, 0x1F47F, 0x1F466,
    0x1F467, 0x1F468, 0x1F469, 0x1F44A, 0x1F64F, 0x1F44C, 0x1F44D, 0x1F44F, 0x1F35A, 0x1F35D,
    0x1F35C, 0x1F354, 0x1F35E, 0x1F35F, 0x1F37B, 0x1F363, 0x1F367, 0x1F382, 0x1F34C, 0x1F34D,
    0x1F36D, 0x1F347, 0x1F339, 0x1F384, 0x1F33C, 0x1F340, 0x1F344, 0x1F49D, 0x1F380, 0x1F388,
    0x1F389, 0x1F451, 0x1F525, 0x1F319, 0x1F4A8, 0x26C4,  0x26FA,  0x2600,  0x2601,  0x2614,
    0x1F3C6, 0x1F4BB, 0x1F4F1, 0x1F4F7, 0x1F68C, 0x1F684, 0x1F697, 0x2708,  0x1F3A4, 0x1F3AE,
    0x1F3B5, 0x1F3B9, 0x1F3BB, 0x1F3B3, 0x1F3BE, 0x1F3C0, 0x26BD,  0x1F3CA, 0x1F3E5, 0x1F3E6,
};

const std::map<char32_t, int>& Lookup()
{
    // Filled once even if several threads ask together; afterwards the map is only read, so
    // lookups need no lock.
    static std::once_flag once;
    static std::map<char32_t, int> map;
    std::call_once(once, [] {
        for (int i = 0; i < EmojiCodeTable::kCount; ++i)
            map[kCodes[i]] = i;
    });
    return map;
}

// These two high halves cover 0x1F000 to 0x1F7FF, which holds every table entry above 0xFFFF. A
// face outside that range would need its high half added here.
bool IsTableHighHalf(char16_t unit) { return unit == 0xD83D || unit == 0xD83C; }

} // namespace

std::u16string EmojiCodeTable::GetEmojiText(int index)
{
    if (index < 0 || index >= kCount)
        return std::u16string();
    const char32_t code = kCodes[index];
    if (code < 0x10000)
        return std::u16string(1, static_cast<char16_t>(code));
    // For 0x1F60A, v is 0xF60A: the upper bits 0x3D give 0xD83D and the lower ten bits 0x20A give
    // 0xDE0A.
    const char32_t v = code - 0x10000;
    std::u16string text;
    text += static_cast<char16_t>(0xD800 + (v >> 10));
    text += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    return text;
}

int EmojiCodeTable::IndexOf(char32_t codePoint)
{
    const auto& map = Lookup();
    auto it = map.find(codePoint);
    return it == map.end() ? -1 : it->second;
}

int EmojiCodeTable::FindEmojis(const std::u16string& text, std::vector<EmojiHit>& hits)
{
    bool pendingHigh = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsTableHighHalf(unit)) {
            pendingHigh = true;
            continue;
        }
        if (pendingHigh) {
            // Reverses GetEmojiText: 0xD83D followed by 0xDE0A gives 0x1F60A again.
            pendingHigh = false;
            const char32_t code =
                0x10000 + ((static_cast<char32_t>(text[i - 1]) - 0xD800) << 10) + (static_cast<char32_t>(unit) - 0xDC00);
            const int index = IndexOf(code);
            if (index >= 0)
                hits.push_back(EmojiHit{static_cast<int>(i) - 1, 2, index});
            continue;
        }
        // A single unit can match only the entries below 0x10000, such as 0x263A.
        const int index = IndexOf(unit);
        if (index >= 0)
            hits.push_back(EmojiHit{static_cast<int>(i), 1, index});
    }
    return static_cast<int>(text.size());
}

} // namespace Zelk
