// The chat window's files and pictures with a recording transfer layer in
// place of the file store: what a send refuses, a file's way up and the
// message that follows it, downloads into the receive folder with their
// temporary names, failures and the own computer going offline, and a
// message waiting for its pictures.
#include "MsgSessionFrameFixture.h"
#include "RecordingTransfers.h"

#include "main/WinMessageBox.h"
#include "main/session_frame/input/RichEditOleCallback.h"

#include "common/OutsideJson.h"
#include "ZelkUIChatMsg.h"

#include <ScopedEnv.h>

#include <QDir>

#include <set>
#include <thread>

using namespace DuiLib;
using namespace Zelk;
using namespace chatframe_fixture;

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::string ContentOf(const SessionMessage& msg)
{
    return std::string(msg.content.begin(), msg.content.end());
}

class MsgSessionFrameFilesTest : public MsgSessionFrameTest {
protected:
    MsgSessionFrameFilesTest()
    {
        EXPECT_EQ(store.OpenDB((dir.path().toStdString() + "/immsg.db").c_str()), 1);
        EXPECT_TRUE(config.OpenDB((dir.path().toStdString() + "/config.db").c_str()));
        ZelkChatMsgHelper::SetInstanceForTesting(new ZelkChatMsgHelper(&store));
        stores.immsg = &store;
        stores.config = &config;
        transfers = fake;
        QDir(dir.path()).mkdir("in");
        QDir(dir.path()).mkdir("out");
        config.SetReceiveFilePath((dir.path() + "/in/").toStdString().c_str());
    }
    ~MsgSessionFrameFilesTest() override
    {
        frame.reset();
        Pump();
        SetMessageBoxShownHook(nullptr);
        ZelkChatMsgHelper::SetInstanceForTesting(nullptr);
    }

    std::wstring Out(const char* name, qint64 size)
    {
        const QString path = dir.path() + "/out/" + name;
        WriteFile(path, size);
        return path.toStdWString();
    }
    std::vector<std::string> Texts(const std::string& script) const
    {
        std::vector<std::string> texts;
        for (const PageLog::Call& call : page.calls)
            if (call.script == script)
                texts.push_back(call.text);
        return texts;
    }
    // A received one-to-one file message offered for download.
    void Offer(const std::string& msgId, const std::string& name, int64_t size)
    {
        _tagUserMsg msg;
        msg.szMsgId = msgId;
        msg.nSenderId = 42;
        Json::Value root;
        root["filename"] = name;
        root["size"] = std::to_string(size);
        root["uri"] = "group1/M00/" + msgId;
        frame->BuildFileMsgContent(msg, root);
    }
    QString In(const char* name) const { return dir.path() + "/in/" + name; }
    // The messages the window put on the page itself, each below the history
    // to come.
    std::set<std::string> CardsBelowHistory() const
    {
        std::set<std::string> cards;
        for (const PageLog::Call& call : page.calls) {
            if (call.script != "InsertMsgs")
                continue;
            EXPECT_FALSE(call.flag) << "below the history to come";
            Json::Value records;
            EXPECT_TRUE(Json::Reader().parse(call.text, records)) << call.text;
            for (const Json::Value& record : records)
                cards.insert(record["msginfo"]["msgid"].asString());
        }
        return cards;
    }

    QTemporaryDir dir;
    Quarn::CZelkImmsgDB store;
    Quarn::CZelkConfigDB config;
    std::shared_ptr<RecordingTransfers> fake = std::make_shared<RecordingTransfers>();
};

} // namespace

TEST_F(MsgSessionFrameFilesTest, SendingFilesKeepsToItsLimits)
{
    fake->limitMb = 1;
    Open(0, 42);
    std::vector<std::wstring> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back(Out(("f" + std::to_string(i) + ".txt").c_str(), 10));

    frame->SendFiles(eleven);
    EXPECT_EQ(frame->GetBubbleTipText(), L"每次最多允许发送10个文件");
    EXPECT_TRUE(fake->uploads.empty());

    // A folder is no file; exactly the limit still goes, one byte more does not.
    const std::wstring exact = Out("exact.bin", 1024 * 1024);
    const std::wstring over = Out("over.bin", 1024 * 1024 + 1);
    DropFiles drop;
    drop.files = {dir.path().toStdWString() + L"/in", exact, over};
    drop.effect = 1;
    win::SendMessage(frame->GetHWND(), win::WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 0);
    Pump();
    ASSERT_EQ(fake->uploads.size(), 1u);
    EXPECT_EQ(QString::fromStdString(fake->uploads[0].localPath).toStdWString(), exact);
    EXPECT_EQ(frame->GetBubbleTipText(), L"发送文件大小超过1M，请压缩后再发");

    // Files cut in another program and pasted are sent like copied ones.
    const std::vector<std::wstring> cut = {Out("cut.txt", 3)};
    win::SendMessage(frame->GetHWND(), UM_DROP_FILES, reinterpret_cast<WPARAM>(&cut), 2);
    Pump();
    EXPECT_EQ(fake->uploads.size(), 2u);

    // A file already on its way, and an empty one, are refused by name.
    const std::wstring longName = Out("abcdefghijklmnopqrstuvwxyz1234.txt", 5);
    frame->SendFiles({longName});
    frame->SendFiles({longName});
    EXPECT_EQ(frame->GetBubbleTipText(), L"abcdefghijklmnopqrstuvwx....txt正在发送，不能多次上传");
    frame->SendFiles({Out("abcdefghijklmnopqrstuvwxyz.txt", 0)});
    EXPECT_EQ(frame->GetBubbleTipText(), L"abcdefghijklmnopqr....txt文件为空文件，无法发送，请重新选择");
    EXPECT_EQ(fake->uploads.size(), 3u);
    EXPECT_EQ(frame->SendingFiles().size(), 3u);

    // Ten files at once are accepted; with ten on their way a batch waits.
    std::vector<std::wstring> sending;
    for (const auto& file : frame->SendingFiles())
        sending.push_back(file.first);
    for (const std::wstring& fileId : sending)
        frame->OnBnClickedCloseUpload(fileId);
    eleven.pop_back();
    frame->SendFiles(eleven);
    EXPECT_EQ(frame->SendingFiles().size(), 10u);
    frame->SendFiles({Out("later.txt", 4)});
    EXPECT_EQ(frame->SendingFiles().size(), 10u);
}

