// The avatar windows and the user card over a real roster store, with the
// requests to the server recorded: the enlarged window's size table, the
// re-encoding of large pictures, the upload window's course from a choice
// to the stored avatar (and its failures), and what the card shows of a
// person by the viewer's level, its answers and its frequent-contact switch.
// Draws the card and the avatar window into build/bin/screenshots.
#include "myselfinforframe/PoppuUserInforFrame.h"
#include "myselfinforframe/UploadSelfPicFrame.h"
#include "myselfinforframe/WndShowUserIcon.h"

#include "ZelkRosterDB.h"
#include "ZelkUIRoster.h"
#include "base/BaseWnd.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/FileDialogEx.h"
#include "main/WinMessageBox.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"

#include <EventWait.h>

#include <duilib/UIlib.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// The id given to the login context in every fixture. The tests use 20001 for the other person on
// a card and 30000 for a user without a stored record, so none of them collide.
const int kOwnId = 10025;

// Hands the click notification straight to the window, so the handler has run by the time this
// returns and the control's enabled or visible state plays no part. The ASSERT inside leaves only
// this helper: after a wrong control name the calling test is marked failed but carries on.
void Click(WindowImplBase& window, const wchar_t* name)
{
    TNotifyUI msg;
    msg.sType = DUI_MSGTYPE_CLICK;
    msg.pSender = window.FindControl(name);
    ASSERT_NE(msg.pSender, nullptr) << Zelk::WideToUtf8(name);
    window.Notify(msg);
}

// Records what would go to the server.
class RecordingRoster : public Zelk::ZelkRoster {
public:
    using ZelkRoster::ZelkRoster;
    // The icon is recorded before the result is decided, so a refused request also lands in
    // modified. Count entries there as attempts, not as accepted changes.
    bool ReqModifyUserInfo(const Quarn::PersonInfo& person, const Quarn::PersonIcon& icon) override
    {
        modified.push_back(icon);
        (void)person;
        return modifyIssued;
    }
    // Only the id is kept and no answer follows by itself. A test that needs one delivers it
    // through the card's OnSignalUserInfo.
    bool ReqOneUserInfo(int id, const Ice::LocalObjectPtr&) override
    {
        asked.push_back(id);
        return true;
    }
    // Keeps just the first id of the request, with 0 standing for an empty list, so an empty
    // request still leaves a trace that a comparison with the expected ids will catch.
    bool ReqAddContact(const Zelk::AddContactRequest& request) override
    {
        added.push_back(request.userIds.empty() ? 0 : request.userIds[0]);
        return true;
    }
    bool ReqDelContact(const Zelk::DelContactRequest& request) override
    {
        removed.push_back(request.userIds.empty() ? 0 : request.userIds[0]);
        return true;
    }
    // Set to false to play a request that could not be sent. It is read at call time, so a test
    // may change it between two uploads.
    bool modifyIssued = true;
    std::vector<Quarn::PersonIcon> modified;
    std::vector<int> asked, added, removed;
};

// A window that counts the messages posted to it.
class MessageCounter : public Zelk::CBaseWnd {
public:
    // The window is created at once, because the tests pass its handle on before anything else
    // happens to it.
    MessageCounter() { Create(nullptr, nullptr, L"counter", 0, 0, 0, 0, 0, 0, nullptr); }
    // Counts first and then passes the message on, so the base class still does its normal work,
    // such as handling a close. Only the last lParam per message is kept.
    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM w, win::LPARAM l) override
    {
        ++counts[msg];
        last[msg] = l;
        return CBaseWnd::HandleMessage(msg, w, l);
    }
    std::map<win::UINT, int> counts;
    std::map<win::UINT, win::LPARAM> last;
};

// Writes a plain blue picture or, with noisy, one of random pixels. Noise hardly compresses:
// 2000x1000 pixels with three random bytes each stay near 6 MB as PNG, while a plain picture of
// that size would shrink far below the re-encoding limit. The path is returned so that the call
// can be used inside an expression.
QString WritePicture(const QString& path, int width, int height, bool noisy, const char* format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x2F, 0x80, 0xED));
    if (noisy)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, QRandomGenerator::global()->generate());
    image.save(path, format);
    return path;
}

