// Summaries, event notices, reply targets and notification texts of messages.
#include "main/summaries/SessionShared.h"

#include "ZelkUIChatMsg.h"
#include "ZelkUIGroup.h"
#include "ZelkImmsgDB.h"
#include "ZelkRosterDB.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"

#include <QTemporaryDir>

#include "HostileJson.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

using namespace Zelk;

namespace {

// Notices are worded from this user's point of view: a sender or member with this id becomes "您"
// or "你", others keep their name. The red packet cases repeat the id as the string "100", so both
// have to change together.
const int kOwnId = 100;

class SessionSharedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The text functions receive no own user id as an argument. They get it from the installed
        // login instance, so the id is set on the instance before each test calls them.
        m_context = new LoginUnities(nullptr, nullptr, PasswordCipherSettings::Defaults());
        m_context->SetUserId(kOwnId);
        LoginUnities::SetInstanceForTesting(m_context);
    }
    // Takes the login out again so that the next test does not start with this one's user.
    void TearDown() override { LoginUnities::SetInstanceForTesting(nullptr); }

    LoginUnitiesPtr m_context;
};

// The defaults describe a group message from somebody other than the own user. The message type
// comes before the session type here, the other way round from GetMsgSummaryText, so that the
// session type can be left out.
std::string Summary(const std::string& content, int msgType, int sender = 7, const std::string& name = "张三",
                    int sessionType = 1)
{
    return WideToUtf8(GetMsgSummaryText(content, sessionType, msgType, sender, name));
}

// The message type is fixed at 6, the one that carries events; a call with another type has to go
// to GetEventMsgText directly. The result is turned into UTF-8 so that it compares with the plain
// literals of the tables.
std::string Event(const std::string& data, int sender, int sessionType = 1, const std::string& name = "张三")
{
    return WideToUtf8(GetEventMsgText(data, sessionType, 6, sender, name));
}

// {"event":E,"data":{"count":N,"members":[{id,name}...]}}
std::string Members(const char* event, const std::vector<std::pair<int, std::string>>& members, int count = 0)
{
    // The count is separate from the list, because an event may state more people than it names:
    // "L1 three remain" passes 5 with only three members.
    std::string json = std::string("{\"event\":\"") + event + "\",\"data\":{\"count\":" + std::to_string(count) +
                       ",\"members\":[";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i)
            json += ",";
        // Names are pasted in unescaped, so a quote or backslash in a name would make the JSON
        // unparsable and turn the case into the unreadable one.
        json += "{\"id\":" + std::to_string(members[i].first) + ",\"type\":0,\"name\":\"" + members[i].second + "\"}";
    }
    return json + "]}}";
}

