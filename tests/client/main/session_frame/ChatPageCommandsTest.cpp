// The page's commands as the bridge delivers them (its lParam forms) reaching
// a fake window, and the link rule: only web addresses, as one argument.
#include "main/session_frame/page/ChatPageCommands.h"

#include "common/SystemHelper.h"
#include "main/MainFrameMessages.h"
#include "main/session_frame/content/ClipboardHtml.h"

#include <win/MessageWindow.h>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <map>
#include <string>
#include <vector>

using namespace Zelk;

namespace {

// Stands in for the chat window. Every operation adds one line of text to calls, so a test
// compares both which operations ran and in what order. The queries answer from the public fields
// and record nothing, so asking for the session type or a name does not disturb the comparison.
class FakeHost : public IChatPageHost {
public:
    int type = 0;
    std::vector<std::string> calls;
    std::vector<int> mentioned;
    // Names the window knows by user id; an id that is not in it makes SenderName fail.
    std::map<int, std::wstring> senderNames;

    int SessionType() const override { return type; }
    void RequestOlderMessages() override { Record("older"); }
    void ShowUserCard(int userId) override { Record("card " + std::to_string(userId)); }
    void ViewPictureUrl(const std::wstring& url) override { Record("view " + Narrow(url)); }
    void SavePictureAs(const std::wstring& path) override { Record("save " + Narrow(path)); }
    void PlayAudio(const std::wstring& path) override { Record("play " + Narrow(path)); }
    std::vector<int> MentionedUserIds() const override { return mentioned; }
    // Leaves name untouched when the id is unknown. In the mention test the name given by the page
    // is then used.
    bool SenderName(int userId, std::wstring& name) const override
    {
        const auto it = senderNames.find(userId);
        if (it == senderNames.end())
            return false;
        name = it->second;
        return true;
    }
    void InsertMention(const std::wstring& name, int userId) override
    {
        Record("mention " + Narrow(name) + " " + std::to_string(userId));
    }
    void ShowAlreadyMentioned() override { Record("already mentioned"); }
    void AgainSend(const std::string& msgId) override { Record("resend " + msgId); }
    void RevokeMessage(const std::wstring& msgId) override { Record("revoke " + Narrow(msgId)); }
    void RemoveSendFailure(const std::wstring& msgId) override { Record("remove " + Narrow(msgId)); }
    void ShowReceiptList(const std::string& msgId) override { Record("receipts " + msgId); }
    void FileView(const std::wstring& fileId) override { Record("file view " + Narrow(fileId)); }
    void ViewSuccessFile(const std::wstring& fileId) override { Record("view file " + Narrow(fileId)); }
    void CloseDownload(const std::wstring& fileId) override { Record("close download " + Narrow(fileId)); }
    void DownloadFile(const std::wstring& fileId, bool askWhere) override
    {
        // Writes the flag as a word, so that a wrong choice shows in the recorded line.
        Record("download " + Narrow(fileId) + (askWhere ? " ask" : " here"));
    }
    void UploadFile(const std::wstring& fileId) override { Record("upload " + Narrow(fileId)); }
    void CloseUpload(const std::wstring& fileId) override { Record("close upload " + Narrow(fileId)); }
    void RedownloadPicture(const std::string& key) override { Record("picture again " + key); }

private:
    // Converts to UTF-8, so names outside ASCII can be compared with the literals in the tables.
    static std::string Narrow(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }
    void Record(const std::string& call) { calls.push_back(call); }
};

// The lParam of each form, kept alive for the call as the bridge keeps it.
struct Argument {
    // Only the field chosen by kind is used; the others stay empty.
    std::wstring wide;
    std::string utf8;
    std::vector<std::wstring> list;
    int integer = 0;
    enum { None, Wide, Utf8, List, Integer } kind = None;

