// The rules of the SMS compose window without its widgets: cutting pasted
// numbers, collecting the typed receivers, checking a draft before sending,
// the receiver summary and the request. Any thread.
#pragma once

#include <ZelkSlice/ZelkMessage.h>

#include <string>
#include <vector>

namespace DuiLib {

constexpr size_t kMaxSmsChars = 500;   // UTF-16 units of the text
constexpr size_t kMaxPhoneChars = 255; // a pasted number is cut to this

// The pieces of a batch input between ",", ";", "，", "；", CR and LF; empty
// pieces dropped, nothing else changed. A text equal to the input's
// placeholder gives nothing.
std::vector<std::wstring> ParseBatchNumbers(const std::wstring& text, const std::wstring& placeholder);

// A pasted number as a phone item takes it: at most kMaxPhoneChars.
std::wstring CutPhoneNumber(const std::wstring& number);

// One phone item of the receiver list as the user left it.
struct TypedReceiver {
    std::wstring name;
    std::wstring phone;
};

// The numbers to send to (UTF-8, in list order, each once, no empty one)
// and one display name per number: the item's name, or the number when the
// name is empty.
void CollectTypedNumbers(const std::vector<TypedReceiver>& items, std::vector<std::string>& numbers,
                         std::vector<std::wstring>& names);

// The bubble tip that stops a send, or empty when the draft may go. limit 0
// means no limit; text is already trimmed; count is typed numbers plus
// picked people.
std::wstring CheckSmsDraft(int limit, size_t count, const std::wstring& text);

// Up to three names joined by ",", then " 等N人" when count is above three;
// UTF-8. Empty without names.
std::string ReceiverSummary(const std::vector<std::wstring>& names, size_t count);

// What the request carries besides the sender's context: the content JSON
// of the text, the typed numbers, the picked people and the summary.
struct SmsDraft {
    std::wstring text; // trimmed
    std::vector<std::string> numbers;
    std::vector<std::wstring> names;
    std::vector<int> userIds;
};
void FillSmsRequest(const SmsDraft& draft, Zelk::SendSmsRequest& request);

// Now, in seconds since 1970: the local clock's fields read back through the
// C library's local-time conversion with daylight saving time taken as off.
long long SmsSendTime();

} // namespace DuiLib
