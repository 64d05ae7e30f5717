// Image description strings, inline text markup and rendering to a picture.
#include "DuiTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <vector>

using namespace DuiLib;
using namespace duitest;

TEST(DuiRender, ParsesImageDescriptions)
{
    const struct {
        const wchar_t* text;
        const wchar_t* file;
        bool hasDest, center;
        RECT dest, corner;
    } cases[] = {
        {L"share/image/a.png", L"share/image/a.png", false, false, {}, {}},
        {L"file='share/image/notifications_small.png' corner='5,5,5,5'", L"share/image/notifications_small.png", false,
         false, {}, {5, 5, 5, 5}},
        {L"file='/tmp/x.png' dest='5,0,51,46'", L"/tmp/x.png", true, false, {5, 0, 51, 46}, {}},
        {L"file='main\\image\\b.png' dest_center='0,0,18,18'", L"main\\image\\b.png", true, true, {0, 0, 18, 18}, {}},
    };
    for (const auto& c : cases) {
        TDrawInfo info;
        EXPECT_TRUE(CRenderEngine::ParseImageString(c.text, &info)) << WideToUtf8(c.text);
        EXPECT_EQ(info.file, c.file);
        EXPECT_EQ(info.hasDest, c.hasDest);
        EXPECT_EQ(info.destCenter, c.center);
        EXPECT_EQ(info.dest.right, c.dest.right);
        EXPECT_EQ(info.corner.left, c.corner.left);
    }
    TDrawInfo info;
    EXPECT_FALSE(CRenderEngine::ParseImageString(L"", &info));
    EXPECT_FALSE(CRenderEngine::ParseImageString(L"dest='1,2,3,4'", &info));
}

class DuiImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QImage red(4, 4, QImage::Format_ARGB32);
        red.fill(QColor(255, 0, 0));
        path = dir.filePath("red.png").toStdWString();
        ASSERT_TRUE(red.save(QString::fromStdWString(path)));
    }
    QImage Canvas()
    {
        QImage img(20, 20, QImage::Format_ARGB32);
        img.fill(Qt::white);
        return img;
    }
    QTemporaryDir dir;
    std::wstring path;
};

TEST_F(DuiImages, DrawsAtDestinationCentredAndScaled)
{
    const struct {
        std::wstring modifier;
        QPoint inside, outside;
    } cases[] = {
        {L"", QPoint(19, 19), QPoint(-1, -1)},
        {L" dest='2,2,6,6'", QPoint(3, 3), QPoint(10, 10)},
        {L" dest_center='0,0,4,4'", QPoint(9, 9), QPoint(2, 2)},
        {L" corner='1,1,1,1'", QPoint(10, 10), QPoint(-1, -1)},
    };
    for (const auto& c : cases) {
        QImage img = Canvas();
        QPainter p(&img);
        std::wstring image = L"file='" + path + L"'" + c.modifier;
        EXPECT_TRUE(CRenderEngine::DrawImageString(&p, nullptr, RECT{0, 0, 20, 20}, RECT{0, 0, 20, 20}, image));
        p.end();
        EXPECT_EQ(img.pixelColor(c.inside), QColor(255, 0, 0)) << WideToUtf8(c.modifier);
        if (c.outside.x() >= 0) {
            EXPECT_EQ(img.pixelColor(c.outside), QColor(Qt::white)) << WideToUtf8(c.modifier);
        }
    }
}

TEST_F(DuiImages, FailedImageIsEmptiedAndCacheCanBeDropped)
{
    CControlUI c;
    c.SetPos(RECT{0, 0, 20, 20});
    QImage img = Canvas();
    QPainter p(&img);
    std::wstring missing = L"file='no/such/image.png'";
    EXPECT_FALSE(c.DrawImage(&p, missing));
    EXPECT_TRUE(missing.empty());
    std::wstring good = L"file='" + path + L"'";
    EXPECT_TRUE(c.DrawImage(&p, good));
    EXPECT_FALSE(good.empty());
    p.end();

    // A changed file is seen only after it is dropped from the cache.
    QImage blue(4, 4, QImage::Format_ARGB32);
    blue.fill(QColor(0, 0, 255));
    ASSERT_TRUE(blue.save(QString::fromStdWString(path)));
    EXPECT_EQ(CRenderEngine::LoadImage(path, nullptr).pixelColor(0, 0), QColor(255, 0, 0));
    CPaintManagerUI::RemoveImage(path);
    EXPECT_EQ(CRenderEngine::LoadImage(path, nullptr).pixelColor(0, 0), QColor(0, 0, 255));
}

