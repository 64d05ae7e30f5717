// The composer's rules and the receipt list's model, without windows.
#include "main/broadcast/BroadcastContent.h"
#include "main/broadcast/ReceiptModel.h"

#include <json/json.h>

#include <gtest/gtest.h>

using namespace DuiLib;

namespace {

// The drafts below are copies of the accepted one with a fault put in, so a refusal can be put
// down to that fault. The draft refused for want of the right has no text either, which shows that
// the right is asked before the text.
TEST(BroadcastDraftTest, RefusalsInTheirOrder)
{
    BroadcastDraft ok;
    ok.text = L"通知";
    ok.departmentIds = {5};
    BroadcastDraft noText = ok;
    noText.text.clear();
    BroadcastDraft longest = ok;
    // The limit counts characters, not bytes: 3000 of these are 9000 bytes in UTF-8 and still
    // pass.
    longest.text.assign(kMaxBroadcastChars, L'字');
    BroadcastDraft tooLong = ok;
    tooLong.text.assign(kMaxBroadcastChars + 1, L'a');
    // A character beyond the basic plane counts as two units.
    BroadcastDraft pairs = ok;
    // 2999 letters and one emoji. With a 32-bit wchar_t the string's size() is 3000, yet the rule
    // counts 2999 + 2 = 3001 and refuses.
    pairs.text.assign(kMaxBroadcastChars - 1, L'a');
    pairs.text += L'\U0001F600';
    BroadcastDraft nobody = ok;
    nobody.departmentIds.clear();
    // Built on the draft without departments, so the one entry in otherIds is its only recipient:
    // that alone is enough to send.
    BroadcastDraft spaces = nobody;
    spaces.text = L"   ";
    spaces.otherIds = {1};

    const struct {
        const char* name;
        bool right;
        BroadcastDraft draft;
        std::wstring refusal;
    } cases[] = {
        {"to a department only", true, ok, L""},
        {"no right, whatever else", false, noText, L"你无权限发送广播，如有疑问请联系管理员！"},
        {"empty text", true, noText, L"广播消息不能为空！"},
        {"3000 characters", true, longest, L""},
        {"3001 characters", true, tooLong, L"广播消息已超最大限制长度！"},
        {"surrogate pair at the limit", true, pairs, L"广播消息已超最大限制长度！"},
        {"no recipients", true, nobody, L"广播接收者不能为空！"},
        {"blank text is not trimmed", true, spaces, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckBroadcastDraft(c.right, c.draft), c.refusal) << c.name;
}

TEST(BroadcastDraftTest, ContentIsCompactChatJson)
{
    const std::string content = BuildBroadcastContent(L"下午三点\"开会\"");
    // The first line break must be the last character, so the text ends in exactly one. The
    // quotation marks in the message must come back unchanged from the parser below, which proves
    // that they were escaped.
    EXPECT_EQ(content.find('\n'), content.size() - 1); // one line
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(content.data(), content.data() + content.size(), &root, &errors)) << errors;
    EXPECT_EQ(root["font"]["fontfamily"].asString(), "宋体");
    EXPECT_EQ(root["font"]["color"].asString(), "0");
    EXPECT_EQ(root["font"]["size"].asInt(), 14);
    ASSERT_EQ(root["content"].size(), 1u);
    EXPECT_EQ(root["content"][0]["text"].asString(), "下午三点\"开会\"");
    EXPECT_EQ(root["content"][0]["type"].asInt(), 0);
}

// The two reports are strings, and "1" stands for read on that device.
Zelk::MessageReportItem Row(int user, const char* mobile, const char* pc, const char* name = "")
{
    Zelk::MessageReportItem item;
    item.userID = user;
    item.userName = name;
    item.mobileReport = mobile;
    item.pcReport = pc;
    item.departmentID = 0;
    item.lastUpdate = 0;
    return item;
}

TEST(ReceiptModelTest, ReadOnEitherDeviceSplitsTheRows)
{
    Zelk::GetMessageReportResponse list;
    // Users 1 and 2 have read it on one device each. User 4 has no report at all, which counts as
    // unread just as "0" does.
    list.reportList = {Row(1, "1", "0"), Row(2, "0", "1"), Row(3, "0", "0"), Row(4, "", "")};
    ReceiptModel model;
    model.SetList(list);
    ASSERT_EQ(model.ReadRows().size(), 2u);
    EXPECT_EQ(model.ReadRows()[0].userID, 1);
    ASSERT_EQ(model.UnreadRows().size(), 2u);
    // The rows keep the order of the list: user 3 first, then user 4.
    EXPECT_EQ(model.UnreadRows()[1].userID, 4);
}

TEST(ReceiptModelTest, SearchByBeginningOrPartOfNamesAndSpellings)
{
    Zelk::GetMessageReportResponse list;
    list.reportList = {Row(1, "0", "0"), Row(2, "0", "0"), Row(3, "0", "0"), Row(4, "0", "0", "外部用户zh")};
    ReceiptModel model;
    model.SetList(list);
    model.LookUpPersons([](int userId, ReceiptPersonInfo& out) {
        switch (userId) {
        case 1:
            out = {1, 7, L"张三", L"Zhang San", L"zhangsan", L"zs"};
            return true;
        case 2:
            out = {2, 7, L"李四", L"Li Si", L"lisi", L"ls"};
            return true;
        case 3:
            // The Latin name has "Zh" only in its middle, while the spelling begins with "zh"; the
            // searches below need both.
            out = {3, 7, L"赵六", L"Liu Zhao", L"zhaoliu", L"zl"};
            return true;
        default:
            return false; // not in the roster: searched by the row's name
        }
    });
    // Searches the unread list, where all four rows are, and keeps the order of the results.
    const auto ids = [&](const std::wstring& text) {
        std::vector<int> out;
        for (const ReceiptPersonInfo& p : model.Search(false, text))
            out.push_back(p.userID);
        return out;
    };
    // One letter matches beginnings only, so user 4, whose name has its z near the end, stays out.
    // Two letters match anywhere and bring him in.
    EXPECT_EQ(ids(L"z"), (std::vector<int>{1, 3}));    // beginnings only
    EXPECT_EQ(ids(L"zh"), (std::vector<int>{1, 3, 4})); // anywhere
    // Capital Zh is found in the Latin names of users 1 and 3; the lower-case zh of user 4 does
    // not match it.
    EXPECT_EQ(ids(L"Zh"), (std::vector<int>{1, 3}));    // letter case counts
    EXPECT_EQ(ids(L"李"), (std::vector<int>{2}));
    EXPECT_TRUE(ids(L"qq").empty());
    EXPECT_TRUE(model.Search(true, L"z").empty()); // the other list
}

} // namespace
