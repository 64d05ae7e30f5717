// The real chat page in a web view: records go in through the bridge's
// scripts and are read back from the page's document through its own log
// function, so every check also crosses the page -> native path.
#include "main/session_frame/page/ChatPageScripts.h"
#include "main/session_frame/page/ChatPageRecords.h"
#include "main/session_frame/page/CEFSessionJS.h"
#include "main/EmojiCodeTable.h"

#include "ChatTestMessages.h"

#include "TestSupport.h"

#include <cef/CEFApp.h>
#include <cef/Runtime.h>
#include <win/MessageWindow.h>

#include <gtest/gtest.h>

#include <EventWait.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <functional>

using namespace Zelk;
using zelk_test::ManualBindJSClock;

namespace {

// Drives the real html/index.html in an embedded browser and checks what it draws and what it
// reports back. Records go through ChatPageRecords and CChatPageScripts, or straight through the
// static scripts of CCEFSessionJS, into the page. Clicks and log lines return through the bridge
// as UM_WEBKIT_NOTIFY messages to a host window, where HostProc turns them into Commands in
// HostState. Read uses the same way back to fetch values from the document. Scripts and commands
// run asynchronously, so a test waits with Settle, Read or WaitIdling before it checks a result.
struct Command {
    int number;
    std::wstring text;
    std::vector<std::wstring> list;
};

// Shared by HostProc, which fills it, and the tests, which read and clear it. The window reaches
// it through its user data pointer.
struct HostState {
    std::vector<Command> commands;
    int loadEnds = 0;
};

// The meaning of l depends on the command number, so each kind of payload needs its own cast. The
// payload is copied into the Command, which leaves nothing in the list pointing at the sender's
// memory.
win::LRESULT HostProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
{
    // Stays null until SetUp stores the pointer, and messages can reach the window before that;
    // hence the test of state in both branches.
    auto* state = reinterpret_cast<HostState*>(win::GetWindowUserData(hwnd));
    if (state && msg == DuiLib::UM_CEF_LOAD_END)
        ++state->loadEnds;
    if (state && msg == UM_WEBKIT_NOTIFY) {
        Command command{static_cast<int>(w), std::wstring(), {}};
        switch (command.number) {
        case kPageCmdAgainSend:
        case kPageCmdOpenUrl:
        case kPageCmdSetClipboard:
        case kPageCmdImagePreview:
            // These four commands carry narrow UTF-8 text, unlike the wide text of the default
            // case.
            command.text = QString::fromUtf8(reinterpret_cast<const char*>(l)).toStdWString();
            break;
        case kPageCmdDownloadFile:
        case kPageCmdAtContacter:
        case kPageCmdReport:
        case kPageCmdRedownloadPicture:
            command.list = *reinterpret_cast<const std::vector<std::wstring>*>(l);
            break;
        case kPageCmdUserHead:
            // Here l is the user id itself and not a pointer. It is kept as text, so user 2002 is
            // compared as L"2002".
            command.text = std::to_wstring(static_cast<int>(l));
            break;
        // Carries no payload. Without a case of its own it would fall to the default, which reads
        // l as a pointer to text.
        case kPageCmdViewMore:
            break;
        default:
            // Commands not listed above, such as log lines and uploads, are read as wide text. A
            // command with another kind of payload must get its own case before a test can provoke
            // it.
            command.text = reinterpret_cast<const wchar_t*>(l);
            break;
        }
        state->commands.push_back(command);
    }
    return win::DefWindowProc(hwnd, msg, w, l);
}

// Hands the web view a bridge bound to the test's window and clock. With the shared manual clock
// the test decides when the bridge's idle pauses are over.
class BridgeFactory : public DuiLib::IGetJSSession {
public:
    BridgeFactory(win::HWND window, std::shared_ptr<ManualBindJSClock> clock) : m_window(window), m_clock(clock) {}
    std::shared_ptr<cef::V8Handler> GetJSSession(std::shared_ptr<cef::V8Value> global) override
    {
        // Each request gets a new bridge whose functions are bound to the given global object. Its
        // commands go to the host window passed in here.
        auto bridge = std::make_shared<CCEFSessionJS>(m_window, m_clock);
        bridge->BindFunctions(global);
        return bridge;
    }

private:
    win::HWND m_window;
    std::shared_ptr<ManualBindJSClock> m_clock;
};

class PageHost : public IChatRecordHost {
public:
    std::wstring ProgramDir() override { return QApplication::applicationDirPath().toStdWString() + L"/"; }
    std::wstring SoundCacheDir() override { return QDir::tempPath().toStdWString() + L"/"; }
    std::string DepartmentName(int) override { return "研发部"; }
    bool WatermarkOn() override { return true; }
    std::string OwnName() override { return "张三 user001"; }
    // Adds a receipt when the second character of the flag is '1', so "A1" gets one. The length is
    // tested first, as a flag such as "C" has no second character.
    void FillReportInfo(const _tagUserMsg& msg, Json::Value& record, bool) override
    {
        if (msg.szMsgFlag.size() >= 2 && msg.szMsgFlag[1] == '1') {
            record["msginfo"]["needreport"] = true;
            record["msginfo"]["reporttitle"] = "2人未读";
        }
    }
};

const int kOwn = 1001;

using chattest::Message;
using chattest::RichText;

// Quotes, a script element, a closing tag, an event handler, CR and U+2028.
const std::string kHostile =
    "'\"<script>window.__pwned=1</script></div><img src=x onerror=\"window.__pwned=2\">\r\nline\xE2\x80\xA8" "end\\";
// What the page shows: every line end a line feed, the rest as typed.
const std::string kHostileShown =
    "'\"<script>window.__pwned=1</script></div><img src=x onerror=\"window.__pwned=2\">\nline\nend\\";

class ChatPageViewTest : public ::testing::Test {
protected:
    // The browser runtime starts once for all tests here and ends after the last, while browsers
    // come and go with each test.
    static void SetUpTestSuite() { ASSERT_TRUE(cef::Initialize(cef::Settings())); }
    static void TearDownTestSuite() { cef::Shutdown(); }

