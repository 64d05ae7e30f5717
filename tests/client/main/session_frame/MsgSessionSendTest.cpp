// The send button over a real input box: what it refuses, how it trims and
// takes the input apart, the text a message without pictures goes out as,
// and the page record, stored message and send record of one with pictures.
#include "main/session_frame/send/MsgSessionSend.h"

#include "MsgSendHostFake.h"
#include "common/StringHelper.h"
#include "main/SessionSharedImage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <HostileJson.h>

#include <gtest/gtest.h>

#include <limits>

#include <functional>

using namespace Zelk;
using ZelkTest::FakeSendHost;

namespace {

// Picture files of the test: pictures and face pictures named by number.
class Pictures {
public:
    // Writes a 24 by 16 PNG under the given name and returns its path. A failed save is reported
    // but doesn't stop the test, so the path comes back either way. Making the same name twice
    // overwrites the file.
    std::wstring Make(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        QImage image(24, 16, QImage::Format_ARGB32);
        image.fill(QColor(200, 80, 40));
        EXPECT_TRUE(image.save(path, "png"));
        return path.toStdWString();
    }

private:
    // Deletes the directory and its files when destroyed, so a path from Make is good only as long
    // as its Pictures object.
    QTemporaryDir m_dir;
};

// The pictures typed live as long as the test program: the input reads them
// again when it sends.
Pictures& TypedPictures()
{
    // Created on first use and destroyed at program exit, so all Composers share one directory.
    static Pictures pictures;
    return pictures;
}

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    // A text that doesn't parse is a non-fatal failure showing the text, and the caller goes on
    // with whatever value is left.
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// The input's text with every object as '#'.
std::wstring Shown(DuiLib::CRichEditUI* input)
{
    std::wstring text = input->GetTextEx();
    // U+FFFC is the character an object takes up in the text. Pictures, faces and mentions all
    // look alike here, so the result shows where objects are but not their kind.
    for (wchar_t& c : text)
        if (c == 0xFFFC)
            c = L'#';
    return text;
}

// Types text and objects into the input: '#' a picture, '@' a mention of
// user 5, '%' face 12, anything else as typed.
class Composer {
public:
    explicit Composer(DuiLib::CRichEditUI* input) : m_input(input) {}
    // Plain characters are gathered into a run, and the run is put in before each object so that
    // the order is kept: "a%b#" goes in as "a", a face, "b", a picture.
    void Type(const std::wstring& text)
    {
        std::wstring run;
        auto flush = [&] {
            if (!run.empty())
                m_input->ReplaceSel(run);
            run.clear();
        };
        for (wchar_t c : text) {
            if (c != L'#' && c != L'@' && c != L'%') {
                run += c;
                continue;
            }
            flush();
            // Each picture gets a new file name, p0.png, p1.png and so on, so no two typed
            // pictures share a file.
            if (c == L'#')
                DuiLib::InsertGifOleObject(m_input, m_pictures.Make(QString("p%1.png").arg(m_count++)));
            else if (c == L'@')
                DuiLib::InsertAtOleObject(m_input, L"@Li", 5, 0, nullptr, L"", 12, 0, 0);
            else
                DuiLib::InsertFaceOleObject(m_input, m_face, m_face);
        }
        // Text after the last object has nothing behind it to trigger the insert, so it is put in
        // here.
        flush();
    }

private:
    DuiLib::CRichEditUI* m_input;
    // Must stay declared before m_face: members are initialised in this order, and m_face calls
    // Make on it.
    Pictures& m_pictures = TypedPictures();
    std::wstring m_face = m_pictures.Make("12.png");
    // Static because the directory is shared: a counter per Composer would start at p0.png again
    // and overwrite pictures typed earlier.
    static inline int m_count = 0;
};

std::wstring Repeat(size_t count, wchar_t c) { return std::wstring(count, c); }

// The font object as the page reads it back.
Json::Value Font(const ComposerFormat& format) { return Parse(WriteCompactJson(GetInputFont(format))); }

} // namespace

