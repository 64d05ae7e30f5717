/*
 * Paints small overlays and pictures on top of the stock controls and switches tab pages. Setters
 * store state and request a repaint; the paint overrides then draw from that state, the badge
 * controls after their base class has painted. Attributes and interface names that are not handled
 * here go on to the base class.
 */
#include "main/CustomControls.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

namespace DuiLib {

namespace {
const wchar_t kBadgeImage[] = L"file='share/image/notifications_small.png' corner='5,5,5,5'";
const wchar_t kNoBadgeImage[] = L"file='share/image/transparent.png' corner='5,5,5,5'";

// A picture scaled into the rectangle; with a corner share above 0 the
// corners are rounded by that share of the sides.
void DrawPicture(HDC hDC, const RECT& rc, const QImage& image, double corner)
{
    hDC->save();
    hDC->setRenderHint(QPainter::SmoothPixmapTransform, true);
    hDC->setRenderHint(QPainter::Antialiasing, true);
    const QRectF target(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    if (corner > 0) {
        QPainterPath clip;
        // The radii are shares of the sides: a corner of 0.5 on a 100 by 60 target gives radii 50
        // and 30, a full ellipse.
        clip.addRoundedRect(target, target.width() * corner, target.height() * corner);
        hDC->setClipPath(clip);
    }
    hDC->drawImage(target, image);
    hDC->restore();
}
} // namespace

void* COptionNumUI::GetInterface(const std::wstring& name)
{
    // The pointer travels as void*, so a caller must cast it back to exactly this class.
    return name == L"OptionNum" ? this : COptionUI::GetInterface(name);
}

void COptionNumUI::SetAttribute(LPCTSTR name, LPCTSTR value)
{
    if (std::wstring(name) == L"notifications")
        SetNotifications(value);
    else
        COptionUI::SetAttribute(name, value);
}

void COptionNumUI::SetNotifications(const std::wstring& image)
{
    if (image.empty())
        return;
    m_notifications = image;
    Invalidate();
}

void COptionNumUI::ShowNotifyBadge() { SetNotifications(kBadgeImage); }

// Draws a transparent picture instead of clearing the text, because SetNotifications ignores an
// empty description.
void COptionNumUI::HideNotifyBadge() { SetNotifications(kNoBadgeImage); }

void COptionNumUI::PaintStatusImage(HDC hDC)
{
    COptionUI::PaintStatusImage(hDC);
    if (!m_notifications.empty())
        DrawImage(hDC, m_notifications, FormatW(L"dest='%d,%d,%d,%d'", 30, 0, 40, 10));
}

void CXaroButtonUI::SetBadgeVisible(bool visible)
{
    m_badgeVisible = visible;
    Invalidate();
}

void CXaroButtonUI::PaintStatusImage(HDC hDC)
{
    CButtonUI::PaintStatusImage(hDC);
    if (m_badgeVisible) {
        // DrawImage may empty the string it is given, so it gets a fresh copy on each paint.
        std::wstring badge = kBadgeImage;
        DrawImage(hDC, badge, L"dest='40,5,50,15'");
    }
}

void* CTabLayoutExUI::GetInterface(const std::wstring& name)
{
    return name == L"TabLayoutEx" ? this : CTabLayoutUI::GetInterface(name);
}

bool CTabLayoutExUI::SelectItem(int index, bool)
{
    if (index < 0 || index >= GetCount())
        return false;
    if (index == m_iCurSel)
        return true;
    // Index and visibility change before SetPos, so the layout pass already sees the new page.
    m_iCurSel = index;
    for (int i = 0; i < GetCount(); ++i)
        GetItemAt(i)->SetVisible(i == index);
    SetPos(m_rcItem);
    NeedParentUpdate();
    return true;
}

void* CLogImageUI::GetInterface(const std::wstring& name)
{
    return name == L"LogImage" ? this : CControlUI::GetInterface(name);
}

bool CLogImageUI::LoadImageFile(const std::wstring& path)
{
    // The old picture goes first: after any failure below HasImage is false and the base class
    // paints the background.
    m_image.reset();
    Invalidate();
    QFile file(QString::fromStdWString(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size <= 0)
        return false;
    const QByteArray bytes = file.readAll();
    // A short read is refused rather than decoded as a truncated picture.
    if (bytes.size() < size)
        return false;
    QImage image = CRenderEngine::DecodeImage(bytes);
    if (image.isNull())
        return false;
    m_image.reset(new QImage(std::move(image)));
    return true;
}

void CLogImageUI::PaintBkImage(HDC hDC)
{
    if (!m_image) {
        CControlUI::PaintBkImage(hDC);
        return;
    }
    DrawPicture(hDC, m_rcItem, *m_image, 0);
}

void SetLabelTextAlign(CLabelUI* label, const std::wstring& align)
{
    if (!label)
        return;
    UINT style = label->GetTextStyle();
    if (align == L"left") {
        // Left has no bit of its own (DT_LEFT is 0), so clearing the other two selects it;
        // vertical and other flags stay.
        style &= ~(DT_CENTER | DT_RIGHT);
    } else if (align == L"right") {
        style &= ~DT_CENTER;
        style |= DT_RIGHT;
    } else {
        style |= DT_CENTER;
        style &= ~DT_RIGHT;
    }
    label->SetTextStyle(style);
}

} // namespace DuiLib
