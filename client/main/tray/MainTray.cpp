#include "main/tray/MainTray.h"

namespace DuiLib {

bool CMainTray::OnMouseMessage(UINT mouseMsg)
{
    switch (mouseMsg) {
    case 512: return m_icon->OnMouseMove();
    case 513: return m_icon->OnLButtonDown();
    case 515:
    case CMsgTrayPos::kHoverMessage: return true;
    case 516: return m_icon->OnRButtonDown();
    case CMsgTrayPos::kLeaveMessage: return m_icon->OnMouseLeave();
    default: return false;
    }
}

} // namespace DuiLib