TEST_F(SessionSharedTest, SummariesByMessageType)
{
    // Types 2, 3, 10 and 11 get a fixed text even with empty content, type 4 is put together from
    // its content items, and type 6 is handed to the event notice. An unknown type gives an empty
    // summary, not the unreadable text.
    struct Case {
        const char* name;
        // The emoji literals are split before "bc" and "d" because these letters are hex digits
        // and would otherwise be read as part of the preceding \x escape. In the mixed case, "hi"
        // and "@A" join directly; the one blank in the result stands between the reply and the
        // picture.
        std::string content;
        int msgType;
        std::string summary;
    } cases[] = {
        {"voice", "", 2, "[语音]"},
        {"file", "", 3, "[文件]"},
        {"link", "", 10, "[链接]"},
        {"red packet", "", 11, "[收到红包,请在手机上查看]"},
        {"unknown type", "{}", 7, ""},
        {"two emoji with letters between",
         "{\"content\":[{\"type\":0,\"text\":\"a\xF0\x9F\x98\x8A" "bc\xE2\x98\xBA" "d\"}]}", 4,
         "a[表情]bc[表情]d"},
        {"emoji outside the table stays", "{\"content\":[{\"type\":0,\"text\":\"\xF0\x9F\xA4\x94\"}]}", 4,
         "\xF0\x9F\xA4\x94"},
        {"text, reply and picture without separators",
         "{\"content\":[{\"type\":0,\"text\":\"hi\"},{\"type\":2,\"replyMemberName\":\"A\",\"replyMemberID\":5},"
         "{\"type\":1}]}",
         4, "hi@A [图片]"},
        {"type that is not an integer adds nothing", "{\"content\":[{\"type\":\"0\",\"text\":\"x\"},{\"type\":9}]}", 4,
         ""},
        {"empty content array", "{\"content\":[]}", 4, ""},
        {"unparsable", "{\"content\":[", 4, "[无法显示的消息]"},
        {"event goes to the notice", "{\"event\":\"DelGroup\"}", 6, "本群已被解散"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Summary(c.content, c.msgType), c.summary) << c.name;
}

TEST_F(SessionSharedTest, EventNotices)
{
    // This id belongs to the default name of Event, 张三. Creation cases that list the pair as a
    // member check that the inviter does not also turn up among the invited.
    const int other = 7;
    // The dots do not simply mean "more people". When a group is created, three shown entries get
    // them (您,李四,王五...), while two or four do not. Creation joins the names with half-width
    // commas, adding and removing with full-width ones. If the own user is among those removed by
    // someone else, the list is dropped altogether and the text is just 您被张三移出了群聊.
    struct Case {
        const char* name;
        std::string content;
        int sender;
        // 1 is worded as 群聊 and 2 as 讨论组, but not in every text: with 2, a changed description
        // still reads 群简介 and the kick notice still says 本群.
        int sessionType;
        std::string text;
    } cases[] = {
        {"create alone", Members("CreateGroup", {{kOwnId, "我"}}, 1), kOwnId, 2, "您成功创建了群聊"},
        {"create with one other, own", Members("CreateGroup", {{kOwnId, "我"}, {8, "李四"}}, 2), kOwnId, 1,
         "您邀请了李四加入了群聊"},
        {"create with one other, by other", Members("CreateGroup", {{kOwnId, "我"}, {other, "张三"}}, 2), other, 2,
         "张三邀请了您参加讨论组"},
        // L1: ids ascending whatever the array order; "..." at exactly three left.
        {"L1 three remain", Members("CreateGroup", {{30, "丙"}, {10, "甲"}, {20, "乙"}}, 5), kOwnId, 1,
         "您邀请了甲,乙,丙...加入了群聊"},
        {"L1 two remain", Members("CreateGroup", {{kOwnId, "我"}, {20, "乙"}, {10, "甲"}}, 3), kOwnId, 2,
         "您邀请了甲,乙加入了讨论组"},
        // L2: "您", then the others except the sender's name.
        {"L2 sender among, two remain",
         Members("CreateGroup", {{kOwnId, "我"}, {other, "张三"}, {9, "王五"}}, 3), other, 1,
         "张三邀请了您,王五参加群聊"},
        {"L2 sender not among, two remain", Members("CreateGroup", {{8, "李四"}, {9, "王五"}}, 4), other, 1,
         "张三邀请了您,李四,王五...参加群聊"},
        {"L2 four remain, no dots",
         Members("CreateGroup", {{other, "张三"}, {8, "李四"}, {9, "王五"}, {11, "赵六"}}, 6), other, 2,
         "张三邀请了您,李四,王五,赵六参加讨论组"},
        // L3: "您" when the own user was added, full-width commas, dots.
        {"L3 own added with one other", Members("AddMember", {{kOwnId, "我"}, {8, "李四"}}), other, 1,
         "张三邀请了您，李四加入了群聊"},
        {"L3 own added, two others", Members("AddMember", {{kOwnId, "我"}, {8, "李四"}, {9, "王五"}}), other, 1,
         "张三邀请了您，李四，王五...加入了群聊"},
        {"L3 own sender, three added", Members("AddMember", {{8, "李四"}, {9, "王五"}, {10, "甲"}}), kOwnId, 2,
         "您邀请了李四，王五，甲...加入了讨论组"},
        {"L3 one added", Members("AddMember", {{8, "李四"}}), other, 2, "张三邀请了李四加入了讨论组"},
        {"rename own", "{\"event\":\"ModifyGroupName\",\"data\":\"新名\"}", kOwnId, 1, "您修改群组名称为新名"},
        {"rename other discussion", "{\"event\":\"ModifyGroupName\",\"data\":\"新名\"}", other, 2,
         "张三修改讨论组名称为新名"},
        {"desc", "{\"event\":\"ModifyGroupDesc\",\"data\":\"简介\"}", other, 2, "张三修改了群简介：简介"},
        {"bulletin own", "{\"event\":\"ModifyGroupBulletin\",\"data\":\"公告\"}", kOwnId, 1, "您修改了群公告：公告"},
        // L4: "，" and dots from three on; the own user is not taken out.
        {"L4 own sender", Members("DelMember", {{8, "李四"}, {9, "王五"}, {10, "甲"}}), kOwnId, 1,
         "您将李四，王五，甲...移出了群聊"},
        {"removed self by other", Members("DelMember", {{8, "李四"}, {kOwnId, "我"}, {9, "王五"}}), other, 1,
         "您被张三移出了群聊"},
        {"L4 other sender", Members("DelMember", {{9, "王五"}, {8, "李四"}}), other, 2, "张三将李四，王五移出了讨论组"},
        {"dismissed discussion", "{\"event\":\"DelGroup\"}", other, 2, "本讨论组已解散"},
        {"quit own", "{\"event\":\"UserQuit\"}", kOwnId, 1, "您已退出本群"},
        {"quit other", "{\"event\":\"UserQuit\"}", other, 2, "张三已退出讨论组"},
        {"kicked", "{\"event\":\"UserKickoff\"}", other, 2, "您已被移出了本群"},
        {"admin", "{\"event\":\"AdminChange\",\"data\":{\"name\":\"李四\"}}", other, 1, "管理员变更为李四"},
        {"recall own", "{\"event\":\"CancelMessage\",\"byAdmin\":0}", kOwnId, 1, "你撤回了一条消息"},
        {"recall own by admin", "{\"event\":\"CancelMessage\",\"byAdmin\":1}", kOwnId, 1, "管理员删除了你的一条消息"},
        {"recall other", "{\"event\":\"CancelMessage\"}", other, 1, "张三撤回了一条消息"},
        {"recall other by admin", "{\"event\":\"CancelMessage\",\"byAdmin\":1}", other, 1,
         "管理员删除了张三的一条消息"},
        // Exactly 1 MB is still shown in KB; one byte more in MB.
        {"1 MB in KB", "{\"event\":\"MessageFileDownloaded\",\"data\":{\"name\":\"a.txt\",\"size\":\"1048576\"}}",
         kOwnId, 1, "您已成功下载文件 a.txt(1024.00 KB)"},
        {"1 MB + 1 in MB", "{\"event\":\"MessageFileDownloaded\",\"data\":{\"name\":\"a.txt\",\"size\":\"1048577\"}}",
         other, 1, "对方已成功接收您发送的文件 a.txt(1.00 MB)"},
        {"red packet own both, empty",
         "{\"event\":\"CatchRedPacket\",\"data\":{\"red_packet_sender\":\"100\",\"red_packet_catcher\":\"100\","
         "\"empty_flag\":\"Y\"}}",
         kOwnId, 1, "你领取了自己的红包,你的红包已被领取完"},
        {"red packet caught by other",
         "{\"event\":\"CatchRedPacket\",\"data\":{\"red_packet_sender\":\"100\",\"red_packet_catcher\":\"8\","
         "\"red_packet_catcher_name\":\"李四\",\"empty_flag\":\"N\"}}",
         other, 1, "李四领取了你的红包"},
        {"red packet of others, empty sender id",
         "{\"event\":\"CatchRedPacket\",\"data\":{\"red_packet_sender\":\"\",\"red_packet_sender_name\":\"王五\","
         "\"red_packet_catcher\":\"100\",\"empty_flag\":\"Y\"}}",
         other, 1, "你领取了王五的红包"},
        {"unknown event", "{\"event\":\"Nope\"}", other, 1, ""},
        {"no event", "{\"data\":1}", other, 1, ""},
        {"unparsable", "{", other, 1, "[无法显示的消息]"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // name tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(Event(c.content, c.sender, c.sessionType), c.text) << c.name;
    // A valid event under message type 4 gives an empty text: the function checks the type itself
    // and does not rely on the caller to pass events only.
    EXPECT_EQ(WideToUtf8(GetEventMsgText("{\"event\":\"DelGroup\"}", 1, 4, other, "x")), "");
}

TEST_F(SessionSharedTest, ContentThatCannotBeReadIsShownAsSuch)
{
    const std::string unreadable = WideToUtf8(kUnreadableMsgText);
    // Each reader has its own way out when the content cannot be parsed, and the same broken texts
    // go through all of them. Types 4 and 6 show the unreadable text, while type 3 keeps its fixed
    // text.
    for (const auto& hostile : zelktest::HostileJsonTexts()) {
        EXPECT_EQ(Summary(hostile.text, 4), unreadable) << hostile.what;
        EXPECT_EQ(Summary(hostile.text, 6), unreadable) << hostile.what;
        EXPECT_EQ(Summary(hostile.text, 3), "[文件]") << hostile.what;
        // A start value that shows whether the call wrote to the output: the function reports true
        // here and yet leaves the id alone.
        int id = -1;
        EXPECT_TRUE(GetAtMemberId(hostile.text, 4, id)) << hostile.what;
        EXPECT_EQ(id, -1) << hostile.what;
        _tagUserMsg record;
        record.nMsgType = 4;
        record.szSenderName = "张三";
        record.szContent = hostile.text;
        std::string text;
        EXPECT_TRUE(BuildSendNotifyText(record, text));
        // The notification does not use the unreadable text. It keeps the sender's prefix and
        // leaves the part after the colon empty.
        EXPECT_EQ(text, "张三:") << hostile.what;
    }

    // An event is unreadable as a whole when a member its text uses is there
    // but is no number of the int range, or of another kind; missing members
    // read as 0 or empty, as before.
    const struct {
        // The $ marks the spot that WithValue fills, so each pattern breaks exactly one member
        // while the rest of the event stays well formed.
        const char* pattern;
        bool textSlot; // a text member: whole numbers are read in decimal
    } events[] = {
        {R"({"event":"CreateGroup","data":{"count":$,"members":[{"id":8,"name":"李四"}]}})", false},
        {R"({"event":"CreateGroup","data":{"count":3,"members":[{"id":$,"name":"李四"}]}})", false},
        {R"({"event":"AddMember","data":{"members":$}})", false},
        {R"({"event":"DelMember","data":{"members":[{"id":8,"name":$}]}})", true},
        {R"({"event":"AdminChange","data":{"name":$}})", true},
        {R"({"event":"ModifyGroupName","data":$})", true},
        {R"({"event":"CancelMessage","byAdmin":$})", false},
        {R"({"event":"MessageFileDownloaded","data":{"name":"a.txt","size":$}})", true},
        {R"({"event":"CatchRedPacket","data":{"red_packet_sender":$,"red_packet_catcher":"8"}})", false},
    };
    for (const auto& event : events) {
        for (const auto& value : zelktest::HostileJsonValues()) {
            const std::string content = zelktest::WithValue(event.pattern, value.text);
            // Two conditions have to meet: the slot holds text and the value is a whole number.
            // The same number in a member list is still an error, and so is a value of another
            // kind in a text slot.
            const bool readable = event.textSlot && value.whole;
            // Comparing two booleans checks both directions: a bad value must give the unreadable
            // text, and an acceptable one must not.
            EXPECT_EQ(Event(content, 7) == unreadable, !readable) << content;
            // The summary of an event has to agree with its notice, since type 6 is passed on to
            // the same text.
            EXPECT_EQ(Summary(content, 6) == unreadable, !readable) << content;
        }
    }
    // The number is beyond the range of a 32-bit int, but in a text slot it is printed digit by
    // digit and not converted, so it stays readable.
    EXPECT_EQ(Event(R"({"event":"AdminChange","data":{"name":99999999999}})", 7), "管理员变更为99999999999");
}

TEST_F(SessionSharedTest, ReplyTarget)
{
    struct Case {
        const char* name;
        std::string content;
        int msgType;
        // True does not mean that a reply was found. Unreadable content and an empty content array
        // return true as well, and only the id still being -1 tells them apart from a real target.
        bool result;
        int id;
    } cases[] = {
        {"first reply item", "{\"content\":[{\"type\":0},{\"type\":2,\"replyMemberID\":5},{\"type\":2,\"replyMemberID\":6}]}",
         4, true, 5},
        {"no reply item", "{\"content\":[{\"type\":0,\"text\":\"x\"}]}", 4, false, -1},
        {"unreadable counts as read, id untouched", "nonsense", 4, true, -1},
        {"empty content", "{\"content\":[]}", 4, true, -1},
        {"other type", "{\"content\":[{\"type\":2,\"replyMemberID\":5}]}", 3, false, -1},
    };
    for (const Case& c : cases) {
        // Reset for each row because the function writes the id only when it finds a reply item; a
        // value left from the row before would hide that.
        int id = -1;
        EXPECT_EQ(GetAtMemberId(c.content, c.msgType, id), c.result) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
}

TEST_F(SessionSharedTest, NotificationTextOfOutgoingMessages)
{
    // Declared before the store, so it is destroyed after it and the directory is not deleted
    // while the store object still exists.
    QTemporaryDir dir;
    Quarn::ZelkRosterDB store;
    ASSERT_TRUE(store.OpenDB((dir.path().toStdString() + "/roster.db").c_str()));
    GroupInfo group{};
    // Only this group is saved. The row with receiver 5002 relies on its absence to get the empty
    // brackets in 张三[].
    group.gid = 5001;
    group.gname = "项目群";
    ASSERT_TRUE(store.SaveGroup(group));
    // The group object works on the local store, so it must be uninstalled at the end of the test,
    // before the store goes out of scope.
    ZelkGroup::SetInstanceForTesting(new ZelkGroup(&store, nullptr));

    // The wording depends on the mix of items. With several texts the last one wins ("a", "b"
    // gives "b"), a picture beside a text is not mentioned, and a reply with text becomes 图文消息.
    // Session types 1 and 2 put the group name in brackets after the sender; type 0 has none.
    struct Case {
        const char* name;
        int sessionType;
        int receiver;
        int msgType;
        std::string content;
        std::string text;
    } cases[] = {
        {"one-to-one picture only", 0, 8, 4, "{\"content\":[{\"type\":1}]}", "张三发来一个表情"},
        {"group text", 1, 5001, 4, "{\"content\":[{\"type\":0,\"text\":\"a\"},{\"type\":0,\"text\":\"b\"}]}",
         "张三[项目群]:b"},
        {"unknown group", 2, 5002, 3, "", "张三[]发来一份文件"},
        {"reply with text", 0, 8, 4, "{\"content\":[{\"type\":2},{\"type\":0,\"text\":\"a\"}]}", "张三发来一段图文消息"},
        {"reply only", 0, 8, 4, "{\"content\":[{\"type\":2}]}", "张三发来一张图片"},
        {"text and picture", 0, 8, 4, "{\"content\":[{\"type\":1},{\"type\":0,\"text\":\"t\"}]}", "张三:t"},
        {"unparsable rich", 0, 8, 4, "{", "张三:"},
        {"voice adds nothing", 0, 8, 2, "", "张三"},
    };
    for (const Case& c : cases) {
        _tagUserMsg record;
        record.nSessionType = c.sessionType;
        record.nReceiverId = c.receiver;
        record.nMsgType = c.msgType;
        record.szContent = c.content;
        record.szSenderName = "张三";
        std::string text;
        // The result is true for each row, also for unparsable content and the unknown group, so
        // it cannot be used to tell whether the text is complete.
        EXPECT_TRUE(BuildSendNotifyText(record, text));
        EXPECT_EQ(text, c.text) << c.name;
    }
    ZelkGroup::SetInstanceForTesting(nullptr);
}

TEST_F(SessionSharedTest, RecallMarksAStoredMessageOnce)
{
    QTemporaryDir dir;
    Quarn::CZelkImmsgDB store;
    ZelkChatMsgHelperPtr helper = new ZelkChatMsgHelper(&store);
    ZelkChatMsgHelper::SetInstanceForTesting(helper);
    ASSERT_TRUE(helper->OpenDB(dir.path().toStdString() + "/immsg.db"));
    // The same conversation that SetCancelMessageStatus is given below, though there the id 5001
    // comes first and the type 1 second.
    ChatMsgKey key;
    key.msgType = 1;
    key.typeId = 5001;
    // One row for each starting state: no flag, a receipt flag, deleted on this client, and
    // already recalled.
    struct Row {
        int serverIndex;
        const char* flag;
    } rows[] = {{1, ""}, {2, "A1"}, {3, "E"}, {4, "C"}};
    for (const Row& r : rows) {
        // Value-initialised: the server's record leaves its numbers (the send
        // time among them) unset, and an unset time is stored as no time.
        Quarn::ChatMessage m{};
        m.msgID = 900 + r.serverIndex;
        // Both indexes get the same number, so a lookup by the server's index and one by the local
        // index lead to the same record.
        m.msgIndex = r.serverIndex;
        m.msg_idx = r.serverIndex;
        m.sender = 7;
        m.receiver = 5001;
        m.sessionType = 1;
        m.msgFlag = r.flag;
        m.msg_gid = std::to_string(m.msgID);
        ASSERT_TRUE(helper->SaveMessage(key, m)) << r.serverIndex;
    }
    struct Case {
        const char* name;
        int serverIndex;
        int byAdmin;
        // Only the first character holds the state: C for a recall by the sender, D for one by an
        // administrator. What follows is kept, so "A1" recalled by an administrator becomes "D1",
        // and an empty flag simply becomes "C".
        std::string flag;
    } cases[] = {
        {"empty flag, by its sender", 1, 0, "C"},
        {"pushed twice: unchanged", 1, 1, "C"},
        {"receipt flag, by an administrator", 2, 1, "D1"},
        {"deleted here before: stays", 3, 0, "E"},
        {"recalled before: stays", 4, 1, "C"},
    };
    // The order of the rows matters. The second works on the record that the first has just
    // marked, and shows that a later administrator recall does not turn "C" into "D".
    for (const Case& c : cases) {
        SetCancelMessageStatus(5001, 1, c.serverIndex, c.byAdmin);
        // Read back into a fresh record, so the flag compared is the stored one.
        Quarn::ChatMessage m;
        ASSERT_TRUE(helper->GetMessageByServerIdx(key, c.serverIndex, m)) << c.name;
        EXPECT_EQ(m.msgFlag, c.flag) << c.name;
    }
    // Created only after the table has run, so the single line expected belongs to the failed
    // lookup alone.
    zelktest::LogCapture errors;
    // No message with index 77 was saved. The call returns nothing, so the log is the only place
    // where the failure shows.
    SetCancelMessageStatus(5001, 1, 77, 0);
    ASSERT_EQ(errors.Lines().size(), 1u);
    EXPECT_NE(errors.Lines()[0].find("数据表读取失败"), std::string::npos);
    // The database is closed while its directory still exists and before the helper is
    // uninstalled.
    helper->CloseDB();
    ZelkChatMsgHelper::SetInstanceForTesting(nullptr);
}

} // namespace
