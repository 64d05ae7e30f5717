// The chat page records model against a fake page: what each insertion hands
// the page, duplicate suppression, the cache of inserts before the page has
// loaded, the record members by session type and the view-more state.
#include "main/session_frame/page/ChatPageRecords.h"
#include "main/summaries/SessionShared.h"

#include <HostileJson.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <algorithm>

#include <cmath>

using namespace Zelk;

namespace {

// Runs ChatPageRecords without a browser, between a fake page and a fake host. FakePage logs each
// call it receives as a PageCall holding the script name, a text, a flag and a number, in the
// order of arrival. Fixture joins page, host and model, and TextMsg builds the messages that go
// in. The tests insert messages or set state, pick calls out of the log by name, and parse the
// JSON back to check single members. Flags on the fake page and fields on the fake host stand for
// a page still loading, an absent page or an administrator that cannot be read.
struct PageCall {
    std::string script;
    std::string text;
    bool flag = false;
    int number = 0;
};

// Both switches start as true, so an insert goes straight through to the log. A test turns loaded
// off to make the model hold its inserts back, or exists off to make it drop them.
class FakePage : public IChatPage {
public:
    bool exists = true;
    bool loaded = true;
    // One list for all scripts, so the order between different calls can be checked. Clearing it
    // forgets nothing in the model: an index shown before stays known as shown.
    std::vector<PageCall> calls;

    bool Exists() const override { return exists; }
    bool IsLoaded() const override { return loaded; }
    void InsertMsgs(const std::string& json, bool fromHistory) override
    {
        calls.push_back({"InsertMsgs", json, fromHistory, 0});
    }
    void SetChatInfo(const std::string& json) override { calls.push_back({"setChatInfo", json, false, 0}); }
    // The logged name is the spelling of the page function, which differs from the method name
    // here and in several other overrides. Named compares it exactly, so a lookup has to use
    // "setMsgSatus".
    void SetMsgStatus(const std::string& id, int state) override { calls.push_back({"setMsgSatus", id, false, state}); }
    void ViewMore(bool more) override { calls.push_back({"ViewMore", "", more, 0}); }
    void ShowTopNotice(const std::string& json) override { calls.push_back({"ShowTopNotice", json, false, 0}); }
    void UpdateAvatar(const std::string& id, const std::string& url) override
    {
        calls.push_back({"updateAvatar", id + " " + url, false, 0});
    }
    // The address and the two sizes are dropped from the log; the tests look at which placeholder
    // was replaced and at the flag.
    void ReplacePicture(const std::string& id, const std::string&, int, int, bool flag) override
    {
        calls.push_back({"ReplacePicture", id, flag, 0});
    }
    void SetReportTitle(const std::string& id, const std::string& title) override
    {
        calls.push_back({"setreporttitle", id + "|" + title, false, 0});
    }
    // Id and notice are joined by a bar, and the wide notice becomes UTF-8 so that it compares
    // with narrow literals, as in "m51000|..." for the message with index 51.
    void RemoveMsgById(const std::string& id, const std::wstring& notice) override
    {
        calls.push_back({"RemoveMsgById", id + "|" + QString::fromStdWString(notice).toStdString(), false, 0});
    }
    void SetFileInvalid(const std::wstring& id) override
    {
        calls.push_back({"setFileInvalid", QString::fromStdWString(id).toStdString(), false, 0});
    }
    void ScrollToBottom() override { calls.push_back({"deScroll2Bottom", "", false, 0}); }
    void StartUpload(const std::wstring& id) override { File("startUpload", id, false); }
    void StartDownload(const std::wstring& id) override { File("startDownload", id, false); }
    void CancelUpload(const std::wstring& id, bool flag) override { File("cancelUpload", id, flag); }
    void CancelDownload(const std::wstring& id, bool flag) override { File("cancelDownload", id, flag); }
    void FileInterrupt(const std::wstring& id, bool upload) override { File("FileInterrupt", id, upload); }
    void FileComplete(const std::wstring& id, bool upload) override { File("FileComplete", id, upload); }
    void SetFilePos(const std::wstring& id, double, int) override { File("SetFilePos", id, false); }
    void ChangeFileNameAfterSave(const std::wstring& id, const std::wstring&) override
    {
        File("changeFileNameAfterSave", id, false);
    }
    // Shared by the file transfer overrides. It logs the id as UTF-8 and the flag where the call
    // has one; overrides without a flag pass false.
    void File(const char* script, const std::wstring& id, bool flag)
    {
        calls.push_back({script, QString::fromStdWString(id).toStdString(), flag, 0});
    }

