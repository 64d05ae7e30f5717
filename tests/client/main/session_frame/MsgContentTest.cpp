/*
 * Checks how message content changes form: composer input to the JSON that is sent, stored or
 * received JSON to the items a chat page draws, and composer input to a preview of such items.
 * Compose builds the input from short piece lists, and the fixture supplies one real PNG and a
 * context with folders, to which single tests add callbacks for stored files and voice decoding.
 * Type numbers differ between the two forms: 2 is a mention in sent content but a picture on the
 * page. The rest covers file names, voice data, peer JSON with members of the wrong kind, and
 * mentions read from input controls.
 */
#include "main/session_frame/content/MsgContent.h"

#include "common/FileDigest.h"

#include <HostileJson.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace Zelk;

namespace {

const std::string kSmile = "\xF0\x9F\x98\x8A"; // U+1F60A, face 1
const std::string kFace2 = "\xF0\x9F\x98\x8B"; // U+1F60B, face 2

// The check is an EXPECT because an ASSERT can't be used in a function that returns a value. After
// a parse error the test is marked as failed but goes on with whatever value holds.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text;
    return value;
}

std::wstring Wide(const QString& text)
{
    return text.toStdWString();
}

// A composer input built from pieces: text, or one object of each kind.
struct Piece {
    // kPicture has been uploaded and has an address, kPendingPicture has only its local file.
    enum Kind { kText, kFace, kPicture, kPendingPicture, kAt } kind;
    // The text itself, the face's file name or the mentioned name. Both picture kinds ignore it
    // and use the path given to Compose.
    std::wstring value;
};

// Each object takes one U+FFFC character in the text, and rObjectList maps that position to a key
// under which the other lists hold its details. For "ab", a picture and "cd", the text is five
// characters long and rObjectList[2] is "key0". Keys count objects only, so text pieces use up no
// number.
SendTxtPicParam Compose(const std::vector<Piece>& pieces, const std::wstring& picturePath)
{
    SendTxtPicParam param;
    int n = 0;
    for (const Piece& piece : pieces) {
        if (piece.kind == Piece::kText) {
            param.szText += piece.value;
            continue;
        }
        const std::string key = "key" + std::to_string(n++);
        // Must run before the placeholder is appended, because the size at this moment is the
        // index the placeholder will get.
        param.rObjectList[static_cast<int>(param.szText.size())] = key;
        param.szText += L'\xFFFC';
        switch (piece.kind) {
        case Piece::kFace:
            // The folder doesn't exist on the test machine. The face's number has to come from the
            // file name at the end of the path.
            param.rEmojiList[key] = L"C:\\prog\\html\\images\\face\\" + piece.value;
            break;
        case Piece::kPicture:
            param.rImageList[key] = picturePath;
            // Being listed here with an address is all that sets a finished upload apart from a
            // pending one, which fills rImageList alone.
            param.rSuccImageList[key] = "uri-" + key;
            break;
        case Piece::kPendingPicture:
            param.rImageList[key] = picturePath;
            break;
        case Piece::kAt:
            param.rAtUserList[key] = AtUserInfo{piece.value, 42, 1};
            break;
        default:
            break;
        }
    }
    return param;
}

class MsgContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Three by two pixels, so a test can tell the real size of this picture from a default
        // size.
        m_picture = m_dir.path() + "/copy.png";
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(m_picture, "PNG"));
        // Both folders end in a slash because file names are appended to them directly.
        m_context.programDir = Wide(m_dir.path() + "/");
        m_context.soundCacheDir = Wide(m_dir.path() + "/");
    }

    QTemporaryDir m_dir;
    QString m_picture;
    PageItemContext m_context;
};

} // namespace

