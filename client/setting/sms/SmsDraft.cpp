/*
 * Turns what the compose window holds into a request without touching a control. Batch text is cut
 * into numbers, typed rows become two parallel lists, and the draft is checked and then copied
 * into the request. FillSmsRequest checks nothing itself, so CheckSmsDraft must have accepted the
 * draft first, which it shows by returning an empty string instead of a message for the user.
 */
#include "setting/sms/SmsDraft.h"

#include "common/StringHelper.h"
#include "main/broadcast/BroadcastContent.h"

#include <algorithm>
#include <ctime>

namespace DuiLib {

namespace {

bool IsBatchSeparator(wchar_t c)
{
    return c == L',' || c == L';' || c == L'\uFF0C' || c == L'\uFF1B' || c == L'\r' || c == L'\n';
}

} // namespace

std::vector<std::wstring> ParseBatchNumbers(const std::wstring& text, const std::wstring& placeholder)
{
    std::vector<std::wstring> out;
    if (text == placeholder)
        return out;
    std::wstring piece;
    for (wchar_t c : text) {
        if (!IsBatchSeparator(c)) {
            piece += c;
            continue;
        }
        // Empty pieces are dropped, so "138,,139;" gives "138" and "139". Pieces are neither
        // trimmed nor checked for digits.
        if (!piece.empty())
            out.push_back(piece);
        piece.clear();
    }
    if (!piece.empty())
        out.push_back(piece);
    return out;
}

std::wstring CutPhoneNumber(const std::wstring& number)
{
    return number.size() > kMaxPhoneChars ? number.substr(0, kMaxPhoneChars) : number;
}

void CollectTypedNumbers(const std::vector<TypedReceiver>& items, std::vector<std::string>& numbers,
                         std::vector<std::wstring>& names)
{
    numbers.clear();
    names.clear();
    for (const TypedReceiver& item : items) {
        const std::string number = Zelk::WideToUtf8(item.phone);
        // The first row with a number wins. Skipping happens before both pushes, which keeps
        // names[i] belonging to numbers[i].
        if (number.empty() || std::find(numbers.begin(), numbers.end(), number) != numbers.end())
            continue;
        numbers.push_back(number);
        names.push_back(item.name.empty() ? item.phone : item.name);
    }
}

std::wstring CheckSmsDraft(int limit, size_t count, const std::wstring& text)
{
    // The order decides which message appears when several apply: too many receivers comes first,
    // none at all last. A limit of 0 or less turns this check off.
    if (limit > 0 && count > static_cast<size_t>(limit))
        return L"群发短信最大条数为" + std::to_wstring(limit) + L"条，所选人数已超过配置值";
    if (text.empty())
        return L"手机消息不能为空";
    if (Utf16Length(text) > kMaxSmsChars)
        return L"手机消息已超最大限制长度！";
    if (count == 0)
        return L"短信接收者不能为空";
    return std::wstring();
}

std::string ReceiverSummary(const std::vector<std::wstring>& names, size_t count)
{
    std::wstring summary;
    for (size_t i = 0; i < names.size() && i < 3; ++i)
        summary += names[i] + L",";
    if (summary.empty())
        return std::string();
    summary.pop_back();
    // With names A, B, C and 5 receivers the result is "A,B,C 等5人"; with A, B and 2 receivers it
    // is "A,B".
    if (count > 3)
        summary += L" 等" + std::to_wstring(count) + L"人";
    return Zelk::WideToUtf8(summary);
}

void FillSmsRequest(const SmsDraft& draft, Zelk::SendSmsRequest& request)
{
    // The chat message's single-text form with the fixed font.
    const std::string content = BuildBroadcastContent(draft.text);
    request.content.assign(content.begin(), content.end());
    request.phoneNumbers = draft.numbers;
    request.userIds = draft.userIds;
    request.receiverText = ReceiverSummary(draft.names, draft.numbers.size() + draft.userIds.size());
    request.sendTime = SmsSendTime();
}

long long SmsSendTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    localtime_r(&now, &fields);
    // Makes mktime read the local fields as standard time; where no daylight saving applies, the
    // round trip gives back now.
    fields.tm_isdst = 0;
    return static_cast<long long>(std::mktime(&fields));
}

} // namespace DuiLib
