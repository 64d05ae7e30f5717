// Text that other users chose, shown where one line is expected: the rows of
// the recent list and of file lists, and the base names of received files.
// Line breaks, other control characters and bidirectional overrides in such a
// text could break a row apart, push what follows out of sight or show a file
// name reversed ("gpj.exe"), so rows get them replaced and file names lose
// them. The chat page shows the text as it was sent. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace Zelk {

// The longest row text, in characters, before the ellipsis.
constexpr size_t kMaxRowTextChars = 256;
// The longest base name of a file, in UTF-8 bytes.
constexpr size_t kMaxFileNameBytes = 255;

// C0 controls (NUL, CR and LF among them), DEL, C1 controls, the line and
// paragraph separators and the bidirectional embeddings, overrides and
// isolates (U+202A to U+202E, U+2066 to U+2069).
bool IsLineBreakingChar(wchar_t c);

// The text for one row: every character above replaced by a space, and cut to
// kMaxRowTextChars with "…" after it.
std::wstring RowText(const std::wstring& text);

} // namespace Zelk
