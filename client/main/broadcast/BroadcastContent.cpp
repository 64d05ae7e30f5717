/*
 * Checks a broadcast draft and builds its JSON content, with no window or shared state involved.
 */
#include "main/broadcast/BroadcastContent.h"

#include "common/StringHelper.h"
#include "main/session_frame/content/MsgContent.h"

#include <json/json.h>

namespace DuiLib {

size_t Utf16Length(const std::wstring& text)
{
    size_t n = 0;
    // Where wchar_t has 32 bits, 2999 plain letters and one emoji give 3001, over the limit of
    // 3000; with 16 bits the emoji is already two elements.
    for (wchar_t c : text)
        n += static_cast<unsigned long>(c) > 0xFFFF ? 2 : 1;
    return n;
}

std::wstring CheckBroadcastDraft(bool hasRight, const BroadcastDraft& draft)
{
    if (!hasRight)
        return L"你无权限发送广播，如有疑问请联系管理员！";
    if (draft.text.empty())
        return L"广播消息不能为空！";
    if (Utf16Length(draft.text) > kMaxBroadcastChars)
        return L"广播消息已超最大限制长度！";
    if (draft.userIds.empty() && draft.departmentIds.empty() && draft.otherIds.empty())
        return L"广播接收者不能为空！";
    return std::wstring();
}

std::string BuildBroadcastContent(const std::wstring& text)
{
    Json::Value part(Json::objectValue);
    part["text"] = Zelk::WideToUtf8(text);
    part["type"] = 0;
    Json::Value root(Json::objectValue);
    root["font"] = Zelk::GetDefaultFont();
    // The text "hi" becomes a content array with one part, text "hi" and type 0.
    root["content"] = Json::Value(Json::arrayValue);
    root["content"].append(part);
    return Zelk::WriteCompactJson(root);
}

} // namespace DuiLib
