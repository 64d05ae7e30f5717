// A window hosting a page through the skin tag "CEF", as the chat and
// history windows do, and what tests of it share.
#pragma once

#include <EventWait.h>
#include <cef/CEFUI.h>

#include <duilib/UIlib.h>

#include <QApplication>
#include <QDir>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace cefui_test {

using namespace DuiLib;

// Only a failure waits this long; a loaded machine must not make it fail.
constexpr int kGuardMs = 90000;

inline bool WaitFor(const std::function<bool()>& done)
{
    return zelktest::WaitUntil(done, kGuardMs);
}

inline std::wstring BridgePage()
{
    return QUrl::fromLocalFile(QDir(QStringLiteral(ZELK_CEF_TEST_PAGES)).absoluteFilePath(QStringLiteral("bridge.html")))
        .toString(QUrl::FullyEncoded)
        .toStdWString();
}

// A window hosting a page the way the chat and history windows do: the skin
// tag "CEF" makes the control, the page is asked for at window initialisation.
class HostWindow : public WindowImplBase, public IGetJSSession {
public:
    std::shared_ptr<cef::V8Handler> GetJSSession(std::shared_ptr<cef::V8Value>) override
    {
        ++contexts;
        return nullptr;
    }

    CControlUI* CreateControl(LPCTSTR cls) override
    {
        return std::wstring(cls) == L"CEF" ? new CCEFUI(this) : nullptr;
    }

    void InitWindow() override
    {
        browser = FindControl<CCEFUI>(L"ie_msg");
        if (browser)
            browser->LoadURL(BridgePage());
    }

    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override
    {
        if (msg == UM_CEF_CREATED)
            ++created;
        else if (msg == UM_CEF_LOAD_END)
            ++loadEnds;
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }

    CCEFUI* browser = nullptr;
    int contexts = 0;
    int created = 0;
    int loadEnds = 0;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CefHostTest"; }
    std::wstring GetSkinFolder() override { return QStringLiteral(ZELK_CEF_TEST_SKINS).toStdWString(); }
    std::wstring GetSkinFile() override { return L"cef_host.xml"; }
};

inline QRect Geometry(HWND hwnd)
{
    QWidget* widget = GetHostWidget(hwnd);
    return widget ? widget->geometry() : QRect();
}

inline QRect ToQRect(const RECT& rc)
{
    return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

} // namespace cefui_test
