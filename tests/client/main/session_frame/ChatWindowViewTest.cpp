// The chat window with its real page: a conversation of every record kind
// goes in through the window's own operations (one of them before the page
// has loaded), is read back from the page's document and drawn into
// screenshots/ChatWindow*.png.
#include "main/session_frame/MsgSessionFrame.h"

#include "main/session_frame/page/CEFSessionJS.h"

#include "ChatTestMessages.h"
#include "main/session_frame/content/MsgContent.h"
#include "main/summaries/SessionSharedIcon.h"

#include "login/LoginCookie.h"

#include "ZelkImmsgDB.h"
#include "ZelkUIChatMsg.h"

#include <cef/Runtime.h>
#include <duilib/UIlib.h>

#include <json/json.h>

#include <EventWait.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace DuiLib;
using namespace Zelk;

namespace {

// The logged-in user. Messages with this sender id are the user's own, and a mention of this id is
// a mention of the user.
constexpr int kOwn = 1001;

using chattest::Message;
using chattest::RichText;

// Every transfer starts, with keys 1, 2, 3...; reports come from the test.
class StartingTransfers : public IChatTransfers {
public:
    // No transfer does any work here: uploads, downloads and resumes just take the next number
    // from one shared counter, so a resumed transfer gets a new key. Progress and results reach
    // the window when a test calls its report methods.
    UploadCheck CheckUpload(const TransferInfo&) override { return {}; }
    int32_t Upload(const TransferInfo&) override { return m_next++; }
    int32_t Download(const TransferInfo&, bool) override { return m_next++; }
    int32_t Resume(int32_t) override { return m_next++; }
    bool Pause(int32_t) override { return true; }
    bool Cancel(int32_t, bool) override { return true; }
    bool HasTask(int32_t) override { return true; }

private:
    int32_t m_next = 1;
};

class ChatWindowViewTest : public ::testing::Test {
protected:
    // The browser runtime is started once for the whole suite and shut down after the last test;
    // the window of each test is created and destroyed in between.
    static void SetUpTestSuite() { ASSERT_TRUE(cef::Initialize(cef::Settings())); }
    static void TearDownTestSuite() { cef::Shutdown(); }

    void SetUp() override
    {
        // The login context and the icon sources are in place before the window is built, so that
        // it finds them from the start. The icon sources accept each question and deliver nothing.
        m_context = new LoginUnities(nullptr, nullptr, PasswordCipherSettings());
        m_context->SetUserId(kOwn);
        LoginUnities::SetInstanceForTesting(m_context);
        SessionIconSources icons;
        icons.askUserInfo = [](int) { return true; };
        icons.askHeadDownload = [](int) { return true; };
        SetSessionIconSources(icons);

        SessionFrameServices services;
        services.stores = [] { return SessionFrameServices::Stores(); };
        services.ownUserId = [] { return kOwn; };
        // One setting is known, with the value 120; for other names the answer is false and the
        // output is left untouched.
        services.systemConfig = [](const std::string& name, std::string& value) {
            if (name != "zelk_config_message_cancel_expire")
                return false;
            value = "120";
            return true;
        };
        services.enterNeedsCtrl = [] { return false; };
        services.withRoster = false;
        services.transfers = std::make_shared<StartingTransfers>();
        services.sendGroupMessage = [](const SendUserMessageReqUI&, const SendGroupMsgRequest&) { return true; };
        // Session type 1 with key 300, the same pair the tests pass to InsertMsgList. The services
        // are handed over here, so they have to be complete by this line.
        frame = std::make_unique<CMsgSessionFrame>(1, 300, 9, false, services);
        // The page's log function carries the answers of Read.
        frame->SetPageCommandHandler([this](CMsgSessionFrame&, int command, win::LPARAM argument) {
            if (command == kPageCmdPrintLog && argument)
                logs.push_back(QString::fromWCharArray(reinterpret_cast<const wchar_t*>(argument)));
            return true;
        });
        // The handler is set before the window is created, so log lines from the page are caught
        // from its first moment.
        ASSERT_TRUE(frame->CreateChild(nullptr));
        frame->GetWidget()->resize(760, 820);
        frame->ShowWindow(true, false);
    }

