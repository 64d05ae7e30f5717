// Owns the pop-up tips: at most one per (type, app id), made on the first
// notice and updated by the next ones. Lives on the user-interface thread.
#pragma once

#include "TipWnd/TipWnd.h"
#include "main/session_label/ISessionTipManager.h"

#include <sigslot/sigslot.h>

#include <memory>
#include <vector>

namespace DuiLib {

class CTipManager : public ITipManager, public Zelk::ISessionTipManager, public sigslot::has_slots<> {
public:
    CTipManager();
    ~CTipManager() override;

    int AddTip(HWND mainWnd, int type, int appId, const std::wstring& url, const std::wstring& title,
               const std::wstring& text, int count, int timeoutSeconds, bool showContentButton) override;

    void OnTipClose(CTipWnd* tip) override;
    void OnTipOpen(CTipWnd* tip) override;
    void OnTipViewMore(CTipWnd* tip) override;

    // An app's unread count from the badge handler; any thread.
    void OnSignalAppTipCount(const int& appId, const int& count);

    // The open tip of (type, appId), or null.
    CTipWnd* FindTip(int type, int appId) const;
    size_t OpenTipCount() const { return m_tips.size(); }

private:
    void PurgeClosedTips();
    void CloseTip(CTipWnd* tip);
    void OpenBroadcastSession(HWND mainWnd);
    void SetAppTipCount(int appId, int count);

    std::vector<std::unique_ptr<CTipWnd>> m_tips;
    std::vector<std::unique_ptr<CTipWnd>> m_closedTips;
    // Lets counts handed to the user-interface thread see that the manager is gone.
    std::shared_ptr<bool> m_alive;
};

} // namespace DuiLib
