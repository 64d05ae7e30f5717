// The composer's tool bar: the groups each kind of session shows, the font
// bar and what it saves, the pop-up menus, the picture button, the screen
// capture, and the face picker's pages and choice.
#include "MsgSessionFrameFixture.h"

#include "main/FileDialogEx.h"
#include "main/SessionSharedImage.h"
#include "main/session_frame/input/FaceFrame.h"
#include "setting/SettingNotices.h"

#include <duilib/UIMenu.h>

#include <QDirIterator>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QUrl>
#include <QMouseEvent>

namespace {

using namespace chatframe_fixture;

// Records the order in which the composer font is saved.
class RecordingConfig : public Quarn::CZelkConfigDB {
public:
    // The order is noted and the real store still does the work, so a test can check both the
    // sequence of the calls and the values that were kept.
    bool SetFontName(const char* name) override
    {
        saved.push_back("name");
        return CZelkConfigDB::SetFontName(name);
    }
    void SetFontSize(int size) override { Note("size", [&] { CZelkConfigDB::SetFontSize(size); }); }
    void SetFontColor(long colour) override { Note("colour", [&] { CZelkConfigDB::SetFontColor(colour); }); }
    void SetFontBold(bool on) override { Note("bold", [&] { CZelkConfigDB::SetFontBold(on); }); }
    void SetFontItalic(bool on) override { Note("italic", [&] { CZelkConfigDB::SetFontItalic(on); }); }
    void SetFontUnderLine(bool on) override { Note("underline", [&] { CZelkConfigDB::SetFontUnderLine(on); }); }
    std::vector<std::string> saved;

private:
    // The name is noted before the save runs, so the list shows the order in which the calls came
    // in.
    void Note(const char* what, const std::function<void()>& save)
    {
        saved.push_back(what);
        save();
    }
};

class MsgSessionFrameToolbarTest : public MsgSessionFrameTest {
protected:
    // EXPECT is used because a constructor cannot contain ASSERT, which returns from the function
    // it stands in.
    MsgSessionFrameToolbarTest()
    {
        EXPECT_TRUE(config.OpenDB((dir.path().toStdString() + "/config.db").c_str()));
        stores.config = &config;
    }
    // The frame belongs to the base class and would outlive config and dir, which are members of
    // this one. It is destroyed here, while the store it uses still exists. An open menu and the
    // dialog runner go first, as both outlast a test otherwise.
    ~MsgSessionFrameToolbarTest() override
    {
        if (CMenuWnd* menu = CMenuWnd::GetActiveMenu())
            menu->Close(0);
        CFileDialogEx::SetRunner(nullptr);
        frame.reset();
        Pump();
    }
    // A control that is missing from the skin counts as not shown, so a false result alone does
    // not prove that the control exists.
    bool Shown(const wchar_t* name) const
    {
        CControlUI* control = frame->FindControl(name);
        return control && control->IsVisible();
    }
    // The click is raised as a notification and not with the mouse, so it also reaches a button
    // that is hidden or not laid out yet.
    void Click(const wchar_t* name) { frame->GetPaintManager().SendNotify(frame->FindControl(name), DUI_MSGTYPE_CLICK); }
    // The open menu's items: name, enabled, marked.
    static std::vector<std::string> MenuItems()
    {
        std::vector<std::string> items;
        CMenuWnd* menu = CMenuWnd::GetActiveMenu();
        if (!menu || !menu->GetMenuUI())
            return items;
        for (int i = 0; i < menu->GetMenuUI()->GetCount(); ++i) {
            auto* element = dynamic_cast<CMenuElementUI*>(menu->GetMenuUI()->GetItemAt(i));
            if (!element)
                continue;
            if (element->IsLine()) {
                items.push_back("----");
                continue;
            }
            // A mark is nothing but a picture set on this part of the item, so the test looks
            // whether there is one.
            CControlUI* check = element->FindSubControl(L"lab_sel");
            const bool marked = check && !check->GetBkImage().empty();
            items.push_back(QString::fromStdWString(element->GetName()).toStdString() +
                            (element->IsEnabled() ? "" : " (off)") + (marked ? " *" : ""));
        }
        return items;
    }
    static void CloseMenu()
    {
        if (CMenuWnd* menu = CMenuWnd::GetActiveMenu())
            menu->Close(0);
        // The closed menu goes away through the queue. Without Pump the next check could still
        // find it as the active menu.
        Pump();
    }

