// The pop-up tip manager as the session manager drives it.
#pragma once

namespace Zelk {

class ISessionTipManager {
public:
    virtual ~ISessionTipManager() = default;
    // Shows again the pop-up tips still pending from the last run.
    virtual void RestoreAppTips() = 0;
};

} // namespace Zelk
