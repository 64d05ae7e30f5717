/*
 * Builds a modal message box from a skin, fills it with the caller's texts and reports which
 * button ended it. ShowWinMessageBox drives the whole path: create the window, set texts and
 * buttons, centre it, then run the modal loop. The setters work on controls that InitWindow looks
 * up, so they have no effect before the window exists. A click closes the window with a result
 * code, and the window's last message deletes the object, so a box must be made with new.
 */
#include "main/WinMessageBox.h"

#include <QTimer>

namespace DuiLib {

namespace {
// One hook serves every box; each box takes its own copy before it is shown, so a later change
// does not reach a call already queued.
std::function<void(CWinMessageBox&)> g_shownHook;
} // namespace

void SetMessageBoxShownHook(std::function<void(CWinMessageBox&)> hook) { g_shownHook = std::move(hook); }

void CWinMessageBox::InitWindow()
{
    // A lookup may give null when the skin lacks the control, so each use of these pointers checks
    // first.
    m_title = FindControl<CLabelUI>(L"label_tile");
    m_image = FindControl<CLabelUI>(L"label_image");
    m_text = FindControl<CRichEditUI>(L"rich_text");
    m_ok = FindControl<CButtonUI>(L"btn_ok");
    m_cancel = FindControl<CButtonUI>(L"btn_cancel");
    if (m_text)
        m_text->SetReadOnly(true);
}

void CWinMessageBox::OnClick(TNotifyUI& msg)
{
    // A click without a sender gives an empty name, which matches no button and leaves the box
    // open.
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btn_ok")
        Close(IDOK);
    else if (name == L"btn_cancel" || name == L"btn_close")
        Close(IDCANCEL);
}

void CWinMessageBox::OnFinalMessage(HWND hWnd)
{
    WindowImplBase::OnFinalMessage(hWnd);
    // Comes last: the base class still needs the object, and no member may be touched after this.
    delete this;
}

SIZE CWinMessageBox::MeasureText(const std::wstring& text)
{
    if (!m_text || text.empty())
        return SIZE{};
    return CRenderEngine::GetTextSize(&m_PaintManager, text, m_text->GetFont());
}

int CWinMessageBox::GetTextWidth() { return m_text ? m_text->GetFixedWidth() : 0; }

void CWinMessageBox::SetTextWidth(int width)
{
    if (m_text)
        m_text->SetFixedWidth(width);
}

RECT CWinMessageBox::GetTextPadding() { return m_text ? m_text->GetPadding() : RECT{}; }

void CWinMessageBox::SetTextPadding(const RECT& padding)
{
    if (m_text)
        m_text->SetPadding(padding);
}

void CWinMessageBox::SetTitle(const wchar_t* title)
{
    if (title && m_title)
        m_title->SetText(title);
}

void CWinMessageBox::SetText(const wchar_t* text)
{
    if (text && m_text)
        m_text->SetText(text);
}

void CWinMessageBox::SetStyle(int flags)
{
    if (m_image)
        m_image->SetBkImage((flags & kMessageBoxNotice) ? L"info.png" : L"error.png");
    // With the picture bit cleared, the rest is a plain button choice: 0x41 picks info.png above,
    // then becomes 1 and shows both buttons.
    flags &= ~kMessageBoxNotice;
    if (!m_ok || !m_cancel)
        return;
    if (flags == 0) {
        m_ok->SetVisible(true);
        m_cancel->SetVisible(false);
    } else if (flags == 1) {
        m_ok->SetVisible(true);
        m_cancel->SetVisible(true);
    }
}

void CWinMessageBox::SetOkText(const wchar_t* text)
{
    if (text && m_ok)
        m_ok->SetText(text);
}

void CWinMessageBox::SetCancelText(const wchar_t* text)
{
    if (text && m_cancel)
        m_cancel->SetText(text);
}

std::wstring CWinMessageBox::GetTitleText() const { return m_title ? m_title->GetText() : std::wstring(); }

std::wstring CWinMessageBox::GetMessageText() const { return m_text ? m_text->GetText() : std::wstring(); }

std::wstring CWinMessageBox::GetPictureName() const { return m_image ? m_image->GetBkImage() : std::wstring(); }

bool CWinMessageBox::IsCancelVisible() const { return m_cancel && m_cancel->IsVisible(); }

int ShowWinMessageBox(HWND parent, const wchar_t* title, const wchar_t* text, const wchar_t* okText,
                      const wchar_t* cancelText, int flags)
{
    auto* box = new CWinMessageBox;
    // Taken before Create, since the box may already be gone when Create returns; asking the weak
    // pointer does not touch the box.
    const std::weak_ptr<void> lifetime = box->Lifetime();
    if (!box->Create(parent, L"MessageBox", UI_WNDSTYLE_DIALOG, WS_EX_TOOLWINDOW, 0, 0)) {
        // A window whose skin does not load ends inside Create, and the box
        // with it.
        if (!lifetime.expired())
            delete box;
        return IDCANCEL;
    }
    box->SetTitle(title);
    box->SetText(text);
    box->SetStyle(flags);
    box->SetOkText(okText);
    box->SetCancelText(cancelText);
    box->CenterWindow();
    if (g_shownHook) {
        const HWND hwnd = box->GetHWND();
        auto hook = g_shownHook;
        // The zero timer fires only once events are handled again, which is inside ShowModal
        // below. The window handle is tested first because the box pointer dies with its window.
        QTimer::singleShot(0, [hwnd, box, hook] {
            if (win::IsWindow(hwnd))
                hook(*box);
        });
    }
    // The box deletes itself when its window goes.
    return static_cast<int>(box->ShowModal());
}

} // namespace DuiLib