TEST_F(MsgSessionFrameFilesTest, AnUploadedFileGoesOutAsItsFileMessageAndAFailedSendIsResentOnce)
{
    page.loaded = true;
    Open(0, 42);
    const std::wstring path = Out("report.pdf", 3000);
    frame->SendFiles({path});
    ASSERT_EQ(frame->SendingFiles().size(), 1u);
    const std::wstring fileId = frame->SendingFiles().begin()->first;
    const std::string id = QString::fromStdWString(fileId).toStdString();
    const int32_t key = 1;
    EXPECT_EQ(fake->uploads[0].type, kTransferFile);
    EXPECT_EQ(fake->uploads[0].transferKey, id);

    frame->OnTransfering(key, id, kTransferFile, kTransferUpload, 3000, 1500, 100.0);
    EXPECT_EQ(Texts("SetFilePos"), (std::vector<std::string>{id + ":50"}));

    // The first request does not go out: failed, and the page offers resend.
    sendsGoOut = false;
    frame->OnPostTransfer(key, "", id, kTransferFile, kTransferUpload, 3000, 3000, "group1/M00/report", 0, "");
    EXPECT_EQ(Texts("FileComplete"), (std::vector<std::string>{id}));
    EXPECT_TRUE(frame->SendingFiles().empty());
    ASSERT_EQ(userSends.size(), 1u);
    Json::Value sent;
    ASSERT_TRUE(ParseJsonObject(ContentOf(userSends[0].second.msg), sent));
    EXPECT_EQ(MemberText(sent, "uri"), "group1/M00/report");
    EXPECT_EQ(MemberText(sent, "filename"), "report.pdf");
    EXPECT_EQ(Texts("setMsgSatus").back(), id + ":2");

    sendsGoOut = true;
    win::SendMessage(frame->GetHWND(), UM_WEBKIT_NOTIFY, static_cast<WPARAM>(kPageCmdAgainSend),
                     reinterpret_cast<LPARAM>(id.c_str()));
    Pump();
    ASSERT_EQ(userSends.size(), 2u);
    EXPECT_EQ(ContentOf(userSends[1].second.msg), ContentOf(userSends[0].second.msg));
    EXPECT_EQ(Texts("setMsgSatus").back(), id + ":1") << "on its way until the server answers";
    EXPECT_TRUE(receiver.resent.empty()) << "a file message goes out from the window, not the pending list";
}

