// The chat input's paste, copy and cut, on a real input box with a clipboard
// of the test's own and real picture files.
#include "main/session_frame/input/RichEditOleCallback.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "main/SessionSharedImage.h"
#include "WinTestSupport.h"

#include <EventWait.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

using zelktest::Pump;

using namespace Zelk;
using DuiLib::CRichEditUI;
using DuiLib::RichEditObjectInfo;

namespace {

// A clipboard of the test: what was put last, or closed.
class FakeClipboard : public IInputClipboard {
public:
    // A closed clipboard reads as null, not as empty data, so the callback meets the two as
    // different cases.
    const QMimeData* Read() override { return open ? data.get() : nullptr; }
    // When closed, the offered data is destroyed with the parameter and the former content stays.
    // When open, the former content is destroyed, so a pointer got from Read before a Write must
    // not be used after it.
    bool Write(std::unique_ptr<QMimeData> d) override
    {
        if (!open)
            return false;
        data = std::move(d);
        return true;
    }
    // Starts as an empty object and not as null, so a test can fill it in place before the
    // callback takes the clipboard over.
    std::unique_ptr<QMimeData> data = std::make_unique<QMimeData>();
    bool open = true;
};

// Makes real files below a temporary folder that is removed together with this object, so the
// paths it hands out hold only as long as it lives.
class Files {
public:
    std::wstring Picture(const QString& relative, QColor color = QColor(40, 120, 200))
    {
        const QString path = m_dir.filePath(relative);
        // QImage::save creates no folders, so a relative path such as "pics/photo.png" needs its
        // parent made first.
        QDir().mkpath(QFileInfo(path).path());
        QImage image(30, 20, QImage::Format_ARGB32);
        image.fill(color);
        EXPECT_TRUE(image.save(path, "png"));
        return path.toStdWString();
    }
    std::wstring Folder(const QString& name)
    {
        QDir(m_dir.path()).mkpath(name);
        return m_dir.filePath(name).toStdWString();
    }
    std::wstring Path(const QString& name) const { return m_dir.filePath(name).toStdWString(); }
    // Unlike Picture, this creates no parent folder: one named in the relative path must exist
    // already, or the open fails.
    std::wstring Text(const QString& relative, const QByteArray& bytes)
    {
        QFile file(m_dir.filePath(relative));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName().toStdWString();
    }

private:
    QTemporaryDir m_dir;
};

// An input box with its native editor inside a window that records what
// the callback sends it.
class InputWindow {
public:
    // The recording window comes first because the paint manager is initialised with its handle.
    // The box is then put into the tree, shown and laid out, and the events this raises are
    // handled before a test touches the box.
    InputWindow()
    {
        hwnd = wintest::CreateRecordingWindow(&recorder, L"input");
        m_host.resize(600, 300);
        m_pm.Init(&m_host, hwnd);
        auto* root = new DuiLib::CVerticalLayoutUI;
        input = new CRichEditUI;
        root->Add(input);
        m_pm.AttachDialog(root);
        m_host.show();
        m_pm.UpdateLayout();
        Pump();
    }
    // Runs before the members are destroyed, so the recorder still exists for whatever messages
    // the window gets while it goes.
    ~InputWindow() { win::DestroyWindow(hwnd); }

    // Kinds of the objects in text order: 'p' picture, 'g' animation, 'c' face.
    std::string Kinds() const
    {
        std::string kinds;
        RichEditObjectInfo info;
        // There is no count to ask for: the index runs until GetObject fails, so a box without
        // objects gives an empty string.
        for (int i = 0; input->GetObject(i, info); ++i) {
            // Whatever is neither of the two named classes counts as 'c', so an object of some
            // further class would show up here as a face.
            const std::wstring id = info.object->GetClassId();
            // The still-picture control is the one named after GIFs.
            kinds += id == DuiLib::kClsidGifObject ? 'p' : id == DuiLib::kClsidImageObject ? 'g' : 'c';
        }
        return kinds;
    }
    // The text with each object as '#'.
    std::wstring Text() const
    {
        // An object stands in the text as one U+FFFC character. A typed '#' would look the same
        // after the replacement, so expected texts should use '#' for objects only.
        std::wstring text = input->GetText();
        for (wchar_t& c : text)
            if (c == L'\xFFFC')
                c = L'#';
        return text;
    }