    // Declared before config and so destroyed after it: the database is closed by the time its
    // folder is removed.
    QTemporaryDir dir;
    RecordingConfig config;
};

} // namespace

TEST_F(MsgSessionFrameToolbarTest, EachKindOfSessionShowsItsOwnGroups)
{
    // Own devices are type 0 as well, so the type alone does not decide. The flag takes away what
    // makes sense only with another person, and the composer stays.
    struct Case {
        const char* name;
        int type;
        bool ownDevice;
        bool forbid, addPerson, report, quick, history, composer;
    } cases[] = {
        {"one-to-one", 0, false, false, true, true, true, true, true},
        {"own devices", 0, true, false, false, false, false, false, true},
        {"group", 1, false, true, false, true, true, true, true},
        {"discussion", 2, false, true, true, true, true, true, true},
        // Nobody writes there: the whole composer is hidden.
        {"broadcasts", 4, false, false, false, false, false, false, false},
        {"sms", 6, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.type, c.type == 0 ? 42 : 300, c.ownDevice);
        EXPECT_EQ(Shown(L"hor_session_forbid"), c.forbid);
        EXPECT_EQ(Shown(L"hor_session_addperson"), c.addPerson);
        EXPECT_EQ(Shown(L"hor_session_msg_report"), c.report);
        EXPECT_EQ(Shown(L"hor_faster_msg"), c.quick);
        EXPECT_EQ(Shown(L"hor_read_file_history"), c.history);
        EXPECT_EQ(Shown(L"ver_sepimm"), c.composer);
        EXPECT_EQ(Shown(L"s_1"), c.composer);
    }
    Open(1, 300);
    EXPECT_TRUE(Shown(L"hor_session_send_file"));
    // The right to send files is looked up while the window opens, so a change of it shows in a
    // new window and needs another Open.
    sendFileAllowed = false;
    Open(1, 300);
    EXPECT_FALSE(Shown(L"hor_session_send_file")) << "the user may not send files";
    sendFileAllowed = true;

    // The receipt option follows the session's own setting.
    Open(1, 300);
    EXPECT_FALSE(dynamic_cast<COptionUI*>(frame->FindControl(L"btn_msg_report"))->IsSelected());
    Quarn::CZelkImmsgDB immsg;
    ASSERT_EQ(immsg.OpenDB((dir.path().toStdString() + "/immsg.db").c_str()), 1);
    Quarn::SESSION_INFO session;
    session.sessionType = 1;
    session.typeID = 300;
    // The stored setting belongs to a session, so that session is saved first, with the type and
    // key the window is opened with.
    session.sessionID = 77;
    ASSERT_TRUE(immsg.SaveSession(kOwnId, session));
    ASSERT_TRUE(immsg.SetLocalUserConfig(1, 300, "{\"bneedmsgreport\":true}"));
    stores.immsg = &immsg;
    // Opened again, because the receipt option takes its state from the store at opening.
    Open(1, 300);
    EXPECT_TRUE(dynamic_cast<COptionUI*>(frame->FindControl(L"btn_msg_report"))->IsSelected());
    // The message store is a local variable here, so the frame has to go before it does.
    frame.reset();
}

