/*
 * Shows a small notice whose texts are kept in members until InitWindow can put them into the
 * skin's controls. The window closes by either timer or by a click. m_closable decides ownership
 * as well as the close button: a closable window deletes itself in OnFinalMessage, any other is
 * left for its owner to delete.
 */
#include "main/broadcast/BroadTipFrame.h"

#include "main/MainFrameMessages.h"

#include <QWidget>

namespace DuiLib {

namespace {

// Size of the pop-up without the bottom bar.
constexpr int kPlainWidth = 300;
constexpr int kPlainHeight = 130;
// The window style the owners create the pop-up with.
constexpr DWORD kTipStyle = 0x100;

} // namespace

CBroadTipFrame::CBroadTipFrame(const std::wstring& title, const std::wstring& text, bool closable,
                               const std::wstring& iconPath, HWND mainWnd, bool bottomBar)
    : m_titleText(title), m_bodyText(text), m_iconPath(iconPath), m_closable(closable), m_mainWnd(mainWnd),
      m_bottomBar(bottomBar)
{
}

void CBroadTipFrame::InitWindow()
{
    m_title = FindControl<CLabelUI>(L"lab_title");
    m_text = FindControl<CRichEditUI>(L"redt_text");
    if (m_title) {
        m_title->SetText(m_titleText);
        m_title->SetBkImage(L"file='" + m_iconPath + L"' dest='12,5,32,25'");
    }
    if (m_text) {
        m_text->SetText(m_bodyText);
        m_text->SetReadOnly(true);
    }
    if (CControlUI* close = FindControl<CControlUI>(L"btn_close"))
        close->SetVisible(m_closable);
    if (CControlUI* bottom = FindControl<CControlUI>(L"vlayout_bottom"))
        bottom->SetVisible(m_bottomBar);
    // Without the bottom bar the window stays on top and shrinks to 300 by 130, keeping its top
    // left corner. Centring must therefore come after this resize, as in ShowBroadcastResultTip.
    if (!m_bottomBar) {
        if (QWidget* host = GetHostWidget(GetHWND())) {
            // Changing a flag hides a shown widget; show it again then.
            const bool shown = host->isVisible();
            host->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            if (shown)
                host->show();
        }
        const RECT rc = CWindowWnd::GetWindowRect();
        MoveWindow(static_cast<int>(rc.left), static_cast<int>(rc.top), kPlainWidth, kPlainHeight);
    }
}

// The flag only picks the timer id; OnTimer treats both ids alike.
void CBroadTipFrame::StartShowTimer(bool flag) { SetTimer(GetHWND(), flag ? kTimerCloseShown : kTimerClose, kShowMs); }

LRESULT CBroadTipFrame::OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (w == kTimerCloseShown || w == kTimerClose) {
        // A window timer repeats until killed, so it is stopped before the close.
        KillTimer(GetHWND(), w);
        Close();
        bHandled = true;
        return 0;
    }
    return WindowImplBase::OnTimer(msg, w, l, bHandled);
}

void CBroadTipFrame::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btn_close") {
        Close();
    } else if (name == L"btn_lookall") {
        // With no live main window the click does nothing and the notice stays open.
        if (!m_mainWnd || !IsWindow(m_mainWnd))
            return;
        win::PostMessage(m_mainWnd, UM_OPEN_SESSION, 4, 1213);
        if (IsWindowVisible(m_mainWnd))
            win::SendMessage(m_mainWnd, UM_SHOW_MAINFRAME, 0, 0);
        else
            DuiLib::ShowWindow(m_mainWnd, SW_SHOW);
        SetForegroundWindow(m_mainWnd);
        Close();
    }
}

void CBroadTipFrame::OnFinalMessage(HWND hWnd)
{
    WindowImplBase::OnFinalMessage(hWnd);
    // Such a window must come from new, and nothing may touch its members after this line.
    if (m_closable)
        delete this;
}

// Reads the control, so it is empty until InitWindow has found the label, whatever title the
// constructor got.
std::wstring CBroadTipFrame::GetTitleText() const { return m_title ? m_title->GetText() : std::wstring(); }

std::wstring CBroadTipFrame::GetText() const { return m_text ? m_text->GetText() : std::wstring(); }

CBroadTipFrame* ShowBroadcastResultTip(bool succeeded)
{
    auto* tip = new CBroadTipFrame(L"系统提示", succeeded ? L"发送广播消息成功!" : L"发送广播消息失败!", false,
                                   L"share/image/broadsicon.png", nullptr, false);
    // The notice is made not closable and so never deletes itself; that is why it can be deleted
    // here on failure and handed to the caller on success.
    if (!tip->Create(nullptr, L"广播系统提示", kTipStyle, 0)) {
        delete tip;
        return nullptr;
    }
    tip->CenterWindow();
    tip->ShowWindow(true, true);
    SetForegroundWindow(tip->GetHWND());
    return tip;
}

} // namespace DuiLib