// Gives each test its own database in a temporary directory, a recording roster and a login
// context, both installed as the process-wide instances that the windows look up. Message boxes
// are closed as soon as they show, with their texts gathered in m_boxes. Windows owned by a
// derived fixture are gone before this destructor runs, so they never outlive the instances.
class AvatarTestBase : public ::testing::Test {
protected:
    AvatarTestBase()
    {
        // EXPECT and not ASSERT, since a constructor cannot use the fatal form, which returns from
        // the function.
        EXPECT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new RecordingRoster(&m_store, nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(m_roster);
        m_context = new Zelk::LoginUnities(nullptr, nullptr, Zelk::PasswordCipherSettings::Defaults());
        m_context->SetUserId(kOwnId);
        Zelk::LoginUnities::SetInstanceForTesting(m_context);
        QDir(m_dir.path()).mkpath("icons");
        QDir(m_dir.path()).mkpath("images");
        // The text is taken before the box is closed. Closing it here keeps a test from waiting
        // for a user who is not there. A test that expects no message checks that m_boxes is
        // empty.
        SetMessageBoxShownHook([this](CWinMessageBox& box) {
            m_boxes.push_back(box.GetMessageText());
            box.Close(1);
        });
    }
    ~AvatarTestBase() override
    {
        // The hook captures this, so it has to go before the fixture does. The pump then runs
        // events still queued while the roster and login instances are in place; only afterwards
        // are they taken away.
        SetMessageBoxShownHook(nullptr);
        Pump();
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(nullptr);
    }

    // Stores the summary and the details together, as the card shows fields of both. Calling it
    // again for the same pid changes the stored person, which the tests use to vary level, sex or
    // state between cards. The contact values are fixed so that the card tests can compare against
    // literals.
    void Person(int pid, const char* name, int level, int sex = 0, int department = 0, int state = 0)
    {
        Zelk::UserSummary u{};
        u.pid = pid;
        u.name = name;
        u.department_id = department;
        u.user_state = state;
        u.signature = "签名";
        Zelk::UserDetailInfo d{};
        d.pid = pid;
        d.phone = "13800001234";
        d.short_no = "601";
        d.telephone = "010-1234";
        d.email = "p@demo.example";
        d.sex = sex;
        d.position = "工程师";
        d.user_level = level;
        ASSERT_TRUE(m_roster->SavePersonList({u}, {d}));
    }

    // The result ends in a slash, so a file name can be appended directly, and it also serves as a
    // prefix to test whether a path lies in that folder.
    std::wstring Dir(const char* sub) const { return (m_dir.path() + "/" + sub + "/").toStdWString(); }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // roster handle is released before the store it points to, and the store before the directory
    // holding its file.
    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    IceUtil::Handle<RecordingRoster> m_roster;
    Zelk::LoginUnitiesPtr m_context;
    std::vector<std::wstring> m_boxes;
};

// ---- the enlarged avatar ---------------------------------------------------------------------------

TEST(WndShowUserIconTest, WindowSizeFollowsThePictureWithinTheCardsBounds)
{
    // The bounds apply to the picture area and the extra 30 is added to the height afterwards. For
    // 1200x900 the width is halved to 600, the height becomes 450, and the window 480. For
    // 900x1800 a third gives 300x600, and so 630. For 1200x200 half gives 600x100, the height is
    // raised to 300, and so 330. An empty picture gets neither bounds nor extra.
    const SIZE extra{0, 30}, minimum{300, 300}, maximum{600, 600};
    const struct {
        SIZE picture, window;
    } cases[] = {
        {{100, 100}, {300, 330}},   // raised to the minimum
        {{1200, 900}, {600, 480}},  // wider than the bound: by width
        {{900, 1800}, {300, 630}},  // taller: by height
        {{1200, 200}, {600, 330}},  // by width, its height raised to the minimum
        {{600, 600}, {600, 630}},   // the bound itself
        {{700, 300}, {600, 330}},   // only the width is over
        {{0, 500}, {0, 500}},       // nothing to measure: the picture's own size
    };
    for (const auto& c : cases) {
        const SIZE size = CWndShowUserIcon::CalcWindowSize(extra, c.picture, minimum, maximum);
        EXPECT_EQ(size.cx, c.window.cx) << c.picture.cx << "x" << c.picture.cy;
        EXPECT_EQ(size.cy, c.window.cy) << c.picture.cx << "x" << c.picture.cy;
    }
    // A bound with a zero side cannot be scaled to, so the picture's own width comes back although
    // it is over the 600 used above.
    EXPECT_EQ(CWndShowUserIcon::CalcWindowSize(extra, SIZE{800, 800}, minimum, SIZE{0, 600}).cx, 800);
}

TEST_F(AvatarTestBase, APictureThatCannotBeReadSaysSoAndTheWindowCloses)
{
    // The file exists but does not decode, so this covers the reading of the picture and not a
    // missing path. It is closed before the window opens it so that the bytes are on disk.
    QFile broken(m_dir.filePath("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    CWndShowUserIcon window(broken.fileName().toStdWString(), SIZE{300, 300}, SIZE{600, 600});
    ASSERT_TRUE(window.Create(nullptr, L"用户头像", 0x80, 0));
    Pump();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], L"没有找到头像文件。");
    // The window object is still on the stack here; what must be gone after the pump is its native
    // window.
    EXPECT_EQ(window.GetHWND(), nullptr);
}

TEST_F(AvatarTestBase, TheEnlargedWindowTakesThePicturesSize)
{
    const QString picture = WritePicture(m_dir.filePath("wide.png"), 1200, 900, false);
    CWndShowUserIcon window(picture.toStdWString(), SIZE{300, 300}, SIZE{600, 600});
    ASSERT_TRUE(window.Create(nullptr, L"用户头像", 0x80, 0));
    window.ShowWindow(true);
    Pump();
    EXPECT_TRUE(m_boxes.empty());
    // The same 1200x900 case as in the size table, this time through a real window: 600x450 for
    // the picture plus 30 in height.
    EXPECT_EQ(window.GetWidget()->width(), 600);
    EXPECT_EQ(window.GetWidget()->height(), 480);
    // The path is relative to the working directory. The folder must exist first, because saving
    // an image does not create it.
    QDir().mkpath("screenshots");
    EXPECT_TRUE(window.GetWidget()->grab().save("screenshots/UserIcon-enlarged.png"));
    // The pump lets the close finish while the window object still exists.
    window.Close(0);
    Pump();
}

// ---- choosing and uploading ------------------------------------------------------------------------

TEST_F(AvatarTestBase, PicturesAbove512KBAreReencodedToAtMost512PixelsWide)
{
    const QString large = WritePicture(m_dir.filePath("large.png"), 2000, 1000, true);
    // Guards the premise: should the noise ever compress below the limit, the test stops here
    // instead of checking the wrong path.
    ASSERT_GT(QFile(large).size(), static_cast<qint64>(kAvatarReencodeBytes));
    std::wstring usable;
    ASSERT_TRUE(PrepareAvatarPicture(large.toStdWString(), Dir("images"), usable));
    EXPECT_NE(usable, large.toStdWString());
    // rfind with position 0 can only match at the start, so a result of 0 means the path begins
    // with the images folder.
    EXPECT_EQ(usable.rfind(Dir("images"), 0), 0u);
    EXPECT_EQ(usable.substr(usable.size() - 4), L".bmp");
    const QImage reencoded(QString::fromStdWString(usable));
    // 2000 to 512 is a factor of 0.256, which takes the height of 1000 to 256: the proportions are
    // kept.
    EXPECT_EQ(reencoded.width(), 512);
    EXPECT_EQ(reencoded.height(), 256);

    const QString small = WritePicture(m_dir.filePath("small.png"), 400, 300, false);
    ASSERT_LE(QFile(small).size(), static_cast<qint64>(kAvatarReencodeBytes));
    // usable still holds the .bmp path from above, so the comparison below also proves that it is
    // overwritten when the picture is used as it stands.
    ASSERT_TRUE(PrepareAvatarPicture(small.toStdWString(), Dir("images"), usable));
    EXPECT_EQ(usable, small.toStdWString());

    // Large but no picture: nothing to re-encode.
    QFile junk(m_dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // 600 KB puts the file above the limit, so it has to be decoded, and that fails. A small junk
    // file would not reach this path.
    junk.write(QByteArray(600 * 1024, 'x'));
    junk.close();
    EXPECT_FALSE(PrepareAvatarPicture(junk.fileName().toStdWString(), Dir("images"), usable));
}

// Runs the upload window with its file dialog, transfer and screen capture replaced by fakes. A
// test picks a picture with btn_load, starts the upload with btn_ok and then plays the server's
// answer itself through OnSignalIconUpload, pumping before it looks at the result.
class UploadWindowTest : public AvatarTestBase {
protected:
    UploadWindowTest()
    {
        Person(kOwnId, "我自己", 0);
        m_current = WritePicture(m_dir.filePath("current.png"), 80, 80, false).toStdWString();
        m_chosen = WritePicture(m_dir.filePath("chosen.png"), 300, 300, false).toStdWString();
        m_window.SetCacheFolders(Dir("icons"), Dir("images"));
        // Both services read the fixture's fields when called, so a test can change
        // m_uploadStarts, m_capture or m_captureTaken after the window is built. The upload
        // service only records its arguments; it never produces an answer.
        m_window.SetServices({[this](int userId, const std::wstring& path) {
                                  m_uploads.push_back({userId, path});
                                  return m_uploadStarts;
                              },
                              [this](HWND, QImage& picture) {
                                  picture = m_capture;
                                  return m_captureTaken;
                              }});
        EXPECT_TRUE(m_window.Create(nullptr, L"我的头像", 0x100, 0));
        m_window.SetMainFrame(m_main.GetHwnd());
        m_window.SetOwnerWnd(m_owner.GetHwnd());
        // The current avatar lies outside the icons folder on purpose: the cached file does not
        // exist at the start, so its presence later shows that an upload was stored.
        m_window.SetIconPath(m_current);
        m_window.ShowWindow(true);
        // Every file dialog answers at once with the present value of m_chosen, as if the user had
        // accepted it.
        CFileDialogEx::SetRunner([this](const FileDialogRequest&, QStringList& chosen) {
            chosen << QString::fromStdWString(m_chosen);
            return true;
        });
    }
    ~UploadWindowTest() override
    {
        // The runner is global and captures this, so it is removed first. The window is then
        // closed and pumped while the counters and the services' fields are still alive.
        CFileDialogEx::SetRunner(nullptr);
        m_window.Close(0);
        Pump();
    }

    // operator[] creates a zero entry for a message that never came, which is why the parameter is
    // not const.
    int Changed(MessageCounter& window) { return window.counts[UM_MY_ICON_CHANGED]; }
    // The avatar's file is the icons folder plus the bare user id, without an extension. The
    // reduced copy has the same name followed by _small.
    std::wstring Cached() const { return Dir("icons") + std::to_wstring(kOwnId); }

    // Declared before m_window and so destroyed after it: the window never holds the handle of a
    // counter that is already gone.
    MessageCounter m_main, m_owner;
    CUploadSelfPicFrame m_window;
    std::wstring m_current, m_chosen;
    std::vector<std::pair<int, std::wstring>> m_uploads;
    bool m_uploadStarts = true;
    QImage m_capture;
    bool m_captureTaken = true;
};

TEST_F(UploadWindowTest, OkWithoutANewChoiceUploadsNothingAndOnlyTellsTheMainWindow)
{
    Click(m_window, L"btn_ok");
    Pump();
    EXPECT_TRUE(m_uploads.empty());
    // The main window is told even when nothing changed, the owner only after a real upload. Code
    // reacting to this message in the main window must therefore not take it as proof of a new
    // avatar.
    EXPECT_EQ(Changed(m_main), 1);
    EXPECT_EQ(Changed(m_owner), 0);
    EXPECT_FALSE(m_window.IsVisible());
}

TEST_F(UploadWindowTest, AnUploadEndsWithTheAvatarStoredCachedAndAnnounced)
{
    Click(m_window, L"btn_load");
    EXPECT_EQ(m_window.GetChosenPicture(), m_chosen);
    Click(m_window, L"btn_ok");
    ASSERT_EQ(m_uploads.size(), 1u);
    EXPECT_EQ(m_uploads[0].first, kOwnId);
    EXPECT_EQ(m_uploads[0].second, m_chosen);
    // The progress picture stays visible from the start of the upload until the answer for this
    // user has been handled.
    EXPECT_TRUE(m_window.FindControl(L"gif_logining")->IsVisible());

    // Another user's answer is not ours.
    m_window.OnSignalIconUpload(kOwnId + 1, "other-file", true);
    Pump();
    EXPECT_TRUE(m_roster->modified.empty());

    m_window.OnSignalIconUpload(kOwnId, "0123456789abcdef0123456789abcdef", true);
    Pump();
    ASSERT_EQ(m_roster->modified.size(), 1u);
    // The id from the answer must reach three places: the request to the server, the stored icon
    // record and, by way of the cached file, the window's current avatar.
    EXPECT_EQ(m_roster->modified[0].icon_url, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(Zelk::Utf8ToWide(m_roster->modified[0].path), Cached());
    EXPECT_TRUE(QFile::exists(QString::fromStdWString(Cached())));
    EXPECT_TRUE(QFile::exists(QString::fromStdWString(Cached() + L"_small")));
    Quarn::PersonIcon stored;
    ASSERT_TRUE(m_roster->GetPersonIcon(kOwnId, stored));
    EXPECT_EQ(stored.icon_url, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(m_window.GetCurrentAvatar(), Cached());
    EXPECT_EQ(Changed(m_main), 1);
    EXPECT_EQ(Changed(m_owner), 1);
    EXPECT_FALSE(m_window.IsVisible());
    EXPECT_FALSE(m_window.FindControl(L"gif_logining")->IsVisible());
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(UploadWindowTest, FailuresBeforeTheServerHoldsTheAddressPutThePreviewsBack)
{
    // Each case breaks one step of the chain: the transfer itself, the request carrying the
    // address, or the lookup of the user's own record. The other fields are left at their good
    // values.
    struct Case {
        const char* what;
        bool reported;
        bool modifyIssued;
        bool personStored;
    } cases[] = {
        {"the transfer failed", false, true, true},
        {"updateUserInfo was not sent", true, false, true},
        {"no own record", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one window and one fixture, so the boxes of the previous round must not
        // count in this one.
        m_boxes.clear();
        // A user whose own record is not stored.
        const int userId = c.personStored ? kOwnId : 30000;
        // No person is stored under 30000, so switching the login to that id is enough to make the
        // own record missing.
        m_context->SetUserId(userId);
        m_roster->modifyIssued = c.modifyIssued;
        // The choice has to be made anew each round: the failure before it has put the preview
        // back to m_current, and OK without a new choice uploads nothing.
        Click(m_window, L"btn_load");
        Click(m_window, L"btn_ok");
        m_window.OnSignalIconUpload(userId, c.reported ? "file" : "", c.reported);
        Pump();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], L"上传失败，请重新上传！");
        EXPECT_EQ(m_window.GetChosenPicture(), m_current);
        EXPECT_FALSE(QFile::exists(QString::fromStdWString(Cached())));
    }
}

TEST_F(UploadWindowTest, OnceTheServerHoldsTheAddressALocalFailureIsNotReportedAsAFailedUpload)
{
    Click(m_window, L"btn_load");
    Click(m_window, L"btn_ok");
    // The picture is gone before the answer: it cannot be copied.
    ASSERT_TRUE(QFile::remove(QString::fromStdWString(m_chosen)));
    // Plants an old avatar under the cached name. QFile::copy refuses to overwrite, so the ASSERT
    // also confirms that nothing was cached yet. If this file survived, it would be shown as the
    // picture belonging to "fileid".
    ASSERT_TRUE(QFile::copy(QString::fromStdWString(m_current), QString::fromStdWString(Cached())));
    m_window.OnSignalIconUpload(kOwnId, "fileid", true);
    Pump();
    EXPECT_EQ(m_roster->modified.size(), 1u);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdWString(Cached()))) << "the old picture stood for the new address";
    Quarn::PersonIcon stored;
    // The new address is stored although the local copy failed, and both windows are told, because
    // the server already holds it.
    ASSERT_TRUE(m_roster->GetPersonIcon(kOwnId, stored));
    EXPECT_EQ(stored.icon_url, "fileid");
    EXPECT_EQ(Changed(m_main), 1);
    EXPECT_EQ(Changed(m_owner), 1);
}

TEST_F(UploadWindowTest, AnUploadThatCannotStartSaysSoAndKeepsTheChoice)
{
    m_uploadStarts = false;
    Click(m_window, L"btn_load");
    Click(m_window, L"btn_ok");
    // There is no pump before this check: the refusal is known inside the click and reported
    // there, unlike a failure that comes with the answer.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], L"头像上传失败，请检查网络连接。");
    // The choice is kept so that OK can be pressed again without picking the picture a second
    // time.
    EXPECT_EQ(m_window.GetChosenPicture(), m_chosen);
}

TEST_F(UploadWindowTest, CancelPutsTheCurrentAvatarBack)
{
    Click(m_window, L"btn_load");
    Click(m_window, L"btn_cancel");
    Pump();
    EXPECT_EQ(m_window.GetChosenPicture(), m_current);
    // The preview control is checked as well as the window's own path, as the two could drift
    // apart.
    EXPECT_EQ(static_cast<CStatusIconUI*>(m_window.FindControl(L"st_myselficon"))->GetIconFile(), m_current);
    EXPECT_FALSE(m_window.IsVisible());
    EXPECT_EQ(Changed(m_main), 1);
}

// Once an avatar is in use, the window shows that very file: an upload's
// answer that arrives after the user cancelled, or after the window was
// opened again, must neither lose it nor put a given-up picture in place.
TEST_F(UploadWindowTest, AnAnswerAfterCancelOrReopeningKeepsTheAvatarFile)
{
    const auto uploadSucceeds = [this](const char* address) {
        m_window.OnSignalIconUpload(kOwnId, address, true);
        Pump();
    };
    // The size serves to tell the pictures apart: 80x80 is the initial avatar, 300x300 the first
    // upload and 200x200 the second. Comparing paths would show nothing, since the cached name
    // stays the same.
    const auto cachedSize = [this] { return QImage(QString::fromStdWString(Cached())).size(); };
    Click(m_window, L"btn_load");
    Click(m_window, L"btn_ok");
    uploadSucceeds("first");
    ASSERT_EQ(m_window.GetCurrentAvatar(), Cached());
    ASSERT_EQ(cachedSize(), QSize(300, 300));

    // Cancelled while under way: nothing announced, the avatar kept.
    m_chosen = WritePicture(m_dir.filePath("second.png"), 200, 200, false).toStdWString();
    // The successful upload has hidden the window, so it is shown again for the next round.
    m_window.ShowWindow(true);
    Click(m_window, L"btn_load");
    Click(m_window, L"btn_ok");
    ASSERT_EQ(m_uploads.size(), 2u);
    Click(m_window, L"btn_cancel");
    uploadSucceeds("given-up");
    // Still only "first": an answer to a cancelled upload sends no address to the server and
    // leaves the cached file alone.
    EXPECT_EQ(m_roster->modified.size(), 1u);
    EXPECT_EQ(cachedSize(), QSize(300, 300));
    EXPECT_EQ(m_window.GetCurrentAvatar(), Cached());
    EXPECT_TRUE(m_boxes.empty());

    // The window opened again on the avatar in use while the upload runs:
    // the uploaded picture takes its place.
    m_window.ShowWindow(true);
    Click(m_window, L"btn_load");
    Click(m_window, L"btn_ok");
    // From here the displayed avatar and the target of the running upload are the same file.
    // Resetting the path must neither make the window forget the upload nor let the old file be
    // kept in place of the new picture.
    m_window.SetIconPath(Cached());
    uploadSucceeds("third");
    // Two requests for three uploads: "first" and "third". The one that was given up never got
    // this far.
    ASSERT_EQ(m_roster->modified.size(), 2u);
    EXPECT_EQ(m_roster->modified[1].icon_url, "third");
    EXPECT_EQ(cachedSize(), QSize(200, 200));
    EXPECT_EQ(m_window.GetCurrentAvatar(), Cached());
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(UploadWindowTest, OnlyACaptureThatWasWrittenBecomesTheChoice)
{
    // Taken, but nothing could be written (no picture on the clipboard).
    m_capture = QImage();
    // The capture service reports success but hands over a null image, so its return value alone
    // must not make a new choice. OK then behaves as if nothing had been picked.
    Click(m_window, L"btn_CatScreen");
    EXPECT_EQ(m_window.GetChosenPicture(), m_current);
    Click(m_window, L"btn_ok");
    EXPECT_TRUE(m_uploads.empty());

    m_capture = QImage(64, 48, QImage::Format_RGB32);
    m_capture.fill(Qt::red);
    Click(m_window, L"btn_CatScreen");
    const std::wstring chosen = m_window.GetChosenPicture();
    // A capture has no file of its own, so it is written to the icons folder and that file becomes
    // the choice.
    EXPECT_EQ(chosen.rfind(Dir("icons"), 0), 0u);
    EXPECT_EQ(QImage(QString::fromStdWString(chosen)).size(), QSize(64, 48));

    // OK was clicked above and hides the window, so it is shown again for the screenshot.
    m_window.ShowWindow(true);
    Pump();
    QDir().mkpath("screenshots");
    EXPECT_TRUE(m_window.GetWidget()->grab().save("screenshots/UploadSelfPic.png"));
}

// ---- the user card ---------------------------------------------------------------------------------

class UserCardTest : public AvatarTestBase {
protected:
    UserCardTest()
    {
        Zelk::DepartmentSummary head{}, sales{}, north{};
        // A chain of three, with parent 0 marking the top. A person in department 3 makes the card
        // walk up through Sales to Head, and the names appear from the top down, joined by
        // underscores.
        head.did = 1, head.name = "Head", head.parent_id = 0;
        sales.did = 2, sales.name = "Sales", sales.parent_id = 1;
        north.did = 3, north.name = "North", north.parent_id = 2;
        EXPECT_TRUE(m_roster->SaveDepartmentSummaryList({head, sales, north}));
    }

    // Creates and shows the card and then pumps, so the returned card is already filled. The chat
    // handle receives the request to open a chat; a and b are windows to be closed when that
    // happens, and null means there are none.
    std::unique_ptr<CPoppuUserInforFrame> Open(int userId, HWND chat = nullptr, HWND a = nullptr, HWND b = nullptr)
    {
        auto card = std::make_unique<CPoppuUserInforFrame>(userId, chat, a, b);
        EXPECT_TRUE(card->Create(nullptr, L"查看个人信息", 0x100, 0));
        card->ShowWindow(true);
        Pump();
        return card;
    }
    static std::wstring Text(CPoppuUserInforFrame& card, const wchar_t* name)
    {
        CControlUI* control = card.FindControl(name);
        // A missing control yields a marker and not an empty text, because several tests expect an
        // empty field and would otherwise pass on a misspelt name.
        return control ? control->GetText() : L"<missing>";
    }
};

TEST_F(UserCardTest, ContactDetailsAreShownOnlyToUsersOfTheSameOrAHigherLevel)
{
    // Details show when the viewer's level is at least the other's: 2 sees 1 and 5 sees 5, but 0
    // does not see 1. A level of -1 is an ordinary lower level and does not see 0.
    const struct {
        int own, shown;
        bool visible;
    } levels[] = {{0, 0, true}, {0, 1, false}, {2, 1, true}, {-1, 0, false}, {5, 5, true}};
    for (const auto& l : levels) {
        SCOPED_TRACE(std::to_string(l.own) + " sees " + std::to_string(l.shown));
        Person(kOwnId, "我自己", l.own);
        Person(20001, "张三", l.shown, 0, 3);
        auto card = Open(20001);
        // Withheld details appear as empty fields, while the name and department below stay
        // readable at every level.
        EXPECT_EQ(Text(*card, L"edit_phone"), l.visible ? L"13800001234" : L"");
        EXPECT_EQ(Text(*card, L"edit_shortnum"), l.visible ? L"601" : L"");
        EXPECT_EQ(Text(*card, L"edit_telphonenum"), l.visible ? L"010-1234" : L"");
        EXPECT_EQ(Text(*card, L"edit_mailaddr"), l.visible ? L"p@demo.example" : L"");
        EXPECT_EQ(Text(*card, L"edit_username"), L"张三");
        EXPECT_EQ(Text(*card, L"edit_depart"), L"Head_Sales_North");
        card->Close(1);
    }
    // Without the own record nothing is shown until it is known.
    EXPECT_FALSE(ContactDetailsVisible(kUnknownOwnLevel, 0));
    // Even an extremely low level does not count as visible while the own level is unknown, so the
    // unknown value must not be one that ordinary comparison could let through.
    EXPECT_FALSE(ContactDetailsVisible(kUnknownOwnLevel, INT_MIN + 1));
}

TEST_F(UserCardTest, TheOwnCardShowsDetailsWithoutChatOrContactSwitch)
{
    Person(kOwnId, "我自己", 3, 1);
    auto card = Open(kOwnId);
    EXPECT_EQ(Text(*card, L"edit_phone"), L"13800001234");
    EXPECT_FALSE(card->FindControl(L"btn_onchat")->IsEnabled());
    EXPECT_FALSE(card->FindControl(L"opt_addcontact")->IsVisible());
    EXPECT_NE(card->FindControl(L"label_sex")->GetBkImage().find(L"woman_hot.png"), std::wstring::npos);
    // Opening a card asks the server once for that user, the own card included, besides showing
    // what is already stored.
    ASSERT_EQ(m_roster->asked.size(), 1u);
    EXPECT_EQ(m_roster->asked[0], kOwnId);
}

TEST_F(UserCardTest, GenderPicturesBySex)
{
    Person(kOwnId, "我自己", 0);
    const struct {
        int sex;
        const wchar_t* picture;
    } cases[] = {{0, L"man_hot.png"}, {1, L"woman_hot.png"}, {2, L""}};
    for (const auto& c : cases) {
        Person(20001, "张三", 0, c.sex);
        auto card = Open(20001);
        const std::wstring image = card->FindControl(L"label_sex")->GetBkImage();
        // An empty expectation needs its own branch: searching for an empty string succeeds in any
        // text and would prove nothing.
        if (*c.picture)
            EXPECT_NE(image.find(c.picture), std::wstring::npos) << c.sex;
        else
            EXPECT_TRUE(image.empty()) << c.sex;
        card->Close(1);
    }
}

TEST_F(UserCardTest, OnlyItsOwnKindOfAnswerForItsUserRefreshesTheCard)
{
    Person(kOwnId, "我自己", 0);
    Person(20001, "张三", 0);
    auto card = Open(20001);
    // The person left meanwhile; answers for others or of other kinds do not show it.
    Person(20001, "张三(已离开)", 0, 0, 0, 1);
    // The first answer has the right kind but another user, the second the right user but another
    // kind. The store already holds the changed name, so a wrong refresh would show up at once.
    card->OnSignalUserInfo(new Zelk::RosterCookie(20002, Zelk::kRosterCookieCard));
    card->OnSignalUserInfo(new Zelk::RosterCookie(20001, Zelk::kRosterCookieDetails));
    Pump();
    EXPECT_EQ(Text(*card, L"edit_username"), L"张三");
    EXPECT_TRUE(card->FindControl(L"btn_onchat")->IsEnabled());

    card->OnSignalUserInfo(new Zelk::RosterCookie(20001, Zelk::kRosterCookieCard));
    Pump();
    EXPECT_EQ(Text(*card, L"edit_username"), L"张三(已离开)");
    EXPECT_FALSE(card->FindControl(L"btn_onchat")->IsEnabled());
    EXPECT_EQ(Text(*card, L"btn_onchat"), L"已离职");
}

TEST_F(UserCardTest, TheFrequentContactSwitchSendsOnlyTheUsersChanges)
{
    Person(kOwnId, "我自己", 0);
    Person(20001, "张三", 0, 0, 3);
    // Stored before the card opens, so that the switch starts out selected by the card itself and
    // not by the user.
    ASSERT_TRUE(m_roster->SaveContactBrief(20001, 0, 1));
    auto card = Open(20001);
    auto* option = static_cast<COptionUI*>(card->FindControl(L"opt_addcontact"));
    EXPECT_TRUE(option->IsSelected());
    // Marking an existing contact asks the server for nothing.
    EXPECT_TRUE(m_roster->added.empty());

    // Selected notifies the card on the spot, so the request is checked without a pump. Comparing
    // whole vectors also rules out a second request.
    option->Selected(false);
    EXPECT_EQ(m_roster->removed, std::vector<int>{20001});
    // The tooltip names what the next click would do: it offers to add once the contact is
    // removed, and the reverse.
    EXPECT_EQ(option->GetToolTip(), L"添加到常用联系人");
    option->Selected(true);
    EXPECT_EQ(m_roster->added, std::vector<int>{20001});
    EXPECT_EQ(option->GetToolTip(), L"移除常用联系人");

    QDir().mkpath("screenshots");
    EXPECT_TRUE(card->GetWidget()->grab().save("screenshots/UserCard.png"));
}

TEST_F(UserCardTest, ChatFromThePickersCardClosesBothOfItsWindowsFirst)
{
    Person(kOwnId, "我自己", 0);
    Person(20001, "张三", 0);
    MessageCounter chat, a, b;
    auto card = Open(20001, chat.GetHwnd(), a.GetHwnd(), b.GetHwnd());
    Click(*card, L"btn_onchat");
    Pump();
    EXPECT_FALSE(win::IsWindow(a.GetHwnd()));
    EXPECT_FALSE(win::IsWindow(b.GetHwnd()));
    EXPECT_EQ(chat.counts[4361], 1);
    // The message carries the id of the person to chat with in its lParam.
    EXPECT_EQ(chat.last[4361], 20001);

    // Other openers pass no windows to close.
    MessageCounter chat2;
    // With a and b left null the chat request must still go out, so the closing step has to
    // tolerate missing windows.
    auto other = Open(20001, chat2.GetHwnd());
    Click(*other, L"btn_onchat");
    Pump();
    EXPECT_EQ(chat2.counts[4361], 1);
}

} // namespace