    void SetUp() override
    {
        win::RegisterClass(L"ChatPageViewTestHost", HostProc);
        host = win::CreateWindowEx(L"ChatPageViewTestHost", L"", nullptr, nullptr);
        ASSERT_TRUE(host);
        // Has to come before the browser is created, or HostProc could not count the end of
        // loading that SetUp waits for.
        win::SetWindowUserData(host, reinterpret_cast<intptr_t>(&state));
        factory = std::make_unique<BridgeFactory>(host, clock);

        parent = std::make_unique<QWidget>();
        parent->resize(720, 900);
        parent->show();
        app = std::make_shared<DuiLib::CCEFApp>(host, factory.get());
        cef::WindowInfo info;
        info.parent = parent.get();
        info.width = 720;
        info.height = 900;
        // The browser starts without an address; the page is loaded once the view has its size.
        ASSERT_TRUE(cef::Browser::CreateBrowser(info, app, L"", cef::BrowserSettings()));
        app->SetRect(0, 0, 720, 900);
        const QString page =
            QDir(QApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("html/index.html"));
        ASSERT_TRUE(QFile::exists(page)) << page.toStdString();
        app->LoadURL(QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded).toStdWString());
        // Both conditions are needed: the message about the end of loading has reached the window,
        // and the app itself reports the page as loaded. Only then do inserts go straight to the
        // page and not into the cache.
        ASSERT_TRUE(WaitIdling([&] { return state.loadEnds >= 1 && app->IsPageLoaded(); }));

        // The three callbacks say whether a page exists, whether it has loaded, and which frame to
        // run scripts in. The frame is looked up through the app when asked for and is null
        // without a browser.
        scripts = std::make_unique<CChatPageScripts>(
            [] { return true; }, [this] { return app->IsPageLoaded() != 0; },
            [this]() -> CCEFSessionJS::FramePtr {
                auto browser = app->GetBrowser();
                return browser ? browser->GetMainFrame() : nullptr;
            });
        // A session of type 1 with key 300 and id 9, seen by the user kOwn, so messages from that
        // id are drawn as the own ones.
        records = std::make_unique<ChatPageRecords>(*scripts, pageHost, 1, 300, 9, kOwn, false);
    }

    // Takes things down in reverse order of use: records calls scripts, and the callbacks in
    // scripts reach into app, so both go before it. The host window goes last because the bridge
    // sends its commands there.
    void TearDown() override
    {
        records.reset();
        scripts.reset();
        // SetUp may stop at a failed assertion before app exists, and TearDown runs even then.
        if (app) {
            if (auto browser = app->GetBrowser())
                browser->CloseBrowser();
        }
        app.reset();
        parent.reset();
        win::DestroyWindow(host);
        // Objects given to deleteLater are freed only by an event loop. Sending these events now
        // keeps them from lasting into the next test.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The dispatcher's idle pauses pass in virtual time while the loop runs.
    bool WaitIdling(const std::function<bool()>& done)
    {
        // Polls until done holds or 30 seconds of real time are over. The condition is tested
        // first, so one that holds already moves no virtual time; each failed poll moves the clock
        // on by one idle period, which lets the bridge send what it has queued.
        return zelktest::WaitUntil(
            [&] {
                if (done())
                    return true;
                clock->Advance(DuiLib::CBindJS::kIdleMs);
                return false;
            },
            30000);
    }

    CCEFSessionJS::FramePtr Frame() { return app->GetBrowser()->GetMainFrame(); }

    // Evaluates expression in the page; the page hands the JSON of its value
    // back through its log function, tagged so that the page's own log lines
    // are told apart.
    QJsonValue Read(const std::string& expression)
    {
        // A new number for each read means that a late answer to an earlier one, such as "read-1",
        // cannot be taken for this one.
        const std::string tag = "read-" + std::to_string(++m_reads);
        // JSON.stringify leaves out a member whose value is undefined, so such an expression comes
        // back without v. Tests for undefined therefore ask for typeof.
        Frame()->ExecuteJavaScript("OnPrintLog(JSON.stringify({k: '" + tag + "', v: (" + expression + ")}));");
        QJsonObject answer;
        const bool arrived = WaitIdling([&] {
            for (auto it = state.commands.begin(); it != state.commands.end(); ++it) {
                if (it->number != kPageCmdPrintLog)
                    continue;
                // A log line that is not a JSON object parses to an empty object, whose missing k
                // matches no tag.
                const QJsonObject object =
                    QJsonDocument::fromJson(QString::fromStdWString(it->text).toUtf8()).object();
                if (object.value(QStringLiteral("k")).toString().toStdString() == tag) {
                    answer = object;
                    // Removing the answer keeps reads out of the commands a test counts. The erase
                    // makes the iterator invalid, so the function returns without going on with
                    // the loop.
                    state.commands.erase(it);
                    return true;
                }
            }
            return false;
        });
        // On a timeout the test is marked as failed and an undefined value is returned. Callers
        // pass toBool or toInt a default that fails their own check, so that a missing answer does
        // not look like a good one.
        EXPECT_TRUE(arrived) << expression;
        return answer.value(QStringLiteral("v"));
    }

    // Shows a record of content items from 李四 through the page's own script.
    void InsertPeerRecord(const char* msgid, const QJsonArray& content)
    {
        // Builds the page's JSON directly and so passes by ChatPageRecords. The model does not
        // know this record, which suits items it would not produce itself, such as a face outside
        // the table.
        const QJsonObject record{
            {QStringLiteral("msginfo"), QJsonObject{{QStringLiteral("msgid"), QString::fromUtf8(msgid)},
                                                    {QStringLiteral("align"), QStringLiteral("left")},
                                                    {QStringLiteral("sendtime"), 1700000000}}},
            {QStringLiteral("userinfo"),
             QJsonObject{{QStringLiteral("userid"), 2002}, {QStringLiteral("username"), QStringLiteral("李四")}}},
            {QStringLiteral("content"), content}};
        const QByteArray json = QJsonDocument(QJsonArray{record}).toJson(QJsonDocument::Compact);
        CCEFSessionJS::InsertMsgs(Frame(), json.toStdString(), false);
    }

    // Waits until the scripts asked for so far have run.
    void Settle() { Read("0"); }

    // The page drawn into screenshots/name once ready holds in the page.
    // The view paints on its own schedule, and a hidden platform window gets
    // no new frames of its own: a size change asks the view for one, which is
    // grabbed a few frames later (a pending state keeps animating, so the
    // picture never settles).
    void Shot(const char* name, const std::string& ready)
    {
        QImage shot;
        QElapsedTimer since;
        since.start();
        // Counts through rounds of five steps, at least 100 ms apart. Step 0 makes the view one
        // pixel lower, step 1 restores it, steps 2 and 3 let frames pass, and step 4 grabs the
        // picture and asks the page whether ready holds. If it does not, a new round starts and
        // the next grab replaces this one.
        int step = 0;
        EXPECT_TRUE(WaitIdling([&] {
            if (since.elapsed() < 100)
                return false;
            since.restart();
            switch (step++ % 5) {
            case 0:
                app->SetRect(0, 0, 720, 899);
                return false;
            case 1:
                app->SetRect(0, 0, 720, 900);
                return false;
            case 4:
                shot = parent->grab().toImage();
                // Read waits in a loop of its own inside this wait, so the clock goes on and the
                // answer can arrive.
                return Read(ready).toBool();
            default:
                return false;
            }
        }));
        // The folder is relative to the directory the test runs in. mkpath accepts a folder that
        // is there already.
        QDir().mkpath(QStringLiteral("screenshots"));
        EXPECT_TRUE(shot.save(QStringLiteral("screenshots/") + QString::fromUtf8(name))) << name;
    }

    std::shared_ptr<ManualBindJSClock> clock = std::make_shared<ManualBindJSClock>();
    // The host window points at this object, so the window has to be destroyed while the fixture
    // still lives, as TearDown does.
    HostState state;
    win::HWND host = nullptr;
    // app receives a bare pointer to the factory, so the factory must outlive it. TearDown resets
    // app and leaves the factory to the fixture's own end.
    std::unique_ptr<BridgeFactory> factory;
    std::unique_ptr<QWidget> parent;
    std::shared_ptr<DuiLib::CCEFApp> app;
    PageHost pageHost;
    std::unique_ptr<CChatPageScripts> scripts;
    std::unique_ptr<ChatPageRecords> records;
    int m_reads = 0;
};

} // namespace