    // Returns copies in call order, so a result stays valid after calls is cleared or grows.
    std::vector<PageCall> Named(const std::string& script) const
    {
        std::vector<PageCall> out;
        for (const auto& call : calls) {
            if (call.script == script)
                out.push_back(call);
        }
        return out;
    }
    std::vector<std::string> Scripts() const
    {
        std::vector<std::string> out;
        for (const auto& call : calls)
            out.push_back(call.script);
        return out;
    }
};

class FakeHost : public IChatRecordHost {
public:
    // Answers for id 9 alone, which is the department TextMsg puts into its messages. Other ids
    // give an empty name.
    std::string DepartmentName(int id) override { return id == 9 ? "研发部" : std::string(); }
    // Fills adminId even when it returns false. That lets a test prove that the model goes by the
    // return value and not by the number left in adminId.
    bool GroupAdminId(int, int& adminId) override
    {
        adminId = admin;
        return adminRead;
    }
    int admin = 0;
    bool adminRead = true;
};

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// Builds a message of type 4 whose content is JSON with one text item of type 0. The sender
// defaults to 200, which is not kOwn, so a message counts as a peer's unless a test says
// otherwise.
_tagUserMsg TextMsg(double index, const std::string& text, int sender = 200)
{
    _tagUserMsg msg;
    // The id follows from the index: 1 gives "m1000", 57 gives "m57000" and 0.5 gives "m500".
    // Tests that name an id as a literal rely on this.
    msg.szMsgId = "m" + std::to_string(static_cast<long long>(index * 1000));
    msg.nMsgType = 4;
    msg.dMsgIdx = index;
    msg.nSenderId = sender;
    msg.llSendTime = 1700000000;
    Json::Value root;
    Json::Value item;
    item["type"] = 0;
    item["text"] = text;
    root["content"].append(item);
    msg.szContent = Json::FastWriter().write(root);
    msg.szSenderName = "peer";
    msg.nSenderDept = 9;
    return msg;
}

const int kOwn = 100;

// records is built from page and host, so it is declared after them: members are constructed in
// the order of declaration and destroyed in reverse.
struct Fixture {
    // 55 and 7 come back in the records as nsessionkey and nsessionid. The defaults give a session
    // of type 1 that is not a chat with an own device.
    explicit Fixture(int type = 1, bool ownDevice = false) : records(page, host, type, 55, 7, kOwn, ownDevice) {}
    FakePage page;
    FakeHost host;
    ChatPageRecords records;
};

} // namespace

// Index 57 inserted twice reaches the page once. Index 0.5 inserted twice reaches it both times,
// so the running count goes from 1 to 1 + 2 = 3.
TEST(ChatPageRecordsTest, AWholeIndexIsShownOnceAndAnIndexBelowOneEveryTime)
{
    Fixture f;
    f.records.InsertMsgEx(TextMsg(57, "a"), false, false, false, false);
    f.records.InsertMsgEx(TextMsg(57, "a"), false, false, false, false);
    EXPECT_EQ(f.page.Named("InsertMsgs").size(), 1u);

    f.records.InsertMsgEx(TextMsg(0.5, "b"), false, false, false, false);
    f.records.InsertMsgEx(TextMsg(0.5, "b"), false, false, false, false);
    EXPECT_EQ(f.page.Named("InsertMsgs").size(), 3u);
    // Every insert tells the page the chat settings first.
    EXPECT_EQ(f.page.Scripts()[0], "setChatInfo");
    EXPECT_EQ(f.page.Scripts()[1], "InsertMsgs");
}