    // For text and lists the result points into this object, so it is valid only as long as the
    // Argument lives unchanged. It is computed at the time of sending rather than stored, because
    // a pointer kept from before a copy or move could refer to the old object.
    win::LPARAM Param() const
    {
        switch (kind) {
        case Wide:
            return reinterpret_cast<win::LPARAM>(wide.c_str());
        case Utf8:
            return reinterpret_cast<win::LPARAM>(utf8.c_str());
        case List:
            return reinterpret_cast<win::LPARAM>(&list);
        case Integer:
            // The number itself travels in the lParam, not a pointer to it.
            return static_cast<win::LPARAM>(integer);
        // No argument becomes 0, which the receiver sees as a null pointer.
        case None:
            break;
        }
        return 0;
    }
};

Argument WideArg(const std::wstring& text)
{
    Argument a;
    a.kind = Argument::Wide;
    a.wide = text;
    return a;
}

Argument Utf8Arg(const std::string& text)
{
    Argument a;
    a.kind = Argument::Utf8;
    a.utf8 = text;
    return a;
}

Argument ListArg(std::vector<std::wstring> list)
{
    Argument a;
    a.kind = Argument::List;
    a.list = std::move(list);
    return a;
}

Argument IntArg(int value)
{
    Argument a;
    a.kind = Argument::Integer;
    a.integer = value;
    return a;
}

// A fake window, the commands under test and recorders for the two ways out that do not go through
// the window: opening a link and writing the clipboard.
struct Fixture {
    FakeHost host;
    // Built from host, so host has to be declared before it: members are created in the order of
    // their declaration.
    ChatPageCommands commands{host};
    std::vector<std::wstring> launched;
    std::vector<std::string> copied;

    Fixture()
    {
        // Replaces the real launcher, so no browser starts, and reports success. The function
        // captures this, so a Fixture must stay where it was created and not be copied or moved.
        commands.SetUrlLauncher([this](const std::wstring& url) {
            launched.push_back(url);
            return kOpenUrlStarted;
        });
        commands.SetClipboardWriter([this](const std::string& html) {
            copied.push_back(html);
            return true;
        });
    }
    // Returns whether the number was accepted as a command, not whether anything was done. A
    // default argument lives until the call has returned, so its pointer is good for that long.
    bool Send(int command, const Argument& argument = Argument())
    {
        return commands.OnWebkitNotify(static_cast<win::WPARAM>(command), argument.Param());
    }
};

} // namespace

TEST(ChatPageCommandsTest, EachCommandReachesItsWindowOperationWithItsArgument)
{
    struct Case {
        int command;
        Argument argument;
        std::string call; // empty: nothing reaches the window
    };
    // The download flag is compared exactly: "true" asks where to save, "TRUE" does not. Lists
    // that are too short do nothing. Saving a picture turns a file address into a path and decodes
    // it, "a%20b" becoming "a b", while a relative path passes unchanged; the preview gets the
    // address as it is. Fetching a picture again uses the second element, the key, and not the
    // message id.
    const std::vector<Case> cases = {
        {kPageCmdFileView, WideArg(L"f1"), "file view f1"},
        {kPageCmdViewSuccessFile, WideArg(L"f2"), "view file f2"},
        {kPageCmdImagePreview, Utf8Arg("file:///tmp/图.png"), "view file:///tmp/图.png"},
        {kPageCmdCloseDownload, WideArg(L"f3"), "close download f3"},
        {kPageCmdDownloadFile, ListArg({L"f4", L"true"}), "download f4 ask"},
        {kPageCmdDownloadFile, ListArg({L"f4", L"TRUE"}), "download f4 here"},
        {kPageCmdDownloadFile, ListArg({L"f4"}), ""},
        {kPageCmdUploadFile, WideArg(L"f5"), "upload f5"},
        {kPageCmdCloseUpload, WideArg(L"f6"), "close upload f6"},
        {kPageCmdAgainSend, Utf8Arg("m-7"), "resend m-7"},
        {kPageCmdViewMore, Argument(), "older"},
        {kPageCmdPlayAudio, Utf8Arg("/data/语音.amr"), "play /data/语音.amr"},
        {kPageCmdUserHead, IntArg(1002), "card 1002"},
        {kPageCmdImageSaveAs, Utf8Arg("file:///home/u/a%20b/%E5%9B%BE.png"), "save /home/u/a b/图.png"},
        {kPageCmdImageSaveAs, Utf8Arg("images/face/1.gif"), "save images/face/1.gif"},
        {kPageCmdRevokeMsg, WideArg(L"m-16"), "revoke m-16"},
        {kPageCmdRedownloadPicture, ListArg({L"m-20", L"pic-key"}), "picture again pic-key"},
        {kPageCmdRedownloadPicture, ListArg({L"m-20"}), ""},
        {kPageCmdRemoveSendFailure, WideArg(L"m-23"), "remove m-23"},
        // A sender other than the bridge may leave the argument out.
        {kPageCmdAgainSend, Argument(), ""},
        {kPageCmdRevokeMsg, Argument(), ""},
        {kPageCmdDownloadFile, Argument(), ""},
    };
    for (const Case& c : cases) {
        // A new fixture for each row, so calls recorded for one command cannot show up in the
        // next.
        Fixture f;
        // True also for rows where nothing reaches the window: the command is known, only its
        // argument is missing or too short.
        EXPECT_TRUE(f.Send(c.command, c.argument)) << c.command;
        const std::vector<std::string> expected = c.call.empty() ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{c.call};
        EXPECT_EQ(f.host.calls, expected) << c.command;
        // None of these commands may open a link or touch the clipboard.
        EXPECT_TRUE(f.launched.empty());
        EXPECT_TRUE(f.copied.empty());
    }
}

