// The file-transfer manager window from its own skin over a real message
// store: what it lists, the states and texts of its items, what its buttons
// post and what the end of a transfer stores.
#include "main/filemanager/FileManagerFrame.h"

#include "ZelkImmsgDB.h"
#include "WinTestSupport.h"

#include <EventWait.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// Session under which the helper stores its records and for which the window is opened. Both must
// agree for a stored transfer to be listed.
constexpr int32_t kKey = 5002, kSessionType = 0;
// The content kind the window handles and the two directions of a transfer. Reports of another
// kind, such as 1 for a picture, have to be ignored.
constexpr int32_t kChatFile = 2, kDownload = 1, kUpload = 2;

// A finished transfer as an earlier session would have left it in the store. Time decides its
// place in the list, and the 2048 bytes show as 2.00KB.
Quarn::FileInfo Stored(int index, const char* id, const char* path, int64_t time, bool upload)
{
    Quarn::FileInfo info;
    info.nFileIdx = index;
    info.szFileID = id;
    info.szFullFileName = path;
    info.szToName = "李雷";
    info.llSendTime = time;
    info.llFileSize = 2048;
    info.nKey = kKey;
    info.nSessionType = kSessionType;
    info.bIsComplety = true;
    info.bIsUpload = upload;
    return info;
}

// A test stores records if it needs some, opens the window, drives it by clicks and transfer
// reports, and reads the result from the item's controls, the store or the messages sent to the
// owner. The owner is a recording window in the place of the chat window.
class FileManagerFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh temporary directory gives every test an empty store. When it cannot be opened,
        // the assertion in SetUp keeps the test body from running.
        ASSERT_EQ(store.OpenDB((dir.path().toStdString() + "/immsg.db").c_str()), 1);
        owner = wintest::CreateRecordingWindow(&recorder, L"chat");
    }
    void TearDown() override
    {
        // The window is missing when a test failed before Open. Its handle is asked of the frame,
        // so the window has to be destroyed before the frame is deleted.
        if (frame) {
            win::DestroyWindow(frame->GetHWND());
            delete frame;
        }
        win::DestroyWindow(owner);
    }
    // Kept out of SetUp so that a test can put records into the store before the window lists
    // them.
    void Open()
    {
        frame = new CFileManagerFrame(&store);
        frame->SetOwnerHwnd(owner);
        // Owner and session are set ahead of Create; the tests then expect the stored transfers to
        // be there without any further call.
        frame->SetSessionKey(kKey, kSessionType);
        ASSERT_TRUE(frame->Create(nullptr, L"文件传输", UI_WNDSTYLE_FRAME, 0));
        frame->MoveWindow(0, 0, 420, 520);
        Pump();
    }
    // All items use the same names for their inner controls, so the search starts from the item
    // named filedata_ plus the id. Returns null for an unknown item, which the helpers built on it
    // do not check.
    CControlUI* Sub(const std::wstring& id, const wchar_t* name) const
    {
        CControlUI* item = frame->FindControl(L"filedata_" + id);
        return item ? frame->GetPaintManager().FindSubControlByName(item, name) : nullptr;
    }
    // Page 0 is the empty page, page 1 the list.
    int Page() const { return frame->FindControl<CTabLayoutUI>(L"tab_layout")->GetCurSel(); }
    // Names of the items from top to bottom, so that a comparison checks their order too.
    std::vector<std::wstring> Items() const
    {
        std::vector<std::wstring> names;
        auto* tree = frame->FindControl<CTreeLayoutUI>(L"tree_file_list");
        for (int i = 0; i < tree->GetNodeCount(); ++i)
            names.push_back(tree->GetNodeAt(i)->GetName());
        return names;
    }
    // Which of slider, read, cancel, go on, control1 are shown, and the text.
    std::string Shown(const std::wstring& id) const
    {
        // One digit for each control in the order below. 10100 is a transfer under way (slider and
        // cancel), 01000 a finished one (read), 00010 a broken one (go on) and 00001 a cancelled
        // one.
        std::string shown;
        for (const wchar_t* name : {L"slider_file", L"btn_file_read", L"btn_file_cancel", L"btn_file_go_on", L"control1"})
            shown += Sub(id, name)->IsVisible() ? '1' : '0';
        return shown;
    }
    std::wstring Status(const std::wstring& id) const { return Sub(id, L"label_file_status")->GetText(); }
    void Click(const std::wstring& id, const wchar_t* button)
    {
        // Sends the click as the control would report it, with no mouse involved, and then lets
        // the window work through what followed.
        frame->GetPaintManager().SendNotify(Sub(id, button), DUI_MSGTYPE_CLICK);
        Pump();
    }
    std::vector<std::pair<win::UINT, std::wstring>> Posted()
    {
        std::vector<std::pair<win::UINT, std::wstring>> posted;
        // Picks out only the file messages; the recorder may have seen others, whose lParam is no
        // string and must not be deleted.
        for (const wintest::Seen& s : recorder.All())
            if (s.msg >= UM_FILE_OPEN && s.msg <= UM_FILE_UPLOAD_GO_ON) {
                // Each post owns its copy of the id.
                const std::unique_ptr<std::wstring> id(reinterpret_cast<std::wstring*>(s.lParam));
                posted.emplace_back(s.msg, *id);
            }
        // Empties the record so that the next call returns new posts only, and so that the strings
        // freed above are not reached a second time.
        recorder.seen.clear();
        return posted;
    }

    // Declared before the store, hence destroyed after it: the database object is gone before its
    // directory is removed.
    QTemporaryDir dir;
    Quarn::CZelkImmsgDB store;
    wintest::Recorder recorder;
    win::HWND owner = nullptr;
    // Null until Open; TearDown deletes it.
    CFileManagerFrame* frame = nullptr;
};

} // namespace