TEST_F(MsgSessionFrameToolbarTest, TheFontBarMakesRoomAndTheComposerFontIsSavedWhole)
{
    colour = 0x0000FF;
    Open(1, 300);
    CControlUI* pane = frame->FindControl(L"ver_sepimm");
    // Measured while the bar is closed; the heights after opening and closing are compared with
    // this one.
    const int height = pane->GetFixedHeight();
    const int bar = frame->FindControl(L"hor_fontbar")->GetFixedHeight();
    Click(L"btn_font");
    EXPECT_TRUE(Shown(L"hor_fontbar"));
    // The fixed, minimum and maximum height must grow together. If one kept its old value, the
    // splitter would press the pane back and the bar would take its room from the input.
    EXPECT_EQ(pane->GetFixedHeight(), height + bar);
    EXPECT_EQ(pane->GetMinHeight(), height + bar);
    EXPECT_EQ(pane->GetMaxHeight(), height + bar);
    Click(L"btn_font");
    EXPECT_EQ(pane->GetFixedHeight(), height);
    EXPECT_EQ(pane->GetMinHeight(), height);

    // Any change saves face, size, colour and the three effects, in that order.
    config.saved.clear();
    Click(L"btn_colorbtn");
    EXPECT_EQ(config.saved, (std::vector<std::string>{"name", "size", "colour", "bold", "italic", "underline"}));
    EXPECT_EQ(config.GetFontColor(), 0x0000FF);
    config.saved.clear();
    Click(L"btn_bold");
    // One switch was pressed but six values are written: the font is saved as a whole, never in
    // part.
    EXPECT_EQ(config.saved.size(), 6u);
    EXPECT_TRUE(config.GetFontBold());
    // A cancelled colour chooser changes and saves nothing.
    colourChosen = false;
    config.saved.clear();
    Click(L"btn_colorbtn");
    EXPECT_TRUE(config.saved.empty());
}

TEST_F(MsgSessionFrameToolbarTest, TheMenusMarkWhatIsSetAndTheQuickRepliesOpenAboveTheMouseWhenMany)
{
    Open(1, 300);
    // The item for the state that already holds is disabled, so the menu offers just the change.
    // The second half flips the state and expects the other item to be off.
    frame->SetForbidState(true);
    Click(L"btn_forbid");
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Menu_Rev_Remind (off)", "Menu_Rev_NoRemind"}));
    CloseMenu();
    frame->SetForbidState(false);
    EXPECT_EQ(frame->FindControl(L"btn_forbid")->GetBkImage(), L"file='main/image/session/forbid_hot.png' ");
    Click(L"btn_forbid");
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Menu_Rev_Remind", "Menu_Rev_NoRemind (off)"}));
    CloseMenu();

    Click(L"btn_screenshots_way");
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"main_frame_show *", "main_frame_hide"}));
    CloseMenu();
    // Written straight to the store while the window is open. The mark must follow, so the menu
    // reads the setting when it opens and keeps no copy.
    config.SetBoolValue("bIsScreenShotHide", true);
    Click(L"btn_screenshots_way");
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"main_frame_show", "main_frame_hide *"}));
    CloseMenu();

    Click(L"btn_send_msg_way");
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"send_msg_enter", "send_msg_ctrl_enter *"}))
        << "Ctrl+Enter until something else is stored";
    CloseMenu();
    config.SetBoolValue("bIsEnterCtrl", false);
    Click(L"btn_send_msg_way");
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"send_msg_enter *", "send_msg_ctrl_enter"}));
    CloseMenu();

    // The second reply carries the flag and must come out marked. The separator and the settings
    // entry follow the replies and are not counted among them.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(config.AddFasterReplyMessage({i, "回复" + std::to_string(i), i == 2}));
    Click(L"btn_faster_msg");
    EXPECT_EQ(MenuItems(),
              (std::vector<std::string>{"faster_msg_1", "faster_msg_2 *", "faster_msg_3", "----", "fastermsgsetting"}));
    CloseMenu();

    // The mouse is at 500, 400 and the menu opens 5 to the right. Up to five replies it starts at
    // the mouse. From six on it starts higher, by 30 for each reply and 30 more: 6 gives 400 - 210
    // = 190, and 9 gives 400 - 300 = 100.
    struct Placement {
        int count;
        POINT anchor;
        DWORD alignment;
    } placements[] = {{0, {505, 400}, 6}, {5, {505, 400}, 6}, {6, {505, 190}, 18}, {9, {505, 100}, 18}};
    for (const Placement& p : placements) {
        POINT anchor{};
        EXPECT_EQ(CMsgSessionFrame::QuickReplyMenuPlace(POINT{500, 400}, p.count, anchor), p.alignment) << p.count;
        EXPECT_EQ(anchor.x, p.anchor.x) << p.count;
        EXPECT_EQ(anchor.y, p.anchor.y) << p.count;
    }

    // Offline, the buttons that need the server open nothing.
    offline = true;
    Click(L"btn_faster_msg");
    EXPECT_EQ(CMenuWnd::GetActiveMenu(), nullptr);
    EXPECT_EQ(frame->GetBubbleTipText(), L"连接已断开");
}