TEST_F(ChatPageViewTest, HostileTextShowsLiterallyAndRunsNothing)
{
    // The markup in the sender's name checks the name line, and kHostile checks the bubble. Index
    // 1 gives the id msg-1000 that the next two calls use.
    records->InsertMsgEx(Message(1, 2002, "李四 <b>", 4, RichText(kHostile)), false, false, false, false);
    // The same text as a notice, an id and a receipt title.
    records->ShowTopNotice("msg-1000", QString::fromStdString(kHostile).toStdWString());
    CCEFSessionJS::SetReportTitle(Frame(), "msg-1000", kHostile);
    Settle();

    // textContent gives the characters as text, so a tag that had been parsed as an element would
    // be missing from it. CR with LF, and U+2028, have each become one line feed.
    EXPECT_EQ(Read("document.querySelector('.msg .bubble').textContent").toString().toStdString(), kHostileShown);
    EXPECT_EQ(Read("document.querySelector('.msg .who').firstChild.textContent").toString().toStdString(),
              "李四 <b>");
    // The notice is a single line: each line end, whether CR with LF or U+2028, appears as one
    // blank.
    EXPECT_EQ(Read("document.getElementById('atNoticeText').textContent").toString().toStdString(),
              "'\"<script>window.__pwned=1</script></div><img src=x onerror=\"window.__pwned=2\"> line end\\");
    // The receipt keeps the text unchanged, including CR and U+2028, so it is compared with the
    // input and not with the shown form.
    EXPECT_EQ(Read("document.querySelector('.receipt').textContent").toString().toStdString(), kHostile);
    EXPECT_EQ(Read("typeof window.__pwned").toString(), QStringLiteral("undefined"));
    // The default of -1 differs from the expected 0, so a read that brings no number fails here.
    EXPECT_EQ(Read("document.querySelectorAll('#messages script, #messages b, #messages img[onerror]').length")
                  .toInt(-1),
              0);
}

// The page's face table is the client's: every face shows its picture with
// the emoji it travels as for text; a number outside the table shows nothing.
TEST_F(ChatPageViewTest, EveryFaceShowsThePictureOfTheEmojiItTravelsAs)
{
    // 0 and 101 lie just below and just above the table. They are put first, so if they showed
    // anything it would appear at the front of the joined text below.
    QJsonArray items;
    for (int face : {0, 101})
        items.append(QJsonObject{{QStringLiteral("type"), 1}, {QStringLiteral("face"), face}});
    // Collects the emoji in table order, with face number index + 1. One joined string then
    // catches a missing, wrong or misplaced face.
    QString expected;
    for (int index = 0; index < EmojiCodeTable::kCount; ++index) {
        items.append(QJsonObject{{QStringLiteral("type"), 1}, {QStringLiteral("face"), index + 1}});
        const std::u16string emoji = EmojiCodeTable::GetEmojiText(index);
        expected += QString::fromUtf16(emoji.data(), static_cast<qsizetype>(emoji.size()));
    }
    InsertPeerRecord("faces", items);
    const std::string faces =
        "document.querySelectorAll('[data-msgid=\"faces\"] .face, [data-msgid=\"faces\"] .face-text')";
    // A face drawn as text has nothing to load. For an image, complete also becomes true when
    // loading failed, so it says only that the wait is over; the check of naturalWidth below shows
    // that the picture was decoded.
    const std::string loaded = "function (n) { return n.tagName !== 'IMG' || n.complete; }";
    ASSERT_TRUE(WaitIdling([&] { return Read("Array.prototype.every.call(" + faces + ", " + loaded + ")").toBool(); }));
    // Takes the alt text of an image or the text of a face drawn as text, so both ways of drawing
    // count. The two numbers outside the table add nothing to the string.
    EXPECT_EQ(Read("Array.prototype.map.call(" + faces + ", function (n) { return n.alt || n.textContent; }).join('')")
                  .toString()
                  .toStdString(),
              expected.toStdString());
    EXPECT_EQ(Read("Array.prototype.filter.call(" + faces + ", function (n) { return n.naturalWidth > 0; }).length")
                  .toInt(),
              int{EmojiCodeTable::kCount});
}