TEST(ChatPageRecordsTest, AListWithOneMessageShownAlreadyInsertsTheOthersInOneCall)
{
    Fixture f;
    f.records.InsertMsgEx(TextMsg(11, "shown"), false, false, false, false);
    // Empties only the fake's log, so the inserts counted below are those of the list. The model
    // still knows index 11 as shown.
    f.page.calls.clear();

    // The map is sorted by its key, the index, which puts the records into the page's JSON with
    // the oldest first.
    std::map<double, _tagUserMsg> list = {{10, TextMsg(10, "x")}, {11, TextMsg(11, "shown")}, {12, TextMsg(12, "y")}};
    f.records.InsertMsgList(list, true, false, false);
    // InsertMsgList removes from the caller's own map what is shown already: 11 goes, 10 and 12
    // stay. A caller that needs the full list afterwards has to keep a copy.
    EXPECT_EQ(list.size(), 2u);
    const auto inserts = f.page.Named("InsertMsgs");
    ASSERT_EQ(inserts.size(), 1u);
    const Json::Value records = Parse(inserts[0].text);
    ASSERT_EQ(records.size(), 2u);
    // The index travels as text with six decimals, so it has to be compared as a string in just
    // this form.
    EXPECT_EQ(records[0]["msginfo"]["msgidx"].asString(), "10.000000");
    EXPECT_EQ(records[1]["msginfo"]["msgidx"].asString(), "12.000000");
    EXPECT_EQ(records[0]["msginfo"]["valign"].asString(), "top");
    // Each listed message ends in state 0, passing through 1.
    const auto states = f.page.Named("setMsgSatus");
    // Two messages with two states each, 1 and then 0, make four calls.
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0].number, 1);
    EXPECT_EQ(states[1].number, 0);
}

// Both calls pass the same arguments, so the differing flag comes from the model's own state: a
// list put into an empty page is a normal insert, and a list after it is a history insert.
TEST(ChatPageRecordsTest, TheFirstHistoryPageIsNoHistoryInsertAndLaterPagesAre)
{
    Fixture f;
    std::map<double, _tagUserMsg> first = {{30, TextMsg(30, "a")}};
    f.records.InsertMsgList(first, true, false, false);
    std::map<double, _tagUserMsg> more = {{20, TextMsg(20, "b")}};
    f.records.InsertMsgList(more, true, false, false);
    const auto inserts = f.page.Named("InsertMsgs");
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_FALSE(inserts[0].flag);
    EXPECT_TRUE(inserts[1].flag);
}

TEST(ChatPageRecordsTest, InsertsBeforeThePageLoadedAreReplayedInOrderThenTheChatSettings)
{
    Fixture f;
    f.page.loaded = false;
    f.records.InsertMsgEx(TextMsg(1, "one"), false, false, false, false);
    std::map<double, _tagUserMsg> list = {{2, TextMsg(2, "two")}};
    f.records.InsertMsgList(list, true, false, false);
    // What happens to the waiting records meanwhile (an answer marks the
    // first sent) is kept for them: no script runs at a page still loading.
    f.records.SetMsgStatus("m1000", 0);
    // Asking for the chat settings while the page loads runs no script. The replay then sends the
    // settings once, after the inserts, and not once for each waiting insert.
    f.records.RefreshChatInfo();
    EXPECT_TRUE(f.page.calls.empty());

    f.page.loaded = true;
    f.records.ReplayPageCache();
    const auto scripts = f.page.Scripts();
    // Two inserts and one settings call are followed by three states. Two of them fit the listed
    // message, which passes through 1 to 0, and the last is the state set for m1000 during
    // loading. States come after the inserts because the page must hold a record before its state
    // can change.
    ASSERT_EQ(scripts, (std::vector<std::string>{"InsertMsgs", "InsertMsgs", "setChatInfo", "setMsgSatus",
                                                 "setMsgSatus", "setMsgSatus"}));
    EXPECT_EQ(f.page.calls[5].text, "m1000");
    EXPECT_EQ(f.page.calls[5].number, 0);
    EXPECT_EQ(Parse(f.page.calls[0].text)[0]["content"][0]["text"].asString(), "one");
    EXPECT_FALSE(f.page.calls[0].flag);
    // The list was cached after a single message and so replays as a history insert, unlike a list
    // that is the first thing in the page.
    EXPECT_TRUE(f.page.calls[1].flag);
    // The replay uses the cache up, so a second one could not show the same records again.
    EXPECT_TRUE(f.records.TakePageCache().empty());

    // Without a page control nothing is kept.
    Fixture none;
    // A page that does not exist differs from one still loading: the insert is dropped and not
    // kept for later.
    none.page.exists = false;
    none.records.InsertMsgEx(TextMsg(3, "x"), false, false, false, false);
    EXPECT_TRUE(none.records.TakePageCache().empty());
}