TEST(ChatPageCommandsTest, CommandsTheWindowDoesNotHandle)
{
    // One fixture serves all the numbers, since none of them may leave a trace; the check at the
    // end covers them together.
    Fixture f;
    // -1 reaches the window as the largest number there is.
    for (const int command : {static_cast<int>(kPageCmdStopAudio), 18, 21, 24, 99, -1})
        EXPECT_FALSE(f.Send(command, Utf8Arg("x"))) << command;
    // A number the table skips is taken and changes nothing.
    EXPECT_TRUE(f.Send(13, Utf8Arg("x")));
    EXPECT_TRUE(f.host.calls.empty());
}

TEST(ChatPageCommandsTest, ReceiptListOnlyForSessionsWithReceipts)
{
    for (const int type : {0, 1, 2, 3, 4}) {
        Fixture f;
        f.host.type = type;
        // The command counts as handled for each session type, even where no list is shown. Only
        // the first element, the message id, is used; the second is ignored.
        EXPECT_TRUE(f.Send(kPageCmdReport, ListArg({L"m-22", L"extra"})));
        // Types 1, 2 and 4 show the list; 0 and 3 do not.
        const bool offered = type == 1 || type == 2 || type == 4;
        EXPECT_EQ(f.host.calls, offered ? std::vector<std::string>{"receipts m-22"} : std::vector<std::string>{})
            << type;
    }
}

