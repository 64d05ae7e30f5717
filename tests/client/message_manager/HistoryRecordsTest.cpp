// The records the history page draws, made from stored messages over a host
// that stands in for the stores.
#include "message_manager/HistoryRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <json/json.h>

#include <map>
#include <set>

using namespace DuiLib;

namespace {

// The builder learns this id through OwnUserId. Stored messages come from 2002 unless a test
// passes kOwnId, which makes the message a sent one.
constexpr int kOwnId = 1001;

// Answers the builder's questions from two maps that a test fills beforehand.
// SaveFileTransferRecord writes into the same map that FileTransferRecord reads, so a test can
// also look up what the builder saved.
class FakeHost : public IHistoryRecordHost {
public:
    int OwnUserId() const override { return kOwnId; }
    std::wstring ProgramDir() const override { return L"/opt/zelk/"; }
    std::wstring SoundCacheDir() const override { return soundDir; }
    std::string DepartmentName(int departmentId) override
    {
        return departmentId == 7 ? "研发部" : std::string();
    }
    std::wstring FileTransferRecord(const std::string& id) override
    {
        // Uses find and not operator[], which would add an empty entry for each unknown id. An
        // empty path means that no transfer is recorded.
        const auto it = files.find(id);
        return it == files.end() ? std::wstring() : it->second;
    }
    void SaveFileTransferRecord(const std::string& id, const std::wstring& path) override { files[id] = path; }
    bool ChatFileState(int, int, const std::string& msgId, int& state) override
    {
        // Returns false and leaves state alone when nothing is recorded, which differs from a
        // recorded state of 0.
        const auto it = fileStates.find(msgId);
        if (it == fileStates.end())
            return false;
        state = it->second;
        return true;
    }
    // No picture is ever found here, so picture items are expected to show the loading image.
    std::wstring StoredPicture(const std::string&) override { return std::wstring(); }
    void SetImageTemp(const std::string&, const std::wstring&) override {}

    std::wstring soundDir = L"/tmp/";
    std::map<std::string, std::wstring> files;
    std::map<std::string, int> fileStates;
};

// Makes a group message from department 7 with fixed ids and time. The type decides how the
// builder reads the content, which is copied in as raw UTF-8 bytes. msgFlag and msg_status are not
// set here; tests that depend on them set them afterwards.
Quarn::ChatMessage Stored(int type, const std::string& content, int sender = 2002)
{
    Quarn::ChatMessage m;
    m.msg_gid = "g1";
    m.msg_idx = 12.0;
    m.sender = sender;
    m.senderText = "李四";
    m.sendTime = 1476000000;
    m.contentType = type;
    m.sessionType = 1;
    m.senderDepartment = 7;
    m.content.assign(content.begin(), content.end());
    return m;
}

// Uses a new builder for each message, so nothing carries over from one call to the next. Without
// a pictures map the builder fills a local one that is dropped on return.
Json::Value Build(FakeHost& host, const Quarn::ChatMessage& msg, std::map<std::string, std::string>* pictures = nullptr)
{
    HistoryRecordBuilder builder(host, 1, 300);
    std::map<std::string, std::string> own;
    return builder.Build(msg, pictures ? *pictures : own);
}

const char kText[] = R"({"content":[{"type":0,"text":"ab😊cd"}]})";

} // namespace