TEST(FileManagerTexts, SizesIconsAndTimes)
{
    // Below 1024 the size is given in whole bytes, then in KB and from 1048576 in MB, which is the
    // largest unit. 1048575 still counts as KB and rounds up to 1024.00KB.
    const std::pair<int64_t, const wchar_t*> sizes[] = {
        {0, L"0B"}, {1023, L"1023B"}, {1024, L"1.00KB"}, {1536, L"1.50KB"}, {1048575, L"1024.00KB"},
        {1048576, L"1.00MB"}, {5 * 1048576 + 524288, L"5.50MB"},
        // Files past 2 and 4 GiB keep their whole size.
        {2147483648LL, L"2048.00MB"}, {5368709120LL, L"5120.00MB"}};
    for (const auto& s : sizes)
        EXPECT_EQ(CFileManagerFrame::FileSizeText(s.first), s.second) << s.first;

    // The ending is matched with its case, so .DOC gets the null picture, and only the file name
    // counts: the dot in the directory d.doc is not an ending.
    const std::pair<const wchar_t*, const wchar_t*> icons[] = {
        {L"/d/a.docx", L"word"},    {L"/d/b.xlsx", L"excel"}, {L"/d/c.pdf", L"pdf"},  {L"/d/d.rar", L"zip"},
        {L"/d/e.zip", L"zip"},      {L"/d/f.txt", L"txt"},    {L"/d/g.pptx", L"ppt"}, {L"/d/h.jpeg", L"jpeg"},
        {L"/d/i.png", L"jpeg"},     {L"/d/j.DOC", L"null"},   {L"/d/k", L"null"},     {L"/d.doc/k", L"null"},
    };
    for (const auto& i : icons)
        EXPECT_EQ(CFileManagerFrame::FileIconImage(i.first), std::wstring(L"filemanager/image/") + i.second + L".png")
            << QString::fromWCharArray(i.first).toStdString();

    EXPECT_EQ(CFileManagerFrame::WithoutTmp(L"/d/a.doc.tmp"), L"/d/a.doc");
    // Everything from .tmp on is cut off, not just a .tmp at the end, so the .doc behind it goes
    // as well.
    EXPECT_EQ(CFileManagerFrame::WithoutTmp(L"/d/a.tmp.doc"), L"/d/a");
    EXPECT_EQ(CFileManagerFrame::WithoutTmp(L"/d/a.doc"), L"/d/a.doc");

    std::tm t{};
    t.tm_year = 2026 - 1900;
    // Months count from 0 here, so 2 is March.
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 9;
    t.tm_min = 5;
    // Leaves it to mktime to find out whether summer time applies, so the text shows 09:05 in any
    // time zone.
    t.tm_isdst = -1;
    // Month and day are written without a leading zero, the hour and the minute with one.
    EXPECT_EQ(CFileManagerFrame::SendTimeText(std::mktime(&t)), L"2026-3-4 09:05");
}