TEST_F(MsgContentTest, ComposerInputBecomesRichContent)
{
    // Read from the disk, since the number of bytes depends on the PNG encoder.
    const std::string pictureSize = std::to_string(QFile(m_picture).size());
    const struct {
        const char* name;
        std::vector<Piece> pieces;
        std::string expected; // compact JSON without the font
        bool hasFont;
    } cases[] = {
        {"face only", {{Piece::kFace, L"1.png"}}, "{\"content\":[{\"text\":\"" + kSmile + "\",\"type\":0}]}", false},
        {"text picture text",
         {{Piece::kText, L"ab"}, {Piece::kPicture, L""}, {Piece::kText, L"cd"}},
         "{\"content\":[{\"text\":\"ab\",\"type\":0},{\"mimetype\":\"image/png\",\"size\":" + pictureSize +
             ",\"type\":1,\"uri\":\"uri-key0\"},{\"text\":\"cd\",\"type\":0}]}",
         true},
        {"text face text",
         {{Piece::kText, L"ab"}, {Piece::kFace, L"1.png"}, {Piece::kText, L"cd"}},
         "{\"content\":[{\"text\":\"ab" + kSmile + "cd\",\"type\":0}]}",
         true},
        {"mention between faces",
         {{Piece::kFace, L"1.png"}, {Piece::kAt, L"Li"}, {Piece::kFace, L"2.png"}},
         "{\"content\":[{\"text\":\"" + kSmile +
             "\",\"type\":0},{\"replyMemberID\":42,\"replyMemberName\":\"Li\",\"replyMemberType\":1,\"type\":2},"
             "{\"text\":\"" + kFace2 + "\",\"type\":0}]}",
         false},
        {"picture not yet uploaded is left out",
         {{Piece::kText, L"ab"}, {Piece::kPendingPicture, L""}, {Piece::kText, L"cd"}},
         "{\"content\":[{\"text\":\"abcd\",\"type\":0}]}",
         true},
        {"faces without a number or out of range",
         {{Piece::kFace, L"smile"}, {Piece::kFace, L"101.png"}, {Piece::kFace, L"0.png"}, {Piece::kText, L"x"}},
         "{\"content\":[{\"text\":\"x\",\"type\":0}]}",
         true},
        {"line breaks kept", {{Piece::kText, L"a\rb\nc"}}, "{\"content\":[{\"text\":\"a\\rb\\nc\",\"type\":0}]}", true},
    };
    // 210 twips are 10.5 points, at 20 twips to the point.
    ComposerFormat format{L"Arial", 210, 255, kEffectBold};
    for (const auto& c : cases) {
        Json::Value root;
        WriteRichContent(Compose(c.pieces, Wide(m_picture)), format, root);
        // In these cases the font is present exactly when the input holds typed text, even if a
        // face or a picture beside it is left out. Faces and mentions alone carry none.
        EXPECT_EQ(c.hasFont, root.isMember("font")) << c.name;
        if (c.hasFont) {
            EXPECT_EQ(GetInputFont(format), root["font"]) << c.name;
        }
        // The font has been compared above, so it is taken out to let the expected strings list
        // the content only. The writer ends its output with a line feed, which is added to them.
        root.removeMember("font");
        EXPECT_EQ(c.expected + "\n", WriteCompactJson(root)) << c.name;
    }
}

TEST_F(MsgContentTest, GifCopyIsSentAsGif)
{
    const QString gif = m_dir.path() + "/anim.gif";
    // The copy still holds PNG bytes, so the image/gif expected below can only come from the
    // file's name.
    ASSERT_TRUE(QFile::copy(m_picture, gif));
    Json::Value root;
    WriteRichContent(Compose({{Piece::kPicture, L""}}, Wide(gif)), ComposerFormat{}, root);
    EXPECT_EQ("image/gif", root["content"][0]["mimetype"].asString());
    root = Json::Value();
    // On a file system that tells cases apart no file has this name, yet an entry is still
    // written, as image/png.
    WriteRichContent(Compose({{Piece::kPicture, L""}}, Wide(m_dir.path() + "/anim.GIF")), ComposerFormat{}, root);
    EXPECT_EQ("image/png", root["content"][0]["mimetype"].asString());
}

