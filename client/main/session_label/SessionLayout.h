// The session layout control of the session tab (skin tag "SessionLayout",
// name "msg_session"): files one chat window per open session by (type,
// key), keeps the current one over its rectangle and visible with it, and
// destroys the windows it files. User-interface thread only.
#pragma once

#include "main/session_label/ISessionFrame.h"

#include <duilib/UIlib.h>

#include <functional>
#include <map>
#include <memory>

namespace DuiLib {

class CSessionLayoutUI : public CControlUI {
public:
    CSessionLayoutUI();
    ~CSessionLayoutUI() override;

    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;

    // Null when no window could be made (logged).
    Zelk::ISessionFrame* CreateSessionFrame(int type, int key, int sessionID, bool ownDevice);
    // Files a window made by CreateSessionFrame; the layout owns it from here.
    void AddSessionFrame(int type, int key, Zelk::ISessionFrame* frame);
    Zelk::ISessionFrame* FindSessionFrame(int type, int key) const;
    void ShowSessionFrame(Zelk::ISessionFrame* frame);
    void MoveSessionFrame(Zelk::ISessionFrame* frame);
    // False only when the user kept a window with transfers running.
    bool RemoveSessionFrame(int type, int key);
    bool IsFrameTransferring(int type, int key) const;
    bool HasFrameDraft(int type, int key) const;
    Zelk::ISessionFrame* GetCurrentFrame() const { return m_current; }
    size_t FrameCount() const;

    // Asks before a window with transfers running is removed; the shared
    // message box on the main window by default.
    void SetRemovalQuestion(std::function<bool(Zelk::ISessionFrame*)> ask) { m_askRemoval = std::move(ask); }

    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;

private:
    using FrameMap = std::map<int, std::unique_ptr<Zelk::ISessionFrame>>;
    FrameMap* MapOf(int type);
    const FrameMap* MapOf(int type) const;
    bool DestroySessionFrame(FrameMap& map, FrameMap::iterator it);
    void ShowCurrentWithControl();
    HWND ParentWindow() const;

    // Windows made but not filed yet.
    std::map<Zelk::ISessionFrame*, std::unique_ptr<Zelk::ISessionFrame>> m_unfiled;
    FrameMap m_p2p, m_discuss, m_group, m_broadcast, m_sms;
    Zelk::ISessionFrame* m_current = nullptr;
    std::function<bool(Zelk::ISessionFrame*)> m_askRemoval;
};

} // namespace DuiLib