// A head file that held no picture (empty, or cut by a crash) is not kept as
// such: once the head is saved again at the same place, without a word to
// the cache, the new picture is what is read.
TEST_F(DuiImages, AFileThatHeldNoPictureIsReadAgainOnceItHoldsOne)
{
    const std::wstring head = dir.filePath("10001").toStdWString();
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage red(4, 4, QImage::Format_ARGB32);
        red.fill(QColor(255, 0, 0));
        ASSERT_TRUE(red.save(&buffer, "PNG"));
    }
    const auto write = [&head](const QByteArray& bytes) {
        QFile file(QString::fromStdWString(head));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"empty", QByteArray()}, {"cut", png.left(png.size() / 2)}};
    for (const auto& c : cases) {
        ASSERT_TRUE(write(c.bytes)) << c.name;
        EXPECT_TRUE(CRenderEngine::LoadImage(head, nullptr).isNull()) << c.name;
        ASSERT_TRUE(write(png)) << c.name;
        EXPECT_EQ(CRenderEngine::LoadImage(head, nullptr).pixelColor(0, 0), QColor(255, 0, 0)) << c.name;
        CPaintManagerUI::RemoveImage(head);
    }
}

// Every head picture shown anywhere passes through the image cache: over a
// long run it must not keep all of them. Pictures drawn longest ago go once
// the cache is over its limit; one drawn again is read from its file, and
// the one in use stays.
TEST_F(DuiImages, TheImageCacheKeepsItsLimitAndLetsTheOldestGo)
{
    CPaintManagerUI::RemoveAllImages();
    EXPECT_EQ(CRenderEngine::GetImageCacheLimit(), CRenderEngine::kImageCacheLimit);
    struct Restore {
        ~Restore()
        {
            CRenderEngine::SetImageCacheLimit(CRenderEngine::kImageCacheLimit);
            CPaintManagerUI::RemoveAllImages();
        }
    } restore;
    constexpr int kSide = 32;
    constexpr std::size_t kPictureBytes = kSide * kSide * 4;
    constexpr std::size_t kLimit = 8 * kPictureBytes;
    CRenderEngine::SetImageCacheLimit(kLimit);

    const auto write = [this](int n, const QColor& color) {
        QImage head(kSide, kSide, QImage::Format_ARGB32);
        head.fill(color);
        const QString file = dir.filePath(QString("head%1.png").arg(n));
        EXPECT_TRUE(head.save(file));
        return file.toStdWString();
    };
    const std::wstring kept = write(0, QColor(0, 255, 0));
    ASSERT_EQ(CRenderEngine::LoadImage(kept, nullptr).pixelColor(0, 0), QColor(0, 255, 0));
    std::vector<std::wstring> heads;
    for (int n = 1; n <= 50; ++n) {
        heads.push_back(write(n, QColor(n, 0, 0)));
        ASSERT_EQ(CRenderEngine::LoadImage(heads.back(), nullptr).pixelColor(0, 0), QColor(n, 0, 0));
        // The picture of a row in view is drawn on every paint.
        ASSERT_FALSE(CRenderEngine::LoadImage(kept, nullptr).isNull());
        ASSERT_LE(CRenderEngine::GetImageCacheBytes(), kLimit) << "after picture " << n;
    }
    EXPECT_EQ(CRenderEngine::GetImageCacheCount(), kLimit / kPictureBytes);

    // The one in use was never read again: a change of its file shows only
    // once it is dropped, as before.
    write(0, QColor(0, 0, 255));
    EXPECT_EQ(CRenderEngine::LoadImage(kept, nullptr).pixelColor(0, 0), QColor(0, 255, 0));
    // One that went comes back from its file.
    EXPECT_EQ(CRenderEngine::LoadImage(heads.front(), nullptr).pixelColor(0, 0), QColor(1, 0, 0));
    // Dropping by name still finds the pictures cached.
    CPaintManagerUI::RemoveImage(kept);
    EXPECT_EQ(CRenderEngine::LoadImage(kept, nullptr).pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_LE(CRenderEngine::GetImageCacheBytes(), kLimit);
}

// A control with rounded corners draws its picture rounded too: a square
// photo as a head looks like the round ones beside it.
TEST_F(DuiImages, RoundedCornersCutThePicture)
{
    for (const bool rounded : {false, true}) {
        CControlUI c;
        c.SetPos(RECT{0, 0, 20, 20});
        c.SetBkImage(path);
        if (rounded)
            c.SetAttribute(L"borderround", L"20,20");
        QImage img = Canvas();
        QPainter p(&img);
        c.DoPaint(&p, RECT{0, 0, 20, 20});
        p.end();
        EXPECT_EQ(img.pixelColor(10, 10), QColor(255, 0, 0)) << rounded;
        EXPECT_EQ(img.pixelColor(0, 0), rounded ? QColor(Qt::white) : QColor(255, 0, 0)) << rounded;
    }
}

// Pictures in memory: PNG and BMP are told by their first bytes, the rest
// is left to Qt's detection; a damaged picture stays empty whatever it claims.
TEST(DuiRender, DecodesPicturesFromMemory)
{
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(QColor(0, 128, 255));
    const auto encoded = [&picture](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        return bytes;
    };
    const QByteArray png = encoded("PNG");
    struct Case {
        const char* what;
        QByteArray bytes;
        bool decodes;
    } cases[] = {
        {"png", png, true},
        {"bmp", encoded("BMP"), true},
        {"ppm, detected", encoded("PPM"), true},
        {"png cut short", png.left(png.size() / 2), false},
        {"png signature, then garbage", png.left(8) + QByteArray(64, 'x'), false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        const QImage image = CRenderEngine::DecodeImage(c.bytes);
        EXPECT_EQ(!image.isNull(), c.decodes) << c.what;
        if (c.decodes) {
            EXPECT_EQ(image.size(), QSize(3, 2)) << c.what;
            EXPECT_EQ(image.pixelColor(2, 1), QColor(0, 128, 255)) << c.what;
        }
    }
}

TEST_F(DuiImages, InlineImageAndGapMarkup)
{
    SIZE plain = CRenderEngine::GetTextSize(nullptr, L"abc", -1, true);
    SIZE marked = CRenderEngine::GetTextSize(nullptr, L"{i " + path + L"}{x 3}abc", -1, true);
    EXPECT_EQ(marked.cx, plain.cx + 4 + 3);
    // Unknown tags are dropped, not shown.
    EXPECT_EQ(CRenderEngine::GetTextSize(nullptr, L"{b}abc", -1, true).cx, plain.cx);

    QImage img(60, 20, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    CRenderEngine::DrawHtmlText(&p, nullptr, RECT{0, 0, 60, 20}, L"{x 5}{i " + path + L"}", 0xFF000000, -1,
                                DT_SINGLELINE | DT_VCENTER);
    p.end();
    EXPECT_EQ(img.pixelColor(6, 10), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(2, 10), QColor(Qt::white));
}

TEST(DuiRenderWindow, GrabbedWindowIsNotBlank)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    QImage shot = w.GetWidget()->grab().toImage();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString file = dir.filePath("window.png");
    ASSERT_TRUE(shot.save(file));
    if (qEnvironmentVariableIsSet("ZELK_DUILIB_SHOT"))
        shot.save(qEnvironmentVariable("ZELK_DUILIB_SHOT"));
    QImage back(file);
    ASSERT_EQ(back.size(), QSize(400, 300));
    // The title bar colour, the window background and the floating marker.
    EXPECT_EQ(back.pixelColor(250, 10), QColor(0x20, 0x60, 0xA0));
    EXPECT_EQ(back.pixelColor(2, 2), QColor(0xF0, 0xF0, 0xF0));
    EXPECT_EQ(back.pixelColor(10, 276), QColor(255, 0, 0));
    // Text was drawn on the button: not every pixel has its background.
    int text = 0;
    RECT b = w.FindControl(L"btn_ok")->GetPos();
    for (long y = b.top; y < b.bottom; ++y)
        for (long x = b.left; x < b.right; ++x)
            text += back.pixelColor(x, y) != QColor(0x3C, 0x8C, 0xDC);
    EXPECT_GT(text, 10);
}

// A font is made from its description once and handed out again while the
// description stays; a description changed through any door (added again
// under its index, edited through its pointer, the default replaced) is
// what the next text gets, and a copy its holder changed stays its own.
TEST(DuiRender, AFontFollowsItsDescriptionWhenItChanges)
{
    CPaintManagerUI pm;
    TFontInfo info;
    info.family = L"DejaVu Sans";
    info.size = 12;
    const int id = pm.AddFont(info);
    EXPECT_EQ(pm.GetFont(id).pixelSize(), 12);
    EXPECT_FALSE(pm.GetFont(id).bold());

    QFont mine = pm.GetFont(id);
    mine.setPixelSize(40);
    EXPECT_EQ(pm.GetFont(id).pixelSize(), 12);

    const struct {
        const char* what;
        std::function<void(TFontInfo&)> change;
        std::function<bool(const QFont&)> shows;
    } cases[] = {
        {"size", [](TFontInfo& f) { f.size = 20; }, [](const QFont& f) { return f.pixelSize() == 20; }},
        {"bold", [](TFontInfo& f) { f.bold = true; }, [](const QFont& f) { return f.bold(); }},
        {"underline", [](TFontInfo& f) { f.underline = true; }, [](const QFont& f) { return f.underline(); }},
        {"italic", [](TFontInfo& f) { f.italic = true; }, [](const QFont& f) { return f.italic(); }},
        {"family", [](TFontInfo& f) { f.family = L"Liberation Serif"; },
         [](const QFont& f) { return f.family() == QStringLiteral("Liberation Serif"); }},
    };
    for (const auto& c : cases) {
        c.change(*pm.GetFontInfo(id));
        EXPECT_TRUE(c.shows(pm.GetFont(id))) << c.what << " edited through its pointer";
    }
    info.size = 17;
    EXPECT_EQ(pm.AddFont(info, false, id), id);
    EXPECT_EQ(pm.GetFont(id).pixelSize(), 17);
    EXPECT_FALSE(pm.GetFont(id).bold());

    // An index without a font of its own takes the default, also after the
    // default was replaced.
    const int before = pm.GetFont(-1).pixelSize();
    TFontInfo other = info;
    other.size = before + 3;
    pm.AddFont(other, true);
    EXPECT_EQ(pm.GetFont(-1).pixelSize(), before + 3);
    EXPECT_EQ(pm.GetFont(pm.GetFontCount() + 5).pixelSize(), before + 3);
}

// A text cut to fit is kept with what it was cut for: drawn again in a
// changed width, font, style or text, it is cut again, and every drawing
// with the kept cut looks as one without it.
TEST(DuiRender, ATextCutToFitIsCutAgainWhenWhatItWasCutForChanges)
{
    CPaintManagerUI pm;
    TFontInfo info;
    info.family = L"DejaVu Sans";
    info.size = 12;
    const int font = pm.AddFont(info);
    const UINT cut = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
    auto draw = [&](const std::wstring& text, int width, UINT style, TElidedText* elision) {
        QImage img(200, 20, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        CRenderEngine::DrawText(&p, &pm, RECT{0, 0, width, 20}, text, 0xFF000000, font, style, elision);
        return img;
    };
    TElidedText kept;
    const std::wstring longText = L"a rather long name that does not fit";
    draw(longText, 60, cut, &kept);
    ASSERT_TRUE(kept.elided.endsWith(QChar(0x2026))) << kept.elided.toStdString();

    const struct {
        const char* what;
        std::wstring text;
        int width;
        UINT style;
        std::function<void()> change;
    } cases[] = {
        {"unchanged", longText, 60, cut, [] {}},
        {"another text", L"short", 60, cut, [] {}},
        {"the text again", longText, 60, cut, [] {}},
        {"wider", longText, 190, cut, [] {}},
        {"narrower", longText, 40, cut, [] {}},
        {"no cutting", longText, 40, DT_SINGLELINE | DT_VCENTER, [] {}},
        {"larger font", longText, 40, cut, [&] { pm.GetFontInfo(font)->size = 16; }},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(draw(c.text, c.width, c.style, &kept), draw(c.text, c.width, c.style, nullptr)) << c.what;
    }
}

// A text that fits is measured and drawn from one layout, one that does not
// is cut: either way every pixel is the one Qt draws for the text cut to the
// width, in each alignment, clipped to a rectangle lower than the line, and
// in a place off the origin; drawn again from what the control kept, in
// another colour, on a picture of twice the resolution and by a painter
// laying out right to left, too.
TEST(DuiRender, ACutTextLooksAsQtDrawsItCut)
{
    CPaintManagerUI pm;
    const auto addFont = [&pm](const wchar_t* family, int size, bool bold) {
        TFontInfo info;
        info.family = family;
        info.size = size;
        info.bold = bold;
        return pm.AddFont(info);
    };
    const int fonts[] = {addFont(L"DejaVu Sans", 12, false), addFont(L"WenQuanYi Micro Hei", 13, false),
                         addFont(L"DejaVu Sans", 14, true)};
    const std::wstring texts[] = {
        L"Wang Wei", L"陈静", L"刘强 (Liu Qiang) 研发中心", L"a rather long name that will not fit in the row",
        L"阿卜杜勒·哈米德·穆罕默德·伊本·阿卜杜拉·阿勒萨尼", L"trailing space ", L"ﬁne office", L"שלום Shalom",
        L"A&B", L"tab\there",
    };
    const UINT cut = DT_END_ELLIPSIS;
    const UINT styles[] = {
        cut | DT_SINGLELINE | DT_VCENTER,
        cut | DT_SINGLELINE | DT_VCENTER | DT_CENTER,
        cut | DT_SINGLELINE | DT_VCENTER | DT_RIGHT,
        cut | DT_SINGLELINE | DT_BOTTOM,
        cut | DT_SINGLELINE,
        cut,
        cut | DT_CENTER | DT_BOTTOM,
    };
    const int align[] = {
        Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignHCenter | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
        Qt::AlignLeft | Qt::AlignBottom,  Qt::AlignLeft | Qt::AlignVCenter,    Qt::AlignLeft | Qt::AlignTop,
        Qt::AlignHCenter | Qt::AlignBottom,
    };
    static_assert(sizeof(styles) / sizeof(styles[0]) == sizeof(align) / sizeof(align[0]), "one alignment a style");
    const QRect area(0, 0, 340, 40);
    const DWORD inks[] = {0xFF203040, 0xFFD02010};
    enum Device { Plain, Fine, Mirrored };
    Device device = Plain;
    auto canvas = [&area, &device] {
        QImage img(area.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        if (device == Fine) {
            img.setDotsPerMeterX(img.dotsPerMeterX() * 2);
            img.setDotsPerMeterY(img.dotsPerMeterY() * 2);
        }
        return img;
    };
    int cases = 0;
    for (const int font : fonts) {
        const QFont f = pm.GetFont(font);
        for (const std::wstring& text : texts) {
            const int natural = QFontMetrics(f).horizontalAdvance(QString::fromStdWString(text));
            // Wide, about as wide as the text (either side of the margin the
            // one layout keeps), and narrow; each as high as a row and lower
            // than the line.
            for (const int width : {320, natural + 3, natural + 2, natural + 1, natural, natural - 1, 40}) {
                if (width <= 0 || width > 330)
                    continue;
                for (const int height : {22, 9}) {
                    const QRect r(5, 7, width, height);
                    for (size_t s = 0; s < sizeof(styles) / sizeof(styles[0]); ++s) {
                        TElidedText kept;
                        for (const DWORD ink : inks)
                            for (const Device d : {Plain, Fine, Mirrored}) {
                                device = d;
                                QImage mine = canvas();
                                {
                                    QPainter p(&mine);
                                    if (d == Mirrored)
                                        p.setLayoutDirection(Qt::RightToLeft);
                                    CRenderEngine::DrawText(&p, &pm,
                                                            RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1},
                                                            text, ink, font, styles[s], &kept);
                                }
                                QImage qt = canvas();
                                {
                                    QPainter p(&qt);
                                    if (d == Mirrored)
                                        p.setLayoutDirection(Qt::RightToLeft);
                                    p.setFont(f);
                                    p.setPen(QColor::fromRgba(ink));
                                    p.drawText(r, align[s],
                                               QFontMetrics(f).elidedText(QString::fromStdWString(text),
                                                                          Qt::ElideRight, width));
                                }
                                ++cases;
                                EXPECT_TRUE(mine == qt)
                                    << QString::fromStdWString(text).toStdString() << " in "
                                    << f.family().toStdString() << (f.bold() ? " bold" : "") << ", " << width << "x"
                                    << height << ", style " << std::hex << styles[s] << std::dec << ", ink "
                                    << std::hex << ink << std::dec
                                    << (d == Fine ? ", twice the resolution" : d == Mirrored ? ", mirrored" : "");
                            }
                    }
                }
            }
        }
    }
    EXPECT_GT(cases, 6000);
}
