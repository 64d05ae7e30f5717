// The broadcast composer's rules, apart from its window: what may be sent and
// the content text that goes out.
#pragma once

#include <string>
#include <vector>

namespace DuiLib {

// The longest broadcast text, in UTF-16 units.
constexpr size_t kMaxBroadcastChars = 3000;

// The length in UTF-16 units, as the server's text limits count it: a
// character beyond the first plane counts twice.
size_t Utf16Length(const std::wstring& text);

struct BroadcastDraft {
    std::wstring text;
    std::vector<int> userIds;
    std::vector<int> departmentIds;
    std::vector<int> otherIds;
};

// The refusal shown to the user, or empty when the draft may go out. Checked
// in this order: the right, the text, the recipients.
std::wstring CheckBroadcastDraft(bool hasRight, const BroadcastDraft& draft);

// The chat content of a plain text in the default font, as compact JSON (UTF-8).
std::string BuildBroadcastContent(const std::wstring& text);

} // namespace DuiLib
