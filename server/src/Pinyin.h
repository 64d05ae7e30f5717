#pragma once

#include <string>

namespace ZelkStandIn {

// The lower-case pinyin initials of a name's common Chinese characters (the
// first level of GB2312); other characters are kept as they are, ASCII
// letters lower-cased.
std::string PinyinInitials(const std::string& utf8);

// ASCII letters lower-cased; other bytes kept.
std::string LowerAscii(std::string text);

// Whether text holds lowerKeyword (already lower-cased) with the text's ASCII
// letters in any case; the text is not copied.
bool HoldsIgnoringCase(const std::string& text, const std::string& lowerKeyword);

} // namespace ZelkStandIn