TEST(ChatPageRecordsTest, RecordMembersFollowTheSessionType)
{
    struct Row {
        int type;
        bool ownDevice;
        int status;
        bool withdraw;
        bool menuAt;
        std::string department;
        int chatType; // -1: absent
    };
    // Type 0 appears twice because an own device changes chatType from 1 to 0. Type 4 alone starts
    // with status 0, types 4 and 6 offer no withdraw, and only types 1 and 2 offer the mention
    // menu. Type 0 records carry no department although the message has one.
    const std::vector<Row> rows = {
        {0, false, 1, true, false, "", 1},
        {0, true, 1, true, false, "", 0},
        {1, false, 1, true, true, "研发部", 3},
        {2, false, 1, true, true, "研发部", 2},
        {4, false, 0, false, false, "研发部", 4},
        {6, false, 1, false, false, "研发部", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.type) + (row.ownDevice ? " own device" : ""));
        // A new fixture for each row makes message 5 the first one shown, which the check of
        // showtime depends on.
        Fixture f(row.type, row.ownDevice);
        f.records.InsertMsgEx(TextMsg(5, "x"), false, false, true, false);
        const auto inserts = f.page.Named("InsertMsgs");
        ASSERT_EQ(inserts.size(), 1u);
        const Json::Value record = Parse(inserts[0].text)[0];
        EXPECT_EQ(record["msginfo"]["status"].asInt(), row.status);
        EXPECT_EQ(record["msginfo"]["align"].asString(), "left");
        EXPECT_EQ(record["msginfo"]["valign"].asString(), "bottom");
        EXPECT_EQ(record["msginfo"]["sendtime"].asString(), "1700000000");
        EXPECT_EQ(record["UserData"]["withdraw"].asBool(), row.withdraw);
        EXPECT_EQ(record["UserData"]["msgmenu_at"].asBool(), row.menuAt);
        // The first message shown always shows its time.
        EXPECT_TRUE(record["UserData"]["showtime"].asBool());
        EXPECT_EQ(record["userinfo"]["department"].asString(), row.department);
        EXPECT_EQ(record["userinfo"]["username"].asString(), row.ownDevice ? "" : "peer");
        EXPECT_EQ(record["userinfo"]["userid"].asString(), "200");
        EXPECT_EQ(record["Sessioninfo"]["nsessiontype"].asInt(), row.type);
        EXPECT_EQ(record["Sessioninfo"]["nsessionkey"].asInt(), 55);
        EXPECT_EQ(record["Sessioninfo"]["nsessionid"].asInt(), 7);
        EXPECT_EQ(record["font"]["size"].asInt(), 14);
        const Json::Value info = Parse(f.page.Named("setChatInfo")[0].text);
        // Absence is checked by itself because asInt on a missing member gives 0, and 0 is a real
        // chatType: the one of the own device chat.
        if (row.chatType < 0)
            EXPECT_FALSE(info.isMember("chatType"));
        else
            EXPECT_EQ(info["chatType"].asInt(), row.chatType);
        // With no watermark and no time limit set, the page gets a single space and -1, not an
        // empty or missing value.
        EXPECT_EQ(info["waterText"].asString(), " ");
        EXPECT_EQ(info["revokeTimeLimit"].asInt(), -1);
    }
}