TEST_F(FileManagerFrameTest, StoredTransfersAreListedDoneNewestFirst)
{
    ASSERT_TRUE(store.SaveFileInfo(Stored(1, "f1", "/home/u/old.pdf", 1000, true)));
    // Stored with times 1000, 3000, 2000, so neither the order of storing nor the index gives the
    // list expected below.
    ASSERT_TRUE(store.SaveFileInfo(Stored(2, "f3", "/home/u/new.zip", 3000, false)));
    ASSERT_TRUE(store.SaveFileInfo(Stored(3, "f2", "/home/u/mid.doc", 2000, true)));
    Open();
    EXPECT_EQ(Page(), 1);
    EXPECT_EQ(Items(), (std::vector<std::wstring>{L"filedata_f3", L"filedata_f2", L"filedata_f1"}));
    for (const wchar_t* id : {L"f1", L"f2", L"f3"})
        EXPECT_EQ(Shown(id), "01000");
    EXPECT_EQ(Status(L"f3"), L"下载成功");
    EXPECT_EQ(Status(L"f2"), L"上传成功");
    EXPECT_EQ(Sub(L"f2", L"label_file_name")->GetText(), L"mid.doc");
    EXPECT_EQ(Sub(L"f2", L"label_file_size")->GetText(), L"2.00KB");
    // The direction chooses the wording in front of the name: one for a file sent, another for one
    // received.
    EXPECT_EQ(Sub(L"f2", L"label_opertion_name")->GetText(), L"发给:李雷");
    EXPECT_EQ(Sub(L"f3", L"label_opertion_name")->GetText(), L"来自:李雷");
    EXPECT_EQ(Sub(L"f3", L"label_file_icon")->GetBkImage(), L"filemanager/image/zip.png");

    // Opening a finished file asks the chat window to open it. Two clicks
    // before the window gets to them each carry their own file.
    frame->GetPaintManager().SendNotify(Sub(L"f2", L"btn_file_read"), DUI_MSGTYPE_CLICK);
    frame->GetPaintManager().SendNotify(Sub(L"f3", L"btn_file_read"), DUI_MSGTYPE_CLICK);
    Pump();
    // Each message carries its own string; with one shared between them both posts would name f3.
    EXPECT_EQ(Posted(),
              (std::vector<std::pair<win::UINT, std::wstring>>{{UM_FILE_OPEN, L"f2"}, {UM_FILE_OPEN, L"f3"}}));
}