TEST_F(MsgSessionFrameToolbarTest, ChosenPicturesAndACaptureGoIntoTheInput)
{
    const QString folder = dir.path() + "/pictures";
    QDir().mkpath(folder);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Where Qt cannot write GIF files, the same name gets PNG data. That is enough, because the
    // kind of object is chosen by the ending of the name.
    ASSERT_TRUE(picture.save(folder + "/a.GIF", "GIF") || picture.save(folder + "/a.GIF", "PNG"));
    ASSERT_TRUE(picture.save(folder + "/b.png"));
    // The runner takes the place of the file dialog, so no dialog opens and the choice is made at
    // once. True means that the user confirmed it.
    CFileDialogEx::SetRunner([&](const FileDialogRequest&, QStringList& chosen) {
        chosen = {folder + "/a.GIF", folder + "/b.png"};
        return true;
    });
    Open(1, 300);
    Click(L"btn_send_image");
    ASSERT_EQ(frame->Input()->GetObjectCount(), 2);
    RichEditObjectInfo first, second;
    ASSERT_TRUE(frame->Input()->GetObject(0, first));
    ASSERT_TRUE(frame->Input()->GetObject(1, second));
    // The two class names run against the kinds of file: the GIF is expected as kClsidImageObject
    // and the PNG as kClsidGifObject.
    EXPECT_EQ(first.object->GetClassId(), kClsidImageObject) << "a GIF, whatever the case of its name, moves";
    EXPECT_EQ(second.object->GetClassId(), kClsidGifObject);

    // A capture leaves its picture on the clipboard; a cancelled one nothing.
    // Without the account's picture folder the window saves the capture in
    // the working folder: the test's own folder, not the program's.
    struct WorkingFolder {
        const QString previous = QDir::currentPath();
        ~WorkingFolder() { QDir::setCurrent(previous); }
    } programFolder;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The two chosen pictures are cleared away, so the counts below speak of the capture alone.
    frame->Input()->SetText(L"");
    captured = false;
    Click(L"btn_screenshots");
    EXPECT_EQ(frame->Input()->GetObjectCount(), 0);
    captured = true;
    // The capture is simulated, so the picture is laid on the clipboard by hand before the button
    // is pressed.
    QGuiApplication::clipboard()->setImage(picture);
    Click(L"btn_screenshots");
    EXPECT_EQ(frame->Input()->GetObjectCount(), 1);
}

TEST_F(MsgSessionFrameToolbarTest, TheDraftOfChosenPicturesIsSummedUpWithoutCopyingThem)
{
    // The recent list asks a hidden window for its draft at every message of
    // its session and the idle reaper every ten minutes: the pictures waiting
    // in the input are named, never copied into the account's folders again.
    const QString folder = dir.path() + "/pictures";
    QDir().mkpath(folder);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(folder + "/a.gif", "GIF") || picture.save(folder + "/a.gif", "PNG"));
    ASSERT_TRUE(picture.save(folder + "/b.png"));
    CFileDialogEx::SetRunner([&](const FileDialogRequest&, QStringList& chosen) {
        chosen = {folder + "/a.gif", folder + "/b.png"};
        return true;
    });
    Open(1, 300);
    Click(L"btn_send_image");
    // Text and a third picture join the two chosen ones, so the draft holds a mixture and b.png
    // appears twice in it.
    frame->Input()->ReplaceSel(L"看");
    InsertImageOleObject(frame->Input(), (folder + "/b.png").toStdWString());
    ASSERT_EQ(frame->Input()->GetObjectCount(), 3);

    const QString files = qEnvironmentVariable("ZELK_FILES_DIR");
    // An empty path would make the search below run over the working folder and compare the wrong
    // files.
    ASSERT_FALSE(files.isEmpty());
    auto written = [&files] {
        std::vector<std::string> all;
        for (QDirIterator it(files, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            all.push_back(it.next().toStdString());
        return all;
    };
    // Counted after the pictures were inserted, as inserting may write files of its own. From here
    // on nothing may be added.
    const std::vector<std::string> before = written();
    const std::wstring summary = frame->GetDraftSummary();
    EXPECT_NE(summary.find(L"看"), std::wstring::npos);
    // Asked again and again, the draft must give the same text. A summary that copied pictures
    // under new names would change it and add to the files.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frame->GetDraftSummary(), summary);
    EXPECT_EQ(written(), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{"a.gif", "b.png"}));
}

