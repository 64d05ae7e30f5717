/*
 * Loads, measures, converts and saves pictures with Qt's image classes. Encoded bytes are decoded
 * by LoadBytes, and LoadImageFromFile and ScaleImageFile first read the file whole with
 * ReadWholeFile. Each save goes through SaveImageReplacing, which encodes in memory, and then
 * WriteReplacing, which puts the finished bytes in place of the target; a failed encoding
 * therefore leaves the disk untouched. WriteHeadVariants builds on the scaling and grey functions
 * and ends by dropping the cached pictures.
 */
#include "main/PictureFiles.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <duilib/UIManager.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace DuiLib {

namespace {

QString Q(const std::wstring& s) { return QString::fromStdWString(s); }

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name)
{
    // An empty folder gives the bare name, not "/name", which would point at the root. Either kind
    // of slash at the end counts as a separator already there.
    if (folder.empty() || folder.back() == L'/' || folder.back() == L'\\')
        return folder + name;
    return folder + L"/" + name;
}

// An alpha channel alone is not enough: one pixel with alpha below 255 is needed. An opaque
// picture held in an ARGB format thus still counts as having no transparency.
bool HasTransparency(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return false;
    // Other formats may pack pixels differently or hold palette indexes; after the conversion each
    // scan line can be read as QRgb values.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return true;
    }
    return false;
}

} // namespace

// Written beside the target and renamed over it once whole, so the picture
// a head or a cached copy had stays until a new one is there. A writer on
// the file itself does not look at the last flush, the one a full disk
// fails. Not synced: heads come by the hundred at sign-in. A file replaced
// keeps its permissions.
bool WriteReplacing(const std::wstring& target, const QByteArray& bytes)
{
    // The same folder keeps the rename within one file system, and the GUID keeps two writers of
    // one target from sharing a part file.
    const QString part = Q(target + L".part-" + NewGuidName());
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // A target that does not exist yet yields no permission bits, and the new file then keeps the
    // ones it was created with.
    const QFile::Permissions kept = QFile::permissions(Q(target));
    if (kept != QFile::Permissions())
        file.setPermissions(kept);
    // write may only fill QFile's buffer, so the flush is what brings a failed disk write to light
    // while the result can still be checked.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    // The error is looked at after close, since closing can fail too. The rename comes last: up to
    // that point the target has not been touched.
    if (written && file.error() == QFileDevice::NoError &&
        ::rename(QFile::encodeName(part).constData(), QFile::encodeName(Q(target)).constData()) == 0)
        return true;
    // Reached by a short write, a failed flush or close and a failed rename alike, so that no part
    // file stays behind.
    QFile::remove(part);
    return false;
}

bool SaveImageReplacing(const QImage& image, const std::wstring& target, const char* format, int quality)
{
    // A bitmap file keeps no transparency: the corners of a round picture
    // would turn black. Readers go by the content, not by the name.
    if (std::strcmp(format, "bmp") == 0 && HasTransparency(image))
        format = "png";
    QByteArray bytes;
    {
        // The buffer and the writer live only in this block, so both are finished with the bytes
        // before these go to disk.
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly))
            return false;
        QImageWriter writer(&buffer, format);
        writer.setQuality(quality);
        if (!writer.write(image))
            return false;
    }
    return WriteReplacing(target, bytes);
}

