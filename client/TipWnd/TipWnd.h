// A pop-up tip: a small top-most window that slides up in the corner of the
// screen to announce a work-app message or a broadcast, waits, and fades out
// unless the mouse is on it. Its manager decides when it goes.
#pragma once

#include <duilib/UIlib.h>

#include <string>

namespace DuiLib {

class CTipWnd;

// What a tip reports to the one that made it.
class ITipManager {
public:
    virtual ~ITipManager() = default;
    virtual void OnTipClose(CTipWnd* tip) = 0;
    virtual void OnTipOpen(CTipWnd* tip) = 0;
    virtual void OnTipViewMore(CTipWnd* tip) = 0;
};

class CTipWnd : public WindowImplBase {
public:
    enum Type { kTypeApp = 0, kTypeBroadcast = 1 };
    enum : UINT_PTR { kTimerAutoClose = 100, kTimerSlideIn = 101, kTimerFadeOut = 102 };
    enum : UINT { kSlideStepMs = 20, kFadeStepMs = 20 };
    static constexpr int kSlideStep = 5;
    static constexpr int kFadeStep = 4;
    // Height of one line of text when the text box is fitted to its text.
    static constexpr int kLineHeight = 27;

    CTipWnd(ITipManager* manager, HWND mainWnd, int type, int appId, bool showContentButton);

    // Changes what the tip says; a count below 1 shows the current count + 1.
    // Returns the count shown.
    int SetContent(const std::wstring& url, const std::wstring& title, const std::wstring& text, int count);
    void SetCount(int count);
    // Restarts the wait before the fade; 0 waits for ever. The tip turns opaque.
    void SetTimeout(int seconds);
    // Shows the tip at start without taking the focus and moves it to end in
    // steps of kSlideStep pixels every kSlideStepMs.
    void SlideIn(const POINT& start, const POINT& end);

    int GetType() const { return m_type; }
    int GetAppId() const { return m_appId; }
    int GetCount() const { return m_count; }
    int GetTimeout() const { return m_timeoutSeconds; }
    int GetAlpha() const { return m_alpha; }
    HWND GetMainWnd() const { return m_mainWnd; }
    const std::wstring& GetUrl() const { return m_url; }
    std::wstring GetTitle() const;
    std::wstring GetText() const;
    // The bottom line; empty when it is hidden.
    std::wstring GetBottomText() const;
    bool IsContentButtonVisible() const;

    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CTipWnd"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"TipWnd/xml/TipWnd.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT ResponseDefaultKeyEvent(WPARAM) override { return 0; }
    LRESULT OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnMouseMove(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnLButtonDown(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

private:
    void ApplyAlpha(int alpha);
    void SlideStep();
    void FadeStep();
    void CheckAutoClose();
    void FitTextHeight();
    bool InTextBox(LPARAM point) const;

    ITipManager* m_manager;
    HWND m_mainWnd;
    int m_type;
    int m_appId;
    int m_count = 0;
    std::wstring m_url;
    int m_timeoutSeconds = 0;
    int m_alpha = 255;
    bool m_showContentButton;
    bool m_heightFitted = false;
    POINT m_start{};
    POINT m_end{};

    CLabelUI* m_title = nullptr;
    CRichEditUI* m_text = nullptr;
    CControlUI* m_content = nullptr;
    CButtonUI* m_contentButton = nullptr;
    CButtonUI* m_bottom = nullptr;
    CControlUI* m_bottomBar = nullptr;
};

} // namespace DuiLib