TEST_F(MsgSessionFrameToolbarTest, TheSendKeyChosenInItsMenuIsStoredAndTheHintFollows)
{
    // The key is now taken from the stored setting and not from the fixture's switch, so the
    // menu's choice can be followed all the way to the hint.
    enterKeyFromStore = true;
    Open(0, 42);
    CControlUI* hint = frame->FindControl(L"lab_send_hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->GetText(), L"Ctrl+Enter 发送，Enter 换行");
    struct Step {
        const wchar_t* item;
        bool ctrl;
        const wchar_t* hint;
    } steps[] = {
        {L"send_msg_enter", false, L"Enter 发送，Shift+Enter 换行"},
        {L"send_msg_ctrl_enter", true, L"Ctrl+Enter 发送，Enter 换行"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(QString::fromWCharArray(step.item).toStdString());
        // The user clicks the item's text in the menu.
        Click(L"btn_send_msg_way");
        CMenuWnd* menu = CMenuWnd::GetActiveMenu();
        ASSERT_NE(menu, nullptr);
        // The menu is laid out while the queue runs. Before that its items have no position to aim
        // the mouse at.
        Pump();
        CMenuElementUI* item = menu->FindMenuItem(step.item);
        ASSERT_NE(item, nullptr);
        const RECT rc = item->GetPos();
        // Aimed a little right of the middle, at the text. The point is relative to the menu's
        // window, and the global position is worked out from it.
        const QPointF at((rc.left + rc.right) / 2.0 + 20, (rc.top + rc.bottom) / 2.0);
        QWidget* widget = menu->GetWidget();
        // A full press and release is used here instead of Click, because choosing an item,
        // closing the menu and storing the key are to be tested together.
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
        Pump();
        EXPECT_EQ(CMenuWnd::GetActiveMenu(), nullptr);
        EXPECT_EQ(config.GetEnterCtrl(), step.ctrl);
        EXPECT_EQ(hint->GetText(), step.hint);
    }

    // The settings window stores the key behind the chat window's back; the
    // hint is right again once the window that holds the chat is active.
    config.SetBoolValue("bIsEnterCtrl", false);
    // The stored value changed without a word to the window. Getting the focus makes it read the
    // setting again and correct the hint.
    win::SendMessage(frame->GetHWND(), WM_SETFOCUS, 0, 0);
    EXPECT_EQ(hint->GetText(), L"Enter 发送，Shift+Enter 换行");
    // The settings window tells the windows that show the hint at once,
    // without the chat window taking the focus.
    config.SetBoolValue("bIsEnterCtrl", true);
    // The first pair of parentheses fetches the shared signal and the second raises it. No focus
    // message is sent this time.
    SendKeyChanged()();
    EXPECT_EQ(hint->GetText(), L"Ctrl+Enter 发送，Enter 换行");
    // A closed window hears nothing more.
    frame->Close(0);
    Pump();
    SendKeyChanged()();
}

TEST_F(MsgSessionFrameToolbarTest, PicturesOfThePageAndTheInputAreViewedAndSaved)
{
    // The blank and the Chinese character in the folder's name are encoded in the address, so a
    // picture is found only if the address is decoded again.
    const QString folder = dir.path() + "/图 片";
    QDir().mkpath(folder);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QString picture = folder + "/my pic.png";
    ASSERT_TRUE(image.save(picture, "PNG"));
    const std::string url = QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded).toStdString();
    Open(0, 42);

    // The page's click on a picture: only a picture file that is there.
    struct View {
        std::string reference;
        bool shown;
    } views[] = {
        {url, true},
        {QUrl::fromLocalFile(folder + "/gone.png").toString(QUrl::FullyEncoded).toStdString(), false},
        {"images/face/1.png", false},
        {"https://example.com/a.png", false},
    };
    for (const View& v : views) {
        viewed.clear();
        frame->PageCommands().OnWebkitNotify(kPageCmdImagePreview, reinterpret_cast<win::LPARAM>(v.reference.c_str()));
        EXPECT_EQ(viewed, v.shown ? std::vector<std::wstring>{picture.toStdWString()} : std::vector<std::wstring>())
            << v.reference;
    }

    // Saving through the file dialog: from the page's menu, then from the
    // input's menu with the picture selected.
    FileDialogRequest asked;
    QString chosen;
    // The lambda reads the variable chosen when the dialog runs, so setting a new name before each
    // save is enough.
    CFileDialogEx::SetRunner([&](const FileDialogRequest& request, QStringList& names) {
        asked = request;
        names << chosen;
        return true;
    });
    // The name has no ending. The picture is expected as saved.png, so the ending is added when
    // the file is saved.
    chosen = dir.path() + "/saved";
    frame->PageCommands().OnWebkitNotify(kPageCmdImageSaveAs, reinterpret_cast<win::LPARAM>(url.c_str()));
    EXPECT_EQ(asked.title, QStringLiteral("保存图片"));
    EXPECT_EQ(asked.initialName, QStringLiteral("zelk_image.png"));
    EXPECT_EQ(QImage(dir.path() + "/saved.png").pixel(0, 0), image.pixel(0, 0));

    InsertGifOleObject(frame->Input(), picture.toStdWString());
    ASSERT_EQ(frame->Input()->GetObjectCount(), 1);
    chosen = dir.path() + "/from input.jpg";
    frame->Input()->SetSel(0, 0);
    // Registering the same name gives the same number again, so the test arrives at the command
    // the window listens for.
    frame->OnMenuClick(RegisterWindowMessage(L"rich_send_saveAs"));
    EXPECT_FALSE(QFileInfo::exists(chosen)) << "nothing selected, nothing saved";
    // A picture takes up one character in the input, so the range 0 to 1 selects exactly that
    // picture.
    frame->Input()->SetSel(0, 1);
    frame->OnMenuClick(RegisterWindowMessage(L"rich_send_saveAs"));
    EXPECT_TRUE(QFileInfo(chosen).isFile());

    // A double-click on the picture in the input selects it and shows it;
    // one on the text beside it shows nothing.
    auto* edit = qobject_cast<QPlainTextEdit*>(frame->Input()->GetNativeWidget());
    ASSERT_NE(edit, nullptr);
    frame->Input()->SetSel(1, 1);
    // The input now holds the picture at 0, a blank at 1 and the two characters at 2 and 3. The
    // double-clicks below use these positions.
    frame->Input()->ReplaceSel(L" 文字");
    Pump();
    // The point lies halfway between the caret before the character and the caret after it, so it
    // hits the character whatever the font or its width.
    auto doubleClick = [&](int cp) {
        QTextCursor at(edit->document());
        at.setPosition(cp);
        const QRect before = edit->cursorRect(at);
        at.setPosition(cp + 1);
        const QPointF point((before.left() + edit->cursorRect(at).left()) / 2.0, before.center().y());
        QMouseEvent click(QEvent::MouseButtonDblClick, point, edit->viewport()->mapToGlobal(point), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // A text edit takes its mouse events through its viewport, and the caret rectangles are
        // relative to it too.
        QApplication::sendEvent(edit->viewport(), &click);
        Pump();
    };
    viewed.clear();
    doubleClick(2);
    EXPECT_TRUE(viewed.empty());
    doubleClick(0);
    EXPECT_EQ(viewed, std::vector<std::wstring>{picture.toStdWString()});
    long start = 0, end = 0;
    frame->Input()->GetSel(start, end);
    // The double-click must also leave the picture selected, since the save command in the input's
    // menu works on the selection.
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 1);
}

// A page holds 5 * 8 = 40 faces, so 100 faces need 2.5 pages, rounded up to 3, and 40 fill exactly
// one. With no rows the result is 0, not a division by zero.
TEST(FacePicker, PagesSnapAtHalfAPage)
{
    EXPECT_EQ(CEmojiUI::PageCountFor(100, 5, 8), 3);
    EXPECT_EQ(CEmojiUI::PageCountFor(40, 5, 8), 1);
    EXPECT_EQ(CEmojiUI::PageCountFor(100, 0, 8), 0);
    // With pages of 180, exactly half (90) goes back and 91 goes on. The same holds further down:
    // 271 is 91 past 180 and goes on to 360.
    struct Case {
        int position, snapped;
    } cases[] = {{0, 0}, {89, 0}, {90, 0}, {91, 180}, {180, 180}, {271, 360}};
    for (const Case& c : cases)
        EXPECT_EQ(CEmojiExUI::SnapPosition(c.position, 180), c.snapped) << c.position;
}

TEST_F(MsgSessionFrameToolbarTest, AFaceChosenInThePickerGoesIntoTheInputThatOpenedIt)
{
    // Faces 1..100, but 50.png is missing.
    const QString faces = dir.path() + "/faces";
    QDir().mkpath(faces);
    std::map<int, std::wstring> table;
    for (int i = 0; i < 100; ++i) {
        const QString path = faces + QString("/%1.png").arg(i + 1);
        table[i] = path.toStdWString();
        // The table keeps the entry, but no file is written for it. The picker has to notice that
        // the picture itself is missing.
        if (i == 49)
            continue;
        QImage face(24, 24, QImage::Format_ARGB32);
        face.fill(QColor::fromHsv((i * 37) % 360, 200, 230));
        ASSERT_TRUE(face.save(path));
    }
    wintest::Recorder recorder;
    const HWND chat = wintest::CreateRecordingWindow(&recorder, L"chat");
    CFaceFrame picker(table, CFaceFrame::kNotifyMessage);
    ASSERT_TRUE(picker.Create(nullptr, L"Zelk5.0", WS_POPUP, 0));
    // The choice is sent to the window set here, so one picker can serve the window that opened it
    // last.
    picker.SetTarget(chat);
    picker.ShowWindow(true, false);
    Pump();
    CEmojiExUI* pager = picker.Pager();
    ASSERT_NE(pager, nullptr);
    CEmojiUI* grid = pager->Grid();
    EXPECT_EQ(grid->PageCount(), 3);
    EXPECT_FALSE(grid->HasFace(49));
    EXPECT_TRUE(grid->HasFace(50));

    const auto chosen = [&] {
        std::vector<LPARAM> faces;
        for (const wintest::Seen& seen : recorder.All())
            if (seen.msg == CFaceFrame::kNotifyMessage)
                faces.push_back(seen.lParam);
        return faces;
    };
    // Cells are 36 wide and high, eight in a row, and the point is the middle of one. Cell 20 is
    // column 4, row 2, so it lies at 4 * 36 + 18 = 162 across and 2 * 36 + 18 = 90 down.
    const auto click = [&](int cell) {
        TEventUI event;
        event.Type = UIEVENT_BUTTONUP;
        const RECT& rc = grid->GetPos();
        event.ptMouse = POINT{rc.left + (cell % 8) * 36 + 18, rc.top + (cell / 8) * 36 + 18};
        grid->DoEvent(event);
        Pump();
    };
    pager->Wheel(true);
    EXPECT_EQ(grid->GetPage(), 0) << "nothing above the first page";
    pager->Wheel(false);
    pager->Wheel(false);
    pager->Wheel(false);
    // Three steps down from page 0 end on page 2: the last step has nowhere to go.
    EXPECT_EQ(grid->GetPage(), 2) << "nothing below the last";
    // Page 2 begins with face 80, so cell 20 would be face 100, one past the last, which is 99.
    click(20); // the 101st face does not exist
    pager->Wheel(true);
    // Page 1 begins with face 40, so cell 9 is face 49, the one without a file.
    click(9); // 50.png is missing
    // A click on an empty cell must not close the picker or send anything, so the user can go on
    // choosing.
    EXPECT_TRUE(picker.IsVisible());
    EXPECT_TRUE(chosen().empty());
    pager->Wheel(true);
    click(6);
    EXPECT_FALSE(picker.IsVisible());
    // The number sent is the one in the table, counted from 0. The two clicks on empty cells have
    // left no trace before it.
    EXPECT_EQ(chosen(), std::vector<LPARAM>{6}) << "7.png is face 6";
    win::DestroyWindow(picker.GetHWND());
    win::DestroyWindow(chat);
}

// The tool bar with each of its menus open, and the face picker, drawn into
// screenshots/ChatToolbar-*.png.
TEST_F(MsgSessionFrameToolbarTest, TheMenusAndTheFacePickerAreDrawn)
{
    // One reply is marked and one is very long, so the picture shows how the menu treats both.
    // Seven replies are also enough to make the menu open above the mouse.
    for (int i = 1; i <= 7; ++i)
        ASSERT_TRUE(config.AddFasterReplyMessage({i, i == 3 ? "好的，我马上处理，处理完成后会第一时间告诉你结果"
                                                            : "快捷回复 " + std::to_string(i),
                                                  i == 2}));
    Open(1, 300);
    QWidget* window = frame->GetWidget();
    window->resize(720, 560);
    frame->SetForbidState(true);
    Pump();
    QDir().mkpath(QStringLiteral("screenshots"));
    // Each menu is drawn where it opens beside its button.
    struct Case {
        const wchar_t* button;
        const char* file;
        bool above;
    } cases[] = {
        {L"btn_forbid", "remind", false},      {L"btn_screenshots_way", "capture", false},
        {L"btn_send_msg_way", "sendkey", true}, {L"btn_faster_msg", "quickreply", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Click(c.button);
        CMenuWnd* menu = CMenuWnd::GetActiveMenu();
        ASSERT_NE(menu, nullptr);
        Pump();
        QWidget* menuWidget = menu->GetWidget();
        ASSERT_NE(menuWidget, nullptr);
        // A menu is a window of its own and is missing from a picture of the chat window. The two
        // are taken separately and put together below.
        const QImage menuShot = menuWidget->grab().toImage();
        QImage shot = window->grab().toImage();
        const RECT button = frame->FindControl(c.button)->GetPos();
        // Kept inside the right edge: in a window 720 wide, a menu 200 wide on a button at 600 is
        // drawn at 520.
        const int x = std::min<int>(button.left, shot.width() - menuShot.width());
        const int y = c.above ? static_cast<int>(button.top) - menuShot.height() : static_cast<int>(button.bottom);
        QPainter painter(&shot);
        painter.drawImage(x, y, menuShot);
        // The painter must let go of the picture before it is saved.
        painter.end();
        EXPECT_TRUE(shot.save(QStringLiteral("screenshots/ChatToolbar-%1.png").arg(c.file)));
        CloseMenu();
    }

    CFaceFrame picker(CFaceFrame::FaceTable(CPaintManagerUI::GetInstancePath()), CFaceFrame::kNotifyMessage);
    ASSERT_TRUE(picker.Create(nullptr, L"Zelk5.0", WS_POPUP, 0));
    picker.ShowWindow(true, false);
    Pump();
    TEventUI hover;
    hover.Type = UIEVENT_MOUSEMOVE;
    const RECT grid = picker.Pager()->Grid()->GetPos();
    // The point is in column 2 of row 1, which is cell 8 + 2 = 10. The picture therefore shows a
    // face under the mouse.
    hover.ptMouse = POINT{grid.left + 36 * 2 + 10, grid.top + 36 + 10};
    picker.Pager()->Grid()->DoEvent(hover);
    Pump();
    QImage shot = window->grab().toImage();
    const QImage pickerShot = picker.GetWidget()->grab().toImage();
    const RECT face = frame->FindControl(L"btn_emotion")->GetPos();
    QPainter painter(&shot);
    // The picker is drawn above and to the left of its button. A button close to the edge would
    // give a negative position, which is raised to 0.
    painter.drawImage(std::max(0, static_cast<int>(face.left) - 152), std::max(0, static_cast<int>(face.top) - 205),
                      pickerShot);
    painter.end();
    EXPECT_TRUE(shot.save(QStringLiteral("screenshots/ChatToolbar-faces.png")));
    win::DestroyWindow(picker.GetHWND());
}
