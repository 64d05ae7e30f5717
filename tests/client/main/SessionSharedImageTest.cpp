// Objects in the rich input and the picture-file functions, on real picture
// files in a temporary folder.
#include "main/SessionSharedImage.h"

#include "main/FileDialogEx.h"

#include <EventWait.h>
#include <FullDisk.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

using zelktest::FullDisk;
using zelktest::Pump;

using namespace DuiLib;

namespace {

// Builds the input files of one test in a temporary folder that QTemporaryDir deletes with this
// object. The returned paths are therefore good just as long as the object lives, which is why the
// tests declare it before whatever uses its files.
class PictureFiles {
public:
    // Saves a plain picture of one colour. A failed save is reported with EXPECT, since ASSERT
    // cannot be used in a function that returns a value, so the path comes back even then. Using a
    // name twice overwrites the first picture.
    std::wstring Make(const QString& name, int w, int h, QColor color = QColor(200, 60, 40), const char* format = "png")
    {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(color);
        const QString path = m_dir.filePath(name);
        // No GIF writer here: a picture named ".gif" is what the input sees.
        EXPECT_TRUE(image.save(path, std::string(format) == "gif" ? "png" : format));
        return path.toStdWString();
    }
    // Opening with WriteOnly truncates, so a second call with the same name puts the file back to
    // exactly these bytes; the saving tests depend on that. The QFile closes, and so flushes,
    // before the caller gets to use the path.
    std::wstring Text(const QString& name, const QByteArray& bytes)
    {
        QFile f(m_dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return m_dir.filePath(name).toStdWString();
    }
    // mkpath also succeeds when the folder exists, so a test may ask for the same folder twice.
    std::wstring Folder(const QString& name)
    {
        QDir(m_dir.path()).mkpath(name);
        return m_dir.filePath(name).toStdWString();
    }
    // Creates nothing, so it serves both for targets yet to be written and for files meant to be
    // missing. An empty name gives the temporary folder itself, which the tests use to list what
    // is in it.
    std::wstring Path(const QString& name) const { return m_dir.filePath(name).toStdWString(); }

private:
    QTemporaryDir m_dir;
};

// A file that cannot be opened reads as empty, just like an empty one. Compare the result with
// content known not to be empty, or two missing files would count as equal.
QByteArray ReadAll(const std::wstring& path)
{
    QFile f(QString::fromStdWString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool FileExists(const std::wstring& path) { return QFile::exists(QString::fromStdWString(path)); }

// A rich input with its native editor, shown in a window.
class InputBox {
public:
    // The order matters: the manager gets its window first, the finished control tree is attached
    // next, and the layout runs once the window is shown. Tests that ask for object rectangles
    // need a box that has been laid out.
    InputBox()
    {
        m_host.resize(600, 300);
        m_pm.Init(&m_host, nullptr);
        m_root = new CVerticalLayoutUI;
        input = new CRichEditUI;
        m_root->Add(input);
        m_pm.AttachDialog(m_root);
        m_host.show();
        m_pm.UpdateLayout();
        Pump();
    }

    CRichEditUI* input = nullptr;

private:
    QWidget m_host;
    // Declared after the window, so it is destroyed first, while the window it was initialised
    // with still exists.
    CPaintManagerUI m_pm;
    CVerticalLayoutUI* m_root = nullptr;
};

} // namespace

// Uses an input that was never attached to a manager or window. The picture is a real one, so the
// missing editor is the one reason for the object count to stay at zero.
TEST(InputObjects, AnInputWithoutItsEditorTakesNoObject)
{
    PictureFiles files;
    CRichEditUI detached;
    InsertImageOleObject(&detached, files.Make("a.png", 20, 20));
    EXPECT_EQ(detached.GetObjectCount(), 0);
    EXPECT_EQ(InsertOleObject(&detached, std::make_shared<CFaceObject>(), 0), E_FAIL);
    // There is no result to check here; a null input must simply return without a crash.
    InsertImageOleObject(nullptr, files.Path("a.png"));
}

// Fills one input with text and four objects, then looks the objects up in three ways: by
// character position, by selection and by mouse point. An object takes one character, so the
// numbers beside the inserts are the positions the later checks count on.
TEST(InputObjects, ObjectsAreFoundByPositionSelectionAndPoint)
{
    PictureFiles files;
    const std::wstring picture = files.Make("photo.png", 400, 300);
    const std::wstring animation = files.Make("anim.gif", 30, 30, QColor(0, 120, 255), "gif");
    const std::wstring face = files.Make("face.png", 24, 24, QColor(255, 200, 0));
    InputBox box;
    CRichEditUI* in = box.input;
    ASSERT_TRUE(in->CanHoldObjects());
    in->SetText(L"ab");
    // Puts the caret behind "ab" (positions 0 and 1), so the first object lands at 2. The later
    // inserts follow on from there without another SetSel.
    in->SetSel(2, 2);
    InsertImageOleObject(in, picture);                  // 2
    in->ReplaceSel(L"cd");                              // 3, 4
    InsertFaceOleObject(in, face, L"[微笑]");           // 5
    InsertGifOleObject(in, animation);                  // 6
    InsertAtOleObject(in, L"@张三", 11, 0, nullptr, L"WenQuanYi Micro Hei", 12, 0xC77508, 0xFFFFFF); // 7
    InsertImageOleObject(in, files.Path("missing.png")); // not a picture: nothing
    ASSERT_EQ(in->GetObjectCount(), 4);
    RichEditObjectInfo info;
    // Objects are numbered in text order, apart from their character position: the mention is
    // object 3 but stands at character 7.
    ASSERT_TRUE(in->GetObject(3, info));
    EXPECT_EQ(info.cp, 7);
    EXPECT_EQ(info.object->GetClassId(), kClsidAtObject);
    // Two letters, two more letters and four objects make 8 characters; the failed insert must not
    // leave one behind.
    EXPECT_EQ(in->GetText().size(), 8u);

    // Here the key is the position in the whole text, so the face appears under 5.
    OleObjectMap faces;
    GetRichEditFaces(in, faces);
    EXPECT_EQ(faces, (OleObjectMap{{5, L"[微笑]"}}));

    // Selection boundaries: [start, end).
    struct Sel {
        long start, end;
        OleObjectMap expected;
    };
    // The keys of the expected maps count from the start of the selection, not of the text. For 2
    // to 6 the picture at 2 gets key 0 and the face at 5 gets key 3; for 5 to 8 the same face gets
    // key 0 and the animation at 6 gets key 1.
    const Sel sels[] = {
        {3, 5, {}},                                    // right after the picture, right before the face
        {2, 3, {{0, picture}}},
        {2, 6, {{0, picture}, {3, L"[微笑]"}}},
        {5, 8, {{0, L"[微笑]"}, {1, animation}}},      // the mention is no picture
        {4, 4, {}},
    };
    for (const Sel& s : sels) {
        SCOPED_TRACE(std::to_string(s.start) + "-" + std::to_string(s.end));
        in->SetSel(s.start, s.end);
        // A fresh map for each selection, so entries of the one before cannot mix in.
        OleObjectMap selected;
        GetSelectedOleObjects(in, selected);
        EXPECT_EQ(selected, s.expected);
    }

    // The first selected object decides.
    std::wstring path;
    in->SetSel(5, 5);
    EXPECT_FALSE(GetSelectedOleObjectPath(in, path)); // caret on the face, nothing selected
    in->SetSel(5, 7);
    EXPECT_FALSE(GetSelectedOleObjectPath(in, path)); // a face comes first
    // The letter at 1 comes first in this range but is no object, so the picture at 2 still counts
    // as the first one.
    in->SetSel(1, 3);
    EXPECT_TRUE(GetSelectedOleObjectPath(in, path));
    EXPECT_EQ(path, picture);
    // Starting one character later than the failing range leaves the face out, and the animation
    // at 6 becomes the first object; the mention at 7 does not disturb it.
    in->SetSel(6, 8);
    EXPECT_TRUE(GetSelectedOleObjectPath(in, path));
    EXPECT_EQ(path, animation);

    // Under the mouse: the object's own rectangle.
    for (int i : {0, 1}) {
        ASSERT_TRUE(in->GetObject(i, info));
        // An empty rectangle would mean the object was not laid out, and its centre would prove
        // nothing.
        ASSERT_FALSE(IsRectEmpty(info.rc)) << i;
        const POINT centre{(info.rc.left + info.rc.right) / 2, (info.rc.top + info.rc.bottom) / 2};
        // Unlike the selection lookup above, the lookup by point also succeeds on a face and then
        // hands back its text instead of a file path.
        EXPECT_TRUE(GetOleObjectPathAtPoint(in, centre, path));
        EXPECT_EQ(path, i == 0 ? picture : L"[微笑]");
    }
    // The loop left the face in info, so the picture has to be fetched again before its rectangle
    // is measured.
    ASSERT_TRUE(in->GetObject(0, info));
    // The height is the tighter limit: 100 / 300 of 400 is 133.3, cut to 133.
    EXPECT_EQ(info.rc.right - info.rc.left, 133); // 400 by 300 shown within 200 by 100
    // Two pixels left of the picture but still level with it, so the point is on the same line and
    // just outside the rectangle.
    EXPECT_FALSE(GetOleObjectPathAtPoint(in, POINT{info.rc.left - 2, info.rc.top + 2}, path));
}

// Checks which objects are turned into files, under what names, and which of those files really
// exist afterwards. The input holds no text, so the map keys are simply the insert positions 0 to
// 2.
TEST(InputObjects, PicturesBecomeFilesInTheImageFolder)
{
    PictureFiles files;
    const std::wstring still = files.Make("photo.png", 40, 30);
    const std::wstring stillGif = files.Make("still.gif", 20, 20, QColor(10, 10, 10), "gif");
    const std::wstring animation = files.Make("anim.gif", 30, 30, QColor(0, 120, 255), "gif");
    const std::wstring folder = files.Folder("cache");
    InputBox box;
    CRichEditUI* in = box.input;
    InsertImageOleObject(in, still);     // 0
    InsertImageOleObject(in, stillGif);  // 1
    InsertGifOleObject(in, animation);   // 2
    // The face uses the same file as the first picture. It must still be missing from the images,
    // so it is the kind of object that decides and not its path.
    InsertFaceOleObject(in, still, L"[a]");

    // The names are 32 lower-case hexadecimal digits without braces or dashes, followed by one of
    // two extensions.
    const QRegularExpression guidName(QStringLiteral("^[0-9a-f]{32}\\.(png|gif)$"));
    // The pass without writing runs first, so no file from the writing pass can be mistaken for an
    // animated picture that should not be there.
    for (bool writeFiles : {false, true}) {
        SCOPED_TRACE(writeFiles);
        OleObjectMap images;
        GetRichEditImages(in, images, writeFiles, folder);
        ASSERT_EQ(images.size(), 3u);
        for (const auto& entry : images) {
            const QString name = QFileInfo(QString::fromStdWString(entry.second)).fileName();
            EXPECT_TRUE(guidName.match(name).hasMatch()) << name.toStdString();
            // Both sides go through QFileInfo, so the folders are compared in the same notation;
            // the "x" is just a file name for absolutePath to strip.
            EXPECT_EQ(QFileInfo(QString::fromStdWString(entry.second)).absolutePath(),
                      QFileInfo(QString::fromStdWString(folder + L"/x")).absolutePath());
        }
        // Still pictures are always written; a ".gif" one is copied as it is.
        EXPECT_EQ(QImage(QString::fromStdWString(images[0])).size(), QSize(40, 30));
        // Equal bytes show that the file was copied and not decoded and encoded again.
        EXPECT_EQ(ReadAll(images[1]), ReadAll(stillGif));
        // Animated pictures only when files are wanted, as PNG.
        EXPECT_EQ(FileExists(images[2]), writeFiles);
        if (writeFiles) {
            EXPECT_EQ(QImageReader(QString::fromStdWString(images[2])).format(), QByteArray("png"));
        }
    }
}

// Thumbnails fit a box of 200 by 100, keep their proportions and are never made larger than the
// picture.
TEST(PictureFiles, ThumbSizesFitTheHistoryPageWithoutEnlarging)
{
    PictureFiles files;
    struct Case {
        int w, h;
        long tw, th;
    };
    // The tighter side sets the scale. 400 by 100 is halved by its width to 200 by 50; 150 by 120
    // is limited by its height, 100 / 120, to 125 by 100; 120 by 80 already fits and stays as it
    // is.
    const Case cases[] = {
        {400, 100, 200, 50}, {100, 400, 25, 100}, {150, 120, 125, 100}, {120, 80, 120, 80},
        {200, 100, 200, 100}, {1000, 1000, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const SIZE size = GetThumbSize(files.Make(QString("p%1x%2.png").arg(c.w).arg(c.h), c.w, c.h));
        EXPECT_EQ(size.cx, c.tw);
        EXPECT_EQ(size.cy, c.th);
    }
    // A picture that cannot be read gets the full box as its size, not zero.
    const SIZE missing = GetThumbSize(files.Path("missing.png"));
    EXPECT_EQ(missing.cx, 200);
    EXPECT_EQ(missing.cy, 100);
}

// The wanted width and height follow different rules depending on whether one, both or neither is
// zero; the table has a case for each.
TEST(PictureFiles, ScaledCopiesAreBitmapsOfTheWantedSize)
{
    PictureFiles files;
    const QByteArray source = ReadAll(files.Make("head.png", 200, 100));
    struct Case {
        int w, h, ew, eh;
    };
    // A zero side follows from the other one: height 48 from 200 by 100 gives width 96. Two zeros
    // keep the size, and 300 by 300 does so too because nothing is enlarged. With both sides given
    // and smaller, they are taken as they are, so 80 by 80 gives up the proportions.
    const Case cases[] = {
        {0, 48, 96, 48}, {50, 0, 50, 25}, {0, 0, 200, 100}, {300, 300, 200, 100}, {80, 80, 80, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::wstring target = files.Path(QString("small_%1_%2.png").arg(c.w).arg(c.h));
        ASSERT_TRUE(ScaleImageData(source.constData(), source.size(), target, c.w, c.h, 100));
        QImageReader reader(QString::fromStdWString(target));
        EXPECT_EQ(reader.format(), QByteArray("bmp")); // whatever the extension says
        EXPECT_EQ(reader.size(), QSize(c.ew, c.eh));
    }
    // Reads the head.png that was made at the start of the test, so that name must stay the same
    // in both places.
    EXPECT_TRUE(ScaleImageFile(files.Path("head.png"), files.Path("head_small"), 0, 48, 100));
    // A file without content and bytes that are no picture must both be reported as failures.
    EXPECT_FALSE(ScaleImageFile(files.Text("empty.png", QByteArray()), files.Path("x"), 10, 10, 100));
    EXPECT_FALSE(ScaleImageData("nope", 4, files.Path("y"), 10, 10, 100));
}

// Pure red shows the weighting: a plain average of the channels would give 85, while the expected
// 77 is about three tenths of 255. All three channels must agree, or the copy would keep a tint.
TEST(PictureFiles, GreyCopiesWeighTheColours)
{
    PictureFiles files;
    const QByteArray red = ReadAll(files.Make("red.png", 8, 8, QColor(255, 0, 0)));
    const std::wstring target = files.Path("red_gray.png");
    ASSERT_TRUE(GrayImageData(red.constData(), red.size(), target, 100));
    QImageReader reader(QString::fromStdWString(target));
    EXPECT_EQ(reader.format(), QByteArray("bmp"));
    const QImage gray = reader.read();
    ASSERT_EQ(gray.size(), QSize(8, 8));
    const QRgb p = gray.pixel(3, 3);
    EXPECT_EQ(qRed(p), 77);
    EXPECT_EQ(qGreen(p), 77);
    EXPECT_EQ(qBlue(p), 77);
}

// A round head has transparent corners; its small and grey copies keep
// them (a bitmap would turn them black), opaque pictures stay bitmaps.
TEST(PictureFiles, CopiesOfARoundPictureKeepItsTransparentCorners)
{
    PictureFiles files;
    QImage round(40, 40, QImage::Format_ARGB32);
    // A new QImage has undefined content, so it must be cleared before drawing, or the corners
    // would not be reliably transparent.
    round.fill(Qt::transparent);
    {
        // The painter lives in its own block because it has to be finished with the image before
        // the image is saved.
        QPainter painter(&round);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(40, 120, 230));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(0, 0, 40, 40);
    }
    const QString roundPath = QString::fromStdWString(files.Path("round.png"));
    ASSERT_TRUE(round.save(roundPath));
    const QByteArray bytes = ReadAll(roundPath.toStdWString());
    const std::wstring small = files.Path("round_small"), gray = files.Path("round_gray");
    ASSERT_TRUE(ScaleImageData(bytes.constData(), bytes.size(), small, 16, 16, 50));
    ASSERT_TRUE(GrayImageData(bytes.constData(), bytes.size(), gray, 30));
    for (const std::wstring& copy : {small, gray}) {
        // The copies have no extension, so Qt recognises their format from the content.
        const QImage image(QString::fromStdWString(copy));
        ASSERT_FALSE(image.isNull());
        // The corner pixel lies wholly outside the circle and the middle one wholly inside, even
        // at 16 by 16, so smoothing at the edge affects neither.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corner";
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255) << "middle";
    }
}

// A new picture of a person is written under the names of the old one; the
// windows must not go on drawing the old one from their cache.
TEST(PictureFiles, ANewHeadReplacesTheOneTheWindowsDrew)
{
    PictureFiles files;
    const std::wstring head = files.Path("10001");
    // Writes the picture and then its variants, all under the same head name, so that a second
    // call replaces the files of the first. An ASSERT that fails in here leaves the lambda but not
    // the test.
    auto write = [&](QColor colour) {
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(colour);
        // The name has no extension to tell the format from, so "png" must be given.
        ASSERT_TRUE(picture.save(QString::fromStdWString(head), "png"));
        const QByteArray bytes = ReadAll(head);
        ASSERT_TRUE(WriteHeadVariants(bytes.constData(), static_cast<std::size_t>(bytes.size()), head));
    };
    write(QColor(255, 0, 0));
    // Loading the red versions is also preparation: it gives the cache something old to hold on
    // to, without which the check after the second write could not catch a stale picture.
    for (const wchar_t* suffix : {L"", L"_small"})
        EXPECT_EQ(qRed(CRenderEngine::LoadImage(head + suffix, nullptr).pixel(1, 1)), 255);
    // The grey copy has no full channel to look for, so its value is remembered. Red and blue
    // weigh differently, and a new grey must therefore differ from this one.
    const int grey = qRed(CRenderEngine::LoadImage(head + L"_gray", nullptr).pixel(1, 1));
    write(QColor(0, 0, 255));
    for (const wchar_t* suffix : {L"", L"_small"})
        EXPECT_EQ(qBlue(CRenderEngine::LoadImage(head + suffix, nullptr).pixel(1, 1)), 255);
    EXPECT_NE(qRed(CRenderEngine::LoadImage(head + L"_gray", nullptr).pixel(1, 1)), grey);
}

TEST(PictureFiles, LoadingSavingAndEncoders)
{
    PictureFiles files;
    const std::wstring picture = files.Make("a.png", 30, 20);
    EXPECT_NE(LoadImageFromFile(picture), nullptr);
    EXPECT_EQ(LoadImageFromFile(files.Path("missing.png")), nullptr);
    EXPECT_EQ(LoadImageFromFile(files.Text("empty.png", QByteArray())), nullptr);
    const QByteArray bytes = ReadAll(picture);
    EXPECT_NE(LoadImageFromMemory(bytes.constData(), bytes.size()), nullptr);
    EXPECT_EQ(LoadImageFromMemory("text", 4), nullptr);

    // Starting at -1 shows that the sizes are really filled in.
    int w = -1, h = -1;
    EXPECT_TRUE(GetImageDimensions(picture, w, h));
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    // For a file that is no picture the call still returns true and sets both sizes to 0, so a
    // caller has to look at the sizes and not just at the result.
    EXPECT_TRUE(GetImageDimensions(files.Text("notes.txt", "not a picture"), w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    const std::wstring copy = files.Path("copy.png");
    EXPECT_TRUE(SaveImageAsPng(picture, copy, 30));
    EXPECT_EQ(QImageReader(QString::fromStdWString(copy)).format(), QByteArray("png"));
    EXPECT_FALSE(SaveImageAsPng(files.Path("missing.png"), files.Path("never.png"), 30));

    std::wstring saved;
    QImage captured(64, 32, QImage::Format_RGB32);
    captured.fill(Qt::green);
    ASSERT_TRUE(SaveImageWithGuidName(captured, files.Folder("shots"), saved));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/shots/[0-9a-f]{32}\\.png$"))
                    .match(QString::fromStdWString(saved))
                    .hasMatch());
    EXPECT_EQ(QImage(QString::fromStdWString(saved)).size(), QSize(64, 32));
    // A null image has nothing to save and must be refused, even though the folder is there.
    EXPECT_FALSE(SaveImageWithGuidName(QImage(), files.Folder("shots"), saved));

    std::string format;
    EXPECT_TRUE(GetEncoderClsid("image/png", format));
    EXPECT_EQ(format, "png");
    EXPECT_TRUE(GetEncoderClsid("image/bmp", format));
    EXPECT_EQ(format, "bmp");
    EXPECT_FALSE(GetEncoderClsid("image/nothing", format));
    // The extension is passed with its dot, and upper case is accepted.
    EXPECT_EQ(GetEncoderClsidByExtension(L".PNG"), "png");
    EXPECT_EQ(GetEncoderClsidByExtension(L".xyz"), "");
}

// First a save that works, then one whose source disappears halfway. The failed one must leave the
// user's file as it was and no other file beside it.
TEST(PictureFiles, SavingOverAFileReplacesItOnlyOnceThePictureIsThere)
{
    PictureFiles files;
    const std::wstring kept = files.Text("kept.png", "the user's own file");
    const std::wstring picture = files.Make("cached.png", 12, 8);
    const QByteArray pictureBytes = ReadAll(picture);
    bool vanish = false;
    // Takes the place of the file dialog and answers at once with the existing file. It captures
    // by reference, so it sees the value vanish has at the time of each call.
    CFileDialogEx::SetRunner([&](const FileDialogRequest&, QStringList& chosen) {
        // The picture can go while the dialog is open (its folder cleared):
        // the copy then fails.
        if (vanish)
            QFile::remove(QString::fromStdWString(picture));
        chosen << QString::fromStdWString(kept);
        return true;
    });
    // Takes the runner out again at the end of the test, also after an early return. Being
    // declared last it is destroyed first, before the variables the runner refers to.
    struct Runner {
        ~Runner() { CFileDialogEx::SetRunner(nullptr); }
    } restore;

    EXPECT_TRUE(SavePictureFileAs(nullptr, picture));
    EXPECT_EQ(ReadAll(kept), pictureBytes);

    // The successful save has replaced the file, so its old content is put back before the failing
    // attempt.
    files.Text("kept.png", "the user's own file");
    vanish = true;
    EXPECT_FALSE(SavePictureFileAs(nullptr, picture));
    EXPECT_EQ(ReadAll(kept), QByteArray("the user's own file")) << "a failed save keeps what it was to replace";
    // The runner deleted cached.png itself, so kept.png must be the one file left; a temporary
    // file from the failed copy would show up here.
    EXPECT_EQ(QDir(QString::fromStdWString(files.Path(""))).entryList(QDir::Files).join(",").toStdString(), "kept.png");
}

// A copy the disk had no room for (a file may grow only a few dozen bytes)
// is no success, and the user's file it was to replace is still there, as
// it was; with room again the picture replaces it.
TEST(PictureFiles, SavingAsOnAFullDiskIsAFailureAndKeepsTheUsersFile)
{
    PictureFiles files;
    const std::wstring kept = files.Text("kept.png", "the user's own file");
    // Read and write for the owner alone, set explicitly so that the check at the end can tell
    // whether replacing the file kept its permissions.
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(QString::fromStdWString(kept), own));
    const std::wstring picture = files.Make("cached.png", 40, 30);
    const QByteArray pictureBytes = ReadAll(picture);
    // A picture of 64 bytes or less would fit under the limit, and the save would not fail at all.
    ASSERT_GT(pictureBytes.size(), 64);
    CFileDialogEx::SetRunner([&](const FileDialogRequest&, QStringList& chosen) {
        chosen << QString::fromStdWString(kept);
        return true;
    });
    struct Runner {
        ~Runner() { CFileDialogEx::SetRunner(nullptr); }
    } restore;

    // Starts as true, so only the call itself can turn it into a failure.
    bool saved = true;
    {
        // The limit ends with this block, so the checks below and the second attempt run without
        // it.
        FullDisk full(64);
        saved = SavePictureFileAs(nullptr, picture);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadAll(kept), QByteArray("the user's own file"));
    // Both files and nothing else: the aborted copy may not leave a partial file in the user's
    // folder.
    EXPECT_EQ(QDir(QString::fromStdWString(files.Path(""))).entryList(QDir::Files).join(",").toStdString(),
              "cached.png,kept.png");

    EXPECT_TRUE(SavePictureFileAs(nullptr, picture)) << "with room again";
    EXPECT_EQ(ReadAll(kept), pictureBytes);
    // Qt reports the current user's rights in the User flags besides the Owner flags, so those two
    // are masked out before comparing.
    EXPECT_EQ(QFile::permissions(QString::fromStdWString(kept)) & ~(QFile::ReadUser | QFile::WriteUser), own);
}

// A picture that could not be written whole (the disk full: a file may grow
// only a few dozen bytes) is no success, and the picture it was to replace
// (a person's head, drawn from the same name until his next change) is
// still there.
TEST(PictureFiles, APictureTheDiskHadNoRoomForIsAFailureAndKeepsTheOldOne)
{
    PictureFiles files;
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // The source is encoded into memory before the limit applies; the scaled and grey writers take
    // bytes, while the PNG writer reads the file made below.
    QByteArray source;
    {
        QBuffer buffer(&source);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "png"));
    }
    const std::wstring png = files.Make("source.png", 40, 40);
    // Gives the three functions one common form that takes just the target, so they all go through
    // the same steps.
    const struct {
        const char* what;
        std::function<bool(const std::wstring&)> write;
    } writers[] = {
        {"scaled", [&](const std::wstring& t) { return ScaleImageData(source.constData(), source.size(), t, 16, 16, 50); }},
        {"grey", [&](const std::wstring& t) { return GrayImageData(source.constData(), source.size(), t, 30); }},
        {"png", [&](const std::wstring& t) { return SaveImageAsPng(png, t, 30); }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.what);
        const QByteArray old(300, 'o');
        // Every round uses the same name, and writing it again replaces the picture the previous
        // writer left with the old bytes.
        const std::wstring target = files.Text("10001", old);
        bool written = true;
        {
            FullDisk full(64);
            written = writer.write(target);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(ReadAll(target), old);
        // The filter keeps any name that contains 10001, so a temporary file named after the
        // target would be found, while source.png is ignored.
        EXPECT_EQ(QDir(QString::fromStdWString(files.Path(""))).entryList(QDir::Files).filter("10001").join(",").toStdString(),
                  "10001");
        EXPECT_TRUE(writer.write(target)) << "with room again";
        EXPECT_FALSE(QImage(QString::fromStdWString(target)).isNull());
    }
}

// Covers the two font lists, the cleaning of family names and the reading of a character format.
TEST(FontBoxes, SizesAndFamiliesAndCharacterFormats)
{
    QWidget host;
    CPaintManagerUI pm;
    pm.Init(&host, nullptr);
    auto* combo = new CComboUI;
    pm.AttachDialog(combo);
    FillFontSizeCombo(combo);
    // The sizes run from 8 to 22 in steps of one, which makes 15 entries.
    ASSERT_EQ(combo->GetCount(), 15);
    EXPECT_EQ(combo->GetItemAt(0)->GetText(), L"8");
    EXPECT_EQ(combo->GetItemAt(14)->GetText(), L"22");
    EXPECT_EQ(combo->GetItemAt(3)->GetFixedHeight(), 20);
    EXPECT_FALSE(combo->GetItemAt(3)->IsKeyboardEnabled());
    FillFontCombo(combo);
    ASSERT_GT(combo->GetCount(), 0);
    EXPECT_EQ(combo->GetItemAt(0)->GetToolTip(), combo->GetItemAt(0)->GetText());
    // Families by the names users know them by, each once.
    std::set<std::wstring> shown;
    for (int i = 0; i < combo->GetCount(); ++i) {
        const std::wstring name = combo->GetItemAt(i)->GetText();
        EXPECT_EQ(name.find(L" ["), std::wstring::npos) << WideToUtf8(name);
        // insert reports false for a name already in the set, which is how a family listed twice
        // is noticed.
        EXPECT_TRUE(shown.insert(name).second) << WideToUtf8(name);
    }
    // A bracketed part is removed just when it ends the name and something stands before it: "C059
    // [UKWN]" becomes "C059", while "[x]" alone and "A [b] C" stay whole.
    for (const auto& [database, family] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"C059 [UKWN]", L"C059"}, {L"Nimbus Sans [URW]", L"Nimbus Sans"}, {L"DejaVu Sans", L"DejaVu Sans"},
             {L"[x]", L"[x]"}, {L"A [b] C", L"A [b] C"}, {L"", L""}})
        EXPECT_EQ(FontFamilyName(database), family) << WideToUtf8(database);

