/*
 * Turns numeric error codes and caught exceptions into Chinese message texts. One static table
 * holds codes sent by the server, the other codes raised in the client; Find searches either and
 * makes up a message when the code is absent. Exception2Str sorts an exception by its dynamic type
 * into server, client or connection, and takes the text for the first two through the matching
 * lookup.
 */
#include "ZelkIce/Error2String.h"

#include <ZelkSlice/ZelkLocalException.h>
#include <ZelkSlice/ZelkTypes.h>

#include <sstream>

namespace Zelk {

namespace {

struct CodeText {
    int code;
    const char* text;
};

const CodeText kServerTexts[] = {
    {101, "登录异常"},
    {102, "登录异常"},
    {106, "没有需要更新的数据"},
    {201, "设备无效"},
    {202, "设备已注册"},
    {203, "企业信息已变更"},
    {221, "帐号已停用"},
    {301, "您以部门的形式存在，不允许退群！"},
    {302, "没有操作该群的权限"},
    {303, "您不是该群的成员"},
    {304, "群/讨论组不存在或已解散"},
    {310, "帐号或密码错误"},
    {323, "群成员人数超过上限"},
    {326, "密码错误次数过多"},
    {3100, "系统内部错误"},
    {3101, "系统内部错误"},
    {3102, "超出服务器的限制"},
    {3103, "没有操作权限"},
    {3110, "资源不存在"},
    {3111, "资源传输异常"},
};

const CodeText kLocalTexts[] = {
    {20002, "保存企业信息失败"},
    {20005, "保存企业URL失败"},
    {20008, "保存企业配置信息失败"},
    {21000, "请求注册设备失败"},
    {21001, "保存设备注册失败"},
    {21003, "请求版本信息失败"},
    {21008, "保存员工信息失败"},
    {21010, "请求资源服务器令牌失败"},
    {22000, "保存部门列表失败"},
    {22004, "保存部门成员列表失败"},
    {22006, "保存常用联系人列表失败"},
    {22008, "保存部门版本失败"},
    {22009, "保存部门成员版本失败"},
    {23000, "保存常用联系人版本失败"},
    {23002, "保存群/讨论组信息失败"},
    {23003, "保存群/讨论组成员失败"},
    {23004, "保存群/讨论组版本信息失败"},
    {23001, "保存头像失败"},
    {23005, "删除群/讨论组失败"},
    {23007, "读取文件失败"},
    {23009, "写入文件失败"},
    {24001, "请求上传资源失败"},
    {24002, "请求提交上传资源失败"},
    {24003, "请求下载资源失败"},
    {24005, "下载资源失败"},
    {24006, "解析登录服务器信息失败"},
};

std::string Find(const CodeText* table, size_t count, int code, const char* fallback)
{
    // The scan is linear and the first row with the code wins, so rows need no sorting: 23001
    // stands after 23004 in the local table.
    for (size_t i = 0; i < count; ++i)
        if (table[i].code == code)
            return table[i].text;
    // A code without a row keeps its number in the message: Err2Str(999) gives "服务器错误[999]".
    std::ostringstream os;
    os << fallback << "[" << code << "]";
    return os.str();
}

} // namespace

std::string Error2String::Err2Str(int code)
{
    return Find(kServerTexts, sizeof kServerTexts / sizeof kServerTexts[0], code, "服务器错误");
}

std::string Error2String::LocalErr2Str(int code)
{
    return Find(kLocalTexts, sizeof kLocalTexts / sizeof kLocalTexts[0], code, "客户端系统内部错误");
}

CZelkError Error2String::Exception2Str(const IceUtil::Exception& ex)
{
    // The pointer form of dynamic_cast gives null on a mismatch, so control falls through to the
    // next test. A reason sent by the server wins over the table's text.
    if (const auto* server = dynamic_cast<const ZelkException*>(&ex))
        return CZelkError(CZelkError::FromServer, server->code,
                          server->reason.empty() ? Err2Str(server->code) : server->reason);
    if (const auto* local = dynamic_cast<const ZelkLocalException*>(&ex))
        return CZelkError(CZelkError::FromClient, local->code(), LocalErr2Str(local->code()));
    // Any other exception counts as a connection failure; it has no code to look up, hence -1.
    return CZelkError(CZelkError::FromConnection, -1, "网络异常");
}

} // namespace Zelk