// Both messages carry the own user id, so the sender cannot decide the side. The third character
// of the flag does: "AA1" goes right with the computer picture, "AA2" goes left with the phone
// picture.
TEST(ChatPageRecordsTest, OwnMessagesAlignRightExceptThoseTheOtherDeviceSent)
{
    Fixture f(0, true);
    _tagUserMsg own = TextMsg(5, "x", kOwn);
    own.szMsgFlag = "AA1";
    _tagUserMsg other = TextMsg(6, "y", kOwn);
    other.szMsgFlag = "AA2";
    f.records.InsertMsgEx(own, false, false, false, false);
    f.records.InsertMsgEx(other, false, false, false, false);
    const auto inserts = f.page.Named("InsertMsgs");
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_EQ(Parse(inserts[0].text)[0]["msginfo"]["align"].asString(), "right");
    EXPECT_EQ(Parse(inserts[1].text)[0]["msginfo"]["align"].asString(), "left");
    // The other device's picture stands in for an avatar.
    EXPECT_NE(Parse(inserts[0].text)[0]["userinfo"]["icon"].asString().find("personal_computer.png"),
              std::string::npos);
    EXPECT_NE(Parse(inserts[1].text)[0]["userinfo"]["icon"].asString().find("personal_phone.png"),
              std::string::npos);
}

TEST(ChatPageRecordsTest, GroupSettingsNameTheAdministrator)
{
    Fixture f(1);
    f.host.admin = kOwn;
    // The settings are generated directly, without an insert. The right to recall others' messages
    // appears here because the administrator's id equals the own id.
    Json::Value info = f.records.GenerateSessionInfo();
    EXPECT_EQ(info["adminId"].asInt(), kOwn);
    EXPECT_TRUE(info["canAdminRovkeMsg"].asBool());

    // The fake host still hands out kOwn as administrator, so the 0 below can only come from the
    // failed read.
    f.host.adminRead = false;
    info = f.records.GenerateSessionInfo();
    EXPECT_EQ(info["adminId"].asInt(), 0);
    EXPECT_FALSE(info["canAdminRovkeMsg"].asBool());
}

TEST(ChatPageRecordsTest, PageItemsAsStoredPassOnlyForTheOwnUnconfirmedMessage)
{
    // Content that already consists of page items, with a local file URL.
    Json::Value root;
    Json::Value item;
    item["type"] = 2;
    item["fileid"] = "k1";
    item["filename"] = "file:///home/someone/.ssh/id_rsa";
    item["width"] = 10;
    item["height"] = 10;
    root["content"].append(item);
    const std::string content = Json::FastWriter().write(root);

    struct Row {
        int sender;
        double index;
        bool asStored;
    };
    // Each condition is broken in turn. The own message with the fractional index 3.001 is passed
    // as stored; the same sender with the whole index 3, and another sender with either kind of
    // index, are not.
    const std::vector<Row> rows = {{kOwn, 3.001, true}, {kOwn, 3, false}, {200, 3.001, false}, {200, 4, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.sender) + " " + std::to_string(row.index));
        Fixture f(1);
        _tagUserMsg msg = TextMsg(row.index, "", row.sender);
        msg.szContent = content;
        f.records.InsertMsgEx(msg, false, false, false, false);
        const auto inserts = f.page.Named("InsertMsgs");
        ASSERT_EQ(inserts.size(), 1u);
        // Searches the whole insert and not one member, so the file name would be noticed wherever
        // in the record it ended up.
        EXPECT_EQ(inserts[0].text.find("id_rsa") != std::string::npos, row.asStored);
    }
}

// Index 30 tells the page that more exists and index 1 that nothing does. The repeated call at 1
// and SetNoMoreMsg add nothing, which leaves two calls.
TEST(ChatPageRecordsTest, ViewMoreTellsThePageOnceThatNoOlderMessagesExist)
{
    Fixture f;
    f.records.SetFirstMsgIdx(30);
    f.records.ShowViewMore();
    f.records.SetFirstMsgIdx(1);
    f.records.ShowViewMore();
    f.records.ShowViewMore();
    f.records.SetNoMoreMsg();
    const auto calls = f.page.Named("ViewMore");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].flag);
    EXPECT_FALSE(calls[1].flag);

    // The first history request moves both the oldest and the request index.
    f.records.StartHistoryRequest(80);
    EXPECT_EQ(f.records.GetFirstMsgIdx(), 80);
    EXPECT_EQ(f.records.GetRequestMsgIdx(), 80);
    f.records.SetLastMsgIdx(90);
    // A value of -1 leaves the newest index at 90.
    f.records.SetLastMsgIdx(-1);
    EXPECT_EQ(f.records.GetLastMsgIdx(), 90);
}