namespace {

// Null stands for missing, empty and undecodable input alike, so a non-null result is always a
// picture with pixels. No format is passed on: Qt recognises it from the content.
std::unique_ptr<QImage> LoadBytes(const void* bytes, std::size_t length)
{
    if (!bytes || length == 0)
        return nullptr;
    auto image = std::make_unique<QImage>();
    if (!image->loadFromData(static_cast<const uchar*>(bytes), static_cast<int>(length)) || image->isNull())
        return nullptr;
    return image;
}

bool ReadWholeFile(const std::wstring& path, QByteArray& bytes)
{
    QFile file(Q(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // An empty file counts as a failure, and so does one that yields more or fewer bytes than its
    // size said, for instance because it was being written meanwhile.
    const qint64 size = file.size();
    if (size <= 0)
        return false;
    bytes = file.readAll();
    return bytes.size() == size;
}

} // namespace

// ---- picture files --------------------------------------------------------------------------

bool GetEncoderClsid(const std::string& mimeType, std::string& format)
{
    // Two lists must agree: the MIME type has to be a supported one, and its part after the slash
    // has to be a writer's format name. A type whose tail is no such name ends in false, and
    // format is set only on success.
    for (const QByteArray& mime : QImageWriter::supportedMimeTypes()) {
        if (mime.toStdString() != mimeType)
            continue;
        // "image/png" → "png"; the writers know their formats by that name.
        const std::string name = mimeType.substr(mimeType.find('/') + 1);
        for (const QByteArray& f : QImageWriter::supportedImageFormats()) {
            if (f.toStdString() == name) {
                format = name;
                return true;
            }
        }
    }
    return false;
}

std::string GetEncoderClsidByExtension(const std::wstring& extension)
{
    if (extension.size() >= 260)
        return std::string();
    // One leading dot is dropped and case is ignored, so ".PNG", "png" and ".png" find the same
    // writer. What comes back is the writer's own spelling, not the caller's.
    std::wstring wanted = extension;
    if (!wanted.empty() && wanted[0] == L'.')
        wanted.erase(0, 1);
    const QString ext = Q(wanted).toLower();
    for (const QByteArray& f : QImageWriter::supportedImageFormats()) {
        if (QString::fromLatin1(f).toLower() == ext)
            return f.toStdString();
    }
    return std::string();
}

std::wstring NewGuidName() { return Zelk::Utf8ToWide(Zelk::CreateGuidString()); }

std::wstring NewGuidPath(const std::wstring& folder, const std::wstring& extension)
{
    return JoinPath(folder, NewGuidName() + extension);
}

bool SaveImageWithGuidName(const QImage& bitmap, const std::wstring& folder, std::wstring& path)
{
    if (bitmap.isNull())
        return false;
    // The name is new for each call, so repeated saves of one picture give separate files. path is
    // set only once the file is in place; after a failure it keeps its old value.
    const std::wstring target = NewGuidPath(folder, L".png");
    const std::string format = GetEncoderClsidByExtension(L".png");
    // A quality of -1 leaves the choice to Qt's default.
    if (format.empty() || !SaveImageReplacing(bitmap, target, format.c_str(), -1))
        return false;
    path = target;
    return true;
}

bool SaveImageAsPng(const std::wstring& source, const std::wstring& target, int quality)
{
    // The source is decoded completely before anything is written, so source and target may be the
    // same path.
    QImage image;
    if (!image.load(Q(source)) || image.width() == 0 || image.height() == 0)
        return false;
    return SaveImageReplacing(image, target, "png", quality);
}

std::unique_ptr<QImage> LoadImageFromMemory(const void* bytes, std::size_t length) { return LoadBytes(bytes, length); }

std::unique_ptr<QImage> LoadImageFromFile(const std::wstring& path)
{
    QByteArray bytes;
    if (!ReadWholeFile(path, bytes))
        return nullptr;
    return LoadBytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool GetImageDimensions(const std::wstring& path, int& width, int& height)
{
    // A file that is no picture has no size.
    QImageReader reader(Q(path));
    // The reader is asked for the size without the pixels being decoded here. A format that cannot
    // tell its size gives an invalid QSize, which becomes 0 by 0 below; the return value is true
    // even then, so callers have to look at the numbers.
    const QSize size = reader.canRead() ? reader.size() : QSize(0, 0);
    width = size.isValid() ? size.width() : 0;
    height = size.isValid() ? size.height() : 0;
    return true;
}

SIZE GetThumbSize(const std::wstring& path)
{
    const std::unique_ptr<QImage> image = LoadImageFromFile(path);
    if (!image)
        return SIZE{200, 100};
    const int w = image->width(), h = image->height();
    if (w <= 200 && h <= 100)
        return SIZE{w, h};
    // Fitted into 200 by 100; a picture already inside stays as it is.
    const double scale = std::min(200.0 / w, 100.0 / h);
    // The smaller of the two ratios wins, so both limits hold: 400 by 100 gives min(0.5, 1.0) =
    // 0.5 and so 200 by 50. Fractions are cut off.
    return SIZE{static_cast<long>(w * scale), static_cast<long>(h * scale)};
}

bool ScaleImageData(const void* bytes, std::size_t length, const std::wstring& target, int width, int height,
                    int quality)
{
    const std::unique_ptr<QImage> image = LoadBytes(bytes, length);
    if (!image)
        return false;
    const int pw = image->width(), ph = image->height();
    // Capping at the picture's own size means that it is never enlarged.
    width = std::min(width, pw);
    height = std::min(height, ph);
    // A side of zero or less means "not given". With neither given the size stays; with one given
    // the other follows the proportions: a 400 by 200 picture asked for width 16 and height 0
    // becomes 16 by 8. With both given the picture is stretched to fit them, whatever its
    // proportions.
    if (width <= 0 && height <= 0) {
        width = pw;
        height = ph;
    } else if (width < 1) {
        width = static_cast<int>(height * (static_cast<double>(pw) / ph));
    } else if (height < 1) {
        height = static_cast<int>(width * (static_cast<double>(ph) / pw));
    }
    // The side worked out can be cut down to 0 for a very long, thin picture: 1000 by 10 at width
    // 16 would be 0.16 high. Nothing is written then.
    if (width <= 0 || height <= 0)
        return false;
    QImage scaled(width, height, image->format() == QImage::Format_Invalid ? QImage::Format_ARGB32 : image->format());
    // A new QImage holds undefined pixels and the painter blends onto what is there, so without
    // the fill see-through parts would show garbage.
    scaled.fill(Qt::transparent);
    {
        QPainter painter(&scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(0, 0, width, height), *image);
    }
    return SaveImageReplacing(scaled, target, "bmp", quality);
}

bool ScaleImageFile(const std::wstring& source, const std::wstring& target, int width, int height, int quality)
{
    QByteArray bytes;
    if (!ReadWholeFile(source, bytes))
        return false;
    return ScaleImageData(bytes.constData(), static_cast<std::size_t>(bytes.size()), target, width, height, quality);
}

bool GrayImageData(const void* bytes, std::size_t length, const std::wstring& target, int quality)
{
    const std::unique_ptr<QImage> image = LoadBytes(bytes, length);
    if (!image)
        return false;
    // In this format colour is not multiplied by alpha, so the colours can be replaced while alpha
    // stays as it is.
    QImage gray = image->convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < gray.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(gray.scanLine(y));
        for (int x = 0; x < gray.width(); ++x) {
            const QRgb p = line[x];
            // A weighted sum for brightness, green counting most: (100, 200, 0) gives 30 + 118 + 0
            // = 148 for all three channels.
            const int v = std::clamp(
                static_cast<int>(std::lround(0.3 * qRed(p) + 0.59 * qGreen(p) + 0.11 * qBlue(p))), 0, 255);
            line[x] = qRgba(v, v, v, qAlpha(p));
        }
    }
    return SaveImageReplacing(gray, target, "bmp", quality);
}

bool WriteHeadVariants(const void* bytes, std::size_t length, const std::wstring& head)
{
    // The grey copy is not tried when the small one fails. The picture at head itself is not
    // written here.
    const bool written = ScaleImageData(bytes, length, head + L"_small", 16, 16, 50) &&
                         GrayImageData(bytes, length, head + L"_gray", 30);
    // The names stay, the pictures behind them change.
    for (const wchar_t* suffix : {L"", L"_small", L"_gray"})
        CPaintManagerUI::RemoveImage(head + suffix);
    return written;
}

} // namespace DuiLib