TEST(MsgContentFont, ComposerFormatToFontObject)
{
    // The size is the twips divided by 20 with the fraction dropped: 210 gives 10 and 230 gives
    // 11. The colour is written as a signed decimal string, so 0xFF0000 is "16711680" and
    // 0xFFFFFFFF is "-1".
    const struct {
        int twips;
        uint32_t color;
        uint32_t effects;
        const char* expected;
    } cases[] = {
        {210, 255, 0,
         "{\"bold\":0,\"color\":\"255\",\"fontfamily\":\"Arial\",\"italic\":0,\"size\":10,\"underline\":0}\n"},
        {230, 0xFF0000, kEffectItalic | kEffectUnderline,
         "{\"bold\":0,\"color\":\"16711680\",\"fontfamily\":\"Arial\",\"italic\":1,\"size\":11,\"underline\":1}\n"},
        {200, 0xFFFFFFFF, kEffectBold,
         "{\"bold\":1,\"color\":\"-1\",\"fontfamily\":\"Arial\",\"italic\":0,\"size\":10,\"underline\":0}\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, WriteCompactJson(GetInputFont(ComposerFormat{L"Arial", c.twips, c.color, c.effects})));
    EXPECT_EQ("{\"bold\":0,\"color\":\"0\",\"fontfamily\":\"宋体\",\"italic\":0,\"size\":14,\"underline\":0}\n",
              WriteCompactJson(GetDefaultFont()));
    // Content without a font gives null and not the default font, so the caller can tell the two
    // apart.
    EXPECT_TRUE(GetContentFont(Parse("{\"content\":[]}")).isNull());
}

TEST_F(MsgContentTest, RichContentBecomesPageItems)
{
    // The flag in the middle decides how an entry of type 2 is read. For the user's own message
    // that isn't confirmed yet, it is a picture item with a local file. From anyone else it is a
    // mention, so the same entry without a name shrinks to "@" and its file path is dropped.
    const struct {
        const char* name;
        std::string content;
        bool ownUnconfirmed;
        const char* expected; // "null" for no items
    } cases[] = {
        {"faces split the text", "{\"content\":[{\"type\":0,\"text\":\"a" + kSmile + "b" + kFace2 + "\"}]}", false,
         "[{\"text\":\"a\",\"type\":0},{\"face\":1,\"type\":1},{\"text\":\"b\",\"type\":0},{\"face\":2,\"type\":1}]"},
        {"emoji outside the table stays text", "{\"content\":[{\"text\":\"\xF0\x9F\x98\x80!\"}]}", false,
         "[{\"text\":\"\xF0\x9F\x98\x80!\",\"type\":0}]"},
        {"mention", "{\"content\":[{\"type\":2,\"replyMemberName\":\"Li\",\"replyMemberID\":3}]}", false,
         "[{\"type\":6,\"userName\":\"@Li\"}]"},
        {"missing content", "{\"font\":{}}", false, "null"},
        {"unknown types and wrong members skipped",
         "{\"content\":[{\"type\":9,\"text\":\"x\"},5,{\"type\":0,\"text\":7},{\"type\":\"0\"}]}", false, "[]"},
        {"own unconfirmed page items shown as stored",
         "{\"content\":[{\"type\":2,\"fileid\":\"k\",\"filename\":\"file:///c:/a.png\",\"width\":3,\"height\":2}]}",
         true, "[{\"fileid\":\"k\",\"filename\":\"file:///c:/a.png\",\"height\":2,\"type\":2,\"width\":3}]"},
        {"own unconfirmed items keep only the members the send handler writes",
         "{\"content\":[{\"type\":2,\"fileid\":\"k\",\"filename\":\"file:///c:/a.png\",\"width\":3,"
         "\"height\":2,\"onload\":\"x\"},{\"type\":4,\"fileid\":\"f\",\"filename\":\"a.exe\"},"
         "{\"type\":2,\"fileid\":\"w\",\"filename\":\"https://example.com/a.png\"},"
         "{\"type\":0,\"text\":\"t\",\"html\":\"<b>\"}]}",
         true,
         "[{\"fileid\":\"k\",\"filename\":\"file:///c:/a.png\",\"height\":2,\"type\":2,\"width\":3},"
         "{\"text\":\"t\",\"type\":0}]"},
        {"page items from anyone else rebuilt by the schema",
         "{\"content\":[{\"type\":0,\"text\":\"hi\",\"filename\":\"file:///etc/passwd\",\"onclick\":\"x\"},"
         "{\"type\":2,\"fileid\":\"k\",\"filename\":\"file:///etc/passwd\"}]}",
         false, "[{\"text\":\"hi\",\"type\":0},{\"type\":6,\"userName\":\"@\"}]"},
    };
    for (const auto& c : cases) {
        // Must stay empty, since none of these cases holds a picture entry of type 1, the kind
        // that has to be fetched.
        std::map<std::string, MsgImageInfo> downloads;
        const Json::Value items = ContentToPageItems(Parse(c.content), c.ownUnconfirmed, m_context, downloads);
        // Comparing parsed values makes member order irrelevant but keeps null apart from an empty
        // list: missing content gives null, while content with no usable entry gives [].
        EXPECT_EQ(Parse(c.expected), items) << c.name;
        EXPECT_TRUE(downloads.empty()) << c.name;
    }
}

TEST_F(MsgContentTest, ReceivedPicturesAreFetchedUnderKnownExtensionsOnly)
{
    const std::string stored = m_picture.toStdString();
    // Plays the part of the local store: the address "known" leads to the fixture's picture, and
    // an empty path means that nothing is stored.
    m_context.storedFileForUri = [&](const std::string& uri) {
        return uri == "known" ? QString::fromStdString(stored).toStdWString() : std::wstring();
    };
    // Two of the five entries survive. The others fail on a subtype that isn't a known picture
    // type, on a type that is no image, and on a missing address.
    const Json::Value root = Parse(
        "{\"content\":[{\"type\":1,\"mimetype\":\"image/png\",\"uri\":\"u1\"},"
        "{\"type\":1,\"mimetype\":\"image/gif\",\"uri\":\"known\"},"
        "{\"type\":1,\"mimetype\":\"image/../../x\",\"uri\":\"u3\"},"
        "{\"type\":1,\"mimetype\":\"text/html\",\"uri\":\"u4\"},"
        "{\"type\":1,\"mimetype\":\"image/png\"}]}");
    std::map<std::string, MsgImageInfo> downloads;
    const Json::Value items = ContentToPageItems(root, false, m_context, downloads);
    ASSERT_EQ(2u, items.size());
    ASSERT_EQ(2u, downloads.size());
    const struct {
        const char* extension;
        const char* uri;
        int width;
        // A picture not stored yet gets 250 by 250, while the stored one shows its real 3 by 2.
        int height;
    } expected[] = {{".png", "u1", 250, 250}, {".gif", "known", 3, 2}};
    for (Json::ArrayIndex i = 0; i < items.size(); ++i) {
        const Json::Value& item = items[i];
        EXPECT_EQ(2, item["type"].asInt());
        const std::string fileId = item["fileid"].asString();
        EXPECT_EQ(32u, fileId.size());
        // The count is asserted first because the index operator used below would insert an empty
        // entry for an unknown id.
        ASSERT_EQ(1u, downloads.count(fileId));
        // The local name is the 32-character id plus an extension chosen from the type, so the
        // peer's address has no part in it.
        EXPECT_EQ(QString::fromStdString(fileId + expected[i].extension).toStdWString(), downloads[fileId].localName);
        EXPECT_EQ(expected[i].uri, downloads[fileId].uri);
        EXPECT_EQ(expected[i].width, item["width"].asInt());
        EXPECT_EQ(expected[i].height, item["height"].asInt());
        // Both items start with the loading picture, even the one whose file is already stored.
        EXPECT_NE(std::string::npos, item["filename"].asString().find("images/loadingImage.gif"));
    }
}

TEST(MsgContentNames, PictureTypesAndFileNames)
{
    // An empty extension means that the type is refused. The last row starts with a valid type, so
    // the whole string has to match and not just its beginning.
    const struct {
        const char* mimetype;
        const char* extension;
    } types[] = {{"image/png", ".png"}, {"image/gif", ".gif"}, {"image/jpeg", ".jpeg"},
                 {"image/svg+xml", ""}, {"image/", ""},         {"image/png/../../a", ""}};
    for (const auto& t : types)
        EXPECT_EQ(t.extension, PictureExtension(t.mimetype)) << t.mimetype;

    // Only what follows the last slash or backslash is kept, then control characters, colons and
    // direction marks are dropped. A name of which nothing usable is left, such as ".." or "dir/",
    // becomes "file".
    const struct {
        const wchar_t* name;
        const wchar_t* safe;
    } names[] = {{L"report.pdf", L"report.pdf"}, {L"../../.bashrc", L".bashrc"}, {L"C:\\Windows\\evil.exe", L"evil.exe"},
                 {L"..", L"file"},               {L"dir/", L"file"},           {L"", L"file"},
                 {L"a\nb\x01.txt", L"ab.txt"},   {L"c:x.txt", L"cx.txt"},
                 // What would reverse a name, break a row or end it early.
                 {L"invoice\x202Egpj.exe", L"invoicegpj.exe"}, {L"a\x2066" L"b\x2069\x202A.txt", L"ab.txt"},
                 {L"a\rb\x2028" L"c\x2029" L"d\x7F\x85.txt", L"abcd.txt"}};
    for (const auto& n : names)
        EXPECT_EQ(n.safe, SafeBaseName(n.name));
    // The length is given because the literal holds a zero character, at which the plain
    // constructor would stop after the "a". The seven characters are a, zero, b and ".txt".
    EXPECT_EQ(L"ab.txt", SafeBaseName(std::wstring(L"a\0b.txt", 7)));

    // Within 255 bytes of UTF-8: a long stem gives way, a short extension stays,
    // no character is cut in half.
    const std::wstring chinese(100, L'中');
    const struct {
        std::wstring name;
        std::wstring safe;
    } longNames[] = {
        {chinese + L".txt", chinese.substr(0, 83) + L".txt"},
        {std::wstring(300, L'a'), std::wstring(255, L'a')},
        {L"a." + std::wstring(300, L'x'), L"a." + std::wstring(253, L'x')},
        {std::wstring(70, L'😀') + L".png", std::wstring(62, L'😀') + L".png"},
    };
    for (const auto& n : longNames) {
        const std::wstring safe = SafeBaseName(n.name);
        EXPECT_LE(QString::fromStdWString(safe).toUtf8().size(), 255);
        EXPECT_EQ(n.safe, safe);
    }

    // The size is above 4294967296, the limit of 32 bits, and travels as a string so that no digit
    // is lost. The last argument chooses between the texts for an upload and those for a download.
    const Json::Value file = MakePageFileItem("id", L"../secret/a b.txt", 5000000000ULL, false);
    EXPECT_EQ("a b.txt", file["filename"].asString());
    EXPECT_EQ("5000000000", file["filesize"].asString());
    EXPECT_EQ("下载中断，请重新下载!", file["interrupttip"].asString());
    EXPECT_EQ("上传成功", MakePageFileItem("id", L"a", 1, true)["successtip"].asString());
    EXPECT_EQ("{\"filename\":\"a.txt\",\"size\":\"5000000000\",\"uri\":\"u\"}\n",
              WriteCompactJson(MakeFileContent(L"a.txt", 5000000000ULL, "u")));
    // An existing %20 is kept and not encoded a second time, and backslashes become slashes. In
    // the next line the path's own leading slash serves as the third one of the address.
    EXPECT_EQ("file:///c:/pics/a%20b.png", MakeFileUrl(L"c:\\pics\\a%20b.png"));
    EXPECT_EQ("file:///tmp/x.png", MakeFileUrl(L"/tmp/x.png"));
}

TEST_F(MsgContentTest, VoiceIsDecodedOnceAndBadDataRefused)
{
    int conversions = 0;
    std::string lastAmr;
    // Replaces the decoder: it counts its calls, keeps the bytes it was handed and leaves a small
    // file at the WAV path. The output stream is a temporary, so the file is closed before the
    // call returns.
    m_context.amrToWav = [&](const char* amrPath, const char* wavPath) {
        ++conversions;
        std::ifstream in(amrPath, std::ios::binary);
        lastAmr.assign(std::istreambuf_iterator<char>(in), {});
        std::ofstream(wavPath, std::ios::binary) << "RIFF";
        return 1;
    };
    const std::string amr = "#!AMR\n" + std::string(40, '\x3c');
    std::string encoded = QByteArray::fromStdString(amr).toBase64().toStdString();
    encoded.insert(8, "\r\n");
    // Swaps the raw line break just inserted for its JSON escapes, since a JSON string can't hold
    // a bare one. After parsing, the data has a line break within its Base64 text, and decoding
    // must pass over it.
    const std::string json = "{\"data\":\"" + encoded.substr(0, 8) + "\\r\\n" + encoded.substr(10) +
                             "\",\"duration\":7,\"mimetype\":\"audio/amr\"}";
    const Json::Value root = Parse(json);
    const std::string data = root["data"].asString();
    // The cached file is named after the MD5 of the data as received, line break included, and not
    // of the decoded bytes.
    const QString wav = m_dir.path() + "/" + QString::fromStdString(StringMd5Hex(data)) + ".wav";

    // The second round must find the WAV file left by the first, so the decoder runs once for
    // both.
    for (int round = 0; round < 2; ++round) {
        const Json::Value items = VoiceToPageItems(root, m_context);
        ASSERT_EQ(1u, items.size());
        EXPECT_EQ(3, items[0]["type"].asInt());
        EXPECT_EQ(7, items[0]["duration"].asInt());
        EXPECT_EQ(wav.toStdString(), items[0]["filename"].asString());
    }
    EXPECT_EQ(1, conversions);
    EXPECT_EQ(amr, lastAmr);
    EXPECT_TRUE(QFile::exists(wav));
    // The AMR file is only a step on the way to the WAV file and must be gone afterwards.
    EXPECT_FALSE(QFile::exists(m_dir.path() + "/" + QString::fromStdString(StringMd5Hex(data)) + ".amr"));

    // The limit covers the whole decoded file, header included. Six header bytes plus
    // kMaxVoiceBytes are six too many, while the next string leaves room for them and hits the
    // limit exactly.
    const std::string tooLong =
        QByteArray::fromStdString("#!AMR\n" + std::string(kMaxVoiceBytes, 'x')).toBase64().toStdString();
    const std::string atLimit =
        QByteArray::fromStdString("#!AMR\n" + std::string(kMaxVoiceBytes - 6, 'x')).toBase64().toStdString();
    // IyFBTVIK is the AMR header in Base64. The rows with a wrong character or a short last group
    // begin with it, so they are refused for their encoding and not for a missing header.
    const struct {
        const char* name;
        std::string data;
        bool accepted;
    } bad[] = {
        {"at the limit", atLimit, true},
        {"one buffer too long", tooLong, false},
        {"outside the alphabet", "IyFBTVIK@@@@", false},
        {"truncated group", "IyFBTVIKAA", false},
        {"padding inside", "IyFB=VIK", false},
        {"not an AMR file", QByteArray("RIFF....").toBase64().toStdString(), false},
        {"empty", "", false},
    };
    for (const auto& b : bad) {
        conversions = 0;
        Json::Value voice;
        voice["data"] = b.data;
        voice["duration"] = 1;
        const Json::Value items = VoiceToPageItems(voice, m_context);
        // Refused data still gives one item, so the message keeps its place on the page; only the
        // decoder isn't called.
        ASSERT_EQ(1u, items.size()) << b.name;
        EXPECT_EQ(b.accepted ? 1 : 0, conversions) << b.name;
    }
    // Without a data member there is no item at all, unlike the empty data string above, which
    // still gives one.
    EXPECT_TRUE(VoiceToPageItems(Parse("{\"duration\":3}"), m_context).isNull());
}

TEST_F(MsgContentTest, NoRecallEventIsALineOfThePage)
{
    // The message a recall or a manager's delete names shows its notice in
    // its place; the event itself is never drawn, whoever sent it. A
    // manager's delete comes from the manager: as a line it named him as the
    // author, beside the right notice, whenever a page came from the server.
    const struct {
        const char* name;
        const char* content;
    } events[] = {
        {"a recall", "{\"event\":\"CancelMessage\",\"msgID\":1,\"msgIdex\":1,\"byAdmin\":0}"},
        {"a manager's delete", "{\"event\":\"CancelMessage\",\"msgID\":1,\"msgIdex\":1,\"byAdmin\":1}"},
        {"a delete whose flag is no number", "{\"event\":\"CancelMessage\",\"msgID\":1,\"byAdmin\":{}}"},
    };
    for (const auto& e : events) {
        // The notice must not depend on the kind of session, so each event is tried with all three
        // values.
        for (const int sessionType : {0, 1, 2}) {
            EXPECT_TRUE(EventToPageItems(e.content, sessionType, 7, "Li").isNull()) << e.name << " " << sessionType;
        }
    }
}

TEST_F(MsgContentTest, OtherFormsAndTheComposerPreview)
{
    const Json::Value link = LinkToPageItems(
        Parse("{\"title\":\"T\",\"summary\":\"S\",\"linkUrl\":\"https://x\",\"picUrl\":\"http://evil\"}"), m_context);
    ASSERT_EQ(1u, link.size());
    EXPECT_EQ(7, link[0]["type"].asInt());
    EXPECT_EQ("https://x", link[0]["linkUrl"].asString());
    // The peer's picUrl is ignored in favour of a picture from the program folder, so drawing the
    // item doesn't fetch anything from an address the peer chose.
    EXPECT_EQ(MakeFileUrl(m_context.programDir + L"images/urllinkpic.png"), link[0]["picUrl"].asString());
    EXPECT_EQ("收到红包, 请在手机上查看", RedPacketToPageItems()[0]["text"].asString());
    // The counterpart to the recall events: a renamed group does give a line, of type 5, with the
    // new name in it.
    const Json::Value rename = EventToPageItems("{\"event\":\"ModifyGroupName\",\"data\":\"New\"}", 1, 7, "Li");
    ASSERT_EQ(1u, rename.size());
    EXPECT_EQ(5, rename[0]["type"].asInt());
    EXPECT_NE(std::string::npos, rename[0]["text"].asString().find("New"));

    // The preview keeps what sending leaves out. The face without a number stays as a bare type 1
    // item, and the picture still waiting for its upload is shown with its local size.
    const Json::Value preview = InputToPageItems(Compose(
        {{Piece::kText, L"ab"}, {Piece::kFace, L"3.png"}, {Piece::kFace, L"noext"}, {Piece::kPendingPicture, L""},
         {Piece::kAt, L"Li"}, {Piece::kText, L"cd"}},
        Wide(m_picture)));
    ASSERT_EQ(6u, preview.size());
    EXPECT_EQ(Parse("{\"type\":0,\"text\":\"ab\"}"), preview[0]);
    EXPECT_EQ(Parse("{\"type\":1,\"face\":3}"), preview[1]);
    EXPECT_EQ(Parse("{\"type\":1}"), preview[2]);
    // Objects are numbered from zero without counting text: the two faces are key0 and key1, so
    // the picture is key2. That key serves as the item's file id.
    EXPECT_EQ("key2", preview[3]["fileid"].asString());
    EXPECT_EQ(3, preview[3]["width"].asInt());
    EXPECT_EQ(Parse("{\"type\":6,\"userName\":\"@Li\"}"), preview[4]);
    EXPECT_EQ(Parse("{\"type\":0,\"text\":\"cd\"}"), preview[5]);
}

TEST_F(MsgContentTest, PeerMembersOfAnyKindAreReadWithoutAnException)
{
    // The dollar sign marks where a test value goes. The last three forms cover the top level:
    // content that may be no list, then the members of a voice message and of a link.
    const char* const forms[] = {
        R"({"content":[{"type":$,"text":"x"}]})",
        R"({"content":[{"type":0,"text":$}]})",
        R"({"content":[{"type":1,"mimetype":$,"uri":$}]})",
        R"({"content":[{"type":2,"replyMemberName":$}]})",
        R"({"content":$})",
        R"({"data":$,"duration":$})",
        R"({"title":$,"summary":$,"linkUrl":$})",
    };
    for (const char* form : forms) {
        for (const auto& value : zelktest::HostileJsonValues()) {
            const Json::Value root = Parse(zelktest::WithValue(form, value.text));
            std::map<std::string, MsgImageInfo> downloads;
            // Each form goes through all three readers, so a reader also meets objects made for
            // another kind of message and has to cope with its own members missing.
            EXPECT_NO_THROW(ContentToPageItems(root, false, m_context, downloads)) << form << " " << value.text;
            EXPECT_NO_THROW(VoiceToPageItems(root, m_context)) << form << " " << value.text;
            EXPECT_NO_THROW(LinkToPageItems(root, m_context)) << form << " " << value.text;
        }
    }
    // A voice length is a whole number or nothing: never a cut or wrapped one.
    const struct {
        // Whole numbers pass in either notation, so -1e18 is kept although it is parsed as a
        // floating-point value. A fraction, a boolean, a string and a list each become 0, even
        // when they hold a 7.
        const char* duration;
        Json::Int64 shown;
    } durations[] = {{"7", 7}, {"99999999999", 99999999999LL}, {"1.5", 0}, {"-1e18", -1000000000000000000LL},
                     {"true", 0}, {"\"7\"", 0}, {"[7]", 0}};
    for (const auto& d : durations) {
        const Json::Value items =
            VoiceToPageItems(Parse(std::string("{\"data\":\"x\",\"duration\":") + d.duration + "}"), m_context);
        ASSERT_EQ(1u, items.size());
        // Read as 64 bits, because 99999999999 doesn't fit an int and asInt would throw.
        EXPECT_EQ(d.shown, items[0]["duration"].asInt64()) << d.duration;
    }
}

namespace {

// Supplies a fixed list of embedded objects in place of a real rich edit control. The test fills
// the list directly.
class FakeInput : public IRichInputObjects {
public:
    std::vector<InputObject> objects;
    std::vector<InputObject> GetObjects() const override { return objects; }
};

} // namespace

TEST(MsgContentInput, MentionsAreCollectedFromTheirControlsOnly)
{
    FakeInput input;
    // Only the first and last entries qualify. The second has another class id, and the third has
    // the right one but is flagged as unreadable, although a name is filled in.
    input.objects = {
        {2, kAtObjectClassId, true, L"@Li", 7, 1},
        {5, "{52CB244B-9007-467C-A836-33AF6DEBCF53}", true, L"@pic", 8, 0},
        {6, kAtObjectClassId, false, L"@unreadable", 9, 0},
        {9, kAtObjectClassId, true, L"Wang", 10, 2},
    };
    // Starts with a leftover entry to show that the map is replaced and not added to: two entries
    // are expected afterwards, not three.
    std::map<std::string, AtUserInfo> users{{"old", AtUserInfo{}}};
    GetRichEditAtUsers(input, users);
    ASSERT_EQ(2u, users.size());
    // The key is the object's position in the input, written as text. A leading @ is removed from
    // the name, and a name without one, such as Wang, is taken as it is.
    EXPECT_EQ(L"Li", users["2"].UserName);
    EXPECT_EQ(7, users["2"].ID);
    EXPECT_EQ(L"Wang", users["9"].UserName);
    EXPECT_EQ(2, users["9"].UserType);
}
