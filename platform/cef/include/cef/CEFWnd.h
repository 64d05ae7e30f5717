#pragma once

#include <cef/CEFApp.h>

#include <duilib/UIWindow.h>

#include <memory>
#include <string>

namespace DuiLib {

class CCEFUI;

// The child window ("CEF1") a browser control keeps at its own position; the
// browser's view fills it.
class CCEFWnd : public CWindowWnd {
public:
    explicit CCEFWnd(IGetJSSession* bridgeFactory);
    ~CCEFWnd() override;

    // Makes the window (a child of the control's window, at the control's
    // position) when it has none yet, then asks for the browser.
    void Init(CCEFUI* owner);
    // Nothing when the browser has been asked for already.
    void CreateBrowser();
    void LoadURL(const std::wstring& url, bool bridged = true);
    std::shared_ptr<CCEFApp> GetClient() const { return m_client; }
    // The control is going: the window must not touch it any more.
    void ControlGone() { m_pOwner = nullptr; }

    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CEF1"; }
    void OnFinalMessage(HWND hwnd) override;

private:
    void FitPageToWindow();
    CCEFUI* m_pOwner = nullptr;
    std::shared_ptr<CCEFApp> m_client;
    IGetJSSession* m_pBridgeFactory;
    // Ends with this object: a fit queued for later finds it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace DuiLib