// A picture that arrives later takes its file and its size (scaled to fit
// the bubble); one that failed is marked so, and a click asks for it again.
TEST_F(ChatPageViewTest, APictureReplacedLaterTakesItsFileAndSizeOrShowsItFailed)
{
    // The item names a file id but no file or size, like a picture that is still on its way.
    const QJsonObject item{{QStringLiteral("type"), 2}, {QStringLiteral("fileid"), QStringLiteral("p-1")}};
    InsertPeerRecord("pic", QJsonArray{item});
    const std::string file = MakeFileUrl(
        QDir(QApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("Res/zelk.png")).toStdWString());
    const std::string picture = "document.querySelector('img.picture[data-fileid=\"p-1\"]')";
    // Reads file, width, height and failed mark in one expression, so all four belong to the same
    // moment.
    const std::string shown = "(function (p) { return [p.getAttribute('src') || '', p.style.width, p.style.height,"
                              " p.classList.contains('failed')]; })(" + picture + ")";

    CCEFSessionJS::ReplacePicture(Frame(), "p-1", file, 600, 300, true);
    // A picture of 600 by 300 is scaled to a width of 280, and its height follows by the same
    // factor: 300 * 280 / 600 = 140.
    EXPECT_EQ(Read(shown), QJsonValue(QJsonArray{QString::fromStdString(file), QStringLiteral("280px"),
                                                 QStringLiteral("140px"), false}));
    // Anything but a local file leaves the picture's file as it was.
    CCEFSessionJS::ReplacePicture(Frame(), "p-1", "https://example.com/x.png", 100, 50, false);
    // 100 by 50 fits the bubble and is taken unscaled. The local file from the first call is still
    // there, and the false flag has set the failed mark.
    EXPECT_EQ(Read(shown), QJsonValue(QJsonArray{QString::fromStdString(file), QStringLiteral("100px"),
                                                 QStringLiteral("50px"), true}));
    // Drops earlier commands so that the first entry below is the one from the click.
    state.commands.clear();
    Frame()->ExecuteJavaScript(picture + ".click();");
    ASSERT_TRUE(WaitIdling([&] { return !state.commands.empty(); }));
    EXPECT_EQ(state.commands[0].number, kPageCmdRedownloadPicture);
    EXPECT_EQ(state.commands[0].list, (std::vector<std::wstring>{L"p-1", L"p-1"}));
}