// A file whose message the store refused when the send began has nothing to
// go out with: its upload ends interrupted, never uploaded, and its click
// stores the message and sends the file.
TEST_F(MsgSessionFrameFilesTest, AnUploadWithoutItsStoredMessageEndsInterruptedAndItsClickSendsIt)
{
    page.loaded = true;
    Open(0, 42);
    Quarn::ChatMessage earlier;
    earlier.msg_gid = "earlier";
    earlier.msg_idx = 1;
    ASSERT_TRUE(store.SaveMessage({0, 42}, earlier));
    ASSERT_TRUE(store.ExecuteSQL("CREATE TRIGGER refuse_messages BEFORE INSERT ON [chat_msg2_0_42] "
                                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    frame->SendFiles({Out("report.pdf", 3000)});
    ASSERT_EQ(frame->SendingFiles().size(), 1u);
    const std::wstring fileId = frame->SendingFiles().begin()->first;
    const std::string id = QString::fromStdWString(fileId).toStdString();
    ASSERT_TRUE(store.ExecuteSQL("DROP TRIGGER refuse_messages"));

    frame->OnPostTransfer(1, "", id, kTransferFile, kTransferUpload, 3000, 3000, "group1/M00/report", 0, "");
    EXPECT_TRUE(Texts("FileComplete").empty()) << "not shown uploaded";
    EXPECT_EQ(Texts("FileInterrupt"), (std::vector<std::string>{id}));
    EXPECT_TRUE(userSends.empty());

    frame->OnBnClickedUploadFile(fileId);
    ASSERT_EQ(fake->uploads.size(), 2u);
    frame->OnPostTransfer(2, "", id, kTransferFile, kTransferUpload, 3000, 3000, "group1/M00/report", 0, "");
    EXPECT_EQ(Texts("FileComplete"), (std::vector<std::string>{id}));
    ASSERT_EQ(userSends.size(), 1u);
    Json::Value sent;
    ASSERT_TRUE(ParseJsonObject(ContentOf(userSends[0].second.msg), sent));
    EXPECT_EQ(MemberText(sent, "uri"), "group1/M00/report");
}

// The first history page replaces what the page shows. Files still on their
// way up are in no history yet: their cards come back at once in the state
// they had, and the history goes above them.
TEST_F(MsgSessionFrameFilesTest, FilesOnTheirWayUpKeepTheirCardsWhenTheFirstHistoryPageReplacesThePage)
{
    win::testing::VirtualTime time;
    page.loaded = true;
    Open(0, 42);
    frame->SendFiles({Out("a.bin", 10), Out("b.bin", 20)});
    ASSERT_EQ(fake->uploads.size(), 2u);
    const std::string a = fake->uploads[0].transferKey;
    const std::string b = fake->uploads[1].transferKey;
    frame->OnPostTransfer(2, "", b, kTransferFile, kTransferUpload, 20, 5, "", 12, "store refused");
    page.calls.clear();

    frame->RequstSessionMsg(77, 3, 3);
    time.Advance(CMsgSessionFrame::kHistoryLoadedMs);
    Pump();
    ASSERT_EQ(receiver.requests.size(), 1u);
    const std::set<std::string> cards = CardsBelowHistory();
    EXPECT_EQ(cards, (std::set<std::string>{a, b}));
    EXPECT_EQ(Texts("FileInterrupt"), (std::vector<std::string>{b}));

    page.calls.clear();
    frame->InsertMsgList({Text(3, 42, "older")}, true, 0, 42);
    EXPECT_EQ(page.Nth(1).script, "InsertMsgs");
    EXPECT_TRUE(page.Nth(1).flag);
}

TEST_F(MsgSessionFrameFilesTest, FailedUploadsPauseAndTheOwnComputerGoingOfflineEndsEveryTransfer)
{
    Open(0, 42);
    frame->SendFiles({Out("a.txt", 4)});
    const std::string a = QString::fromStdWString(frame->SendingFiles().begin()->first).toStdString();
    frame->OnPostTransfer(1, "", a, kTransferFile, kTransferUpload, 4, 1, "", 12, "store refused");
    EXPECT_EQ(fake->paused, (std::vector<int32_t>{1}));
    EXPECT_EQ(Texts("FileInterrupt"), (std::vector<std::string>{a}));
    EXPECT_EQ(frame->SendingFiles().begin()->second.flag, 1);

    // The card's button goes on with the paused transfer.
    frame->OnBnClickedUploadFile(QString::fromStdString(a).toStdWString());
    EXPECT_EQ(fake->resumed, (std::vector<int32_t>{1}));
    EXPECT_EQ(frame->SendingFiles().begin()->second.tid, 2);

    Offer("900", "b.txt", 10);
    frame->OnBnClickedDownloadFile(L"900", true);
    ASSERT_EQ(fake->downloads.size(), 1u);

    // The presence signal may come on any thread: the window acts once its
    // own thread gets the post.
    page.calls.clear();
    offline = true;
    std::thread([this] { frame->OnSignalUserPresence(kOwnId); }).join();
    EXPECT_TRUE(page.calls.empty());
    Pump();
    EXPECT_EQ(Texts("FileInterrupt"), (std::vector<std::string>{a, "900"}));
    EXPECT_EQ(fake->paused, (std::vector<int32_t>{1, 2, 3}));

    // Offline, the card's button says so through the window's own post.
    page.calls.clear();
    frame->OnBnClickedUploadFile(QString::fromStdString(a).toStdWString());
    Pump();
    ASSERT_EQ(page.calls.size(), 1u);
    EXPECT_EQ(page.calls[0].script, "FileInterrupt");
    EXPECT_TRUE(page.calls[0].flag);
}

// A transfer that goes on after a failure has a new key; the file manager
// follows it to its end, an upload's as a download's.
TEST_F(MsgSessionFrameFilesTest, AResumedTransferEndsDoneInTheFileManager)
{
    Open(0, 42);
    auto status = [this](const std::string& id) {
        CFileManagerFrame* manager = frame->FileManager();
        CControlUI* item = manager ? manager->FindControl(L"filedata_" + QString::fromStdString(id).toStdWString())
                                   : nullptr;
        CControlUI* label = item ? manager->GetPaintManager().FindSubControlByName(item, L"label_file_status") : nullptr;
        return label ? QString::fromStdWString(label->GetText()).toStdString() : std::string("<none>");
    };
    frame->SendFiles({Out("a.txt", 4)});
    const std::string a = fake->uploads[0].transferKey;
    frame->OnPostTransfer(1, "", a, kTransferFile, kTransferUpload, 4, 1, "", 12, "store refused");
    EXPECT_EQ(status(a), "上传中断，请重新上传");
    frame->OnBnClickedUploadFile(QString::fromStdString(a).toStdWString());
    ASSERT_EQ(fake->resumed, (std::vector<int32_t>{1}));
    EXPECT_EQ(status(a), "正在上传");
    frame->OnPostTransfer(2, "", a, kTransferFile, kTransferUpload, 4, 4, "group1/M00/a", 0, "");
    EXPECT_EQ(status(a), "上传成功");

    Offer("900", "b.txt", 10);
    frame->OnBnClickedDownloadFile(L"900", true);
    ASSERT_EQ(fake->downloads.size(), 1u);
    const QString temp = QString::fromStdString(fake->downloads[0].localPath);
    frame->OnPostTransfer(3, temp.toStdString(), "900", kTransferFile, kTransferDownload, 10, 4, "", 12, "cut");
    frame->OnBnClickedDownloadFile(L"900", true);
    ASSERT_EQ(fake->resumed, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(status("900"), "正在下载");
    WriteFile(temp, 10);
    frame->OnPostTransfer(4, temp.toStdString(), "900", kTransferFile, kTransferDownload, 10, 10, "", 0, "");
    EXPECT_EQ(status("900"), "下载成功");
}

// A download whose temporary file is gone when it ends (cleared away from
// the folder while it ran) has no file to become: it is no success anywhere
// and the card's next click receives the file again.
TEST_F(MsgSessionFrameFilesTest, ADownloadWhoseTemporaryFileWentIsReceivedAgain)
{
    Open(0, 42);
    Offer("910", "c.txt", 5);
    frame->OnBnClickedDownloadFile(L"910", true);
    ASSERT_EQ(fake->downloads.size(), 1u);
    const QString temp = QString::fromStdString(fake->downloads[0].localPath);
    ASSERT_FALSE(QFile::exists(temp));
    frame->OnPostTransfer(1, temp.toStdString(), "910", kTransferFile, kTransferDownload, 5, 5, "", 0, "");
    EXPECT_EQ(Texts("FileInterrupt"), (std::vector<std::string>{"910"}));
    EXPECT_TRUE(Texts("FileComplete").empty());
    EXPECT_FALSE(QFile::exists(In("c.txt")));
    EXPECT_TRUE(userSends.empty()) << "the sender hears of no download";

    CFileManagerFrame* manager = frame->FileManager();
    ASSERT_NE(manager, nullptr);
    CControlUI* item = manager->FindControl(L"filedata_910");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(manager->GetPaintManager().FindSubControlByName(item, L"btn_file_go_on")->IsVisible());
    EXPECT_FALSE(manager->GetPaintManager().FindSubControlByName(item, L"btn_file_read")->IsVisible());
    EXPECT_TRUE(store.GetFileInfoList(42, 0).empty()) << "only finished files are listed again";

    frame->OnBnClickedDownloadFile(L"910", true);
    ASSERT_EQ(fake->downloads.size(), 2u);
    const QString again = QString::fromStdString(fake->downloads[1].localPath);
    WriteFile(again, 5, 'c');
    frame->OnPostTransfer(2, again.toStdString(), "910", kTransferFile, kTransferDownload, 5, 5, "", 0, "");
    EXPECT_EQ(ReadFile(In("c.txt")), QByteArray("ccccc"));
    EXPECT_EQ(Texts("FileComplete"), (std::vector<std::string>{"910"}));
    EXPECT_TRUE(manager->GetPaintManager().FindSubControlByName(item, L"btn_file_read")->IsVisible());
    EXPECT_EQ(store.GetFileInfoList(42, 0).size(), 1u);
}

// A failed upload whose task is gone cannot be resumed: the card shows the
// failure again (not "uploading" for good) and the next click sends the file
// anew.
TEST_F(MsgSessionFrameFilesTest, ARefusedResumeEndsTheUploadAsFailed)
{
    Open(0, 42);
    frame->SendFiles({Out("gone-task.txt", 4)});
    ASSERT_EQ(fake->uploads.size(), 1u);
    const std::string id = fake->uploads[0].transferKey;
    const std::wstring wideId = QString::fromStdString(id).toStdWString();
    frame->OnPostTransfer(1, "", id, kTransferFile, kTransferUpload, 4, 1, "", 12, "store refused");
    fake->live.erase(1);

    page.calls.clear();
    frame->OnBnClickedUploadFile(wideId);
    EXPECT_EQ(fake->resumed, (std::vector<int32_t>{1}));
    ASSERT_EQ(page.calls.size(), 1u);
    EXPECT_EQ(page.calls[0].script, "FileInterrupt");
    EXPECT_TRUE(page.calls[0].flag);
    CFileManagerFrame* manager = frame->FileManager();
    ASSERT_NE(manager, nullptr);
    CControlUI* item = manager->FindControl(L"filedata_" + wideId);
    CControlUI* label = item ? manager->GetPaintManager().FindSubControlByName(item, L"label_file_status") : nullptr;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(QString::fromStdWString(label->GetText()).toStdString(), "上传中断，请重新上传");

    frame->OnBnClickedUploadFile(wideId);
    ASSERT_EQ(fake->uploads.size(), 2u);
    EXPECT_EQ(fake->uploads[1].localPath, fake->uploads[0].localPath);
    EXPECT_EQ(fake->resumed, (std::vector<int32_t>{1})) << "no second resume of the gone task";
}

// Saved files reach the desktop by the rule the history window shares: a
// document opens, a received script is only shown in its folder, and where
// nothing can show a folder a box says so.
TEST_F(MsgSessionFrameFilesTest, SavedFilesOpenOrShowTheirFolderByTheDesktopRule)
{
    std::vector<std::wstring> opened, shown, boxes;
    bool showWorks = true;
    openFile = [&](const std::wstring& path) {
        opened.push_back(path);
        return true;
    };
    showInFolder = [&](const std::wstring& path) {
        shown.push_back(path);
        return showWorks;
    };
    SetMessageBoxShownHook([&](CWinMessageBox& box) {
        boxes.push_back(box.GetMessageText());
        // Each box stands over the chat window.
        EXPECT_EQ(box.GetOwner(), frame->GetHWND());
        box.Close(1);
    });
    Open(0, 42);
    const QString document = In("report.pdf");
    const QString script = In("install.sh");
    WriteFile(document, 3);
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho hi\n");
    }
    store.SaveFileTransferRecord("801", document.toStdWString().c_str());
    store.SaveFileTransferRecord("802", script.toStdWString().c_str());

    frame->ViewSuccessFile(L"801");
    frame->ViewSuccessFile(L"802");
    EXPECT_EQ(opened, std::vector<std::wstring>{document.toStdWString()});
    EXPECT_EQ(shown, std::vector<std::wstring>{script.toStdWString()});
    EXPECT_TRUE(boxes.empty());

    showWorks = false;
    frame->OnBnClickedFileView(L"801");
    EXPECT_EQ(shown.back(), document.toStdWString());
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"该文件没有与之关联的程序来执行操作,无法打开!"});

    // A saved copy that has gone, from the folder command and from the open
    // command.
    boxes.clear();
    ASSERT_TRUE(QFile::remove(document));
    frame->OnBnClickedFileView(L"801");
    frame->ViewSuccessFile(L"801");
    const std::wstring gone = L"该文件在本地可能被删除或者移动到其他位置，请重新下载！";
    EXPECT_EQ(boxes, (std::vector<std::wstring>{gone, gone}));
}