    // The window goes first, while the icon sources and the login context still exist. Objects it
    // left to deleteLater are then destroyed by sending the deferred deletes by hand, since no
    // event loop runs between tests. In a test that has already reset the window, the first line
    // does nothing.
    void TearDown() override
    {
        frame.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ResetSessionIconSources();
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    // Script runs asynchronously and returns nothing, so the page logs its result as JSON and the
    // command handler puts it into logs. The tag, such as read-3, ties an answer to its question,
    // so a late answer to an earlier read is not taken for this one. The text is placed inside
    // parentheses and must be a single expression; an assignment counts as one. On a timeout the
    // failure is recorded and an undefined value returned, which toInt() turns into 0.
    QJsonValue Read(const std::string& expression)
    {
        const std::string tag = "read-" + std::to_string(++m_reads);
        frame->WebView()->GetBrowser()->ExecuteJavaScript("OnPrintLog(JSON.stringify({k: '" + tag + "', v: (" +
                                                          expression + ")}));");
        QJsonObject answer;
        const bool arrived = zelktest::WaitUntil([&] {
            for (auto it = logs.begin(); it != logs.end(); ++it) {
                const QJsonObject object = QJsonDocument::fromJson(it->toUtf8()).object();
                if (object.value(QStringLiteral("k")).toString().toStdString() == tag) {
                    answer = object;
                    // Erasing invalidates the iterator, so the search ends right here.
                    logs.erase(it);
                    return true;
                }
            }
            return false;
        }, 30000);
        EXPECT_TRUE(arrived) << expression;
        return answer.value(QStringLiteral("v"));
    }

    // The view paints on its own schedule and a hidden platform window gets
    // no frames of its own: a size change asks for one, grabbed a little later.
    QImage Shot()
    {
        QImage shot;
        QElapsedTimer since;
        since.start();
        int step = 0;
        QWidget* widget = frame->GetWidget();
        zelktest::WaitUntil([&] {
            // At most one step is taken every 150 ms. Steps 0 and 1 shrink the window by a pixel
            // and restore it, steps 2 and 3 just let time pass, and step 4 grabs, so a shot takes
            // at least 750 ms. On a timeout the image stays null and saving it returns false,
            // which fails the caller's check.
            if (since.elapsed() < 150)
                return false;
            since.restart();
            switch (step++) {
            case 0:
                widget->resize(760, 819);
                return false;
            case 1:
                widget->resize(760, 820);
                return false;
            case 4:
                shot = widget->grab().toImage();
                return true;
            default:
                return false;
            }
        }, 30000);
        return shot;
    }

    LoginUnitiesPtr m_context;
    std::unique_ptr<CMsgSessionFrame> frame;
    // Page log lines not yet claimed by a Read; each answer is removed once it is found.
    std::vector<QString> logs;
    int m_reads = 0;
};

} // namespace

TEST_F(ChatWindowViewTest, AConversationOfEveryRecordKindIsShownAndDrawn)
{
    ASSERT_NE(frame->WebView(), nullptr);
    // Arrives while the page still loads: it waits and is shown once loaded.
    _tagUserMsg early = Message(11, 2003, "王五", 4, RichText("页面加载前到达的消息"));
    frame->InsertMsg(early);
    ASSERT_TRUE(zelktest::WaitUntil([&] { return frame->WebView()->IsPageLoaded() != 0; }, 30000));
    // The loaded flag alone does not tell that the waiting message has been drawn, so the document
    // is asked until it holds one entry.
    ASSERT_TRUE(zelktest::WaitUntil([&] { return Read("document.querySelectorAll('#messages .msg').length").toInt() == 1; }, 30000));

    std::vector<_tagUserMsg> history;
    // The escaped bytes are one emoji in UTF-8. It lies outside the basic plane and needs two
    // UTF-16 units, so it tests the conversions on the way to the page.
    history.push_back(Message(1, 2002, "李四", 4, RichText("早上好 \xF0\x9F\x98\x8A 方案看了吗？详情见 https://example.com/plan")));
    Json::Value file;
    file["filename"] = "季度报告.pdf";
    file["size"] = "2457600";
    file["uri"] = "group1/M00/aa";
    history.push_back(Message(2, 2002, "李四", 3, file));
    Json::Value link;
    link["title"] = "发布说明";
    link["summary"] = "新版本的改动一览：聊天窗口、文件传输和回执。";
    link["linkUrl"] = "https://example.com/notes";
    history.push_back(Message(3, 2003, "王五", 10, link));
    Json::Value event;
    event["event"] = "ModifyGroupName";
    event["data"] = "新版本项目组";
    history.push_back(Message(4, 2003, "王五", 6, event));
    history.push_back(Message(5, 2002, "李四", 4, RichText("这条会被撤回")));
    // The flag C marks the message as recalled, so its text gives way to a notice line.
    history.back().szMsgFlag = "C";
    Json::Value voice;
    voice["data"] = "AAAA";
    voice["duration"] = 7;
    history.push_back(Message(6, 2003, "王五", 2, voice));
    history.push_back(Message(7, kOwn, "张三", 4, RichText("收到，我下午看。")));
    // With A1 this message asks for receipts. Its id is msg-7000, from index 7 times 1000, and the
    // receipt title further down is set under that id.
    history.back().szMsgFlag = "A1";
    frame->InsertMsgList(history, true, 1, 300);
    frame->SetFirstMsgIdx(30);
    frame->ShowViewMore();

    // Own messages inserted this way start as on their way. Three follow: this one is left so, the
    // next is marked failed and the picture is marked sent, which gives the one pending and one
    // failed mark checked below.
    _tagUserMsg pending = Message(12.001, kOwn, "张三", 4, RichText("第一条还在发送"));
    frame->InsertMsgEx(pending);
    _tagUserMsg failed = Message(13.001, kOwn, "张三", 4, RichText("这条发送失败了"));
    frame->InsertMsgEx(failed);
    // The failure is matched by the message's id and index, so both are copied from the inserted
    // message; type and key are those of the window's session.
    SendUserMessageReqUI failure;
    failure.msgKey.msgType = 1;
    failure.msgKey.typeId = 300;
    failure.msgIndex = failed.dMsgIdx;
    failure.strMsgID = failed.szMsgId;
    frame->AddFailSignature(failure);
    Json::Value picture;
    Json::Value pictureItem;
    pictureItem["type"] = 2;
    pictureItem["fileid"] = "pic-1";
    // The picture is a real file beside the executable, so the page can load it and the screenshot
    // shows it.
    pictureItem["filename"] = MakeFileUrl(
        QDir(QApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("Res/zelk.png")).toStdWString());
    pictureItem["width"] = 96;
    pictureItem["height"] = 96;
    picture["content"].append(pictureItem);
    _tagUserMsg sentPicture = Message(14.001, kOwn, "张三", 4, picture);
    frame->InsertMsgEx(sentPicture);
    frame->SetSendMsgStatus(sentPicture.szMsgId);
    _tagUserMsg mention = Message(15, 2003, "王五", 4, RichText("@张三 请确认一下"));
    mention.nReceived = 1;
    // Listing the user's own id is what brings up the mention notice checked below.
    mention.vecAtMember = {kOwn};
    frame->InsertMsg(mention);
    CCEFSessionJS::SetReportTitle(frame->WebView()->GetBrowser(), "msg-7000", "2人未读");
    frame->Input()->SetText(L"好的，我马上看 ");

    // Twelve messages; the event and the recalled one show as notice lines.
    EXPECT_EQ(Read("document.querySelectorAll('#messages .msg').length").toInt(), 10);
    EXPECT_EQ(Read("document.querySelector('[data-msgid=\"msg-11000\"] .bubble').textContent").toString(),
              QStringLiteral("页面加载前到达的消息"));
    EXPECT_EQ(Read("document.querySelectorAll('.state.failed').length").toInt(), 1);
    // Received messages are never on their way, even when shown one by one.
    EXPECT_EQ(Read("document.querySelectorAll('.state.pending').length").toInt(), 1);
    EXPECT_EQ(Read("document.querySelectorAll('.msg.left .state.pending').length").toInt(), 0);
    EXPECT_EQ(Read("document.querySelector('[data-msgid=\"msg-7000\"] .receipt').textContent").toString(),
              QStringLiteral("2人未读"));
    // The default of true makes a missing answer count as hidden, so the check fails instead of
    // passing by accident.
    EXPECT_FALSE(Read("document.getElementById('atNotice').hidden").toBool(true));
    EXPECT_EQ(Read("document.querySelector('#viewMore a').textContent").toString(), QStringLiteral("查看更多消息"));

    // Pictures load after their element is in the document; waiting here keeps the screenshot from
    // being taken too early.
    zelktest::WaitUntil([&] { return Read("document.querySelector('img.picture').complete").toBool(); }, 30000);
    frame->ScrollToEnd();
    QDir().mkpath(QStringLiteral("screenshots"));
    EXPECT_TRUE(Shot().save(QStringLiteral("screenshots/ChatWindow.png")));
    // The older half of the conversation, with the view-more line.
    Read("document.getElementById('conversation').scrollTop = 0");
    EXPECT_TRUE(Shot().save(QStringLiteral("screenshots/ChatWindowTop.png")));
    frame->ScrollToEnd();

    // The font bar and a refusal in the bubble.
    frame->GetPaintManager().SendNotify(frame->FindControl(L"btn_font"), DUI_MSGTYPE_CLICK);
    frame->ShowBubbleTip(L"不允许发送空白消息", true);
    EXPECT_TRUE(frame->FindControl(L"hor_fontbar")->IsVisible());
    EXPECT_TRUE(Shot().save(QStringLiteral("screenshots/ChatWindowFontBar.png")));
}

TEST_F(ChatWindowViewTest, FileCardsInEveryStateAndTheFileManagerAreDrawn)
{
    ASSERT_TRUE(zelktest::WaitUntil([&] { return frame->WebView()->IsPageLoaded() != 0; }, 30000));
    // Received files, offered for download.
    std::vector<_tagUserMsg> history;
    const char* const names[] = {"设计稿.zip", "会议纪要.docx", "旧版安装包.tar.gz", "数据.xlsx", "照片合集.7z"};
    // Indexes 1 to 5 give the ids msg-1000 to msg-5000 used below, and sizes from 180000 to 900000
    // bytes, passed as text like the size of the earlier file message.
    for (int i = 0; i < 5; ++i) {
        Json::Value file;
        file["filename"] = names[i];
        file["size"] = std::to_string(180000 * (i + 1));
        file["uri"] = "group1/M00/r" + std::to_string(i);
        history.push_back(Message(i + 1, 2002, "李四", 3, file));
    }
    frame->InsertMsgList(history, true, 1, 300);
    ASSERT_TRUE(zelktest::WaitUntil([&] { return Read("document.querySelectorAll('.file-card').length").toInt() == 5; }, 30000));

    // Files of the user's own, sent through the window; their messages are
    // stored, so the one that is up goes out.
    QTemporaryDir dir;
    // Locals are destroyed in reverse order, so the store is closed before the temporary directory
    // that holds its file is removed.
    Quarn::CZelkImmsgDB store;
    ASSERT_EQ(store.OpenDB((dir.path() + "/immsg.db").toStdString().c_str()), 1);
    ZelkChatMsgHelper::SetInstanceForTesting(new ZelkChatMsgHelper(&store));
    // Declared after the store, so it runs before the store goes, also when an assertion ends the
    // test early. It destroys the window first, then removes the helper, which was given a pointer
    // to the store.
    struct Restore {
        std::unique_ptr<CMsgSessionFrame>& frame;
        ~Restore()
        {
            frame.reset();
            ZelkChatMsgHelper::SetInstanceForTesting(nullptr);
        }
    } restore{frame};
    std::vector<std::wstring> own;
    for (const char* name : {"季度报告.pdf", "演示文稿.pptx", "预算表.xlsx"}) {
        QFile file(dir.path() + "/" + QString::fromUtf8(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Three times 1024 times 1024 is 3145728 bytes, the total given in the reports below. The
        // file object ends with each round and closes the file, so the content is on disk before
        // the files are sent.
        file.write(QByteArray(3 * 1024 * 1024, 'x'));
        own.push_back(file.fileName().toStdWString());
    }
    frame->SendFiles(own);
    ASSERT_EQ(frame->SendingFiles().size(), 3u);
    std::map<std::wstring, std::pair<std::string, int32_t>> sending; // path -> (id, key)
    // The window keys its uploads by message id, so they are arranged by path here; each report
    // can then name its file and still use the right id and transfer key.
    for (const auto& file : frame->SendingFiles())
        sending[file.second.localPath] = {QString::fromStdWString(file.first).toStdString(), file.second.tid};
    const auto report = [&](const std::wstring& path, int64_t position) {
        const auto& s = sending[path];
        frame->OnTransfering(s.second, s.first, kTransferFile, kTransferUpload, 3145728, position, 512000.0);
    };
    // 1258291 of 3145728 bytes is 40 percent; this upload stays running.
    report(own[0], 1258291);
    // Full position, a uri and result 0 report success. The next call reports a stop after 100
    // bytes, with an error code and no uri.
    frame->OnPostTransfer(sending[own[1]].second, "", sending[own[1]].first, kTransferFile, kTransferUpload, 3145728,
                          3145728, "group1/M00/o1", 0, "");
    frame->OnPostTransfer(sending[own[2]].second, "", sending[own[2]].first, kTransferFile, kTransferUpload, 3145728,
                          100, "", 12, "connection lost");

    // The received ones: downloading, done, gone from the store, stopped.
    const auto browser = frame->WebView()->GetBrowser();
    // Four of the received files get a state: msg-1000 is downloading, msg-2000 done, msg-3000
    // invalid and msg-4000 stopped after a start. Nothing is called for msg-5000, which stays
    // idle.
    CCEFSessionJS::StartDownload(browser, L"msg-1000");
    CCEFSessionJS::SetFilePos(browser, L"msg-1000", 256000.0, 63);
    CCEFSessionJS::FileComplete(browser, L"msg-2000", false);
    CCEFSessionJS::SetFileInvalid(browser, L"msg-3000");
    CCEFSessionJS::StartDownload(browser, L"msg-4000");
    CCEFSessionJS::FileInterrupt(browser, L"msg-4000", false);

    // The states are sorted before they are joined, so the comparison does not depend on the order
    // of the cards.
    const auto states = [&] {
        return Read("Array.from(document.querySelectorAll('.file-card')).map(function (c) { "
                    "return c.dataset.state; }).sort().join(',')")
            .toString();
    };
    // Script calls take effect later, so the states are asked for until they match. The eight are
    // five received files and three uploads; done appears twice, once for each direction.
    EXPECT_TRUE(zelktest::WaitUntil([&] {
        return states() == QStringLiteral("done,done,download-stopped,downloading,idle,invalid,upload-stopped,uploading");
    }, 30000)) << states().toStdString();

    frame->ScrollToEnd();
    QDir().mkpath(QStringLiteral("screenshots"));
    EXPECT_TRUE(Shot().save(QStringLiteral("screenshots/ChatWindow-files.png")));
    // Read is used here for its effect. It also waits for the answer, so the page has scrolled
    // before the shot is taken.
    Read("document.getElementById('conversation').scrollTop = 0");
    EXPECT_TRUE(Shot().save(QStringLiteral("screenshots/ChatWindow-filesTop.png")));

    // The embedded file manager lists the uploads with their ends.
    frame->GetPaintManager().SendNotify(frame->FindControl(L"btn_open_file_manager"), DUI_MSGTYPE_CLICK);
    // The manager is fetched after the click that opens it, and pending events are processed
    // before it is grabbed so that its layout can settle.
    CFileManagerFrame* manager = frame->FileManager();
    ASSERT_NE(manager, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(manager->GetWidget()->grab().save(QStringLiteral("screenshots/ChatWindow-files-manager.png")));
}