TEST_F(FileManagerFrameTest, UploadsMoveThroughTheirStates)
{
    Open();
    EXPECT_EQ(Page(), 0);
    FileTransItem item;
    item.localPath = L"/home/u/报告.docx";
    item.fileSize = 1536;
    // True says that a new item was made, and the first item also turns the empty page into the
    // list.
    EXPECT_TRUE(frame->AddUploadItem(L"u1", item, kKey, kSessionType, L"韩梅梅"));
    EXPECT_EQ(Page(), 1);
    EXPECT_EQ(Shown(L"u1"), "10100");
    EXPECT_EQ(Status(L"u1"), L"正在上传");
    EXPECT_EQ(Sub(L"u1", L"label_file_icon")->GetBkImage(), L"filemanager/image/word.png");
    EXPECT_EQ(Sub(L"u1", L"label_file_name")->GetText(), L"报告.docx");

    // Without a transfer yet, cancel only shows the state.
    Click(L"u1", L"btn_file_cancel");
    // The item was added without a tid, so there is nothing for the chat window to cancel and no
    // message goes out.
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(Shown(L"u1"), "00001");
    EXPECT_EQ(Status(L"u1"), L"已取消上传");

    // Known again: only its state is reset.
    item.tid = 41;
    EXPECT_FALSE(frame->AddUploadItem(L"u1", item, kKey, kSessionType, L"韩梅梅"));
    // The known item is reused, now with tid 41, and leaves the cancelled state.
    EXPECT_EQ(Items().size(), 1u);
    EXPECT_EQ(Shown(L"u1"), "10100");

    frame->OnTransfering(41, "u1", kChatFile, kUpload, 1536, 768, 100.0);
    // 768 of 1536 bytes are 50 percent.
    EXPECT_EQ(static_cast<CProgressUI*>(Sub(L"u1", L"slider_file"))->GetValue(), 50);
    frame->OnTransfering(41, "u1", 1, kUpload, 1536, 1536, 100.0); // a picture: not ours
    // The picture's report says 1536 of 1536 and carries the same tid and id; only its content
    // kind keeps it from moving the slider to 100.
    EXPECT_EQ(static_cast<CProgressUI*>(Sub(L"u1", L"slider_file"))->GetValue(), 50);

    // A failed end stores nothing; continuing asks the chat window.
    frame->OnPostTransfer(41, "", "u1", kChatFile, kUpload, 0, 0, "", 23001, "网络异常");
    EXPECT_EQ(Shown(L"u1"), "00010");
    EXPECT_EQ(Status(L"u1"), L"上传中断，请重新上传");
    EXPECT_TRUE(store.GetFileInfoList(kKey, kSessionType).empty());
    Click(L"u1", L"btn_file_go_on");
    EXPECT_EQ(Posted(), (std::vector<std::pair<win::UINT, std::wstring>>{{UM_FILE_UPLOAD_GO_ON, L"u1"}}));
    // The item goes back to being under way on the click itself; the chat window has not answered
    // anything yet.
    EXPECT_EQ(Shown(L"u1"), "10100");
    Click(L"u1", L"btn_file_cancel");
    // The same button as before, but this time a transfer exists, so the chat window is asked to
    // cancel it.
    EXPECT_EQ(Posted(), (std::vector<std::pair<win::UINT, std::wstring>>{{UM_FILE_UPLOAD_CANCEL, L"u1"}}));

    // A good end stores the record complete.
    frame->OnPostTransfer(41, "", "u1", kChatFile, kUpload, 1536, 1536, "group1/M00/ab", 0, "");
    EXPECT_EQ(Shown(L"u1"), "01000");
    EXPECT_EQ(Status(L"u1"), L"上传成功");
    const auto stored = store.GetFileInfoList(kKey, kSessionType);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].szFileID, "u1");
    // The end report does not contain the other person's name; it comes from what AddUploadItem
    // was given.
    EXPECT_EQ(stored[0].szToName, "韩梅梅");
    EXPECT_TRUE(stored[0].bIsComplety);
    EXPECT_TRUE(stored[0].bIsUpload);

    // The next report for that transfer finds nothing.
    frame->OnPostTransfer(41, "", "u1", kChatFile, kUpload, 0, 0, "", -2, "传输超时");
    // A late timeout for tid 41 must not turn the finished item into a broken one.
    EXPECT_EQ(Shown(L"u1"), "01000");
}