TEST(ChatPageCommandsTest, MentionFromThePage)
{
    struct Case {
        std::vector<std::wstring> args;
        std::vector<int> mentioned;
        std::string call;
    };
    // Exactly two arguments are needed, the id and the name; one or three do nothing. Only the
    // same id counts as already mentioned: with 1001 in the list, 1002 can still be inserted. That
    // check comes out ahead of the insertion, so the row for 1001 records no mention.
    const std::vector<Case> cases = {
        {{L"1002", L"李四"}, {}, "mention 李四 1002"},
        {{L"1002", L"李四"}, {1001}, "mention 李四 1002"},
        // The signed-in user is among the mentioned ones.
        {{L"1001", L"我"}, {1001}, "already mentioned"},
        {{L"1003", L"page name"}, {}, "mention 王五 1003"}, // the window's own name wins
        {{L"1002"}, {}, ""},
        {{L"1002", L"李四", L"x"}, {}, ""},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.host.mentioned = c.mentioned;
        // Present in every row but used only by the one with id 1003, where the page's own name
        // must lose.
        f.host.senderNames[1003] = L"王五";
        EXPECT_TRUE(f.Send(kPageCmdAtContacter, ListArg(c.args)));
        EXPECT_EQ(f.host.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

TEST(ChatPageCommandsTest, OnlyWebAddressesReachTheLauncherAsOneArgument)
{
    struct Case {
        std::string url;
        bool launched;
    };
    const std::vector<Case> cases = {
        {"http://example.com/a?b=1", true},
        {"https://example.com/", true},
        {"HTTP://EXAMPLE.COM/", true},
        {"http://x\" --flag", true}, // one argument, quote and flag included
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"--new-window", false},
        {" http://lead.blank/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // The page's link command and its request for a new window alike.
        Fixture f;
        // A refused link still counts as a handled command; the refusal shows only in launched.
        EXPECT_TRUE(f.Send(kPageCmdOpenUrl, Utf8Arg(c.url)));
        f.commands.OnPagePopup(reinterpret_cast<win::LPARAM>(c.url.c_str()));
        const std::wstring url = QString::fromStdString(c.url).toStdWString();
        // Two equal entries, one from the link command and one from the popup request. A single
        // entry would mean that one of the two ways is broken.
        if (c.launched)
            EXPECT_EQ(f.launched, (std::vector<std::wstring>{url, url})) << c.url;
        else
            EXPECT_TRUE(f.launched.empty()) << c.url;
        EXPECT_TRUE(f.host.calls.empty());
    }
}

// The main window of the chat windows in the program: links go there, to be
// opened through the work launcher.
win::LRESULT MainWindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
{
    // The user data is set only after the window has been created, so it is null for messages that
    // arrive during creation; those go to the default handling.
    auto* received = reinterpret_cast<std::vector<std::string>*>(win::GetWindowUserData(hwnd));
    if (msg == DuiLib::UM_OPEN_CHAT_URL && received) {
        // Copies the text at once, because the memory behind the pointer belongs to the sender.
        received->push_back(reinterpret_cast<const char*>(l));
        return 0;
    }
    return win::DefWindowProc(hwnd, msg, w, l);
}

TEST(ChatPageCommandsTest, InTheProgramLinksGoToTheMainWindowAsUtf8)
{
    win::RegisterClass(L"ChatPageCommandsTestMain", MainWindowProc);
    std::vector<std::string> received;
    win::HWND main = win::CreateWindowEx(L"ChatPageCommandsTestMain", L"", nullptr, nullptr);
    ASSERT_TRUE(main);
    // The window keeps only a pointer to the list, so the list has to outlive the window; it is
    // declared first for that reason.
    win::SetWindowUserData(main, reinterpret_cast<intptr_t>(&received));
    FakeHost host;
    // Built without the Fixture, whose constructor would install the recording launcher in place
    // of the one tested here.
    ChatPageCommands commands(host);
    commands.SetUrlLauncher(ChatPageCommands::SendToMainWindow(main));
    const std::string link = "https://example.com/路径?a=1";
    commands.OnPagePopup(reinterpret_cast<win::LPARAM>(link.c_str()));
    commands.OnPagePopup(reinterpret_cast<win::LPARAM>("javascript:alert(1)"));
    // The list is compared without handling events in between, so the link has to arrive before
    // OnPagePopup returns. The single entry also shows that the javascript address was stopped
    // before it reached the main window.
    EXPECT_EQ(received, std::vector<std::string>{link});
    // Gone, the window is told nothing more and nothing breaks.
    win::DestroyWindow(main);
    commands.OnPagePopup(reinterpret_cast<win::LPARAM>(link.c_str()));
    // Still the one entry from before the window was destroyed.
    EXPECT_EQ(received.size(), 1u);
}

TEST(ChatPageCommandsTest, CopyPutsThePageSelectionOnTheClipboard)
{
    Fixture f;
    // The writer gets the HTML exactly as the page sent it, with tags and non-ASCII text
    // unchanged.
    EXPECT_TRUE(f.Send(kPageCmdSetClipboard, Utf8Arg("<b>你好</b> world")));
    EXPECT_EQ(f.copied, std::vector<std::string>{"<b>你好</b> world"});

    // The default writer: the application clipboard, as text and HTML block.
    FakeHost host;
    // No writer is set here, so the command uses the real clipboard of the application and
    // replaces what was on it.
    ChatPageCommands commands(host);
    const std::string html = "<span>复制 &amp; paste</span>";
    EXPECT_TRUE(commands.OnWebkitNotify(kPageCmdSetClipboard, reinterpret_cast<win::LPARAM>(html.c_str())));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The plain text has lost its tags and has its entities decoded, "&amp;" becoming "&", so
    // pasting into a plain field shows no markup.
    EXPECT_EQ(data->text().toStdString(), "复制 & paste");
    EXPECT_FALSE(ClipboardHtmlBlock(data).empty());
}

TEST(ChatPageCommandsTest, PicturePathsOfFileUrls)
{
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"file:///C:/a%20b/c.png", L"/C:/a b/c.png"},
        {L"file:///home/u/%E5%9B%BE%20.png", L"/home/u/图 .png"},
        {L"file:///home/u/100%", L"/home/u/100%"},
        {L"file:///home/u/%zz.png", L"/home/u/%zz.png"},
        {L"http://host/a%20b.png", L"http://host/a%20b.png"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatPageCommands::PicturePathOfUrl(c.first), c.second);
}