TEST(SendButton, RefusesWhatItMayNotSendAndKeepsTheInput)
{
    // The cases sit on both sides of each limit: 3000 characters go out and 3001 don't, five
    // pictures go out and six don't. 2999 letters and one picture make exactly 3000, which shows
    // that an object counts as one character.
    struct Case {
        const char* name;
        std::wstring typed;
        bool peerLeft;
        const wchar_t* tip; // null: sent
        // A refused input stays as typed, even with its outer blanks, as " hi " shows. Blanks
        // alone are the exception: they draw a tip and are also removed.
        std::wstring left;  // the input afterwards
        bool withPictures;
    } cases[] = {
        {"blanks only", L"  \t \r ", false, kSendTipBlank, L"", false},
        {"3000 characters", Repeat(3000, L'字'), false, nullptr, L"", false},
        {"3001 characters", Repeat(3001, L'字'), false, kSendTipTooLong, Repeat(3001, L'字'), false},
        {"objects count one each", Repeat(2999, L'a') + L"#", false, nullptr, L"", true},
        {"five pictures", L"#####", false, nullptr, L"", true},
        {"six pictures", L"######", false, kSendTipTooManyPictures, L"######", false},
        {"the peer has left", L" hi ", true, kSendTipPeerLeft, L" hi ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSendHost host;
        host.peerLeft = c.peerLeft;
        Composer(host.input).Type(c.typed);
        host.Button().OnBnClickedSend();

        // Comparing the whole list also proves that a refusal shows exactly one tip, not several.
        if (c.tip)
            EXPECT_EQ(host.tips, std::vector<std::wstring>{c.tip});
        else
            EXPECT_TRUE(host.tips.empty());
        // A sent message takes one of two routes. Without pictures it counts in shownTexts, with
        // pictures in PicPendingMsgs, and a refused one in neither: "#####" gives 0 and 1, 3000
        // characters give 1 and 0, "######" gives 0 and 0.
        const bool sent = !c.tip;
        EXPECT_EQ(host.shownTexts.size(), sent && !c.withPictures ? 1u : 0u);
        EXPECT_EQ(host.sender.PicPendingMsgs().size(), sent && c.withPictures ? 1u : 0u);
        EXPECT_EQ(Shown(host.input), c.left);
    }
}

TEST(SendButton, ARefusedInputLeavesNoPictureCopiesBehind)
{
    // Counts the plain files directly in the host's cache directory, where the copies of typed
    // pictures end up.
    const auto cached = [](FakeSendHost& host) { return QDir(host.cache.path()).entryList(QDir::Files).size(); };
    FakeSendHost refused;
    Composer(refused.input).Type(L"######");
    refused.Button().OnBnClickedSend();
    EXPECT_EQ(refused.tips, std::vector<std::wstring>{kSendTipTooManyPictures});
    EXPECT_EQ(cached(refused), 0);

    // What is sent keeps its copies: they are what gets uploaded.
    FakeSendHost sent;
    Composer(sent.input).Type(L"#####");
    sent.Button().OnBnClickedSend();
    // One copy for each picture, although all five have the same pixels.
    EXPECT_EQ(cached(sent), 5);
}

TEST(SendButton, TrimsBlanksAroundTheInput)
{
    // Without objects, spaces, tabs, carriage returns and soft breaks go at both ends. With
    // objects the rules are narrower: "\t #\t " loses just its last space and becomes "\t #\t",
    // and an object in first place protects everything after it when it is the only one.
    struct Case {
        const char* name;
        std::wstring typed;
        std::wstring trimmed;
    } cases[] = {
        {"plain text loses every blank at both ends", L"\t \r hi there\t\r ", L"hi there"},
        {"blanks around a picture go", L"  #  ", L"#"},
        {"blanks between objects stay", L" # \r # ", L"# \r #"},
        {"a tab before the first picture stays", L"\t #\t ", L"\t #\t"},
        {"text around objects keeps its inner blanks", L"\r a % b \r", L"a % b"},
        {"a single object at the start keeps its tail", L"# \r", L"# \r"},
        {"soft breaks count as blanks only without objects", L"\vhi\v", L"hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSendHost host;
        Composer(host.input).Type(c.typed);
        // Called directly rather than through the click, so the trimmed text is still in the box
        // to be read.
        host.Button().TrimInput();
        std::wstring shown = Shown(host.input);
        // Shown turns a face into '#', so it is turned back into '%' for the comparison. This
        // works only while no case mixes faces with pictures or mentions.
        for (wchar_t& ch : shown)
            if (ch == L'#' && c.typed.find(L'%') != std::wstring::npos)
                ch = L'%';
        EXPECT_EQ(shown, c.trimmed);
    }
}

TEST(SendButton, ObjectRangeCoversFacesPicturesAndMentions)
{
    FakeSendHost host;
    CMsgSessionSend send = host.Button();
    // Start values other than -1 prove that the call itself reports an empty box as -1 for both.
    // The last position comes first in the argument list.
    long last = 0, first = 0;
    send.GetOleRange(last, first);
    EXPECT_EQ(std::make_pair(last, first), std::make_pair(-1L, -1L));

    // A character outside the basic plane takes two positions in the box.
    Composer(host.input).Type(L"a\U0001F600%b#c@");
    // Positions in the box: a is 0, the emoji 1 and 2, the face 3, b 4, the picture 5, c 6 and the
    // mention 7. The range therefore runs from 3 to 7.
    send.GetOleRange(last, first);
    EXPECT_EQ(std::make_pair(last, first), std::make_pair(7L, 3L));
}

TEST(SendButton, AMessageWithoutPicturesGoesOutAsATextWithItsFont)
{
    // One face in the own-device chat.
    {
        // The two arguments are the session type and the receiver, and both must turn up again in
        // the message below.
        FakeSendHost host(0, 7);
        host.myDevice = true;
        Composer(host.input).Type(L"%");
        host.Button().OnBnClickedSend();
        // An assertion that ends the test, because the next line reads the first element.
        ASSERT_EQ(host.shownTexts.size(), 1u);
        const _tagUserMsg& text = host.shownTexts[0];
        EXPECT_EQ(text.nSessionType, 0);
        EXPECT_EQ(text.nReceiverId, 7);
        EXPECT_EQ(text.nMsgType, 4);
        EXPECT_FALSE(text.bHasAt);
        EXPECT_EQ(text.szMsgFlag, "AA1");
        const Json::Value root = Parse(text.szContent);
        // Font also goes through text and back, so both sides hold numbers of the types the parser
        // gives them and compare equal.
        EXPECT_EQ(root["font"], Font(host.format));
        ASSERT_EQ(root["content"].size(), 1u);
        EXPECT_EQ(root["content"][0]["type"].asInt(), 0);
        EXPECT_FALSE(root["content"][0]["text"].asString().empty()); // the face's character
        ASSERT_EQ(host.saved.size(), 1u);
        // The stored form is the message type, a bar, then the very content that was shown.
        EXPECT_EQ(host.saved[0].second, "4|" + text.szContent);
        EXPECT_EQ(host.requests.size(), 1u);
        // Unlike a picture message, a plain text doesn't reach the page through these calls; it is
        // handed over in shownTexts.
        EXPECT_TRUE(host.page.calls.empty());
        EXPECT_EQ(Shown(host.input), L"");
    }
    // A mention in a group, after a character outside the basic plane: the
    // mention is keyed by its place in the text.
    {
        FakeSendHost host(1, 300);
        // The mention is at position 6 in the box, where the emoji takes two, but at 5 in a string
        // whose wchar_t holds a whole character. Mixing the two counts would lose the mention or
        // split the text wrongly.
        Composer(host.input).Type(L"\U0001F600 hi @");
        host.Button().OnBnClickedSend();
        ASSERT_EQ(host.shownTexts.size(), 1u);
        const _tagUserMsg& text = host.shownTexts[0];
        EXPECT_EQ(text.nSessionType, 1);
        EXPECT_EQ(text.szMsgFlag, "");
        // 5 is the user id Composer gives each mention. The shown message and the request must
        // both carry it.
        EXPECT_EQ(text.vecAtMember, std::vector<int>{5});
        ASSERT_EQ(host.requests.size(), 1u);
        EXPECT_EQ(host.requests[0].second.atMemberIdList, std::vector<int>{5});
        const Json::Value content = Parse(text.szContent)["content"];
        ASSERT_EQ(content.size(), 2u);
        EXPECT_EQ(content[0]["text"].asString(), "\xF0\x9F\x98\x80 hi ");
        EXPECT_EQ(content[1]["replyMemberID"].asInt(), 5);
    }
}

TEST(SendButton, SoftBreaksBecomeLineFeedsAndParagraphsCarriageReturns)
{
    FakeSendHost host;
    // The breaks don't split the content: all of it is expected in the first element.
    Composer(host.input).Type(L"a\vb\rc");
    host.Button().OnBnClickedSend();
    ASSERT_EQ(host.shownTexts.size(), 1u);
    EXPECT_EQ(Parse(host.shownTexts[0].szContent)["content"][0]["text"].asString(), "a\nb\rc");
}

TEST(SendButton, APictureMessageIsShownStoredAndWaitsForItsUploads)
{
    struct Case {
        const char* name;
        int type;
        bool myDevice;
        const char* title;
        const char* username;
        // Null means the icon is the sender's head picture instead of a fixed image.
        const char* iconEnd;
    } cases[] = {
        {"own device", 0, true, "未读", "", "/opt/zelk/Res/share/image/personal_computer.png"},
        {"group", 1, false, "查看详情", "李雷", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSendHost host(c.type, 300);
        host.myDevice = c.myDevice;
        // Switches on the receipt members needreport and reporttitle; without this setting the
        // record has no needreport.
        host.config = "{\"bneedmsgreport\":true}";
        // Must be set before the click, since it decides whether the page calls are made at once
        // or held back for ReplayPageCache.
        host.page.loaded = false;
        Composer(host.input).Type(L"look #");
        CMsgSessionSend send = host.Button();
        send.OnBnClickedSend();

        // Cached for the page, shown once it has loaded.
        EXPECT_TRUE(host.page.calls.empty());
        host.page.loaded = true;
        host.records.ReplayPageCache();
        ASSERT_EQ(host.page.calls.size(), 2u);
        // rfind with position 0 tests for a prefix. The replay brings the record first and the
        // settings second, the reverse of a page that is already loaded.
        ASSERT_EQ(host.page.calls[0].rfind("InsertMsgs|", 0), 0u);
        EXPECT_EQ(host.page.calls[1].rfind("setChatInfo|", 0), 0u);
        // 11 is the length of "InsertMsgs|"; the rest is the JSON array of records.
        const Json::Value records = Parse(host.page.calls[0].substr(11));
        ASSERT_EQ(records.size(), 1u);
        const Json::Value& record = records[0];
        const Json::Value& info = record["msginfo"];
        EXPECT_EQ(info["align"], "right");
        EXPECT_EQ(info["valign"], "bottom");
        // The page gets -1 as the index, while the stored message below has 17.001.
        EXPECT_EQ(info["msgidx"], "-1.000000");
        EXPECT_EQ(info["status"], 1);
        EXPECT_EQ(info["needreport"], true);
        EXPECT_EQ(info["reporttitle"], c.title);
        const Json::Value& user = record["userinfo"];
        EXPECT_EQ(user["username"], c.username);
        EXPECT_EQ(user["department"], "研发部");
        EXPECT_EQ(user["userid"], "7");
        // What follows the '?' in the head picture's address isn't fixed here, so only the start
        // is compared.
        const std::string icon = user["icon"].asString();
        if (c.iconEnd)
            EXPECT_EQ(icon, std::string("file://") + c.iconEnd);
        else
            EXPECT_EQ(icon.rfind("file:///heads/7.png?", 0), 0u) << icon;
        EXPECT_EQ(record["font"], Font(host.format));
        EXPECT_EQ(record["UserData"]["showtime"], false);
        EXPECT_EQ(record["UserData"]["withdraw"], true);
        ASSERT_EQ(record["content"].size(), 2u);
        EXPECT_EQ(record["content"][0]["text"], "look ");
        EXPECT_EQ(record["content"][1]["type"].asInt(), kPagePicture);

        // Stored with its provisional index, the record as its content.
        const std::string msgId = info["msgid"].asString();
        ASSERT_EQ(host.saved.size(), 1u);
        const SendUserMessageReqUI& key = host.saved[0].first;
        EXPECT_EQ(key.msgKey.msgType, c.type);
        EXPECT_EQ(key.msgKey.typeId, 300);
        EXPECT_DOUBLE_EQ(key.msgIndex, 17.001);
        EXPECT_EQ(key.strMsgID, msgId);
        EXPECT_EQ(host.saved[0].second.substr(0, 2), "4|");
        // The page and the store must hold the same record, compared as parsed values so that
        // formatting doesn't matter.
        EXPECT_EQ(Parse(host.saved[0].second.substr(2)), record);

        // The send record names the picture's copy, which is what is uploaded.
        const SendTxtPicParam param = JsonToSendParam(host.sendRecords[msgId]);
        ASSERT_EQ(param.rImageList.size(), 1u);
        const auto& picture = *param.rImageList.begin();
        // The path must lie in the cache directory, not in the one the picture was typed from.
        EXPECT_EQ(picture.second.rfind(host.cache.path().toStdWString(), 0), 0u);
        EXPECT_TRUE(QFile::exists(QString::fromStdWString(picture.second)));
        // The key is the object's position in the text: "look " fills 0 to 4, so the picture is at
        // 5. Its value is the id that also keys the image list and is the page element's fileid.
        EXPECT_EQ(param.rObjectList.at(5), picture.first);
        EXPECT_EQ(record["content"][1]["fileid"], picture.first);
        ASSERT_EQ(host.uploadsAsked.size(), 1u);
        EXPECT_EQ(host.uploadsAsked[0], param.rImageList);

        ASSERT_EQ(host.sender.PicPendingMsgs().size(), 1u);
        EXPECT_EQ(host.sender.PicPendingMsgs().front().key.strMsgID, msgId);
        EXPECT_EQ(host.sender.PicPendingMsgs().front().uploads, std::vector<int>{100});
        EXPECT_TRUE(host.pictureCheck);
        EXPECT_FALSE(host.sender.IsFailed(msgId));
        EXPECT_TRUE(host.requests.empty()) << "nothing goes out before its pictures are up";
        // The input is emptied as soon as the message is waiting, without the uploads having
        // finished.
        EXPECT_EQ(Shown(host.input), L"");
    }
}

TEST(SendButton, ALoadedPageGetsItsSettingsThenTheRecord)
{
    FakeSendHost host;
    Composer(host.input).Type(L"#");
    host.Button().OnBnClickedSend();
    ASSERT_EQ(host.page.calls.size(), 2u);
    // 12 is the length of "setChatInfo|". The expected settings are written and parsed as well, so
    // that both sides have the same number types.
    EXPECT_EQ(Parse(host.page.calls[0].substr(12)), Parse(WriteCompactJson(host.records.GenerateSessionInfo())));
    EXPECT_EQ(host.page.calls[1].rfind("InsertMsgs|", 0), 0u);
    EXPECT_TRUE(host.records.TakePageCache().empty());
    // No receipts asked: no report members.
    EXPECT_FALSE(Parse(host.page.calls[1].substr(11))[0]["msginfo"].isMember("needreport"));
}

TEST(SendButton, APictureMessageThatCannotGoOutIsShownFailed)
{
    // The upload counts show the order of steps: the message is stored first, and when that fails
    // no upload is asked for. Two pictures still make one request, because it covers the whole
    // message.
    struct Case {
        const char* name;
        bool saveWorks;
        bool uploadWorks;
        size_t uploadsAsked;
    } cases[] = {
        {"no upload could be started", true, false, 1},
        {"the message could not be stored", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSendHost host;
        host.saveWorks = c.saveWorks;
        host.uploadWorks = c.uploadWorks;
        Composer(host.input).Type(L"##");
        host.Button().OnBnClickedSend();
        // The host notes the attempt to store even when it is set to fail, which is how the id is
        // known in both cases.
        ASSERT_EQ(host.saved.size(), 1u);
        const std::string msgId = host.saved[0].first.strMsgID;
        EXPECT_EQ(host.statuses, (std::vector<std::pair<std::string, int>>{{msgId, 2}}));
        SendUserMessageReqUI failed;
        // The failure hands back the request with its provisional index, and nothing may stay
        // among the pending messages.
        ASSERT_TRUE(host.sender.TakeFailure(msgId, failed));
        EXPECT_DOUBLE_EQ(failed.msgIndex, 17.001);
        EXPECT_EQ(host.uploadsAsked.size(), c.uploadsAsked);
        EXPECT_TRUE(host.sender.PicPendingMsgs().empty());
        // The input is emptied here too: the message now lives on as a failed one, not as text to
        // send again.
        EXPECT_EQ(Shown(host.input), L"");
    }
}

TEST(SendRecord, EveryMapIsAnArrayOfOneMemberObjectsAndReadsBack)
{
    SendTxtPicParam param;
    // Objects stand at 0, 2 and 3, with a plain character at 1. These are the keys of rObjectList
    // below, whose values are ids found in the face, picture and mention lists.
    param.szText = L"\uFFFC你\uFFFC\uFFFC";
    param.rEmojiList = {{"f1", L"/faces/1.png"}, {"f2", L"/faces/2.png"}};
    param.rImageList = {{"p1", L"/cache/a.png"}};
    param.rSuccImageList = {{"p1", "uri-1"}};
    param.rAtUserList = {{"a1", AtUserInfo{L"小王", 5, 1}}};
    param.rObjectList = {{0, "f1"}, {2, "p1"}, {3, "a1"}};

    const Json::Value root = Parse(SendParamToJson(param));
    ASSERT_EQ(root["rEmojiList"].size(), 2u);
    for (const Json::Value& element : root["rEmojiList"])
        EXPECT_EQ(element.size(), 1u);
    // JSON member names are strings, so position 2 is written as "2". It is the second entry
    // because the map is ordered by position.
    EXPECT_EQ(root["rObjectList"][1]["2"], "p1");
    EXPECT_EQ(root["rAtUserList"][0]["a1"]["ID"], 5);

    const SendTxtPicParam back = JsonToSendParam(SendParamToJson(param));
    EXPECT_EQ(back.szText, param.szText);
    EXPECT_EQ(back.rEmojiList, param.rEmojiList);
    EXPECT_EQ(back.rImageList, param.rImageList);
    EXPECT_EQ(back.rSuccImageList, param.rSuccImageList);
    EXPECT_EQ(back.rObjectList, param.rObjectList);
    // Checked before at(), which throws when the key is missing.
    ASSERT_EQ(back.rAtUserList.count("a1"), 1u);
    EXPECT_EQ(back.rAtUserList.at("a1").UserName, L"小王");
    EXPECT_EQ(back.rAtUserList.at("a1").UserType, 1);

    // Stored text of another version: wrong types and missing arrays read as empty.
    const SendTxtPicParam odd =
        JsonToSendParam("{\"szText\":5,\"rImageList\":{\"p\":\"x\"},\"rEmojiList\":[7,{},{\"f\":3}]}");
    EXPECT_TRUE(odd.szText.empty());
    EXPECT_TRUE(odd.rImageList.empty());
    // The 7 isn't an object and {} has no member, so both are skipped. {"f":3} keeps its key, and
    // the number in place of a path reads as empty.
    EXPECT_EQ(odd.rEmojiList, (std::map<std::string, std::wstring>{{"f", L""}}));
    EXPECT_TRUE(JsonToSendParam("not json").rObjectList.empty());
    for (const auto& hostile : zelktest::HostileJsonTexts()) {
        // Declared outside the macro so that the next check can still read it.
        SendTxtPicParam read;
        EXPECT_NO_THROW(read = JsonToSendParam(hostile.text)) << hostile.what;
        EXPECT_TRUE(read.szText.empty() && read.rObjectList.empty() && read.rImageList.empty()) << hostile.what;
    }
    // Numbers that fit no int read as 0, never cut or wrapped; a position
    // beyond the int range is the largest one.
    for (const auto& value : zelktest::HostileJsonValues()) {
        // The value replaces both '$', so ID and UserType are tested together.
        const SendTxtPicParam read = JsonToSendParam(zelktest::WithValue(
            R"({"rAtUserList":[{"a1":{"UserName":"x","ID":$,"UserType":$}}],"rObjectList":[{"99999999999":"a1"}]})",
            value.text));
        ASSERT_EQ(read.rAtUserList.count("a1"), 1u) << value.text;
        EXPECT_EQ(read.rAtUserList.at("a1").ID, 0) << value.text;
        EXPECT_EQ(read.rAtUserList.at("a1").UserType, 0) << value.text;
        // 99999999999 is above the int maximum of 2147483647, so the entry is kept under that
        // maximum instead of being dropped.
        EXPECT_EQ(read.rObjectList, (std::map<int, std::string>{{std::numeric_limits<int>::max(), "a1"}}));
    }
}