TEST_F(ChatPageViewTest, EveryPageScriptReceivesHostileArgumentsIntact)
{
    // Each page script records what it was called with before doing its work.
    Frame()->ExecuteJavaScript(R"JS(
        window.__seen = {};
        ['InsertMsgs', 'startDownload', 'changeFileNameAfterSave', 'ViewMore', 'WaitLoadMsg', 'setMsgSatus',
         'ReplacePicture', 'Clear', 'toggleAudio', 'cancelUpload', 'cancelDownload', 'startUpload', 'updateAvatar',
         'SetFilePos', 'FileInterrupt', 'FileComplete', 'setFileInvalid', 'RemoveMsgById', 'ShowTopNotice',
         'replaceMsgsTime', 'setChatInfo', 'setreporttitle', 'deScroll2Bottom'].forEach(function (name) {
            var real = window[name];
            window[name] = function () {
                window.__seen[name] = Array.prototype.slice.call(arguments);
                return real.apply(window, arguments);
            };
        });
    )JS");
    // The same text in its narrow and wide forms. Scripts that take wide strings must deliver the
    // same characters as those that take UTF-8.
    const std::string h = kHostile;
    const std::wstring wh = QString::fromStdString(kHostile).toStdWString();
    auto frame = Frame();
    // A valid JSON array whose only entry is a string and not a record. It tests the way the
    // argument travels, and the page has to cope with the entry when it does its real work.
    CCEFSessionJS::InsertMsgs(frame, "[" + Json::FastWriter().write(Json::Value(h)) + "]", true);
    CCEFSessionJS::StartDownload(frame, wh);
    CCEFSessionJS::ChangeFileNameAfterSave(frame, wh, wh);
    CCEFSessionJS::ViewMore(frame, true);
    CCEFSessionJS::WaitLoadMsg(frame, false);
    CCEFSessionJS::SetMsgStatus(frame, h, 2);
    CCEFSessionJS::ReplacePicture(frame, h, h, 3, 4, true);
    CCEFSessionJS::Clear(frame);
    CCEFSessionJS::ToggleAudio(frame);
    CCEFSessionJS::CancelUpload(frame, wh, true);
    CCEFSessionJS::CancelDownload(frame, wh, false);
    CCEFSessionJS::StartUpload(frame, wh);
    CCEFSessionJS::UpdateAvatar(frame, h, h);
    CCEFSessionJS::SetFilePos(frame, wh, 0.5, 3);
    CCEFSessionJS::FileInterrupt(frame, wh, true);
    CCEFSessionJS::FileComplete(frame, wh, false);
    CCEFSessionJS::SetFileInvalid(frame, wh);
    CCEFSessionJS::RemoveMsgById(frame, h, wh);
    CCEFSessionJS::ShowTopNotice(frame, h);
    CCEFSessionJS::ReplaceMsgsTime(frame, h, h, h);
    CCEFSessionJS::SetChatInfo(frame, h);
    CCEFSessionJS::SetReportTitle(frame, h, h);
    CCEFSessionJS::DeScroll2Bottom(frame);
    // The scripts above were only handed to the page. This waits until they have run, so that the
    // recorded arguments are complete.
    Settle();

    const QJsonObject seen = Read("window.__seen").toObject();
    const QJsonValue hv(QString::fromStdString(h));
    const QJsonValue t(true), f(false);
    // Most flags arrive as the numbers 1 and 0, while InsertMsgs, ReplacePicture and toggleAudio
    // receive real booleans. A JSON comparison keeps true and 1 apart, so the table fixes the type
    // too. ViewMore(true) also supplies the text of the link, and ToggleAudio supplies both of its
    // arguments itself.
    const std::vector<std::pair<const char*, QJsonArray>> expected = {
        {"InsertMsgs", {QString::fromStdString("[" + Json::FastWriter().write(Json::Value(h)) + "]"), t}},
        {"startDownload", {hv}},
        {"changeFileNameAfterSave", {hv, hv}},
        {"ViewMore", {QStringLiteral("查看更多消息"), 1}},
        {"WaitLoadMsg", {0}},
        {"setMsgSatus", {hv, 2}},
        {"ReplacePicture", {hv, hv, 3, 4, t}},
        {"Clear", {}},
        {"toggleAudio", {t, QString()}},
        {"cancelUpload", {hv, 1}},
        {"cancelDownload", {hv, 0}},
        {"startUpload", {hv}},
        {"updateAvatar", {hv, hv}},
        {"SetFilePos", {hv, 0.5, 3}},
        {"FileInterrupt", {hv, 1}},
        {"FileComplete", {hv, 0}},
        {"setFileInvalid", {hv}},
        {"RemoveMsgById", {hv, hv}},
        {"ShowTopNotice", {hv}},
        {"replaceMsgsTime", {hv, hv, hv}},
        {"setChatInfo", {hv}},
        {"setreporttitle", {hv, hv}},
        {"deScroll2Bottom", {}},
    };
    for (const auto& row : expected)
        EXPECT_EQ(seen.value(QLatin1String(row.first)).toArray(), row.second) << row.first;
    EXPECT_EQ(Read("typeof window.__pwned").toString(), QStringLiteral("undefined"));
}

// A message taller than the view that failed: its mark sits beside the
// bubble and in view, wherever the bubble's middle is. The scroll bar is the
// page's thin one, without arrows.
TEST_F(ChatPageViewTest, TheFailureMarkOfATallMessageStaysInViewBesideItsBubble)
{
    // 120 short lines make a bubble higher than the 900 pixel view, so its middle can be out of
    // sight while part of it shows.
    std::string tall;
    for (int i = 0; i < 120; ++i)
        tall += "第" + std::to_string(i) + "行\n";
    _tagUserMsg failed = Message(3.001, kOwn, "张三", 4, RichText(tall));
    records->InsertMsgEx(failed, false, false, true, false);
    // State 2 is the failed state, which draws the mark this test measures.
    records->SetMsgStatus(failed.szMsgId, 2);
    Settle();
    const std::string mark = "document.querySelector('.state.failed').getBoundingClientRect()";
    const std::string bubble = "document.querySelector('.state.failed').parentNode.querySelector('.bubble')"
                               ".getBoundingClientRect()";
    // Without a bubble taller than the view the positions below would prove nothing, so the test
    // stops here.
    ASSERT_GT(Read(bubble + ".height").toDouble(), 900);
    // Tries the end, the middle and the start of the conversation. The browser limits scrollTop to
    // its greatest possible value, so scrollHeight simply means the end.
    for (const char* scroll : {"c.scrollHeight", "c.scrollHeight / 2", "0"}) {
        SCOPED_TRACE(scroll);
        Frame()->ExecuteJavaScript(std::string("var c = document.getElementById('conversation'); c.scrollTop = ") +
                                   scroll + ";");
        Settle();
        // The mark has to be in view only while some part of the bubble is.
        if (Read(bubble + ".bottom > 0 && " + bubble + ".top < window.innerHeight").toBool()) {
            EXPECT_TRUE(Read(mark + ".top >= 0 && " + mark + ".bottom <= window.innerHeight").toBool());
            // Own messages sit on the right, so the mark belongs to the left of the bubble and
            // must not overlap it.
            EXPECT_LE(Read(mark + ".right").toDouble(), Read(bubble + ".left").toDouble());
        }
    }
    // The outer width less the inner width is what the scroll bar takes up.
    EXPECT_EQ(Read("(function (c) { return c.offsetWidth - c.clientWidth; })(document.getElementById('conversation'))")
                  .toInt(),
              8);
}