TEST_F(MsgSessionFrameFilesTest, DownloadsUseAFreeTemporaryNameAndReplaceTheOldFileAtTheEnd)
{
    Open(0, 42);
    WriteFile(In("a.txt"), 3, 'o');
    WriteFile(In("a.txt.tmp"), 1);
    WriteFile(In("a.txt.tmp(1)"), 1);
    std::vector<std::wstring> asked;
    int answer = 2;
    SetMessageBoxShownHook([&](CWinMessageBox& box) {
        asked.push_back(box.GetMessageText());
        EXPECT_EQ(box.GetOwner(), frame->GetHWND()) << "over the chat window";
        box.Close(answer);
    });

    // Over an existing file only "是" goes on.
    Offer("500", "a.txt", 5);
    frame->OnBnClickedDownloadFile(L"500", true);
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"文件已经存在，是否覆盖？"}));
    EXPECT_TRUE(fake->downloads.empty());
    answer = 1;
    frame->OnBnClickedDownloadFile(L"500", true);
    ASSERT_EQ(fake->downloads.size(), 1u);
    const QString temp = In("a.txt.tmp(1)(2)");
    EXPECT_EQ(QString::fromStdString(fake->downloads[0].localPath), temp);
    EXPECT_EQ(fake->downloads[0].uri, "group1/M00/500");
    EXPECT_EQ(Texts("changeFileNameAfterSave"), (std::vector<std::string>{"500:" + In("a.txt").toStdString()}));

    WriteFile(temp, 5, 'n');
    frame->OnPostTransfer(1, temp.toStdString(), "500", kTransferFile, kTransferDownload, 5, 5, "", 0, "");
    EXPECT_EQ(ReadFile(In("a.txt")), QByteArray("nnnnn"));
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_EQ(Texts("FileComplete"), (std::vector<std::string>{"500"}));
    EXPECT_TRUE(frame->DownloadList().count(L"500") == 0);
    // The sender hears of it, as an event naming the file.
    ASSERT_EQ(userSends.size(), 1u);
    Json::Value event;
    ASSERT_TRUE(ParseJsonObject(ContentOf(userSends[0].second.msg), event));
    EXPECT_EQ(MemberText(event, "event"), "MessageFileDownloaded");
    EXPECT_EQ(MemberText(JsonMember(event, "data"), "name"), "a.txt");
}

