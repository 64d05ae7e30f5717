#pragma once

#include <cef/Browser.h>
#include <cef/CEFApp.h>

#include <duilib/UIControl.h>

#include <memory>
#include <string>

namespace DuiLib {

class CCEFWnd;

// The control of the skin tag "CEF": an embedded browser whose page talks to
// the hosting window through the bridges that window's IGetJSSession makes.
class CCEFUI : public CControlUI {
public:
    // bridgeFactory may be null: the page then gets no native functions.
    explicit CCEFUI(IGetJSSession* bridgeFactory);
    ~CCEFUI() override;

    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void DoInit() override;
    void DoEvent(TEventUI& event) override;

    // Nothing before the control has been initialised; the URL waits in the
    // client until the browser exists. bridged false: see CCEFApp::LoadURL.
    void LoadURL(const std::wstring& url, bool bridged = true);
    // The browser's main frame; empty while there is no browser.
    std::shared_ptr<cef::Frame> GetBrowser() const;
    int IsPageLoaded() const;

    // For the window, when it is gone.
    void WindowGone() { m_pWindow = nullptr; }

private:
    CCEFWnd* m_pWindow = nullptr;
    IGetJSSession* m_pBridgeFactory;
};

} // namespace DuiLib