TEST_F(FileManagerFrameTest, DownloadsAreNamedWithoutTheirTemporaryEnding)
{
    Open();
    FileDownItem item;
    item.localPath = L"/home/u/Downloads/a.doc.tmp";
    item.uri = L"group1/M00/cd";
    item.fileSize = 1048576;
    item.tid = 7;
    EXPECT_TRUE(frame->AddDownloadItem(L"d1", item, kKey, kSessionType, L"李雷"));
    EXPECT_EQ(Sub(L"d1", L"label_file_name")->GetText(), L"a.doc");
    // The picture goes by the name without .tmp; the ending .tmp itself has no picture of its own.
    EXPECT_EQ(Sub(L"d1", L"label_file_icon")->GetBkImage(), L"filemanager/image/word.png");
    EXPECT_EQ(Sub(L"d1", L"label_file_size")->GetText(), L"1.00MB");
    EXPECT_EQ(Status(L"d1"), L"正在下载");

    FileTransItem upload;
    upload.localPath = L"/home/u/b.txt";
    frame->AddUploadItem(L"u2", upload, kKey, kSessionType, L"李雷");
    // New items go on top, whichever direction they have.
    EXPECT_EQ(Items(), (std::vector<std::wstring>{L"filedata_u2", L"filedata_d1"}));
    // The same download again comes back on top under its new name.
    item.localPath = L"/home/u/Downloads/a(1).doc.tmp";
    EXPECT_TRUE(frame->AddDownloadItem(L"d1", item, kKey, kSessionType, L"李雷"));
    // Unlike a known upload, which reported false and was only reset, a known download reports
    // true, moves up and takes over the new path.
    EXPECT_EQ(Items(), (std::vector<std::wstring>{L"filedata_d1", L"filedata_u2"}));
    EXPECT_EQ(Sub(L"d1", L"label_file_name")->GetText(), L"a(1).doc");

    frame->OnPostTransfer(7, "", "d1", kChatFile, kDownload, 0, 0, "", 24001, "失败");
    EXPECT_EQ(Shown(L"d1"), "00010");
    // A failed download shows no text and hides the status control, where a failed upload asks to
    // send again.
    EXPECT_EQ(Status(L"d1"), L"");
    EXPECT_FALSE(Sub(L"d1", L"ctrl_file_status")->IsVisible());
    Click(L"d1", L"btn_file_go_on");
    Click(L"d1", L"btn_file_cancel");
    EXPECT_EQ(Posted(), (std::vector<std::pair<win::UINT, std::wstring>>{{UM_FILE_DOWNLOAD_GO_ON, L"d1"},
                                                                         {UM_FILE_DOWNLOAD_CANCEL, L"d1"}}));

    // Saving a picture does not create its directory, so this has to come first.
    QDir().mkpath("screenshots");
    // Brings the item back from the broken state, so that the picture shows a slider, at 35
    // percent.
    frame->SetItemTransferring(L"d1");
    frame->OnTransfering(7, "d1", kChatFile, kDownload, 100, 35, 1.0);
    Pump();
    EXPECT_TRUE(frame->GetWidget()->grab().save("screenshots/FileManagerFrame.png"));

    // Removing the last item shows the empty page and forgets the record.
    frame->OnPostTransfer(7, "", "d1", kChatFile, kDownload, 1048576, 1048576, "group1/M00/cd", 0, "");
    // A finished download is stored as well, which gives the removal below a record to delete.
    ASSERT_EQ(store.GetFileInfoList(kKey, kSessionType).size(), 1u);
    // The flag is the direction, true for an upload. One item is left, so the list page stays.
    frame->RemoveFileItem(L"u2", true);
    EXPECT_EQ(Page(), 1);
    frame->RemoveFileItem(L"d1", false);
    EXPECT_EQ(Page(), 0);
    EXPECT_TRUE(Items().empty());
    EXPECT_TRUE(store.GetFileInfoList(kKey, kSessionType).empty());
}