TEST_F(MsgSessionFrameFilesTest, DownloadEndsByCase)
{
    Open(0, 42);
    // A file gone from the store is invalid, its partial file deleted.
    Offer("501", "gone.txt", 5);
    frame->OnBnClickedDownloadFile(L"501", true);
    frame->OnPostTransfer(1, "", "501", kTransferFile, kTransferDownload, 5, 0, "", 501, "not found");
    EXPECT_EQ(frame->GetBubbleTipText(), L"该文件已被删除，文件失效");
    EXPECT_EQ(page.calls.back().script, "setFileInvalid");
    EXPECT_EQ(fake->cancelled.back(), std::make_pair(1, true));

    // Any other error leaves it paused; the next click goes on.
    Offer("502", "flaky.txt", 5);
    frame->OnBnClickedDownloadFile(L"502", true);
    frame->OnPostTransfer(2, "", "502", kTransferFile, kTransferDownload, 5, 2, "", 7, "reset");
    EXPECT_EQ(Texts("FileInterrupt").back(), "502");
    frame->OnBnClickedDownloadFile(L"502", true);
    EXPECT_EQ(fake->resumed, (std::vector<int32_t>{2}));
    EXPECT_EQ(Texts("startDownload").back(), "502");

    // An empty file needs no transfer.
    Offer("503", "empty.txt", 0);
    const size_t started = fake->downloads.size();
    frame->OnBnClickedDownloadFile(L"503", true);
    EXPECT_EQ(fake->downloads.size(), started);
    EXPECT_TRUE(QFile::exists(In("empty.txt")));
    EXPECT_EQ(QFileInfo(In("empty.txt")).size(), 0);
    EXPECT_EQ(Texts("FileComplete").back(), "503");

    // A hostile name lands inside the receive folder.
    Offer("504", "../../escape.txt", 3);
    frame->OnBnClickedDownloadFile(L"504", true);
    EXPECT_EQ(QString::fromStdString(fake->downloads.back().localPath), In("escape.txt.tmp"));
}