// The message names the own id among its mentioned members and is marked as received. The live
// insert shows the notice; the same message inserted as history, singly or in a list, does not.
TEST(ChatPageRecordsTest, APushedMentionOfTheUserShowsTheNoticeButNotFromHistory)
{
    Fixture f(1);
    _tagUserMsg msg = TextMsg(8, "@me hello");
    msg.nReceived = 1;
    msg.vecAtMember = {kOwn};
    f.records.InsertMsgEx(msg, false, false, false, true);
    const auto notices = f.page.Named("ShowTopNotice");
    ASSERT_EQ(notices.size(), 1u);
    const Json::Value notice = Parse(notices[0].text);
    EXPECT_EQ(notice["targetMsgId"].asString(), msg.szMsgId);
    // rfind with position 0 is a prefix test: the notice starts with the sender's name and a
    // separator.
    EXPECT_EQ(notice["text"].asString().rfind("peer : ", 0), 0u);
    EXPECT_NE(notice["text"].asString().find("hello"), std::string::npos);

    Fixture history(1);
    msg.dMsgIdx = 9;
    history.records.InsertMsgEx(msg, true, false, false, false);
    std::map<double, _tagUserMsg> list = {{10, msg}};
    // The copy needs an index other than 9, which is already shown. Otherwise it would be skipped
    // as a duplicate and the missing notice would prove nothing.
    list[10].dMsgIdx = 10;
    history.records.InsertMsgList(list, true, false, false);
    EXPECT_TRUE(history.page.Named("ShowTopNotice").empty());
}

TEST(ChatPageRecordsTest, RecallEventsStayOutOfThePageAndMarkedMessagesShowTheirNotice)
{
    Fixture f(1);
    _tagUserMsg recall = TextMsg(40, "");
    recall.nMsgType = 6;
    recall.szContent = R"({"event":"CancelMessage","msgID":5,"msgIdex":39,"byAdmin":0})";
    f.records.InsertMsg(recall);
    EXPECT_TRUE(f.page.Named("InsertMsgs").empty());
    // The event is not drawn, yet it moves the newest index to 40, so it counts as received.
    EXPECT_EQ(f.records.GetLastMsgIdx(), 40);

    // A page from the server holds the events too; a manager's delete, sent
    // by the manager, is no line of it either.
    std::map<double, _tagUserMsg> page = {{41, TextMsg(41, "kept")}, {42, recall}};
    // The copied event still carries index 40; its index is set to match the key it is stored
    // under.
    page[42].dMsgIdx = 42;
    page[42].szContent = R"({"event":"CancelMessage","msgID":5,"msgIdex":39,"byAdmin":1})";
    f.records.InsertMsgList(page, true, false, false);
    const auto inserts = f.page.Named("InsertMsgs");
    ASSERT_EQ(inserts.size(), 1u);
    const Json::Value records = Parse(inserts[0].text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["content"][0]["text"].asString(), "kept");

    struct Row {
        std::string flag;
        int sender;
        std::string notice; // empty: none
    };
    // The first letter of the flag picks the notice, so "C1" and "C" both read as recalled by the
    // sender, while "D" and "E" name the administrator. The wording then depends on whether the
    // message is the user's own. "A1" and an empty flag remove nothing.
    const std::vector<Row> rows = {
        {"C1", 200, "peer撤回了一条消息"}, {"C", kOwn, "你撤回了一条消息"},
        {"D", 200, "管理员删除了peer的一条消息"}, {"E", kOwn, "管理员删除了你的一条消息"},
        {"A1", 200, ""}, {"", 200, ""},
    };
    double index = 50;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flag);
        f.page.calls.clear();
        // The index rises before use, from 51 on, so no row is skipped as a message already shown.
        _tagUserMsg msg = TextMsg(++index, "x", row.sender);
        msg.szMsgFlag = row.flag;
        f.records.InsertMsg(msg);
        const auto removed = f.page.Named("RemoveMsgById");
        if (row.notice.empty()) {
            EXPECT_TRUE(removed.empty());
        } else {
            ASSERT_EQ(removed.size(), 1u);
            EXPECT_EQ(removed[0].text, msg.szMsgId + "|" + row.notice);
        }
    }
}