TEST_F(ChatPageViewTest, RecordsOfEveryKindAreDrawnAndClicksReachNativeCode)
{
    records->SetRevokeTimeLimit(120);
    std::map<double, _tagUserMsg> history;
    // One text holds an emoji that is drawn as a face and an address that becomes a link; both are
    // counted below.
    history[1] = Message(1, 2002, "李四", 4, RichText("早上好 \xF0\x9F\x98\x8A 看看 https://example.com/a?b=1"));
    Json::Value file;
    file["filename"] = "季度报告.pdf";
    // The size is text in bytes. 2457600 / 1024 / 1024 is about 2.34, which the page shows as 2.3
    // MB.
    file["size"] = "2457600";
    file["uri"] = "group1/M00/aa";
    history[2] = Message(2, 2002, "李四", 3, file);
    Json::Value link;
    link["title"] = "发布说明";
    link["summary"] = "新版本的改动一览";
    link["linkUrl"] = "https://example.com/notes";
    history[3] = Message(3, 2003, "王五", 10, link);
    Json::Value event;
    event["event"] = "ModifyGroupName";
    event["data"]["groupName"] = "项目组";
    event["data"]["operatorName"] = "王五";
    event["data"]["operator"] = 2003;
    history[4] = Message(4, 2003, "王五", 6, event);
    history[5] = Message(5, 2002, "李四", 4, RichText("这条会被撤回"));
    // This flag marks the message as recalled, so a notice line appears in place of its bubble.
    history[5].szMsgFlag = "C";
    Json::Value voice;
    voice["data"] = "AAAA";
    voice["duration"] = 7;
    history[5.5] = Message(5.5, 2003, "王五", 2, voice);
    history[6] = Message(6, kOwn, "张三", 4, RichText("收到，我下午看。"));
    // The second character '1' makes PageHost add the receipt that is checked for msg-6000.
    history[6].szMsgFlag = "A1";
    records->InsertMsgList(history, true, false, false);
    records->SetFirstMsgIdx(30);
    records->ShowViewMore();

    // The own message stays in its pending state because no status follows it, unlike the next
    // two, which are set to failed.
    _tagUserMsg pending = Message(7.001, kOwn, "张三", 4, RichText("第一条还在发送"));
    records->InsertMsgEx(pending, false, false, true, false);
    _tagUserMsg failed = Message(8.001, kOwn, "张三", 4, RichText("第二条发送失败"));
    records->InsertMsgEx(failed, false, false, true, false);
    records->SetMsgStatus(failed.szMsgId, 2);
    _tagUserMsg failedToo = Message(9.001, kOwn, "张三", 4, RichText("第三条也失败了"));
    records->InsertMsgEx(failedToo, false, false, true, false);
    records->SetMsgStatus(failedToo.szMsgId, 2);
    // The own picture message not confirmed yet, stored as page items.
    Json::Value picture;
    Json::Value pictureItem;
    pictureItem["type"] = 2;
    pictureItem["fileid"] = "pic-1";
    pictureItem["filename"] = MakeFileUrl(
        QDir(QApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("Res/zelk.png")).toStdWString());
    pictureItem["width"] = 96;
    pictureItem["height"] = 96;
    picture["content"].append(pictureItem);
    // Items stored in the page's own form are passed on because the sender is the user and the
    // index 9.501 is not whole. From a peer or with a whole index they would not be.
    records->InsertMsgEx(Message(9.501, kOwn, "张三", 4, picture), false, false, false, false);
    _tagUserMsg mention = Message(10, 2003, "王五", 4, RichText("@张三 请确认一下"));
    mention.nReceived = 1;
    mention.vecAtMember = {kOwn};
    records->InsertMsgEx(mention, false, false, false, true);
    Settle();

    // The history gives five bubbles, as the group event and the recalled message become notice
    // lines. The five messages inserted singly make it ten.
    EXPECT_EQ(Read("document.querySelectorAll('#messages .msg').length").toInt(), 10);
    // The own messages are 6, 7.001, 8.001, 9.001 and 9.501.
    EXPECT_EQ(Read("document.querySelectorAll('#messages .msg.right').length").toInt(), 5);
    EXPECT_EQ(Read("document.querySelector('.voice .duration').textContent").toString(), QStringLiteral("7\""));
    // Accepts a picture that is still loading and fails for one that finished without being
    // decoded.
    EXPECT_EQ(Read("document.querySelector('img.picture').naturalWidth > 0 || !document.querySelector('img.picture').complete")
                  .toBool(),
              true);
    EXPECT_EQ(Read("document.querySelectorAll('.bubble img.face, .bubble .face-text').length").toInt(), 1);
    EXPECT_EQ(Read("document.querySelector('.bubble a').textContent").toString(),
              QStringLiteral("https://example.com/a?b=1"));
    EXPECT_EQ(Read("document.querySelector('.file-name').textContent").toString(), QStringLiteral("季度报告.pdf"));
    EXPECT_EQ(Read("document.querySelector('.file-size').textContent").toString(), QStringLiteral("2.3 MB"));
    EXPECT_EQ(Read("document.querySelector('.link-title').textContent").toString(), QStringLiteral("发布说明"));
    // The notice lines are joined because the recall is one among several, such as the one for the
    // changed group name.
    EXPECT_EQ(Read("Array.prototype.map.call(document.querySelectorAll('.notice-line'),"
                   " function (n) { return n.textContent; }).join('|')")
                  .toString()
                  .contains(QStringLiteral("李四撤回了一条消息")),
              true);
    EXPECT_EQ(Read("document.querySelector('[data-msgid=\"msg-6000\"] .receipt').textContent").toString(),
              QStringLiteral("2人未读"));
    EXPECT_EQ(Read("document.querySelectorAll('.state.pending').length").toInt(), 1);
    EXPECT_EQ(Read("document.querySelectorAll('.state.failed').length").toInt(), 2);
    // The default of true means hidden, so a missing answer fails the check.
    EXPECT_FALSE(Read("document.getElementById('atNotice').hidden").toBool(true));
    EXPECT_EQ(Read("document.querySelector('#viewMore a').textContent").toString(), QStringLiteral("查看更多消息"));
    EXPECT_EQ(Read("document.getElementById('watermark').children.length > 0").toBool(), true);

    // The screenshot is taken before the clicks change anything.
    Shot("ChatPage.png", "document.querySelector('.face').complete && document.querySelector('img.picture').complete");

    // Resend clicked on both failed messages, then view-more, a user head and
    // the file's receive link: every click arrives, in order.
    state.commands.clear();
    // The page makes five commands from this one script: two resends in document order, then
    // view-more, user head and file.
    Frame()->ExecuteJavaScript(
        "document.querySelectorAll('.state.failed').forEach(function (n) { n.click(); });"
        "document.querySelector('#viewMore a').click();"
        "document.querySelector('.msg.left .avatar').click();"
        "document.querySelector('.file-actions a').click();");
    ASSERT_TRUE(WaitIdling([&] { return state.commands.size() >= 5; }));
    // Lets a surplus command arrive before the exact count is checked. The wait above ends at the
    // fifth and would not notice a sixth.
    Settle();
    ASSERT_EQ(state.commands.size(), 5u);
    EXPECT_EQ(state.commands[0].number, kPageCmdAgainSend);
    EXPECT_EQ(state.commands[0].text, QString::fromStdString(failed.szMsgId).toStdWString());
    EXPECT_EQ(state.commands[1].number, kPageCmdAgainSend);
    EXPECT_EQ(state.commands[1].text, QString::fromStdString(failedToo.szMsgId).toStdWString());
    EXPECT_EQ(state.commands[2].number, kPageCmdViewMore);
    EXPECT_EQ(state.commands[3].number, kPageCmdUserHead);
    // The first avatar on the left belongs to the oldest message, which user 2002 sent.
    EXPECT_EQ(state.commands[3].text, L"2002");
    EXPECT_EQ(state.commands[4].number, kPageCmdDownloadFile);
    EXPECT_EQ(state.commands[4].list, (std::vector<std::wstring>{L"msg-2000", L"true"}));
}