TEST_F(MsgSessionFrameFilesTest, AMessageGoesOutOnceEveryPictureIsUpAndFailsOnTheThirtyFirstTick)
{
    win::testing::VirtualTime time;
    page.loaded = true;
    Open(0, 42);
    const QString picture = dir.path() + "/out/p.png";
    WriteFile(picture, 20);
    SendUserMessageReqUI key;
    key.msgKey.msgType = 0;
    key.msgKey.typeId = 42;
    key.msgIndex = 1.001;
    key.strMsgID = "pm1";
    SendTxtPicParam param;
    param.szText = L"看\xFFFC";
    param.rObjectList[1] = "k1";
    param.rImageList["k1"] = picture.toStdWString();
    ASSERT_TRUE(
        frame->Sender().SendWithPictures(key, param, R"({"content":[{"type":2,"filename":"file:///p.png"}]})"));
    ASSERT_EQ(frame->Sender().PicPendingMsgs().size(), 1u);
    const std::vector<int> uploads = frame->Sender().PicPendingMsgs().front().uploads;
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(time.IsTimerArmed(frame->GetHWND(), CMsgSessionFrame::kTimerCheckPictures));

    frame->OnPostTransfer(uploads[0], picture.toStdString(), "k1", kTransferPicture, kTransferUpload, 20, 20,
                          "group1/M00/p", 0, "");
    ASSERT_EQ(userSends.size(), 1u);
    Json::Value sent;
    ASSERT_TRUE(ParseJsonObject(ContentOf(userSends[0].second.msg), sent));
    std::string uri;
    for (const Json::Value& item : JsonMember(sent, "content"))
        uri += MemberText(item, "uri");
    EXPECT_EQ(uri, "group1/M00/p") << ContentOf(userSends[0].second.msg);
    // The store holds what went out, so a resend never sends the page's record.
    Quarn::ChatMessage stored;
    ASSERT_TRUE(ZelkChatMsgHelper::GetInstance()->GetMessageByIdx(key.msgKey, key.msgIndex, stored));
    EXPECT_EQ(ContentOf(stored), ContentOf(userSends[0].second.msg));
    EXPECT_TRUE(Texts("setMsgSatus").empty()) << "shown sent only by the server's answer";
    EXPECT_TRUE(frame->Sender().PicPendingMsgs().empty());

    // A second message whose pictures never come up.
    key.strMsgID = "pm2";
    key.msgIndex = 2.001;
    SendTxtPicParam twoPictures;
    twoPictures.rObjectList[0] = "k2";
    twoPictures.rObjectList[1] = "k3";
    twoPictures.rImageList["k2"] = picture.toStdWString();
    twoPictures.rImageList["k3"] = picture.toStdWString();
    ASSERT_TRUE(frame->Sender().SendWithPictures(key, twoPictures, "{}"));
    const std::vector<int> waiting = frame->Sender().PicPendingMsgs().front().uploads;
    ASSERT_EQ(waiting.size(), 2u);
    for (int tick = 1; tick <= 30; ++tick) {
        time.Advance(CMsgSessionFrame::kPictureCheckMs);
        Pump();
    }
    EXPECT_TRUE(Texts("setMsgSatus").empty());
    time.Advance(CMsgSessionFrame::kPictureCheckMs);
    Pump();
    EXPECT_EQ(Texts("setMsgSatus"), (std::vector<std::string>{"pm2:2"}));
    EXPECT_EQ(fake->cancelled.back(), std::make_pair(waiting[1], false));
    EXPECT_TRUE(frame->Sender().IsFailed("pm2"));
    EXPECT_FALSE(time.IsTimerArmed(frame->GetHWND(), CMsgSessionFrame::kTimerCheckPictures))
        << "nothing waits: the check stops";
}

// A history page shown again shows its pictures under new keys: a picture
// still on its way is not downloaded again, its one download shows every
// display of it. A failed one is downloaded again by a click.
TEST_F(MsgSessionFrameFilesTest, APictureOnItsWayIsDownloadedOnceForEveryDisplayOfIt)
{
    win::testing::VirtualTime time;
    page.loaded = true;
    Open(0, 42);
    const auto picture = [](double index, const std::string& uri) {
        _tagUserMsg msg = Text(index, 42, "");
        msg.szContent = R"({"content":[{"type":1,"mimetype":"image/png","uri":")" + uri + R"("}]})";
        return msg;
    };
    const std::vector<_tagUserMsg> history = {picture(3, "group1/M00/a"), picture(4, "group1/M00/b")};
    frame->InsertMsgList(history, true, 0, 42);
    ASSERT_EQ(fake->downloads.size(), 2u);
    frame->RequstSessionMsg(77, 5, 2);
    time.Advance(CMsgSessionFrame::kHistoryLoadedMs);
    Pump();
    frame->InsertMsgList(history, true, 0, 42);
    ASSERT_EQ(fake->downloads.size(), 2u) << "the pictures still on their way are not asked for again";

    // The keys of each picture's displays, by uri.
    std::map<std::string, std::set<std::string>> shown;
    for (const std::string& records : Texts("InsertMsgs")) {
        Json::Value parsed;
        ASSERT_TRUE(Json::Reader().parse(records, parsed));
        for (const Json::Value& record : parsed)
            shown[MemberText(record["msginfo"], "msgid")].insert(record["content"][0]["fileid"].asString());
    }
    const std::set<std::string> a = shown[history[0].szMsgId];
    const std::set<std::string> b = shown[history[1].szMsgId];
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    const auto replaced = [&] {
        const std::vector<std::string> texts = Texts("ReplacePicture");
        page.calls.clear();
        return std::set<std::string>(texts.begin(), texts.end());
    };
    replaced();
    // The newest download of the uri ends (downloads start in no set order).
    const auto report = [&](const std::string& uri, bool success) {
        size_t download = fake->downloads.size();
        while (download-- > 0 && fake->downloads[download].uri != uri) {
        }
        ASSERT_LT(download, fake->downloads.size()) << uri;
        const TransferInfo& info = fake->downloads[download];
        frame->OnPostTransfer(static_cast<int32_t>(download + 1), info.localPath, info.transferKey, kTransferPicture,
                              kTransferDownload, 20, success ? 20 : 0, success ? info.uri : "", success ? 0 : 12,
                              success ? "" : "store refused");
    };
    report("group1/M00/a", true);
    EXPECT_EQ(replaced(), a);
    report("group1/M00/b", false);
    EXPECT_EQ(replaced(), b) << "every display shows the failure";

    // A click on each failed display: the first downloads the picture again,
    // the second waits for that download.
    for (const std::string& key : b)
        frame->RedownloadPicture(key);
    ASSERT_EQ(fake->downloads.size(), 3u);
    EXPECT_EQ(fake->downloads[2].uri, "group1/M00/b");
    report("group1/M00/b", true);
    EXPECT_EQ(replaced(), b);
}

namespace {

// The desktop's opener on PATH, recording its argument and ending with code;
// no session bus, so no file manager answers first.
class FailingDesktop {
public:
    explicit FailingDesktop(const QString& dir, int code)
        : m_bin(dir + "/opener"), m_path("PATH", (m_bin + ":/usr/bin:/bin").toStdString()),
          m_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus")
    {
        QDir().mkpath(m_bin);
        QFile::remove(m_bin + "/asked");
        QFile::remove(m_bin + "/xdg-open");
        QFile script(m_bin + "/xdg-open");
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_bin + "/asked'\nexit " + QString::number(code) +
                      "\n")
                         .toUtf8());
        script.close();
        QFile::setPermissions(m_bin + "/xdg-open", QFile::ReadOwner | QFile::ExeOwner);
    }
    QStringList Asked() const
    {
        QFile file(m_bin + "/asked");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QString m_bin;
    zelktest::ScopedEnv m_path;
    zelktest::ScopedEnv m_bus;
};

} // namespace

// A bare desktop: xdg-open is there but has nothing to open a file or a
// folder with and ends with 3. 打开 and 打开文件夹 each say so; a received
// program's folder that does open says why it was not started.
TEST_F(MsgSessionFrameFilesTest, AnOpenerThatFailsShowsTheBoxAndAProgramsFolderSaysWhy)
{
    // Only the opener's end answers, however slow the machine.
    win::testing::VirtualTime time;
    desktopHandOffs = true;
    std::vector<std::wstring> boxes;
    SetMessageBoxShownHook([&](CWinMessageBox& box) {
        boxes.push_back(box.GetMessageText());
        box.Close(1);
    });
    Open(0, 42);
    const QString document = In("report.pdf");
    const QString script = In("install.sh");
    WriteFile(document, 3);
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho hi\n");
    }
    store.SaveFileTransferRecord("801", document.toStdWString().c_str());
    store.SaveFileTransferRecord("802", script.toStdWString().c_str());
    const std::wstring noProgram = L"该文件没有与之关联的程序来执行操作,无法打开!";
    {
        FailingDesktop desktop(dir.path(), 3);
        frame->ViewSuccessFile(L"801");
        ASSERT_TRUE(zelktest::WaitUntil([&] { return boxes.size() == 1; }, 20000));
        frame->OnBnClickedFileView(L"801");
        ASSERT_TRUE(zelktest::WaitUntil([&] { return boxes.size() == 2; }, 20000));
        EXPECT_EQ(boxes, (std::vector<std::wstring>{noProgram, noProgram}));
        EXPECT_EQ(desktop.Asked(), (QStringList{document, dir.path() + "/in"}));
    }
    {
        FailingDesktop desktop(dir.path(), 0);
        frame->ViewSuccessFile(L"802");
        ASSERT_TRUE(zelktest::WaitUntil([&] { return !frame->GetBubbleTipText().empty(); }, 20000));
        EXPECT_EQ(frame->GetBubbleTipText(), L"这是程序文件，为了安全不直接打开，已打开它所在的文件夹");
        EXPECT_EQ(desktop.Asked(), QStringList{dir.path() + "/in"}) << "the folder, never the program";
        EXPECT_EQ(boxes.size(), 2u);
    }
}