    wintest::Recorder recorder;
    win::HWND hwnd = nullptr;
    CRichEditUI* input = nullptr;

private:
    // Members are destroyed in reverse order, so the paint manager goes before the host widget it
    // was initialised with. Keep the two in this order.
    QWidget m_host;
    DuiLib::CPaintManagerUI m_pm;
};

// The size is passed along, so a zero byte inside the string does not end the copy.
QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

// Builds a CF_HTML block whose header offsets are all zero. They tell a reader nothing, so the
// fragment can be found only by its StartFragment and EndFragment markers.
std::string CfHtml(const std::wstring& fragment)
{
    // The line breaks lie outside the markers and so do not belong to the fragment; a paste that
    // brought them in would fail the text comparisons.
    const std::string body = "<html><body>\r\n<!--StartFragment-->" + Zelk::WideToUtf8(fragment) +
                             "<!--EndFragment-->\r\n</body></html>";
    return "Version:0.9\r\nStartHTML:00000000\r\nEndHTML:00000000\r\nStartFragment:00000000\r\n"
           "EndFragment:00000000\r\n" +
           body;
}

} // namespace

namespace {

// The initialisers run in the order of declaration, and that order counts: files must come first
// as the others call it, and notPicture must follow picture, which creates the "pics" folder that
// Text needs.
struct PasteFixture {
    Files files;
    std::wstring picture = files.Picture("pics/photo.png");
    // Ends like the path of a program face but lies in the temporary folder, so a check that
    // looked only at the end of the path would take it for a face.
    std::wstring face = files.Picture("html/images/face/3.png", QColor(250, 200, 0));
    // A face of the program, in the one folder faces are taken from.
    std::wstring programFace = GetExeDir(true) + L"html/images/face/3.png";
    // A file named like a picture that is none.
    std::wstring notPicture = files.Text("pics/text.png", "not a picture\n");
    // Given to the callback as its picture folder, and counted by CachedPictures.
    std::wstring folder = files.Folder("cache");

    // Puts the fixture's real paths in place of the markers, so "a{PIC}" becomes "a" and the path
    // of photo.png. Tests use it on the input and on the expected text alike.
    std::wstring Fill(std::wstring text) const
    {
        // The search starts again from the front after a replacement, so a value holding its own
        // key would never let the loop end. The braces belong to the key: "{FACE}" is not found
        // inside "{PFACE}", and the order of the pairs does not matter.
        for (const auto& [key, value] :
             {std::pair<std::wstring, std::wstring>{L"{PIC}", picture}, {L"{FACE}", face}, {L"{PFACE}", programFace},
              {L"{TXT}", notPicture}})
            for (size_t at; (at = text.find(key)) != std::wstring::npos;)
                text.replace(at, key.size(), value);
        return text;
    }
    // Counts only names of 32 lowercase hex digits before ".png"; a picture saved under another
    // name in the folder would go unnoticed.
    int CachedPictures() const
    {
        return QDir(QString::fromStdWString(folder))
            .entryList(QStringList{QStringLiteral("*.png")}, QDir::Files)
            .filter(QRegularExpression(QStringLiteral("^[0-9a-f]{32}\\.png$")))
            .size();
    }
};

} // namespace