TEST(HistoryRecordsTest, ARecordCarriesItsMessageSenderAndFont)
{
    FakeHost host;
    Quarn::ChatMessage msg = Stored(4, kText);
    msg.msgFlag = "C1";
    const Json::Value record = Build(host, msg);
    EXPECT_EQ(record["msginfo"]["msgid"], "g1");
    // The index is a double and goes to the page as text with six decimals, so 12.0 becomes
    // 12.000000.
    EXPECT_EQ(record["msginfo"]["msgidx"], "12.000000");
    EXPECT_EQ(record["msginfo"]["sendtime"], "1476000000");
    EXPECT_EQ(record["userinfo"]["userid"], "2002");
    EXPECT_EQ(record["userinfo"]["username"], "李四");
    EXPECT_EQ(record["userinfo"]["department"], "研发部");
    // The default font of a content without one: size a number, colour a text.
    EXPECT_EQ(record["font"]["size"], 14);
    EXPECT_EQ(record["font"]["color"], "0");
    EXPECT_EQ(record["font"]["fontfamily"], "宋体");

    // Recalled by its sender, deleted by an administrator, or neither.
    const struct {
        const char* flag;
        int cancel;
    } flags[] = {{"C1", 1}, {"C", 1}, {"D", 2}, {"D1", 2}, {"E", 0}, {"", 0}, {"A1", 0}};
    // The first letter of the flag decides, whatever follows it: C gives 1, D gives 2, and another
    // letter or an empty flag gives 0.
    for (const auto& f : flags) {
        msg.msgFlag = f.flag;
        EXPECT_EQ(Build(host, msg)["msginfo"]["cancelmsg"], f.cancel) << f.flag;
    }

    // A one-to-one message names no department; its own font is kept.
    msg.sessionType = 0;
    const std::string withFont = R"({"content":[{"type":0,"text":"x"}],"font":{"size":20,"color":"255"}})";
    msg.content.assign(withFont.begin(), withFont.end());
    // The builder is still made for session type 1 and the host still knows department 7, so the
    // empty department follows from the message's own session type.
    const Json::Value own = Build(host, msg);
    EXPECT_EQ(own["userinfo"]["department"], "");
    EXPECT_EQ(own["font"]["size"], 20);
}

