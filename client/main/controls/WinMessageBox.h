// The client's one modal message box.
#pragma once

#include <duilib/UIlib.h>

#include <functional>
#include <memory>

namespace DuiLib {

class CWinMessageBox : public WindowImplBase {
public:
    CWinMessageBox() = default;

    virtual SIZE MeasureText(const std::wstring& text);
    virtual int GetTextWidth();
    virtual void SetTextWidth(int width);
    virtual RECT GetTextPadding();
    virtual void SetTextPadding(const RECT& padding);
    virtual void SetTitle(const wchar_t* title);
    virtual void SetText(const wchar_t* text);
    virtual void SetStyle(int flags);
    virtual void SetOkText(const wchar_t* text);
    virtual void SetCancelText(const wchar_t* text);

    // What the box shows (tests and the offscreen pictures read them).
    std::wstring GetTitleText() const;
    std::wstring GetMessageText() const;
    std::wstring GetPictureName() const;
    bool IsCancelVisible() const;
    // The window the box stands over; null: the screen's centre.
    HWND GetOwner() const { return m_hParent; }
    // Expires when the box is deleted: its window's end deletes it, a window
    // that fails in its creation included.
    std::weak_ptr<void> Lifetime() const { return m_lifetime; }

    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"AC185FFF-45CB-46e8-B52F-49EA9781DFA9"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"messagebox/xml/WinMessageBoxFrame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    void OnFinalMessage(HWND hWnd) override;

private:
    CLabelUI* m_title = nullptr;
    CLabelUI* m_image = nullptr;
    CRichEditUI* m_text = nullptr;
    CButtonUI* m_ok = nullptr;
    CButtonUI* m_cancel = nullptr;
    std::shared_ptr<char> m_lifetime = std::make_shared<char>();
};

// A box that reports a success: the information picture instead of the
// error picture every other box shows. Combined with the button flags.
constexpr int kMessageBoxNotice = 0x40;

// 1 when OK was pressed; 2 for cancel, close, or a box that could not be made.
// Null texts keep the skin's. flags 0: OK only; 1: OK and cancel; others: the
// skin's buttons as they are (kMessageBoxNotice aside).
int ShowWinMessageBox(HWND parent, const wchar_t* title, const wchar_t* text, const wchar_t* okText,
                      const wchar_t* cancelText, int flags);

// Tests answer message boxes: the hook runs inside the box's modal loop once
// the box is up (null removes it).
void SetMessageBoxShownHook(std::function<void(CWinMessageBox&)> hook);

} // namespace DuiLib
