// The SMS compose window's rules without the window: batch input cutting,
// typed receivers, the checks before a send, the receiver summary and the
// request's content.
#include "setting/sms/SmsDraft.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace DuiLib;

namespace {

typedef std::vector<std::wstring> Pieces;

TEST(SmsDraftTest, BatchInputIsCutAtEverySeparatorAndEmptyPiecesGo)
{
    // Text equal to the placeholder counts as no input, so an untouched field does not turn into a
    // receiver.
    const std::wstring placeholder = L"请输入手机号码";
    // Six characters separate: comma and semicolon in both widths, carriage return and line feed.
    // A run of them makes empty pieces, which are dropped, so ",,111;\r\n\r\n;222," still gives
    // just 111 and 222. The cutting neither trims, checks nor removes repeats; callers must not
    // expect clean numbers from it.
    const struct {
        const char* what;
        std::wstring text;
        Pieces expected;
    } cases[] = {
        {"comma", L"111,222", {L"111", L"222"}},
        {"semicolon", L"111;222", {L"111", L"222"}},
        {"full-width comma", L"111\uFF0C222", {L"111", L"222"}},
        {"full-width semicolon", L"111\uFF1B222", {L"111", L"222"}},
        {"carriage return", L"111\r222", {L"111", L"222"}},
        {"line feed", L"111\n222", {L"111", L"222"}},
        {"empty pieces dropped", L",,111;\r\n\r\n;222,", {L"111", L"222"}},
        {"repeats kept here (the list drops them)", L"111,222\uFF1B\r\n111", {L"111", L"222", L"111"}},
        {"blanks and letters are not trimmed or checked", L" 1 1,abc", {L" 1 1", L"abc"}},
        {"only separators", L";,\r\n", {}},
        {"the placeholder itself", placeholder, {}},
        {"nothing", L"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseBatchNumbers(c.text, placeholder), c.expected) << c.what;
}

TEST(SmsDraftTest, PastedNumbersAreCutTo255Characters)
{
    // One length above the limit, one exactly on it and one well below: only the first is
    // shortened, and it keeps its beginning.
    EXPECT_EQ(CutPhoneNumber(std::wstring(300, L'7')), std::wstring(255, L'7'));
    EXPECT_EQ(CutPhoneNumber(std::wstring(255, L'7')), std::wstring(255, L'7'));
    EXPECT_EQ(CutPhoneNumber(L"13800000001"), L"13800000001");
}

TEST(SmsDraftTest, TypedReceiversCountOnceAndEmptyNumbersGo)
{
    // The first number is kept with its name. The second has no name, so the number takes its
    // place. The third repeats the first number and goes together with its different name, and the
    // fourth has no number. Two entries remain, and names[i] still belongs to numbers[i].
    const std::vector<TypedReceiver> items = {
        {L"张三", L"13800000001"}, {L"", L"13800000002"}, {L"李四", L"13800000001"}, {L"王五", L""},
    };
    // Both outputs start with an old entry to show that the call replaces their content instead of
    // adding to it.
    std::vector<std::string> numbers = {"left over"};
    std::vector<std::wstring> names = {L"left over"};
    CollectTypedNumbers(items, numbers, names);
    EXPECT_EQ(numbers, (std::vector<std::string>{"13800000001", "13800000002"}));
    EXPECT_EQ(names, (Pieces{L"张三", L"13800000002"})) << "an empty name shows the number";
}

TEST(SmsDraftTest, DraftChecksInTheWindowsOrder)
{
    const std::wstring text500(500, L'字');
    // The receiver limit is checked before the text, as the case with both faults shows. A limit
    // of 0 means none, and a count equal to the limit passes. The text may have 500 units, counted
    // as in UTF-16: 499 letters and one character beyond the first plane make 499 + 2 = 501, which
    // is too long, even where a single wchar_t holds that character.
    const struct {
        const char* what;
        int limit;
        size_t count;
        std::wstring text;
        std::wstring tip;
    } cases[] = {
        {"ten of limit ten", 10, 10, L"hi", L""},
        {"eleven of limit ten", 10, 11, L"hi", L"群发短信最大条数为10条，所选人数已超过配置值"},
        {"no limit", 0, 5000, L"hi", L""},
        {"limit before the text", 10, 11, L"", L"群发短信最大条数为10条，所选人数已超过配置值"},
        {"empty text", 0, 1, L"", L"手机消息不能为空"},
        {"500 characters", 0, 1, text500, L""},
        {"501 characters", 0, 1, text500 + L"x", L"手机消息已超最大限制长度！"},
        {"a character beyond the first plane counts twice", 0, 1, std::wstring(499, L'x') + L"\U0001F600",
         L"手机消息已超最大限制长度！"},
        {"no receiver", 0, 0, L"hi", L"短信接收者不能为空"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckSmsDraft(c.limit, c.count, c.text), c.tip) << c.what;
}

TEST(SmsDraftTest, ReceiverSummaryNamesThreeAndCountsAll)
{
    // names holds the typed receivers, while count also includes people picked by id. At most
    // three names are shown, and the total follows only when it exceeds the names shown: two names
    // with a count of 4 give "a,b 等4人", three with a count of 3 give no total. Without a typed
    // name the summary is empty, whatever the count.
    const struct {
        const char* what;
        Pieces names;
        size_t count;
        std::string summary;
    } cases[] = {
        {"five typed", {L"a", L"b", L"c", L"d", L"e"}, 5, "a,b,c 等5人"},
        {"three typed", {L"a", L"b", L"c"}, 3, "a,b,c"},
        {"one typed", {L"张三"}, 1, "张三"},
        {"two typed and two picked", {L"a", L"b"}, 4, "a,b 等4人"},
        {"only picked people", {}, 4, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceiverSummary(c.names, c.count), c.summary) << c.what;
}

TEST(SmsDraftTest, RequestCarriesTheChatContentFormAndTheLists)
{
    SmsDraft draft;
    // The quotation marks in the text show that it is escaped for JSON and not pasted in as it is.
    draft.text = L"会议改到 \"3点\"";
    draft.numbers = {"13800000001"};
    draft.names = {L"张三"};
    draft.userIds = {10002, 10003};
    Zelk::SendSmsRequest request;
    FillSmsRequest(draft, request);
    // Compared as one string, so the order of the keys, the default font and the line feed at the
    // end are part of the expected content.
    EXPECT_EQ(std::string(request.content.begin(), request.content.end()),
              "{\"content\":[{\"text\":\"会议改到 \\\"3点\\\"\",\"type\":0}],\"font\":{\"bold\":0,\"color\":\"0\","
              "\"fontfamily\":\"宋体\",\"italic\":0,\"size\":14,\"underline\":0}}\n");
    EXPECT_EQ(request.phoneNumbers, (Zelk::StringSeq{"13800000001"}));
    EXPECT_EQ(request.userIds, (Zelk::IntSeq{10002, 10003}));
    // The two picked ids travel in userIds and add no total to the receiver text here.
    EXPECT_EQ(request.receiverText, "张三");
    // The draft has no send time, so the value differs from run to run and only a lower bound can
    // be checked.
    EXPECT_GT(request.sendTime, 1700000000LL);
}

} // namespace