// user 42 sends two different files of one name, then the second one again.
// Each download over the saved file asks first; from then on the first card
// has no copy of its own: it offers to receive its file again instead of
// opening the other one. The second file's two messages share their copy.
TEST_F(MsgSessionFrameFilesTest, TwoSameNamedFilesEachOpenTheirOwnOrOfferToReceiveAgain)
{
    std::vector<std::wstring> opened, boxes;
    openFile = [&](const std::wstring& path) {
        opened.push_back(path);
        return true;
    };
    SetMessageBoxShownHook([&](CWinMessageBox& box) {
        boxes.push_back(box.GetMessageText());
        box.Close(1);
    });
    Open(0, 42);
    const auto receive = [&](const std::string& id, double index, const std::string& uri, int64_t size) {
        Json::Value root;
        root["filename"] = "同名报告.txt";
        root["size"] = std::to_string(size);
        root["uri"] = uri;
        Quarn::ChatMessage m;
        m.msg_gid = id;
        m.msg_idx = index;
        m.sender = 42;
        m.contentType = 3;
        const std::string content = WriteCompactJson(root);
        m.content.assign(content.begin(), content.end());
        ASSERT_TRUE(store.SaveMessage({0, 42}, m));
        frame->AddMsgInfo(id, index, 0, 42, 0, 0);
        _tagUserMsg msg;
        msg.szMsgId = id;
        msg.nSenderId = 42;
        frame->BuildFileMsgContent(msg, root);
    };
    int downloads = 0;
    const auto download = [&](const std::string& id, int64_t size, char fill) {
        frame->OnBnClickedDownloadFile(Utf8ToWide(id), true);
        ASSERT_EQ(fake->downloads.size(), static_cast<size_t>(++downloads));
        const std::string temp = fake->downloads.back().localPath;
        WriteFile(QString::fromStdString(temp), size, fill);
        frame->OnPostTransfer(downloads, temp, id, kTransferFile, kTransferDownload, size, size, "", 0, "");
    };
    const QString saved = In("同名报告.txt");
    const std::wstring overwrite = L"文件已经存在，是否覆盖？";
    receive("600", 1, "group1/M00/first", 22);
    receive("601", 2, "group1/M00/second", 38);
    receive("602", 3, "group1/M00/second", 38);

    download("600", 22, 'a');
    EXPECT_TRUE(boxes.empty());
    download("601", 38, 'b');
    EXPECT_EQ(boxes, std::vector<std::wstring>{overwrite});
    EXPECT_EQ(ReadFile(saved), QByteArray(38, 'b'));
    EXPECT_EQ(Texts("cancelDownload"), std::vector<std::string>{"600"}) << "the first card offers its file again";
    download("602", 38, 'b');
    EXPECT_EQ(boxes, (std::vector<std::wstring>{overwrite, overwrite}));
    EXPECT_EQ(Texts("cancelDownload"), std::vector<std::string>{"600"}) << "the same file is no other file";

    frame->ViewSuccessFile(L"601");
    frame->ViewSuccessFile(L"602");
    EXPECT_EQ(opened, (std::vector<std::wstring>{saved.toStdWString(), saved.toStdWString()}));
    boxes.clear();
    frame->ViewSuccessFile(L"600");
    EXPECT_EQ(opened.size(), 2u) << "the other message's file is not opened as the first one's";
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"该文件在本地可能被删除或者移动到其他位置，请重新下载！"});
    EXPECT_EQ(frame->DownloadList().count(L"600"), 1u);
}

