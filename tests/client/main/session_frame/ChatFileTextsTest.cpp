// The names, paths and lines the chat window derives from files: refusal
// tips, temporary download names, where a received file may land, the
// download notices and the line the server announces a message with.
#include "main/session_frame/content/ChatFileTexts.h"

#include "common/OutsideJson.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <set>

using namespace Zelk;

namespace {

// A text that fails to parse marks the test failed and prints itself, but the test goes on with
// whatever the parser left in value, so later checks may fail as a consequence.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(ParseJsonObject(text, value)) << text;
    return value;
}

} // namespace

TEST(ChatFileTexts, TipNamesOfFilesAlreadySentAndOfEmptyFiles)
{
    // The two tips measure differently. The sending tip counts the whole name, extension included,
    // against 24; the empty-file tip takes the extension off first and counts the rest against 18.
    // So 20 letters plus ".txt" make exactly 24 and stay whole in the one, while the 20 letters
    // exceed 18 and are cut in the other. The name without an extension has 20 characters and gets
    // only the dots.
    const struct {
        std::wstring path;
        std::wstring sending;
        std::wstring empty;
    } cases[] = {
        // 30 characters: the first 24, "...", the extension.
        {L"/d/abcdefghijklmnopqrstuvwxyz.txt", L"abcdefghijklmnopqrstuvwx....txt", L"abcdefghijklmnopqr....txt"},
        // 24 characters stay whole.
        {L"/d/abcdefghijklmnopqrst.txt", L"abcdefghijklmnopqrst.txt", L"abcdefghijklmnopqr....txt"},
        // 18 characters before the extension stay whole too.
        {L"/d/abcdefghijklmnopqr.txt", L"abcdefghijklmnopqr.txt", L"abcdefghijklmnopqr.txt"},
        // Every occurrence of the extension goes before the cut.
        {L"/d/a.txt.txt", L"a.txt.txt", L"a.txt"},
        {L"/d/没有扩展名的文件名字写得特别特别特别长啊", L"没有扩展名的文件名字写得特别特别特别长啊",
         L"没有扩展名的文件名字写得特别特别特别..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SendingTipName(c.path), c.sending);
        EXPECT_EQ(EmptyFileTipName(c.path), c.empty);
    }
}

TEST(ChatFileTexts, DownloadsGetAFreeTemporaryNameAndEndUnderTheirOwn)
{
    // Both the plain temporary name and the first numbered one are taken, which shows that the
    // numbers pile up instead of replacing each other: ".tmp", then ".tmp(1)", then ".tmp(1)(2)".
    std::set<std::wstring> taken = {L"/d/a.txt.tmp", L"/d/a.txt.tmp(1)"};
    // The lookup is passed in, so the test decides which names exist without creating a file.
    const auto exists = [&taken](const std::wstring& path) { return taken.count(path) != 0; };
    EXPECT_EQ(DownloadTempPath(L"/d/a.txt", exists), L"/d/a.txt.tmp(1)(2)");
    EXPECT_EQ(DownloadTempPath(L"/d/b.txt", exists), L"/d/b.txt.tmp");
    EXPECT_EQ(DownloadFinalPath(L"/d/a.txt.tmp(1)(2)"), L"/d/a.txt");
    // Only the last ".tmp" and what follows it go; an earlier one is part of the file's own name
    // and stays.
    EXPECT_EQ(DownloadFinalPath(L"/d/x.tmp.doc.tmp"), L"/d/x.tmp.doc");
}

TEST(ChatFileTexts, ReceivedNamesStayInsideTheirFolder)
{
    QTemporaryDir dir;
    const std::wstring folder = dir.path().toStdWString() + L"/";
    // Only the part after the last slash or backslash is kept, and U+202E is dropped, since it
    // would make the name display as "xexe.txt". Where nothing usable remains (an empty name, ".",
    // ".." or a trailing slash), the name becomes "file".
    const struct {
        std::wstring name;
        std::wstring file;
    } cases[] = {
        {L"report.pdf", L"report.pdf"},
        {L"../../etc/passwd", L"passwd"},
        {L"..", L"file"},
        {L".", L"file"},
        {L"/abs/olute.txt", L"olute.txt"},
        {L"C:\\Windows\\evil.exe", L"evil.exe"},
        {L"a/", L"file"},
        {L"x\x202Etxt.exe", L"xtxt.exe"},
        {L"", L"file"},
    };
    for (const auto& c : cases) {
        const std::wstring path = ReceivedFilePath(folder, c.name);
        EXPECT_EQ(path, folder + c.file);
        // Looks at the parent directory instead of the text, so a result with a further directory
        // in it fails even if the table expected it.
        EXPECT_EQ(QDir::cleanPath(QFileInfo(QString::fromStdWString(path)).absolutePath()), QDir::cleanPath(dir.path()));
    }
    EXPECT_EQ(ReceivedFilePath(dir.path().toStdWString(), L"a.txt"), folder + L"a.txt") << "the separator is added";
    // Without a folder there is no path at all, rather than a bare name relative to the working
    // directory.
    EXPECT_TRUE(ReceivedFilePath(L"", L"a.txt").empty());
}

// Names near the file system's 255 bytes: the temporary name of the download
// (with ".tmp" and a few "(k)") must still be creatable, and the file keeps
// its extension.
TEST(ChatFileTexts, LongReceivedNamesLeaveRoomForTheTemporarySuffix)
{
    QTemporaryDir dir;
    const std::wstring folder = dir.path().toStdWString() + L"/";
    // The limit counts UTF-8 bytes, not characters: 84 three-byte characters plus ".txt" are 88
    // characters but 256 bytes, so that name is cut. A name of 239 bytes is kept, because ".tmp"
    // (4) and "(1)(2)(3)" (9) bring it to 252, still within 255.
    const struct {
        const char* what;
        std::wstring name;
        bool cut;
    } cases[] = {
        {"short", L"report.pdf", false},
        {"239 bytes", std::wstring(235, L'a') + L".pdf", false},
        {"252 bytes", std::wstring(248, L'a') + L".pdf", true},
        {"255 bytes", std::wstring(251, L'a') + L".pdf", true},
        {"255 bytes, no extension", std::wstring(255, L'b'), true},
        {"three-byte characters", std::wstring(84, L'文') + L".txt", true},
    };
    for (const auto& c : cases) {
        const std::wstring path = ReceivedFilePath(folder, c.name);
        const std::wstring name = FileNameOfPath(path);
        EXPECT_EQ(c.cut, name != c.name) << c.what;
        // The shortening must come out of the part before the extension.
        EXPECT_EQ(ExtensionOfPath(name), ExtensionOfPath(c.name)) << c.what;
        std::wstring temp = path + L".tmp";
        // The files are really created, so the file system itself judges the length. The suffix
        // grows each round as in DownloadTempPath, up to ".tmp(1)(2)(3)".
        for (int k = 1; k <= 3; ++k) {
            temp += L"(" + std::to_wstring(k) + L")";
            QFile file(QString::fromStdWString(temp));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << c.what << ": " << file.errorString().toStdString();
        }
        EXPECT_EQ(DownloadDestination(path), path) << c.what << ": a second fitting changes nothing";
    }
}

TEST(ChatFileTexts, DownloadNoticesSwitchToMegabytesAboveOne)
{
    // Exactly 1048576 bytes is still shown in KB; one byte more switches to MB. The flag picks the
    // sentence: true for the side that downloaded, false for the side whose file was received.
    EXPECT_EQ(DownloadNoticeText(true, L"a.zip", 1048576), L"您已成功下载文件 a.zip(1024.00 KB)");
    EXPECT_EQ(DownloadNoticeText(true, L"a.zip", 1048577), L"您已成功下载文件 a.zip(1.00 MB)");
    EXPECT_EQ(DownloadNoticeText(false, L"a.zip", 512), L"对方已成功接收您发送的文件 a.zip(0.50 KB)");
    EXPECT_EQ(DownloadNoticeText(false, L"b.iso", 3 * 1048576), L"对方已成功接收您发送的文件 b.iso(3.00 MB)");

    const Json::Value event = Parse(BuildFileDownloadedEvent(4711, "年报.pdf", 3145728));
    EXPECT_EQ(MemberText(event, "event"), "MessageFileDownloaded");
    EXPECT_EQ(MemberInt64(JsonMember(event, "data"), "msgID"), 4711);
    EXPECT_EQ(MemberText(JsonMember(event, "data"), "name"), "年报.pdf");
    // The size travels as text while msgID is a number.
    EXPECT_EQ(MemberText(JsonMember(event, "data"), "size"), "3145728");

    // Files past 2 and 4 GiB keep their whole size, in the notice and in the
    // event that carries it.
    const struct {
        // 3221225472 does not fit a signed 32-bit number, and 4831838208 cut to 32 bits would be
        // 536870912, shown as 512.00 MB instead of 4608.00 MB.
        int64_t size;
        const char* text;
        const wchar_t* notice;
    } large[] = {{3221225472LL, "3221225472", L"您已成功下载文件 big.iso(3072.00 MB)"},
                 {4831838208LL, "4831838208", L"您已成功下载文件 big.iso(4608.00 MB)"}};
    for (const auto& l : large) {
        EXPECT_EQ(DownloadNoticeText(true, L"big.iso", l.size), l.notice) << l.size;
        EXPECT_EQ(MemberText(JsonMember(Parse(BuildFileDownloadedEvent(4712, "big.iso", l.size)), "data"), "size"),
                  l.text);
    }
}

TEST(ChatFileTexts, TheServerAnnouncesAMessageByWhatItCarries)
{
    // The element of type 2 between the two texts adds nothing to the line, so "h" and "i" join to
    // "hi".
    const Json::Value text = Parse(R"({"content":[{"type":0,"text":"h"},{"type":2,"replyMemberName":"x"},)"
                                   R"({"type":0,"text":"i"}]})");
    const Json::Value pictureAndCaption =
        Parse(R"({"content":[{"type":1,"mimetype":"image/png","uri":"u"},{"type":0,"text":"看"}]})");
    const Json::Value picture = Parse(R"({"content":[{"type":1,"mimetype":"image/png","uri":"u"}]})");
    // Session type 0 leaves out the "[G]" part. Message type 3 is announced as a file without
    // looking at the content, type 4 by what its content holds, and type 6 leaves just the
    // sender's name.
    const struct {
        int sessionType;
        int msgType;
        const Json::Value* content;
        const char* notify;
    } cases[] = {
        {1, 4, &text, "Li[G]:hi"},
        {1, 3, nullptr, "Li[G]发来一份文件"},
        {2, 4, &pictureAndCaption, "Li[G]发来一段图文消息"},
        {0, 4, &picture, "Li发来一张图片"},
        {0, 4, &text, "Li:hi"},
        {0, 6, nullptr, "Li"},
    };
    // A null pointer in the table stands for a message without content and is passed as a null
    // JSON value.
    for (const auto& c : cases)
        EXPECT_EQ(OutgoingNotifyText("Li", c.sessionType, "G", c.msgType, c.content ? *c.content : Json::Value()),
                  c.notify);
}