TEST(HistoryRecordsTest, ContentBecomesPageItemsByMessageType)
{
    FakeHost host;
    // Text around a face: three items.
    Json::Value items = Build(host, Stored(4, kText))["content"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["text"], "ab");
    EXPECT_EQ(items[1]["type"], 1);
    EXPECT_EQ(items[1]["face"], 1);
    EXPECT_EQ(items[2]["text"], "cd");
    // A face alone gives one item, with no empty text items before or after it.
    items = Build(host, Stored(4, R"({"content":[{"type":0,"text":"😊"}]})"))["content"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["face"], 1);

    // Two pictures: two placeholders, each mapped to its picture's uri.
    std::map<std::string, std::string> pictures;
    items = Build(host,
                  Stored(4, R"({"content":[{"type":1,"uri":"u1","mimetype":"image/png"},)"
                            R"({"type":2,"replyMemberName":"王五"},{"type":1,"uri":"u2","mimetype":"image/jpeg"}]})"),
                  &pictures)["content"];
    // The items keep the order of the content, so the pictures are at 0 and 2 with the reply
    // between them.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1]["userName"], "@王五");
    ASSERT_EQ(pictures.size(), 2u);
    // A set, because the test does not fix which file id belongs to which picture. at() throws
    // when an item's fileid is missing from the map, which fails the test.
    std::set<std::string> uris;
    for (const Json::Value* item : {&items[0], &items[2]}) {
        EXPECT_EQ((*item)["type"], 2);
        EXPECT_EQ((*item)["filename"], "file:///opt/zelk/images/loadingImage.gif");
        uris.insert(pictures.at((*item)["fileid"].asString()));
    }
    EXPECT_EQ(uris, (std::set<std::string>{"u1", "u2"}));

    // A link card shows the local link picture, never its own.
    items = Build(host, Stored(10, R"({"title":"t","summary":"s","linkUrl":"https://x.example/","picUrl":"http://evil/p.png"})"))
                ["content"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["type"], 7);
    EXPECT_EQ(items[0]["picUrl"], "file:///opt/zelk/images/urllinkpic.png");
    EXPECT_EQ(items[0]["linkUrl"], "https://x.example/");

    // An empty object is enough for this type, since the text shown does not come from the
    // content.
    items = Build(host, Stored(11, "{}"))["content"];
    EXPECT_EQ(items[0]["text"], "收到红包, 请在手机上查看");

    // Types without a page form have no content; unreadable content is a
    // notice in its place.
    EXPECT_TRUE(Build(host, Stored(99, "{}"))["content"].isNull());
    // Three kinds of unreadable content: no JSON at all, JSON cut off inside a string, and a
    // number too large for a double. In each case the record itself survives with its message id,
    // and the notice is its single item.
    for (const char* bad : {"not json", R"({"content":[{"type":0,"text":"cut)", "[1e999]"}) {
        const Json::Value record = Build(host, Stored(4, bad));
        ASSERT_EQ(record["content"].size(), 1u) << bad;
        EXPECT_EQ(record["content"][0]["type"], 5) << bad;
        EXPECT_EQ(record["msginfo"]["msgid"], "g1") << bad;
    }
}

TEST(HistoryRecordsTest, EventsShowTheirNoticeButARecallEventIsNoRecord)
{
    FakeHost host;
    // Here the whole record is null, unlike a type without a page form, which keeps its record and
    // lacks just the content.
    EXPECT_TRUE(Build(host, Stored(6, R"({"event":"CancelMessage","msgIdex":3})")).isNull());
    const Json::Value items =
        Build(host, Stored(6, R"({"event":"ModifyGroupName","data":"新名字"})"))["content"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["type"], 5);
    // The notice is put together from the sender's name, a fixed wording and the new name in the
    // event's data.
    EXPECT_EQ(items[0]["text"], "李四修改群组名称为新名字");
}

TEST(HistoryRecordsTest, FileItemsTellWhatIsKnownOfTheFileHere)
{
    // The folder and the file in it are deleted when dir goes out of scope, so it has to outlive
    // the loop over the cases.
    QTemporaryDir dir;
    const std::wstring copy = QDir(dir.path()).filePath(QStringLiteral("报告-本地.pdf")).toStdWString();
    QFile file(QString::fromStdWString(copy));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file stays empty: that it exists is enough to count as a local copy.
    file.close();
    // The name carries a path on purpose. The expected names show that the folder part is dropped
    // and 报告.pdf is left.
    const std::string content = R"({"uri":"dfs/1","filename":"../报告.pdf","size":"10"})";

    // An existing copy gives the item its own file name; otherwise the name comes from the
    // message. For a received file a missing copy means status 4, while for a sent one msgStatus
    // decides: 1 gives 0 and 2 gives 3, even with the path gone. A chat file state of 1 gives
    // status 2 although the copy is there.
    const struct {
        const char* what;
        int sender;
        int msgStatus;
        std::wstring recorded;
        int chatFileState; // -1: none recorded
        int status;
        std::string name;
    } cases[] = {
        {"nothing known", 2002, 0, L"", -1, 4, "报告.pdf"},
        {"received, copy there", 2002, 0, copy, -1, 0, "报告-本地.pdf"},
        {"received, copy gone", 2002, 0, L"/nowhere/x.pdf", -1, 4, "报告.pdf"},
        {"sent", kOwnId, 1, L"/nowhere/x.pdf", -1, 0, "报告.pdf"},
        {"sending not finished", kOwnId, 2, L"/nowhere/x.pdf", -1, 3, "报告.pdf"},
        {"no longer offered", 2002, 0, copy, 1, 2, "报告-本地.pdf"},
        {"offered", 2002, 0, L"", 0, 4, "报告.pdf"},
    };
    for (const auto& c : cases) {
        // A new host for each case, since building a record also saves into its files map.
        FakeHost host;
        if (!c.recorded.empty())
            host.files["dfs/1"] = c.recorded;
        // With -1 no entry is made, so ChatFileState returns false. A 0 must be stored, as it is a
        // state of its own.
        if (c.chatFileState >= 0)
            host.fileStates["g1"] = c.chatFileState;
        Quarn::ChatMessage msg = Stored(3, content, c.sender);
        msg.msg_status = c.msgStatus;
        const Json::Value item = Build(host, msg)["content"][0];
        EXPECT_EQ(item["type"], 4) << c.what;
        EXPECT_EQ(item["fileid"], "g1") << c.what;
        EXPECT_EQ(item["filestatus"], c.status) << c.what;
        EXPECT_EQ(item["filename"], c.name) << c.what;
        // The copy is found again by the message id the page hands back.
        if (!c.recorded.empty()) {
            // The test recorded the path under the uri dfs/1, and the builder has saved it again
            // under the message id. This holds for a path whose file is gone as well.
            EXPECT_EQ(host.files["g1"], c.recorded) << c.what;
        }
    }
}

TEST(HistoryRecordsTest, TheChatSettingsTellUserKeywordAndKind)
{
    // Session types 1 and 2 both become chat type 2, and the others tried here become 1.
    const Json::Value info = BuildHistoryChatInfo(kOwnId, "评审", HistoryChatType(2));
    EXPECT_EQ(info["localUserId"], kOwnId);
    EXPECT_EQ(info["keyword"], "评审");
    EXPECT_EQ(info["chatType"], 2);
    for (int type : {0, 4, 6})
        EXPECT_EQ(HistoryChatType(type), 1) << type;
    EXPECT_EQ(HistoryChatType(1), 2);
}