TEST_F(ChatPageViewTest, NewMessagesBelowAReaderScrolledUpAreHintedAndEmojiAreInColour)
{
    // Thirty messages from the peer and the user in turn overflow the view, so there is something
    // to scroll.
    for (int i = 1; i <= 30; ++i)
        records->InsertMsgEx(Message(i, i % 2 ? 42 : kOwn, i % 2 ? "李四" : "张三", 4, RichText("第" + std::to_string(i) + "条")),
                             false, false, false, false);
    Settle();
    const std::string hint = "document.getElementById('newMsgHint')";
    EXPECT_TRUE(Read(hint + ".hidden").toBool(false)) << "the reader is at the newest message";

    // Scrolled up: two messages from the peer arrive and the hint counts them.
    Frame()->ExecuteJavaScript("document.getElementById('conversation').scrollTop = 0;");
    // The page must have noticed the scroll before the next messages come, because it decides from
    // the position whether to follow or to count.
    Settle();
    // Besides a plain emoji the text has one with a skin tone, a flag made of two code points, and
    // a heart with a variation selector. Each must stay one piece when the text is split.
    records->InsertMsgEx(Message(31, 42, "李四", 4, RichText("新的 😀 👋🏽 🇨🇳 ❤️ 文字")), false, false, false, false);
    records->InsertMsgEx(Message(32, 42, "李四", 4, RichText("再来一条")), false, false, false, false);
    Settle();
    EXPECT_FALSE(Read(hint + ".hidden").toBool(true));
    EXPECT_EQ(Read(hint + ".textContent").toString(), QStringLiteral("↓ 2条新消息"));
    // One of them shown again in place of itself is not one more.
    Read("(function (n) { InsertMsgs(JSON.stringify([{msginfo: {msgid: n.dataset.msgid, align: 'left',"
         " sendtime: n.dataset.time}, userinfo: {userid: 42, username: '李四'},"
         " content: [{type: 0, text: '再来一条'}]}]), false); return 1; })"
         "(Array.prototype.slice.call(document.querySelectorAll('#messages .msg.left')).pop())");
    // The message id was in the page already, so the repeated insert replaces its record and the
    // count stays at 2.
    EXPECT_EQ(Read(hint + ".textContent").toString(), QStringLiteral("↓ 2条新消息"));
    EXPECT_EQ(Read("document.getElementById('conversation').scrollTop").toInt(), 0) << "the reader stays where he is";

    // Emoji typed as text are drawn in the colour emoji font at text size;
    // the text around them is not.
    EXPECT_EQ(Read("Array.prototype.map.call(document.querySelectorAll('.bubble .emoji'), function (e) {"
                   " return e.textContent; }).join('|')")
                  .toString(),
              QStringLiteral("😀|👋🏽|🇨🇳|❤️"));
    // The font must come first in the list, since the browser takes the first one that has the
    // glyph. Quotes are removed because the computed value may contain them.
    EXPECT_TRUE(Read("getComputedStyle(document.querySelector('.bubble .emoji')).fontFamily.replace(/\"/g, '').indexOf('Noto Color Emoji') === 0")
                    .toBool());
    // Compares with the enclosing element and not with a fixed number, so the check holds for any
    // text size.
    EXPECT_EQ(Read("getComputedStyle(document.querySelector('.bubble .emoji')).fontSize").toString(),
              Read("getComputedStyle(document.querySelector('.bubble .emoji').parentNode).fontSize").toString());
    EXPECT_GE(Read("document.querySelector('.bubble .emoji').getBoundingClientRect().width").toDouble(), 14);
    Shot("ChatPageNewMessages.png", "true");

    // His own message brings him down; so does a click on the hint.
    records->InsertMsgEx(Message(33, kOwn, "张三", 4, RichText("我的")), false, false, false, false);
    Settle();
    EXPECT_TRUE(Read(hint + ".hidden").toBool(false));
    Frame()->ExecuteJavaScript("document.getElementById('conversation').scrollTop = 0;");
    records->InsertMsgEx(Message(34, 42, "李四", 4, RichText("又一条")), false, false, false, false);
    Settle();
    // The count starts afresh: the earlier two were done with when the own message brought the
    // view to the end.
    EXPECT_EQ(Read(hint + ".textContent").toString(), QStringLiteral("↓ 1条新消息"));
    Frame()->ExecuteJavaScript("document.getElementById('newMsgHint').click();");
    Settle();
    EXPECT_TRUE(Read(hint + ".hidden").toBool(false));
    // Less than 40 pixels from the end counts as being at the bottom, which leaves room for
    // rounding and margins.
    EXPECT_TRUE(Read("(function (c) { return c.scrollHeight - c.scrollTop - c.clientHeight < 40; })"
                     "(document.getElementById('conversation'))")
                    .toBool());
    // The emoji message in view.
    Frame()->ExecuteJavaScript("document.querySelector('.bubble .emoji').scrollIntoView({block: 'center'});");
    Shot("ChatPageEmoji.png", "true");
}