    std::wstring face;
    int size = 0;
    bool bold = false, italic = false, underline = false;
    DWORD color = 0;
    // The height 195 divided by twenty is 9.75 and must be rounded to 10, not cut to 9. The
    // effects value 5 is 1 + 4, bold and underline, with the italic bit 2 clear.
    GetFontFromCharFormat(CharFormat{L"SimSun", 195, 5, 0x112233}, face, size, bold, italic, underline, color);
    EXPECT_EQ(face, L"SimSun");
    EXPECT_EQ(size, 10);
    EXPECT_TRUE(bold);
    EXPECT_FALSE(italic);
    EXPECT_TRUE(underline);
    EXPECT_EQ(color, 0x112233u);
}

TEST(MenuAlign, MenusOpenAwayFromTheScreenEdges)
{
    const SIZE screen{1280, 800};
    struct Case {
        POINT pt;
        int expected;
    };
    // The expected values hold for a menu 200 high and 100 wide, so the height is the first
    // argument of the call below. At x 1200 the menu would end at 1300, past 1280, and opens to
    // the left; at y 700 it would end at 900, past 800, and opens upwards. At 1180, 600 it ends at
    // exactly 1280 and 800, which still counts as fitting.
    const Case cases[] = {
        {{10, 10}, kMenuAlignRightDown},
        {{1200, 10}, kMenuAlignLeftDown},
        {{10, 700}, kMenuAlignRightUp},
        {{1279, 799}, kMenuAlignLeftUp},
        {{1180, 600}, kMenuAlignRightDown}, // fits exactly
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalcMenuAlign(200, 100, c.pt, screen), c.expected) << c.pt.x << "," << c.pt.y;
}
