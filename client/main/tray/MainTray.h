// The main window's view of the tray icon (IMainTray), over a CTrayIcon
// that the session notices share.
#pragma once

#include "main/MainFrameParts.h"
#include "main/tray/TrayIcon.h"

#include <memory>

namespace DuiLib {

class CMainTray : public IMainTray {
public:
    explicit CMainTray(std::shared_ptr<CTrayIcon> icon) : m_icon(std::move(icon)) {}

    void AddIcon(HWND mainWnd) override { m_icon->Init(mainWnd); }
    void RemoveSession(int type, int key) override { m_icon->RemoveTraySession(type, key); }
    void StartReconnectFlash() override { m_icon->SetReconnecting(true); }
    void StopReconnectFlash() override { m_icon->SetReconnecting(false); }
    void SetStatusIcon(int status) override { m_icon->SetStatusIcon(status); }
    bool OnMouseMessage(UINT mouseMsg) override;
    void OnFlashTimer() override { m_icon->OnTimer(CTrayIcon::kFlashTimer); }
    void NextMessage() override { m_icon->ActivateFromHotKey(); }
    bool IsIconShown() const override { return m_icon->IsIconShown(); }

    CTrayIcon& Icon() { return *m_icon; }

private:
    std::shared_ptr<CTrayIcon> m_icon;
};

} // namespace DuiLib