TEST(InputPaste, TheClipboardsPreferredFormWins)
{
    struct Case {
        const char* name;
        // Takes the fixture as an argument because the paths differ from case to case: a new
        // fixture is built for each run of the loop.
        std::function<void(QMimeData&, const PasteFixture&)> fill;
        std::wstring text; // objects as '#'
        std::string kinds;
        int cachedPictures;
    };
    auto html = [](QMimeData& d, const std::string& block) { d.setData(kHtmlFormatMime, Bytes(block)); };
    const Case cases[] = {
        {"a bitmap comes before html and text",
         [&](QMimeData& d, const PasteFixture& f) {
             // A bare bitmap has no file an object could point to, which is why this is the one
             // case that expects a picture in the cache folder.
             QImage image(40, 30, QImage::Format_ARGB32);
             image.fill(Qt::red);
             d.setImageData(image);
             html(d, CfHtml(L"<b>html</b>"));
             d.setText(QStringLiteral("text"));
             (void)f;
         },
         L"#", "p", 1},
        {"html brings its faces and pictures between its text",
         [&](QMimeData& d, const PasteFixture& f) {
             // The second tag is in capitals and has a space before its end, so tag reading must
             // not depend on case or tight spacing. Both files exist already and nothing is
             // cached.
             html(d, CfHtml(f.Fill(L"a<img src=\"file://{PFACE}\">b<IMG SRC=\"file://{PIC}\" >")));
             d.setText(QStringLiteral("plain"));
         },
         L"a#b#", "cp", 0},
        {"a face-like path outside the program's face folder is a picture, a file that is none nothing",
         [&](QMimeData& d, const PasteFixture& f) {
             // Traced: "a", then {FACE} as an ordinary picture, "b", {TXT} which gives nothing,
             // "c", and a path that starts in the face folder but climbs out of it, which gives
             // nothing: "a#bc".
             html(d, CfHtml(f.Fill(L"a<img src=\"file://{FACE}\">b<img src=\"file://{TXT}\">c"
                                   L"<img src=\"images/face/../../../../../../../../etc/hostname\">")));
         },
         L"a#bc", "p", 0},
        {"a forged private form brings no face from elsewhere and no file that is no picture",
         [&](QMimeData& d, const PasteFixture& f) {
             // Only the fourth of the five pieces gets in. The first is a real picture, yet marked
             // 'c' from a foreign folder it is dropped, not turned into a picture as the HTML case
             // above does.
             SetOwnClipPieces(&d, {{L'c', f.face}, {L'p', f.notPicture}, {L'g', f.notPicture}, {L'c', f.programFace},
                                   {L'c', L"/etc/hostname"}});
         },
         L"#", "c", 0},
        {"a picture of html whose file is gone leaves no trace",
         [&](QMimeData& d, const PasteFixture&) { html(d, CfHtml(L"x<img src=\"file:///no/such/y.png\">z")); },
         L"xz", "", 0},
        {"html too large to read gives its plain text",
         [&](QMimeData& d, const PasteFixture&) {
             html(d, CfHtml(std::wstring(100000, L'h')));
             d.setText(QStringLiteral("big"));
         },
         L"big", "", 0},
        {"marker text inside foreign html stays text",
         [&](QMimeData& d, const PasteFixture& f) { html(d, CfHtml(f.Fill(L"see /p[&quot;{PIC}&quot;]"))); },
         L"see /p[\"{PIC}\"]", "", 0},
        {"our own copy is read from its private form",
         [&](QMimeData& d, const PasteFixture& f) {
             // The HTML says "other" to show that the private form wins over it. Of the four
             // pieces the last names a file that does not exist and vanishes, which leaves "t##"
             // with the kinds 'p' and 'g'.
             html(d, CfHtml(L"other"));
             SetOwnClipPieces(&d, {{0, L"t"}, {L'p', f.picture}, {L'g', f.Fill(L"{PIC}")}, {L'p', L"/no/file.png"}});
         },
         L"t##", "pg", 0},
        {"typed marker text stays text",
         [&](QMimeData& d, const PasteFixture& f) { d.setText(QString::fromStdWString(f.Fill(L"/p[\"{PIC}\"]"))); },
         L"/p[\"{PIC}\"]", "", 0},
        {"line breaks of other systems become the input's",
         [&](QMimeData& d, const PasteFixture&) { d.setText(QStringLiteral("a\r\nb\rc")); }, L"a\nb\nc", "", 0},
        {"a file list without a copy form is only its text",
         [&](QMimeData& d, const PasteFixture& f) {
             // Without a form that says copy or cut, the URLs must not reach the window as files
             // either; the check for an empty message record at the end of the loop covers that.
             d.setUrls({QUrl::fromLocalFile(QString::fromStdWString(f.picture))});
             d.setText(QStringLiteral("path text"));
         },
         L"path text", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasteFixture fixture;
        InputWindow window;
        auto clipboard = std::make_unique<FakeClipboard>();
        // Must come before the move below, which leaves this pointer null.
        c.fill(*clipboard->data, fixture);
        CRichEditOleCallback callback(window.input, fixture.folder, std::move(clipboard));
        // The result is S_FALSE whether or not something was inserted, so it says nothing about
        // success; the outcome shows only in the box, the cache folder and the recorder.
        EXPECT_EQ(callback.QueryAcceptData(nullptr, DuiLib::RECO_PASTE, true), win::S_FALSE);
        EXPECT_EQ(window.Text(), fixture.Fill(c.text));
        EXPECT_EQ(window.Kinds(), c.kinds);
        EXPECT_EQ(fixture.CachedPictures(), c.cachedPictures);
        EXPECT_TRUE(window.recorder.Messages().empty());
    }
}

TEST(InputPaste, FilesCopiedInAFileManagerGoToTheWindow)
{
    struct Case {
        const char* name;
        const char* form;
        QByteArray value;
        // Expected in lParam of UM_DROP_FILES: 2 for a cut, 1 for a copy. A drop effect form
        // without a value counts as a copy.
        win::LPARAM effect;
    };
    const Case cases[] = {
        {"cut in a desktop file manager", "x-special/gnome-copied-files", "cut\nfile:///x", 2},
        {"copied there", "x-special/gnome-copied-files", "copy\nfile:///x", 1},
        {"the drop effect of the other system", "application/x-qt-windows-mime;value=\"Preferred DropEffect\"",
         QByteArray("\x02\x00\x00\x00", 4), 2},
        {"that form without a value", "application/x-qt-windows-mime;value=\"Preferred DropEffect\"", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasteFixture fixture;
        InputWindow window;
        std::vector<std::wstring> delivered;
        // The list is copied while the message is being handled, since wParam only points to it
        // and the vector need not exist once the paste returns.
        window.recorder.hook = [&](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM, win::LRESULT*) {
            if (msg == UM_DROP_FILES)
                delivered = *reinterpret_cast<const std::vector<std::wstring>*>(w);
            return false;
        };
        auto clipboard = std::make_unique<FakeClipboard>();
        clipboard->data->setUrls({QUrl::fromLocalFile(QString::fromStdWString(fixture.picture)),
                                  QUrl::fromLocalFile(QString::fromStdWString(fixture.face))});
        // Plain text lies beside the files, so the empty box at the end shows that the paths were
        // not pasted as text as well.
        clipboard->data->setText(QStringLiteral("the paths as text"));
        clipboard->data->setData(c.form, c.value);
        CRichEditOleCallback callback(window.input, fixture.folder, std::move(clipboard));
        callback.QueryAcceptData(nullptr, DuiLib::RECO_PASTE, true);
        const auto seen = window.recorder.All();
        // Has to be an ASSERT: the search below would give the end iterator if no such message
        // came, and drop is dereferenced right after.
        ASSERT_EQ(std::count_if(seen.begin(), seen.end(), [](const wintest::Seen& s) { return s.msg == UM_DROP_FILES; }), 1);
        const auto drop = std::find_if(seen.begin(), seen.end(), [](const wintest::Seen& s) { return s.msg == UM_DROP_FILES; });
        EXPECT_EQ(drop->lParam, c.effect);
        EXPECT_EQ(delivered, (std::vector<std::wstring>{fixture.picture, fixture.face}));
        EXPECT_EQ(window.input->GetText(), L"");
    }
}

TEST(InputPaste, NothingComesInFromAClosedClipboardOrADrop)
{
    PasteFixture fixture;
    InputWindow window;
    auto clipboard = std::make_unique<FakeClipboard>();
    // The callback takes ownership of the clipboard, so the test keeps a plain pointer to steer
    // it. The pointer is good only as long as the callback lives.
    FakeClipboard* fake = clipboard.get();
    fake->data->setText(QStringLiteral("text"));
    CRichEditOleCallback callback(window.input, fixture.folder, std::move(clipboard));
    // Tried while the clipboard is still open and the data holds text, so the refusal can come
    // only from its being a drop.
    EXPECT_EQ(callback.QueryAcceptData(fake->data.get(), DuiLib::RECO_DROP, true), win::S_FALSE);
    fake->open = false;
    EXPECT_EQ(callback.QueryAcceptData(nullptr, DuiLib::RECO_PASTE, true), win::S_FALSE);
    EXPECT_EQ(window.input->GetText(), L"");
}

TEST(InputCopy, PicturesTravelApartFromTheTextAroundThem)
{
    PasteFixture fixture;
    InputWindow source;
    auto clipboard = std::make_unique<FakeClipboard>();
    FakeClipboard* fake = clipboard.get();
    auto callback = std::make_shared<CRichEditOleCallback>(source.input, fixture.folder, std::move(clipboard));

    // A typed marker, a face, text, a picture: only the objects are pictures.
    const std::wstring typed = fixture.Fill(L"/p[\"{PIC}\"]");
    source.input->SetText(typed + L"ab");
    // Puts the caret behind the typed marker and "ab", so the objects and the "c" inserted next
    // follow them in order.
    source.input->SetSel(static_cast<long>(typed.size()) + 2, static_cast<long>(typed.size()) + 2);
    DuiLib::InsertFaceOleObject(source.input, fixture.face, fixture.face);
    source.input->ReplaceSel(L"c");
    DuiLib::InsertGifOleObject(source.input, fixture.picture);
    // An object counts as one character, so this is the marker's length plus five: "a", "b", face,
    // "c", picture.
    const long length = static_cast<long>(source.input->GetText().size());
    callback->GetClipboardData(0, length, DuiLib::RECO_COPY);
    EXPECT_EQ(source.input->GetText().size(), static_cast<size_t>(length)); // a copy keeps the input

    // With pictures selected there is no plain text; the HTML holds them as
    // pictures of their files.
    ASSERT_TRUE(fake->data);
    EXPECT_FALSE(fake->data->hasText());
    const std::string block = ClipboardHtmlBlock(fake->data.get());
    EXPECT_NE(block.find("images/face/3.png"), std::string::npos);
    // Counts "<IMG" in capitals only. The typed marker must not add a tag, so two is the right
    // number for the face and the picture.
    const auto tags = [&block] {
        int n = 0;
        for (size_t at = block.find('<'); at != std::string::npos; at = block.find('<', at + 1))
            n += block.compare(at, 4, "<IMG") == 0;
        return n;
    };
    EXPECT_EQ(tags(), 2) << block;
    ClipPieces pieces;
    ASSERT_TRUE(GetOwnClipPieces(fake->data.get(), pieces));
    // The typed marker and "ab" form a single text piece, with kind 0. The face, inserted from the
    // test's folder, travels as 'p' like the picture, which is why the paste below expects "pp".
    EXPECT_EQ(pieces, (ClipPieces{{0, typed + L"ab"}, {L'p', fixture.face}, {0, L"c"}, {L'p', fixture.picture}}));

    // Pasted into another input the typed marker stays text.
    InputWindow target;
    auto back = std::make_unique<FakeClipboard>();
    // Hands over the very object the copy wrote. The first clipboard holds null from here on, so
    // the source callback must not read it again.
    back->data = std::move(fake->data);
    CRichEditOleCallback paste(target.input, fixture.folder, std::move(back));
    paste.QueryAcceptData(nullptr, DuiLib::RECO_PASTE, true);
    EXPECT_EQ(target.Text(), typed + L"ab#c#");
    EXPECT_EQ(target.Kinds(), "pp");
}

TEST(InputCopy, TextAloneAlsoGoesAsPlainTextAndACutRemovesIt)
{
    PasteFixture fixture;
    InputWindow window;
    auto clipboard = std::make_unique<FakeClipboard>();
    FakeClipboard* fake = clipboard.get();
    CRichEditOleCallback callback(window.input, fixture.folder, std::move(clipboard));
    window.input->SetText(L"hello <world>");
    // The end of the range is exclusive: "hello " fills 0 to 5 and "<world>" 6 to 12, so 6 to 13
    // takes the whole word with its brackets.
    callback.GetClipboardData(6, 13, DuiLib::RECO_CUT);
    EXPECT_EQ(window.input->GetText(), L"hello ");
    EXPECT_EQ(fake->data->text(), QStringLiteral("<world>"));
    EXPECT_NE(ClipboardHtmlBlock(fake->data.get()).find("&lt;world&gt;"), std::string::npos);

    // A clipboard that cannot be opened gets nothing; the cut still happens.
    fake->open = false;
    // Removes the five letters of "hello" and leaves the space at position 5.
    callback.GetClipboardData(0, 5, DuiLib::RECO_CUT);
    EXPECT_EQ(window.input->GetText(), L" ");
}

TEST(InputCallback, TheBoxHandsPasteAndCopyToItsCallback)
{
    PasteFixture fixture;
    InputWindow window;
    // No clipboard is passed here, so the callback works on the application's own, which the test
    // fills and reads below.
    window.input->SetOleCallback(std::make_shared<CRichEditOleCallback>(window.input, fixture.folder));
    auto* native = qobject_cast<QPlainTextEdit*>(window.input->GetNativeWidget());
    ASSERT_NE(native, nullptr);

    // Not deleted here, since QClipboard takes ownership of the data it is given.
    auto* data = new QMimeData;
    SetOwnClipPieces(data, {{0, L"x"}, {L'p', fixture.picture}});
    QApplication::clipboard()->setMimeData(data);
    native->paste();
    EXPECT_EQ(window.Text(), L"x#");
    EXPECT_EQ(window.Kinds(), "p");

    // Covers "x" and the picture, which takes up one position.
    window.input->SetSel(0, 2);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    // sendEvent returns only after the key has been handled, so the clipboard can be read at once.
    // The pieces must equal those pasted above: a full round trip.
    QApplication::sendEvent(native, &copy);
    ClipPieces pieces;
    ASSERT_TRUE(GetOwnClipPieces(QApplication::clipboard()->mimeData(), pieces));
    EXPECT_EQ(pieces, (ClipPieces{{0, L"x"}, {L'p', fixture.picture}}));
}

TEST(InputCallback, DropEffectsFollowTheHeldKeys)
{
    struct Case {
        // The allowed value is a bit mask. Keys 0x8 give effect 1 under mask 7, but mask 2 lacks
        // that bit and the result is 0; likewise no keys ask for 2, which mask 1 does not hold.
        win::DWORD keys, allowed, effect;
    } cases[] = {
        {0, 7, 2}, {0x8, 7, 1}, {0xC, 7, 4}, {0x4, 7, 2}, {0x8, 2, 0}, {0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRichEditOleCallback::GetDragDropEffect(c.keys, c.allowed), c.effect) << c.keys << "/" << c.allowed;
}

TEST(InputCallback, TheMenuOffersWhatTheSelectionAndClipboardAllow)
{
    PasteFixture fixture;
    InputWindow window;
    auto clipboard = std::make_unique<FakeClipboard>();
    FakeClipboard* fake = clipboard.get();
    CRichEditOleCallback callback(window.input, fixture.folder, std::move(clipboard));
    window.input->SetText(L"ab");
    window.input->SetSel(2, 2);
    DuiLib::InsertGifOleObject(window.input, fixture.picture);
    // Lets pending events run before the picture's rectangle is read; an empty one would make the
    // point computed from it useless, hence the check below.
    Pump();
    RichEditObjectInfo picture;
    ASSERT_TRUE(window.input->GetObject(0, picture));
    ASSERT_FALSE(DuiLib::IsRectEmpty(picture.rc));
    // The test's input window is no layer window, so the point is taken as
    // given (window coordinates).
    const DuiLib::POINT onPicture{(picture.rc.left + picture.rc.right) / 2, (picture.rc.top + picture.rc.bottom) / 2};

    struct Case {
        const char* name;
        long selStart, selEnd;
        bool clipboardHasText;
        DuiLib::POINT pt;
        bool cutCopy, paste, saveAs;
    } cases[] = {
        {"nothing selected, nothing to paste", 1, 1, false, {1, 1}, false, false, false},
        {"text selected, text to paste", 0, 2, true, {1, 1}, true, true, false},
        {"right click on a picture", 0, 0, false, onPicture, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from fresh data, or the text of the second case would still be there to paste in
        // the third.
        fake->data = std::make_unique<QMimeData>();
        if (c.clipboardHasText)
            fake->data->setText(QStringLiteral("x"));
        window.input->SetSel(c.selStart, c.selEnd);
        // Returns E_NOTIMPL even though a menu opens, so the test gets at the menu through
        // GetActiveMenu and not through the result.
        EXPECT_EQ(callback.GetContextMenu(c.pt), win::E_NOTIMPL);
        DuiLib::CMenuWnd* menu = DuiLib::CMenuWnd::GetActiveMenu();
        ASSERT_NE(menu, nullptr);
        // Cut, copy and paste must be in the menu even when they cannot be used, and are then
        // disabled; the save item is left out altogether when no picture lies under the point.
        EXPECT_EQ(menu->FindMenuItem(L"rich_send_cut")->IsEnabled(), c.cutCopy);
        EXPECT_EQ(menu->FindMenuItem(L"rich_send_copy")->IsEnabled(), c.cutCopy);
        EXPECT_EQ(menu->FindMenuItem(L"rich_send_paste")->IsEnabled(), c.paste);
        EXPECT_EQ(menu->FindMenuItem(L"rich_send_saveAs") != nullptr, c.saveAs);
        // Closes the menu and handles the events this causes, so the next case does not find the
        // old one as the active menu.
        menu->Close(0);
        Pump();
    }
}
