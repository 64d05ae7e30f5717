// The pop-up tip manager as the session manager drives it.
#pragma once

#include <win/WinTypes.h>

#include <string>

namespace Zelk {

class ISessionTipManager {
public:
    virtual ~ISessionTipManager() = default;
    // Shows or updates the one tip of (type, appId): type 0 a work app, 1 the
    // broadcasts. A count below 1 shows the previous count + 1; a time-out of
    // 0 keeps the tip until it is closed. Returns the count shown.
    virtual int AddTip(win::HWND mainWnd, int type, int appId, const std::wstring& url, const std::wstring& title,
                       const std::wstring& text, int count, int timeoutSeconds, bool showContentButton) = 0;
};

} // namespace Zelk
