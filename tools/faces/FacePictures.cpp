// Draws the 100 face pictures of the chat page and the composer,
// <folder>/<n>.png for face n = 1 .. 100: each is the emoji that face travels
// as (the face code table), drawn from the colour emoji font, so a face looks
// like what a peer on any other client sees.
//
// Run by the build: face_pictures <folder>. Ends with 1, writing nothing,
// when the colour emoji font (fonts-noto-color-emoji) is missing or lacks
// one of the emoji.
#include "main/EmojiCodeTable.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char kFamily[] = "Noto Color Emoji";
// The font's bitmaps are drawn at this size; the pictures are scaled from it.
constexpr int kDrawPixels = 109;
constexpr int kPictureSize = 24;

// The emoji drawn on a transparent square, scaled to the picture size.
QImage Draw(const QFont& font, const QString& emoji)
{
    const QFontMetrics metrics(font);
    const QRect bounds = metrics.boundingRect(emoji);
    const int side = std::max({bounds.width(), bounds.height(), metrics.height()});
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, emoji);
    painter.end();
    return canvas.scaled(kPictureSize, kPictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

// Drawn in colour: some pixel is neither transparent nor grey.
bool HasColour(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0 && (c.red() != c.green() || c.green() != c.blue()))
                return true;
        }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QFont font(QString::fromLatin1(kFamily));
    font.setPixelSize(kDrawPixels);
    if (QFontInfo(font).family() != QString::fromLatin1(kFamily)) {
        std::fprintf(stderr, "face pictures: the font \"%s\" is missing (Debian package fonts-noto-color-emoji)\n",
                     kFamily);
        return 1;
    }
    const QFontMetrics metrics(font);
    std::vector<QImage> pictures;
    for (int index = 0; index < Zelk::EmojiCodeTable::kCount; ++index) {
        const std::u16string text = Zelk::EmojiCodeTable::GetEmojiText(index);
        const QString emoji = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
        const QImage picture = Draw(font, emoji);
        if (!metrics.inFontUcs4(emoji.toUcs4().front()) || !HasColour(picture)) {
            std::fprintf(stderr, "face pictures: \"%s\" has no colour picture of U+%X\n", kFamily,
                         emoji.toUcs4().front());
            return 1;
        }
        pictures.push_back(picture);
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const QString path = folder + QStringLiteral("/%1.png").arg(i + 1);
        if (!pictures[i].save(path, "PNG")) {
            std::fprintf(stderr, "face pictures: cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