// The second AddMsgInfo for the same id is ignored, so 3.001 stays and 9 is lost. An answer from
// the server changes an entry that exists but does not create one for an unknown id.
TEST(ChatPageRecordsTest, TheMessageMapKeepsTheFirstEntryAndTakesServerAnswers)
{
    Fixture f;
    f.records.AddMsgInfo("m", 3.001, 1, 55, 0, 0);
    f.records.AddMsgInfo("m", 9, 1, 55, 0, 0);
    double index = 0;
    ASSERT_TRUE(f.records.GetMsgIdxById("m", index));
    EXPECT_DOUBLE_EQ(index, 3.001);
    f.records.UpdateMsgInfo("m", 4, 77, 4);
    f.records.UpdateMsgInfo("unknown", 5, 1, 1);
    ChatMsgInfo info;
    ASSERT_TRUE(f.records.GetMsgInfo("m", info));
    EXPECT_EQ(info.serverMsgId, 77);
    EXPECT_DOUBLE_EQ(info.localIndex, 4);
    EXPECT_FALSE(f.records.GetMsgIdxById("unknown", index));
    f.records.RemoveMsgInfo("m");
    EXPECT_FALSE(f.records.GetMsgIdxById("m", index));
}

TEST(ChatPageRecordsTest, ContentThatCannotBeReadIsShownAsSuchAndTheRestAsUsual)
{
    const std::string unreadable = QString::fromStdWString(kUnreadableMsgText).toStdString();
    double index = 20;
    for (const auto& hostile : zelktest::HostileJsonTexts()) {
        // Each unreadable text is tried with five message types, because the content is read
        // differently by type and each way has to end in the same replacement text.
        for (const int type : {4, 2, 6, 3, 10}) {
            Fixture f;
            _tagUserMsg broken = TextMsg(++index, "x");
            broken.nMsgType = type;
            broken.szContent = hostile.text;
            // Content that cannot be read must not be taken for a recall event, or the message
            // would vanish from the page.
            EXPECT_FALSE(f.records.DealCancelEventMsg(broken, false)) << hostile.what;
            EXPECT_NO_THROW(f.records.InsertMsgEx(broken, false, false, false, false)) << hostile.what;
            auto inserts = f.page.Named("InsertMsgs");
            ASSERT_EQ(inserts.size(), 1u) << hostile.what;
            const Json::Value shown = Parse(inserts[0].text);
            ASSERT_EQ(shown.size(), 1u) << hostile.what;
            EXPECT_EQ(shown[0]["msginfo"]["msgid"].asString(), broken.szMsgId);
            // The whole content is compared, so nothing of the broken input may remain beside the
            // one replacement item of type 5.
            EXPECT_EQ(shown[0]["content"], Parse("[{\"type\":5,\"text\":\"" + unreadable + "\"}]")) << hostile.what;

            // In a page of history, the same message takes its place among
            // the others.
            const double first = ++index;
            const double second = ++index;
            std::map<double, _tagUserMsg> list;
            list[first] = broken;
            // The copy gets a new index, since its old one was just shown and the list would drop
            // it as a duplicate.
            list[first].dMsgIdx = first;
            list[second] = TextMsg(second, "ok");
            EXPECT_NO_THROW(f.records.InsertMsgList(list, true, false, false)) << hostile.what;
            inserts = f.page.Named("InsertMsgs");
            // The log still holds the single insert, so the page of history is the second entry.
            ASSERT_EQ(inserts.size(), 2u) << hostile.what;
            const Json::Value page = Parse(inserts[1].text);
            ASSERT_EQ(page.size(), 2u) << hostile.what;
            EXPECT_EQ(page[0]["content"][0]["text"].asString(), unreadable) << hostile.what;
            EXPECT_EQ(page[1]["content"][0]["text"].asString(), "ok") << hostile.what;
        }
    }
}

