// A small notice window: an icon, a title, a short text, and optionally a
// close button and a bottom bar whose button opens the broadcast session in
// the main window. Used for the result of a broadcast or SMS send.
#pragma once

#include <duilib/UIlib.h>

#include <string>

namespace DuiLib {

class CBroadTipFrame : public WindowImplBase {
public:
    // closable: shows the close button, and the window deletes itself when it
    // is gone; otherwise its owner deletes it. mainWnd may be null.
    CBroadTipFrame(const std::wstring& title, const std::wstring& text, bool closable, const std::wstring& iconPath,
                   HWND mainWnd, bool bottomBar);

    // Closes the window 2500 ms from now (timer 2003 when flag is set, else 2004).
    void StartShowTimer(bool flag);

    // What the window shows (tests and pictures read them).
    std::wstring GetTitleText() const;
    std::wstring GetText() const;

    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

    static constexpr UINT_PTR kTimerCloseShown = 2003;
    static constexpr UINT_PTR kTimerClose = 2004;
    static constexpr UINT kShowMs = 2500;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CMySelfInforFrameClassName"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"main/xml/session/BroadTipFrame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    CRichEditUI* m_text = nullptr;
    CLabelUI* m_title = nullptr;
    std::wstring m_titleText;
    std::wstring m_bodyText;
    std::wstring m_iconPath;
    bool m_closable;
    HWND m_mainWnd;
    bool m_bottomBar;
};

// The result pop-up of a broadcast send as the session manager shows it: no
// parent, centred, in the foreground, closed by the owner's timer or by
// StartShowTimer. The caller owns the returned window (null when it could
// not be made).
CBroadTipFrame* ShowBroadcastResultTip(bool succeeded);

} // namespace DuiLib
