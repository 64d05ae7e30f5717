#include "myselfinforframe/WndShowUserIcon.h"

#include "main/WinMessageBox.h"

#include <glog/logging.h>

namespace DuiLib {

CWndShowUserIcon::CWndShowUserIcon(const std::wstring& picture, SIZE minimum, SIZE maximum)
    : m_picture(picture), m_minimum(minimum), m_maximum(maximum)
{
}

CWndShowUserIcon::~CWndShowUserIcon() = default;

SIZE CWndShowUserIcon::CalcWindowSize(SIZE extra, SIZE image, SIZE minimum, SIZE maximum)
{
    const long w = image.cx, h = image.cy, maxW = maximum.cx, maxH = maximum.cy;
    if (w == 0 || h == 0 || maxW == 0 || maxH == 0)
        return SIZE{w, h};
    auto byWidth = [&] { return SIZE{maxW, static_cast<long>(h / (static_cast<double>(w) / maxW))}; };
    auto byHeight = [&] { return SIZE{static_cast<long>(w / (static_cast<double>(h) / maxH)), maxH}; };
    SIZE size{w, h};
    if (w >= maxW && h >= maxH) {
        const double pictureRatio = static_cast<double>(w) / h;
        const double boundRatio = static_cast<double>(maxW) / maxH;
        size = boundRatio < pictureRatio ? byWidth() : byHeight();
    } else if (w >= maxW) {
        size = byWidth();
    } else if (h >= maxH) {
        size = byHeight();
    }
    size.cx = std::max(size.cx, minimum.cx) + extra.cx;
    size.cy = std::max(size.cy, minimum.cy) + extra.cy;
    return size;
}

void CWndShowUserIcon::InitWindow()
{
    CenterWindow();
    if (!m_image.load(QString::fromStdWString(m_picture)) || m_image.isNull()) {
        LOG(ERROR) << "[CWndShowUserIcon::InitWindow]==>picture cannot be read";
        ShowWinMessageBox(m_hWnd, L"提示", L"没有找到头像文件。", L"确定", L"", 0);
        Close(0);
        return;
    }
    const SIZE size = CalcWindowSize(SIZE{0, 30}, SIZE{m_image.width(), m_image.height()}, m_minimum, m_maximum);
    const RECT rc = GetWindowRect();
    MoveWindow(rc.left, rc.top, size.cx, size.cy);
    ResizeClient(size.cx, size.cy);
    CenterWindow();
    if (CControlUI* background = m_PaintManager.FindControl(L"ctlBkimage"))
        background->SetBkImage(L"file='" + m_picture + L"'");
}

void CWndShowUserIcon::Notify(TNotifyUI& msg)
{
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == L"btn_sysclose")
        Close(0);
}

} // namespace DuiLib