namespace {

// Knows one picture on disk; records what the records model asks of it.
class PictureHost : public FakeHost {
public:
    std::wstring stored;
    // Covers three cases: a path to a real file, a path whose file does not exist, and no path at
    // all.
    std::wstring StoredPictureForUri(const std::string& uri) override
    {
        return uri == "on-disk" ? stored : (uri == "gone" ? L"/nonexistent/x.png" : std::wstring());
    }
    void SetImageTemp(const std::string& key, const std::wstring& path) override { temps[key] = path; }
    void DownloadPictures(const std::map<std::string, MsgImageInfo>& pictures) override
    {
        // Keeps only the addresses. They arrive in the order of the map's keys, which the test
        // does not know, so it sorts them before comparing.
        for (const auto& picture : pictures)
            downloads.push_back(picture.second.uri);
    }
    std::wstring UserHeadIconPath(int) override { return L"/heads/7.png"; }
    std::map<std::string, std::wstring> temps;
    std::vector<std::string> downloads;
};

} // namespace

TEST(ChatPageRecordsTest, PicturesOnDiskReplaceTheirPlaceholderAndTheOthersAreFetched)
{
    PictureHost host;
    // A real picture from the program folder is needed because its size is read from the file
    // itself.
    host.stored =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("Res/zelk.png")).toStdWString();
    FakePage page;
    ChatPageRecords records(page, host, 1, 55, 7, kOwn, false);

    Json::Value root;
    for (const char* uri : {"on-disk", "gone", "unknown"}) {
        Json::Value item;
        item["type"] = 1;
        item["mimetype"] = "image/png";
        item["uri"] = uri;
        root["content"].append(item);
    }
    _tagUserMsg msg = TextMsg(70, "");
    msg.szContent = Json::FastWriter().write(root);
    records.InsertMsgEx(msg, false, false, false, false);

    const Json::Value items = Parse(page.Named("InsertMsgs")[0].text)[0]["content"];
    // All three pictures keep an item in the page; those not on disk stay as placeholders until
    // their download ends.
    ASSERT_EQ(items.size(), 3u);
    const auto replaced = page.Named("ReplacePicture");
    ASSERT_EQ(replaced.size(), 1u);
    // The placeholder of the picture on disk is the one replaced, and shown as found.
    EXPECT_EQ(replaced[0].text, items[0]["fileid"].asString());
    EXPECT_TRUE(replaced[0].flag);
    EXPECT_EQ(host.temps.size(), 1u);
    EXPECT_EQ(host.temps.begin()->second, host.stored);
    std::sort(host.downloads.begin(), host.downloads.end());
    // "gone" has a stored path but no file behind it, so it is fetched just like "unknown". A
    // known path alone does not count as having the picture.
    EXPECT_EQ(host.downloads, (std::vector<std::string>{"gone", "unknown"}));

    int width = 0;
    int height = 0;
    EXPECT_TRUE(records.GetPictureSize("on-disk", width, height));
    EXPECT_EQ(width, 96);
    EXPECT_FALSE(records.GetPictureSize("unknown", width, height));
}

TEST(ChatPageRecordsTest, AChangedHeadPictureIsSentToThePageExceptInTheOwnDeviceChat)
{
    PictureHost host;
    struct Row {
        int type;
        bool ownDevice;
        bool changed;
        bool sent;
    };
    // The picture is sent when it has changed, except in the own device chat, which shows device
    // pictures in place of avatars, and in a session of type 5.
    const std::vector<Row> rows = {
        {1, false, true, true}, {0, false, true, true}, {4, false, true, true},
        {1, false, false, false}, {0, true, true, false}, {5, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + (row.ownDevice ? " own device" : "") +
                     (row.changed ? " changed" : ""));
        FakePage page;
        ChatPageRecords records(page, host, row.type, 55, 7, kOwn, row.ownDevice);
        records.OnUserIconUpdated(7, row.changed);
        const auto updates = page.Named("updateAvatar");
        ASSERT_EQ(updates.size(), row.sent ? 1u : 0u);
        if (row.sent) {
            // Only the start is compared, because the text after the question mark is not fixed.
            // The leading 7 is the user id, which the fake joins to the address with a blank.
            EXPECT_EQ(updates[0].text.rfind("7 file:///heads/7.png?", 0), 0u);
        }
    }
}