// A message comes in and a card grows before the page has heard of its own
// scroll to that message: the view still ends at the newest.
TEST_F(ChatPageViewTest, ACardGrowingRightAfterANewMessageStaysInView)
{
    for (int i = 1; i <= 30; ++i)
        records->InsertMsgEx(Message(i, 42, "李四", 4, RichText("第" + std::to_string(i) + "条")), false, false, false,
                             false);
    Json::Value file;
    file["filename"] = "季度报告.pdf";
    file["size"] = "2457600";
    file["uri"] = "group1/M00/aa";
    records->InsertMsgEx(Message(31, 42, "李四", 3, file), false, false, false, false);
    Settle();
    const std::string atBottom = "(function (c) { return c.scrollHeight - c.scrollTop - c.clientHeight < 40; })"
                                 "(document.getElementById('conversation'))";
    // The page may follow its new content only in a later frame, so the position is polled and not
    // read once. The test needs the view at the end before the card grows.
    ASSERT_TRUE(zelktest::WaitUntil([&] { return Read(atBottom).toBool(false); }, 30000));

    // One script, as a frame could come only after both.
    Frame()->ExecuteJavaScript(
        "InsertMsgs(JSON.stringify([{msginfo: {msgid: 'msg-late', align: 'left', sendtime: 1700000000},"
        " userinfo: {userid: 42, username: '李四'}, content: [{type: 0, text: '又一条'}]}]), false);"
        "document.querySelector('#messages .file-card').style.paddingBottom = '300px';");
    // Polled for the same reason: the late message and the grown card are both in the document
    // before the page can react to either.
    EXPECT_TRUE(zelktest::WaitUntil([&] { return Read(atBottom).toBool(false); }, 30000))
        << "the newest message is in view";
}

// A card that grows at the bottom (a stopped transfer's buttons, a picture
// that loads) stays in view for a reader at the bottom and moves nobody who
// scrolled up; a stopped upload that goes on shows its progress without the
// button that continued it.
TEST_F(ChatPageViewTest, ACardGrowingBelowTheViewStaysInViewAndAResumedUploadShowsOnlyItsProgress)
{
    for (int i = 1; i <= 30; ++i)
        records->InsertMsgEx(Message(i, 42, "李四", 4, RichText("第" + std::to_string(i) + "条")), false, false, false,
                             false);
    Json::Value file;
    file["filename"] = "季度报告.pdf";
    file["size"] = "2457600";
    file["uri"] = "group1/M00/aa";
    // Kept in a variable because its id is needed below to call the page's transfer functions for
    // this card.
    const _tagUserMsg card = Message(31, 42, "李四", 3, file);
    records->InsertMsgEx(card, false, false, false, false);
    Settle();
    const std::string atBottom = "(function (c) { return c.scrollHeight - c.scrollTop - c.clientHeight < 40; })"
                                 "(document.getElementById('conversation'))";
    // The card has to belong to the very last message, so that its growth happens at the lower end
    // of the conversation.
    const std::string lastCard = "document.querySelector('#messages .msg:last-child .file-card')";
    ASSERT_TRUE(Read(atBottom).toBool(false));

    // The page follows the growth once it has laid it out, in a frame of its
    // own: a busy machine draws its frames late.
    Frame()->ExecuteJavaScript(lastCard + ".style.paddingBottom = '300px';");
    EXPECT_TRUE(zelktest::WaitUntil([&] { return Read(atBottom).toBool(false); }, 30000))
        << "the grown card is in view";

    // Puts the reader at the top, which turns the expectation round: the second growth must leave
    // the position alone.
    Frame()->ExecuteJavaScript("document.getElementById('conversation').scrollTop = 0;");
    Settle();
    Frame()->ExecuteJavaScript(lastCard + ".style.paddingBottom = '600px';");
    Settle();
    // The default of -1 keeps a missing answer from passing as position 0.
    EXPECT_EQ(Read("document.getElementById('conversation').scrollTop").toInt(-1), 0) << "the reader stays where he is";

    // Joins the labels of all the card's actions, so one comparison shows both which are there and
    // that no other is.
    const std::string actions = "Array.prototype.map.call(" + lastCard +
                                ".querySelectorAll('.file-actions a'), function (a) { return a.textContent; }).join('|')";
    // Called by name in the page, as native code would do when an upload stops; the 1 stands for
    // an upload. The card then offers only to continue.
    Frame()->ExecuteJavaScript("FileInterrupt('" + card.szMsgId + "', 1);");
    Settle();
    ASSERT_EQ(Read(actions).toString(), QStringLiteral("继续上传"));
    // From here on the list holds what the click causes, so an upload command found below cannot
    // be an older one.
    state.commands.clear();
    Frame()->ExecuteJavaScript(lastCard + ".querySelector('.file-actions a').click();");
    // Plays the native side reporting progress after the click. The button that continued the
    // upload has to give way to the one that cancels it.
    Frame()->ExecuteJavaScript("SetFilePos('" + card.szMsgId + "', 2048, 40);");
    Settle();
    EXPECT_EQ(Read(actions).toString(), QStringLiteral("取消"));
    EXPECT_EQ(Read(lastCard + ".dataset.state").toString(), QStringLiteral("uploading"));
    // Searches the list and not a fixed place, since log lines of the page may stand beside the
    // command. Its text is the message id, taken by the default case of HostProc.
    EXPECT_TRUE(std::any_of(state.commands.begin(), state.commands.end(), [&](const Command& c) {
        return c.number == kPageCmdUploadFile && c.text == QString::fromStdString(card.szMsgId).toStdWString();
    }));
}