// Every way a chat file goes up meets the one send limit: a new file over it
// is never shown, stored or started and the tip names the limit; a stored
// file sent again and a card started again stop at their card, as any
// refused start does. A file of exactly the limit goes every way.
TEST_F(MsgSessionFrameFilesTest, EveryUploadPathMeetsTheOneSendLimit)
{
    enum class Way { NewSend, StoredResend, RestartedCard };
    const struct {
        Way way;
        qint64 size;
        bool refused;
    } cases[] = {
        {Way::NewSend, 1024 * 1024 + 1, true},       {Way::NewSend, 1024 * 1024, false},
        {Way::StoredResend, 1024 * 1024 + 1, true},  {Way::StoredResend, 1024 * 1024, false},
        {Way::RestartedCard, 1024 * 1024 + 1, true}, {Way::RestartedCard, 1024 * 1024, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        const std::wstring path = Out(("file" + std::to_string(n++) + ".bin").c_str(), c.size);
        fake = std::make_shared<RecordingTransfers>();
        transfers = fake;
        Open(0, 42);
        std::wstring fileId;
        if (c.way != Way::NewSend) {
            // The file went up once under the default limit and failed.
            frame->SendFiles({path});
            ASSERT_EQ(fake->uploads.size(), 1u);
            fileId = QString::fromStdString(fake->uploads[0].transferKey).toStdWString();
            frame->OnPostTransfer(1, "", fake->uploads[0].transferKey, kTransferFile, kTransferUpload, c.size, 1, "",
                                  12, "store refused");
            fake->live.erase(1);
            if (c.way == Way::StoredResend) {
                // A window opened later knows the file only from its stored row.
                Open(0, 42);
            } else {
                frame->OnBnClickedUploadFile(fileId);
                ASSERT_EQ(frame->SendingFiles().at(fileId).tid, -1);
            }
            fake->uploads.clear();
        }
        fake->limitMb = 1;
        page.calls.clear();

        if (c.way == Way::NewSend) {
            DropFiles drop;
            drop.files = {path};
            drop.effect = 1;
            win::SendMessage(frame->GetHWND(), win::WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 0);
            Pump();
        } else {
            frame->OnBnClickedUploadFile(fileId);
        }

        if (!c.refused) {
            ASSERT_EQ(fake->uploads.size(), 1u);
            EXPECT_EQ(QString::fromStdString(fake->uploads[0].localPath).toStdWString(), path);
            EXPECT_EQ(frame->SendingFiles().size(), 1u);
            EXPECT_TRUE(Texts("FileInterrupt").empty());
            continue;
        }
        EXPECT_TRUE(fake->uploads.empty());
        if (c.way == Way::NewSend) {
            EXPECT_TRUE(page.calls.empty()) << "nothing shown for the refused file";
            EXPECT_TRUE(frame->SendingFiles().empty());
            EXPECT_EQ(frame->GetBubbleTipText(), L"发送文件大小超过1M，请压缩后再发");
            continue;
        }
        EXPECT_EQ(Texts("FileInterrupt"), (std::vector<std::string>{QString::fromStdWString(fileId).toStdString()}));
        EXPECT_NE(frame->GetBubbleTipText(), L"发送文件大小超过1M，请压缩后再发");
        if (c.way == Way::StoredResend)
            EXPECT_TRUE(frame->SendingFiles().empty());
        else
            EXPECT_EQ(frame->SendingFiles().at(fileId).tid, -1);
    }
}
