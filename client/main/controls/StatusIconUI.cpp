#include "main/contacts_list/contactslist/StatusIconUI.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <glog/logging.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace DuiLib {

CStatusIconUI::~CStatusIconUI() = default;

void* CStatusIconUI::GetInterface(const std::wstring& name)
{
    return name == L"StatusIcon" ? this : CButtonUI::GetInterface(name);
}

UINT CStatusIconUI::GetControlFlags() const { return IsKeyboardEnabled() && IsEnabled() ? UIFLAG_TABSTOP : 0; }

void CStatusIconUI::SetAttribute(LPCTSTR name, LPCTSTR value)
{
    const std::wstring key = name;
    if (key == L"roundwidth" || key == L"roundheight") {
        m_cornerSize = static_cast<int>(wcstol(value, nullptr, 10));
        Invalidate();
        return;
    }
    CButtonUI::SetAttribute(name, value);
}

bool CStatusIconUI::SetIconFile(const std::wstring& path)
{
    m_iconFile.clear();
    m_image.reset();
    m_grey = QImage();
    m_image = LoadImageFromFile(path);
    if (!m_image)
        SetBkImage(std::wstring());
    else
        m_iconFile = path;
    Invalidate();
    return m_image != nullptr;
}

void CStatusIconUI::SetStatus(int status)
{
    // Presence answers tell every person asked for, changed or not: a
    // status told again draws nothing.
    if (m_status == status)
        return;
    m_status = status;
    Invalidate();
}

namespace {

// Decoded pictures by file, for as long as the file keeps its size and time:
// a tree shows the same default head on thousands of rows, and a decoded
// picture is shared by every control that shows it.
class PictureCache {
public:
    static constexpr size_t kMaxEntries = 256;

    // A file's size and time of change, as one stat gives them.
    struct Stamp {
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const Stamp& o) const { return size == o.size && modifiedNs == o.modifiedNs; }
    };

    bool Find(const QString& path, const Stamp& file, QImage& out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(path);
        if (it == m_entries.end() || !(it->second.stamp == file))
            return false;
        out = it->second.image;
        return true;
    }
    void Put(const QString& path, const Stamp& file, const QImage& image)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.size() >= kMaxEntries)
            m_entries.clear();
        m_entries[path] = Entry{file, image};
    }

private:
    struct Entry {
        Stamp stamp;
        QImage image;
    };
    std::mutex m_mutex;
    std::map<QString, Entry> m_entries;
};

PictureCache& Pictures()
{
    static PictureCache cache;
    return cache;
}

// The grey form of a picture, made once for all the controls that share the
// picture (the rows of a department mostly show the same default head).
QImage SharedGreyScale(const QImage& source)
{
    static std::mutex mutex;
    static std::map<qint64, QImage> greys;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = greys.find(source.cacheKey());
    if (it != greys.end())
        return it->second;
    if (greys.size() >= PictureCache::kMaxEntries)
        greys.clear();
    // A picture's key is never given to another one, and a change of the
    // picture changes its key.
    QImage grey = GreyScale(source);
    greys.emplace(source.cacheKey(), grey);
    return grey;
}

// The picture as a control of the given size draws it: scaled smoothly and
// cut to the rounded rectangle, made once for all the controls that show the
// same picture at the same size (every row of a department, mostly with the
// default head). Drawing it is then a plain copy, not a scaling under a
// rounded clip for each row at each paint.
QImage SharedDrawn(const QImage& source, int width, int height, int corner, qreal ratio)
{
    struct Key {
        qint64 picture;
        int width, height, corner, ratio;
        bool operator<(const Key& o) const
        {
            return std::tie(picture, width, height, corner, ratio) <
                   std::tie(o.picture, o.width, o.height, o.corner, o.ratio);
        }
    };
    static std::mutex mutex;
    static std::map<Key, QImage> drawn;
    const Key key{source.cacheKey(), width, height, corner, static_cast<int>(ratio * 100)};
    std::lock_guard<std::mutex> lock(mutex);
    auto it = drawn.find(key);
    if (it != drawn.end())
        return it->second;
    if (drawn.size() >= PictureCache::kMaxEntries)
        drawn.clear();
    QImage out(static_cast<int>(width * ratio + 0.5), static_cast<int>(height * ratio + 0.5),
               QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // The corner size is the width and height of the ellipse that
        // rounds each corner, so its radii are half of it.
        const QRectF target(0, 0, width, height);
        QPainterPath clip;
        clip.addRoundedRect(target, corner / 2.0, corner / 2.0);
        painter.setClipPath(clip);
        painter.drawImage(target, source);
    }
    drawn.emplace(key, out);
    return out;
}

} // namespace

std::unique_ptr<QImage> CStatusIconUI::LoadImageFromFile(const std::wstring& path)
{
    if (path.empty())
        return nullptr;
    const QString name = QString::fromStdWString(path);
    // One stat for what the cache compares (a regular file, its size and
    // time); no local time is worked out for it.
    struct stat st {};
    if (::stat(QFile::encodeName(name).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return nullptr;
    const PictureCache::Stamp info{static_cast<qint64>(st.st_size),
                                   static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    QImage cached;
    if (Pictures().Find(name, info, cached))
        return std::unique_ptr<QImage>(new QImage(cached));
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const qint64 size = file.size();
    if (size <= 0)
        return nullptr;
    const QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        return nullptr;
    std::unique_ptr<QImage> image = LoadImageFromMemory(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (image)
        Pictures().Put(name, info, *image);
    return image;
}

std::unique_ptr<QImage> CStatusIconUI::LoadImageFromMemory(const void* data, size_t size)
{
    if (!data || size == 0)
        return nullptr;
    std::unique_ptr<QImage> image(new QImage);
    if (!image->loadFromData(static_cast<const uchar*>(data), static_cast<int>(size)) || image->isNull()) {
        LOG(ERROR) << "Gdiplus::Image::FromStream failed, lasterror:" << errno;
        return nullptr;
    }
    return image;
}

void CStatusIconUI::PaintBkImage(HDC hDC)
{
    if (!m_image) {
        CButtonUI::PaintBkImage(hDC);
        return;
    }
    const bool grey = m_status == kOfflineStatus;
    if (grey && m_grey.isNull())
        m_grey = SharedGreyScale(*m_image);
    const int width = static_cast<int>(m_rcItem.right - m_rcItem.left);
    const int height = static_cast<int>(m_rcItem.bottom - m_rcItem.top);
    if (width <= 0 || height <= 0)
        return;
    const qreal ratio = hDC->device() ? hDC->device()->devicePixelRatioF() : 1.0;
    hDC->drawImage(QPointF(m_rcItem.left, m_rcItem.top),
                   SharedDrawn(grey ? m_grey : *m_image, width, height, m_cornerSize, ratio));
}

QImage GreyScale(const QImage& source)
{
    QImage out = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            const int g = qBound(0, qRound(0.3 * qRed(p) + 0.59 * qGreen(p) + 0.11 * qBlue(p)), 255);
            line[x] = qRgba(g, g, g, qAlpha(p));
        }
    }
    return out;
}

} // namespace DuiLib