TEST_F(FileManagerFrameTest, ClosingOnlyHidesTheWindow)
{
    Open();
    frame->ShowWindow(true, false);
    win::SendMessage(frame->GetHWND(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
    Pump();
    // The window still exists and can be shown again with its items; it is only no longer visible.
    EXPECT_TRUE(win::IsWindow(frame->GetHWND()));
    EXPECT_FALSE(frame->IsVisible());
    frame->ShowWindow(true, false);
    // The skin's own close button is the second way out and must hide the window just as the
    // system command does.
    frame->GetPaintManager().SendNotify(frame->FindControl(L"btn_close"), DUI_MSGTYPE_CLICK);
    EXPECT_FALSE(frame->IsVisible());
}

TEST_F(FileManagerFrameTest, AFileTransferredAgainKeepsOneItem)
{
    // d1 was received in an earlier session; u1 was sent in this one.
    ASSERT_TRUE(store.SaveFileInfo(Stored(1, "d1", "/home/u/Downloads/a.doc", 1000, false)));
    Open();
    FileTransItem upload;
    upload.localPath = L"/home/u/b.txt";
    upload.tid = 3;
    ASSERT_TRUE(frame->AddUploadItem(L"u1", upload, kKey, kSessionType, L"李雷"));
    // Ends transfer 3, so that u1 is a finished item when it is sent again below.
    frame->OnPostTransfer(3, "", "u1", kChatFile, kUpload, 10, 10, "group1/M00/ef", 0, "");
    ASSERT_EQ(Items(), (std::vector<std::wstring>{L"filedata_u1", L"filedata_d1"}));

    // Both go again: the saved copy was deleted on disk and is received anew,
    // and the sent file is sent once more. Each keeps its one item, on top,
    // and that item follows the new transfer to its end.
    FileDownItem download;
    download.localPath = L"/home/u/Downloads/a.doc.tmp";
    download.uri = L"group1/M00/cd";
    download.fileSize = 2048;
    download.tid = 7;
    frame->AddDownloadItem(L"d1", download, kKey, kSessionType, L"李雷");
    EXPECT_EQ(Items(), (std::vector<std::wstring>{L"filedata_d1", L"filedata_u1"}));
    // A new tid for the same file id. The item has to follow 4 from here on, as transfer 3 has
    // ended.
    upload.tid = 4;
    frame->AddUploadItem(L"u1", upload, kKey, kSessionType, L"李雷");
    EXPECT_EQ(Items(), (std::vector<std::wstring>{L"filedata_u1", L"filedata_d1"}));

    struct Case {
        const wchar_t* id;
        int32_t tid, direction;
        const wchar_t* status;
    };
    // One file of each direction goes through the same steps: under way, 40 of 100, then done with
    // the text of its direction.
    for (const Case& c : {Case{L"d1", 7, kDownload, L"下载成功"}, Case{L"u1", 4, kUpload, L"上传成功"}}) {
        const std::string id = QString::fromWCharArray(c.id).toStdString();
        EXPECT_EQ(Shown(c.id), "10100") << id;
        frame->OnTransfering(c.tid, id, kChatFile, c.direction, 100, 40, 1.0);
        EXPECT_EQ(static_cast<CProgressUI*>(Sub(c.id, L"slider_file"))->GetValue(), 40) << id;
        frame->OnPostTransfer(c.tid, "", id, kChatFile, c.direction, 100, 100, "group1/M00/cd", 0, "");
        EXPECT_EQ(Shown(c.id), "01000") << id;
        EXPECT_EQ(Status(c.id), c.status) << id;
    }

    // Removing it leaves nothing of it behind.
    frame->RemoveFileItem(L"d1", false);
    // The last item goes, so the window must return to the empty page.
    frame->RemoveFileItem(L"u1", true);
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(Page(), 0);
}
