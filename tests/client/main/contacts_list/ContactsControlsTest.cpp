// The head picture and the arrow of the organisation tree, painted into an
// offscreen image: rounded corners, the grey form of an offline person,
// pictures that cannot be read, and the arrow's attributes.
#include "main/contacts_list/contactslist/ExpandIconUI.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace DuiLib;

namespace {

// The pictures are written to a temporary directory of the test's own, and the helpers return the
// path to hand to a control.
class ContactsControlsTest : public ::testing::Test {
protected:
    // One colour throughout and saved as PNG, which is lossless, so a painted pixel can be
    // compared exactly. The default size of 20 matches the area Paint uses.
    std::wstring Picture(const char* name, QColor colour, int size = 20)
    {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = m_dir.filePath(name);
        image.save(path, "PNG");
        return path.toStdWString();
    }
    // The file object closes on return, so the bytes are on disk before a control opens the path.
    std::wstring Bytes(const char* name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path.toStdWString();
    }
    // The control painted into a 20 x 20 image over white.
    static QImage Paint(CControlUI& control)
    {
        QImage out(20, 20, QImage::Format_ARGB32);
        // White stands for "nothing drawn": the tests read a white pixel as a place the control
        // left alone.
        out.fill(Qt::white);
        control.SetPos(RECT{0, 0, 20, 20}, false);
        QPainter painter(&out);
        control.DoPaint(&painter, RECT{0, 0, 20, 20});
        return out;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ContactsControlsTest, AnOfflinePersonIsDrawnInGreyWithRoundedCorners)
{
    CStatusIconUI icon;
    icon.SetAttribute(L"roundwidth", L"4");
    icon.SetAttribute(L"roundheight", L"8");
    // Both attributes feed one corner size: a width of 4 and a height of 8 give 8.
    EXPECT_EQ(icon.GetCornerSize(), 8);
    icon.SetAttribute(L"roundwidth", L"10");
    ASSERT_TRUE(icon.SetIconFile(Picture("red.png", QColor(200, 40, 40))));

    struct Case {
        int status;
        QRgb centre;
    } cases[] = {
        {0, qRgb(200, 40, 40)},
        {2, qRgb(200, 40, 40)},
        {-1, qRgb(200, 40, 40)},
        // 0.3 * 200 + 0.59 * 40 + 0.11 * 40 = 88
        {3, qRgb(88, 88, 88)},
    };
    for (const Case& c : cases) {
        // Among these statuses only 3 is drawn in grey; -1, the mobile status, keeps its colours
        // like 0 and 2.
        icon.SetStatus(c.status);
        const QImage drawn = Paint(icon);
        EXPECT_EQ(drawn.pixel(10, 10), c.centre) << "status " << c.status;
        // The corner lies outside the rounded clip: the white under it shows.
        EXPECT_EQ(drawn.pixel(0, 0), qRgb(255, 255, 255)) << "status " << c.status;
    }
    // Half-transparent pixels keep their alpha in the grey form.
    QImage half(1, 1, QImage::Format_ARGB32);
    // An alpha of 128 makes a conversion visible that would drop the alpha channel and return an
    // opaque 255.
    half.setPixel(0, 0, qRgba(100, 100, 100, 128));
    EXPECT_EQ(qAlpha(GreyScale(half).pixel(0, 0)), 128);
}

TEST_F(ContactsControlsTest, APictureThatCannotBeReadTakesTheDefaultHeadAway)
{
    const std::wstring good = Picture("good.png", QColor(10, 120, 200));
    // Three ways to fail: a file with no bytes, bytes that are no picture, and a path with no file
    // behind it.
    const std::pair<const char*, std::wstring> bad[] = {
        {"empty file", Bytes("empty.png", QByteArray())},
        {"not a picture", Bytes("text.png", "no picture here")},
        {"missing file", m_dir.filePath("missing.png").toStdWString()},
    };
    for (const auto& b : bad) {
        CStatusIconUI icon;
        // Background and icon are both set from a readable picture first, so the failed load has
        // something to take away. Each case gets a fresh control and cannot profit from the one
        // before.
        icon.SetBkImage(L"file='" + good + L"'");
        ASSERT_TRUE(icon.SetIconFile(good));
        EXPECT_FALSE(icon.SetIconFile(b.second)) << b.first;
        EXPECT_FALSE(icon.HasIcon()) << b.first;
        EXPECT_TRUE(icon.GetIconFile().empty()) << b.first;
        EXPECT_TRUE(icon.GetBkImage().empty()) << b.first;
        // A white centre shows that neither the earlier icon nor the background is still painted.
        EXPECT_EQ(Paint(icon).pixel(10, 10), qRgb(255, 255, 255)) << b.first;
    }
}

TEST_F(ContactsControlsTest, TheArrowExpandsOnlyForTrue)
{
    CExpandIconUI arrow;
    EXPECT_EQ(arrow.GetInterface(L"ExpandIcon"), &arrow);
    EXPECT_EQ(arrow.GetInterface(L"Control"), nullptr);
    // "true" comes first, so the next value has to turn an expanded arrow back. The match is
    // exact: neither "True" nor "1" counts.
    const std::pair<const wchar_t*, bool> values[] = {{L"true", true}, {L"True", false}, {L"1", false}, {L"", false}};
    for (const auto& v : values) {
        arrow.SetAttribute(L"expand", v.first);
        EXPECT_EQ(arrow.IsExpanded(), v.second) << v.first;
    }
    const std::wstring down = L"file='" + Picture("down.png", QColor(0, 0, 255)) + L"'";
    const std::wstring right = L"file='" + Picture("right.png", QColor(0, 255, 0)) + L"'";
    arrow.SetAttribute(L"expandimage", down.c_str());
    arrow.SetAttribute(L"shrinkimage", right.c_str());
    // The two pictures differ in colour, so the centre pixel tells which one was chosen: blue for
    // expanded, green for shrunk.
    arrow.SetExpanded(true);
    EXPECT_EQ(Paint(arrow).pixel(10, 10), qRgb(0, 0, 255));
    arrow.SetExpanded(false);
    EXPECT_EQ(Paint(arrow).pixel(10, 10), qRgb(0, 255, 0));
}
