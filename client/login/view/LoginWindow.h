// The login window's skin and controls, without the sign-in behind them. The
// program shows it as its first window, before the connection libraries are
// loaded; the login controller (CLoginFrame) takes it over once they are and
// handles its events from then on. What the user did in the window before
// that is handed to the controller when it attaches.
#pragma once

#include <duilib/UIlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

// What the window's owner does with its events. Each answers whether it
// handled the event; an unhandled one gets the window's default.
class ILoginWindowHandler {
public:
    virtual ~ILoginWindowHandler() = default;
    // The window's controls exist (on attach, or at creation when attached
    // before).
    virtual void OnLoginWindowReady() = 0;
    virtual bool OnLoginNotify(TNotifyUI& msg) = 0;
    virtual void OnLoginClick(TNotifyUI& msg) = 0;
    // The window's login message (posted by the auto-login).
    virtual void OnLoginMessage() = 0;
    // Enter outside the edit boxes.
    virtual void OnLoginEnterKey() = 0;
    // The window is gone; no event follows.
    virtual void OnLoginWindowGone() = 0;
};

class CLoginWindow : public WindowImplBase {
public:
    enum { kLoginMessage = WM_USER + 2 };

    // className: "Login" and the data root's tag, by which a second start
    // finds the window.
    explicit CLoginWindow(std::wstring className);
    ~CLoginWindow() override;

    // The window's markup read from the skin below programDir (the folder
    // whose Res/ holds it) without building it, on any thread; null when it
    // does not read.
    static std::unique_ptr<CDialogBuilder> LoadSkin(const std::wstring& programDir);
    // Where the window takes its markup from when it builds its skin: what
    // source gives (LoadSkin's), else (null) the window reads its file.
    void SetSkinSource(std::function<std::unique_ptr<CDialogBuilder>()> source);

    // Events go to handler from now on (null: kept until one attaches). On
    // attach it gets OnLoginWindowReady when the window exists, then the
    // events that came while nobody handled them, in order.
    void SetHandler(ILoginWindowHandler* handler);
    // The default handling of a notification the handler left.
    void DefaultNotify(TNotifyUI& msg) { WindowImplBase::Notify(msg); }
    UINT ModalResult() const { return m_modalResult; }

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

protected:
    LPCTSTR GetWindowClassName() const override { return m_className.c_str(); }
    std::wstring GetSkinFolder() override { return kSkinFolder; }
    std::wstring GetSkinFile() override { return kSkinFile; }
    std::unique_ptr<CDialogBuilder> TakeLoadedSkin() override;
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT ResponseDefaultKeyEvent(WPARAM) override { return 0; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnKeyDown(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    static constexpr const wchar_t* kSkinFolder = L"Res/";
    static constexpr const wchar_t* kSkinFile = L"login/xml/LoginFrame.xml";

    // An event that came before a handler: a notification, the login
    // message or Enter (these two without a notification).
    struct Pending {
        enum Kind { kNotify, kLogin, kEnter } kind;
        TNotifyUI msg;
    };

    // Hands the event to the handler, or keeps it until one attaches.
    void Deliver(Pending event);

    std::wstring m_className;
    std::function<std::unique_ptr<CDialogBuilder>()> m_skinSource;
    ILoginWindowHandler* m_handler = nullptr;
    bool m_ready = false;
    std::vector<Pending> m_pending;
};

} // namespace DuiLib
