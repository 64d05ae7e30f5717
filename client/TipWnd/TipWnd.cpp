/*
 * Shows one tip and drives it with three timers: one slides it in, one waits for the timeout, one
 * fades it out. When the wait ends with the mouse elsewhere, the fade begins, and at its end the
 * manager is asked to close the tip. Mouse movement over the tip cancels a fade and restarts the
 * wait. Clicks are only reported to the manager, which destroys the window during that call, so
 * handlers must not use the window afterwards.
 */
#include "TipWnd/TipWnd.h"

#include <QWidget>

#include <algorithm>
#include <cwchar>
#include <string>

namespace DuiLib {

namespace {

// Asks the tip to fit its text box once the new text is laid out.
constexpr UINT kFitTextMessage = WM_USER + 1;
// Room under the text box for the content button.
constexpr int kContentButtonRoom = 24;

// Never overshoots: from 838 toward 835 with step 5 the result is 835, not 833. SlideStep relies
// on this to hit its end point exactly.
int StepToward(int from, int to, int step)
{
    if (from < to)
        return std::min(from + step, to);
    if (from > to)
        return std::max(from - step, to);
    return from;
}

} // namespace

CTipWnd::CTipWnd(ITipManager* manager, HWND mainWnd, int type, int appId, bool showContentButton)
    : m_manager(manager), m_mainWnd(mainWnd), m_type(type), m_appId(appId), m_showContentButton(showContentButton)
{
}

void CTipWnd::InitWindow()
{
    m_title = FindControl<CLabelUI>(L"lab_title");
    m_text = FindControl<CRichEditUI>(L"redt_text");
    m_content = FindControl(L"VLayoutContent");
    m_contentButton = FindControl<CButtonUI>(L"btn_content_tip");
    m_bottom = FindControl<CButtonUI>(L"btn_bottom");
    m_bottomBar = FindControl(L"vlayout_bottom");
    if (m_text)
        m_text->SetReadOnly(true);
    if (m_contentButton)
        m_contentButton->SetVisible(m_showContentButton);
}

int CTipWnd::SetContent(const std::wstring& url, const std::wstring& title, const std::wstring& text, int count)
{
    if (m_title) {
        m_title->SetText(title);
        m_title->SetToolTip(title);
    }
    if (m_text)
        m_text->SetText(text);
    // New text may need another height, so the fit is allowed to run once more.
    m_heightFitted = false;
    if (m_showContentButton && m_hWnd)
        PostMessage(kFitTextMessage);
    // A notice without its own count adds one: with 3 shown, a count of 0 becomes 4, while a count
    // of 7 replaces the 3.
    if (count < 1)
        count = m_count + 1;
    SetCount(count);
    m_url = url;
    return count;
}

void CTipWnd::SetCount(int count)
{
    m_count = count;
    std::wstring bottom;
    if (m_type == kTypeApp) {
        // Badge updates reach SetCount directly, so zero is possible here and gives the line
        // without a number.
        if (count <= 0) {
            bottom = L"点击查看更多";
        } else {
            wchar_t buffer[64];
            std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"待处理（%d）条，点击查看更多", count);
            bottom = buffer;
        }
    } else if (m_type == kTypeBroadcast) {
        bottom = L"查看详情";
    }
    if (m_bottomBar)
        m_bottomBar->SetVisible(!bottom.empty());
    // When the line is empty only the bar is hidden and the button keeps its old text, which is
    // why GetBottomText checks the bar's visibility first.
    if (m_bottom && !bottom.empty())
        m_bottom->SetText(bottom);
}

void CTipWnd::SetTimeout(int seconds)
{
    // Stopping both timers lets a tip that is already fading return to a full wait.
    KillTimer(m_hWnd, kTimerFadeOut);
    KillTimer(m_hWnd, kTimerAutoClose);
    if (seconds > 0)
        SetTimer(m_hWnd, kTimerAutoClose, static_cast<UINT>(seconds) * 1000u);
    m_timeoutSeconds = seconds;
    ApplyAlpha(255);
}

void CTipWnd::SlideIn(const POINT& start, const POINT& end)
{
    m_start = start;
    m_end = end;
    const RECT rc = CWindowWnd::GetWindowRect();
    // The window is placed at the start before it is shown, so it does not appear at its old
    // position first.
    DuiLib::MoveWindow(m_hWnd, static_cast<int>(start.x), static_cast<int>(start.y),
                       static_cast<int>(rc.right - rc.left), static_cast<int>(rc.bottom - rc.top));
    DuiLib::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    SetTimer(m_hWnd, kTimerSlideIn, kSlideStepMs);
}

void CTipWnd::ApplyAlpha(int alpha)
{
    m_alpha = alpha;
    m_PaintManager.SetWindowAttribute(L"alpha", std::to_wstring(std::clamp(alpha, 0, 255)));
}

void CTipWnd::SlideStep()
{
    const RECT rc = CWindowWnd::GetWindowRect();
    const int x = StepToward(static_cast<int>(rc.left), static_cast<int>(m_end.x), kSlideStep);
    const int y = StepToward(static_cast<int>(rc.top), static_cast<int>(m_end.y), kSlideStep);
    // The timer stops on the step that arrives, and the move below still runs to put the tip
    // there. A climb of 205 pixels takes 41 steps, about 820 ms.
    if (x == m_end.x && y == m_end.y)
        KillTimer(m_hWnd, kTimerSlideIn);
    DuiLib::MoveWindow(m_hWnd, x, y, static_cast<int>(rc.right - rc.left), static_cast<int>(rc.bottom - rc.top));
}

void CTipWnd::CheckAutoClose()
{
    POINT cursor{};
    const RECT rc = CWindowWnd::GetWindowRect();
    // The wait timer is left running here, so with the mouse on the tip the check repeats after
    // another full timeout.
    if (GetCursorPos(&cursor) && cursor.x >= rc.left && cursor.x < rc.right && cursor.y >= rc.top &&
        cursor.y < rc.bottom)
        return;
    ApplyAlpha(255);
    SetTimer(m_hWnd, kTimerFadeOut, kFadeStepMs);
    KillTimer(m_hWnd, kTimerAutoClose);
}

void CTipWnd::FadeStep()
{
    // The drop comes after painting, so the steps show 255, 251 and so on down to 3. The 64th step
    // leaves -1, and the 65th, about 1.3 s after the start, closes the tip.
    if (m_alpha <= 0) {
        m_alpha = 0;
        KillTimer(m_hWnd, kTimerFadeOut);
        if (m_manager)
            m_manager->OnTipClose(this);
        return;
    }
    ApplyAlpha(m_alpha);
    m_alpha -= kFadeStep;
}

LRESULT CTipWnd::OnTimer(UINT, WPARAM w, LPARAM, bool& bHandled)
{
    switch (w) {
    case kTimerSlideIn: SlideStep(); break;
    case kTimerAutoClose: CheckAutoClose(); break;
    case kTimerFadeOut: FadeStep(); break;
    default: bHandled = false; break;
    }
    return 0;
}

LRESULT CTipWnd::OnMouseMove(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // The user is reading: the tip stays opaque and waits its full time again.
    KillTimer(m_hWnd, kTimerFadeOut);
    // Restarts the wait with the last timeout and restores full opacity; a timeout of 0 starts no
    // timer.
    SetTimeout(m_timeoutSeconds);
    // The controls see the move first (they reset the pointer); a press on
    // the text opens the tip, so over the text the pointer is the hand.
    LRESULT result = 0;
    if (!m_PaintManager.MessageHandler(msg, w, l, result))
        result = CWindowWnd::HandleMessage(msg, w, l);
    if (QWidget* host = GetWidget(); host && InTextBox(l))
        host->setCursor(Qt::PointingHandCursor);
    bHandled = true;
    return result;
}

bool CTipWnd::InTextBox(LPARAM point) const
{
    if (!m_text || !m_text->IsVisible())
        return false;
    const RECT rc = m_text->GetPos();
    const int x = GetXLParam(point);
    const int y = GetYLParam(point);
    return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
}

LRESULT CTipWnd::OnLButtonDown(UINT, WPARAM, LPARAM l, bool& bHandled)
{
    // Presses outside the text stay unhandled and go on to the window's normal processing, which
    // the buttons need.
    bHandled = false;
    if (InTextBox(l) && m_manager) {
        bHandled = true;
        m_manager->OnTipOpen(this);
    }
    return 0;
}

LRESULT CTipWnd::HandleCustomMessage(UINT msg, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = msg == kFitTextMessage;
    if (bHandled)
        FitTextHeight();
    return 0;
}

void CTipWnd::FitTextHeight()
{
    if (m_heightFitted || !m_showContentButton || !m_text || !m_content)
        return;
    // Set before measuring, so further queued fit messages do nothing until SetContent clears it.
    m_heightFitted = true;
    const RECT area = m_content->GetPos();
    // An area 150 high leaves 126 for text: three lines get 81, while six lines want 162 and are
    // held to 126. The box never drops below one line, 27.
    const int room = static_cast<int>(area.bottom - area.top) - kContentButtonRoom;
    const int wanted = m_text->GetLineCount() * kLineHeight;
    m_text->SetFixedHeight(std::max(kLineHeight, std::min(wanted, room)));
}

void CTipWnd::OnClick(TNotifyUI& msg)
{
    if (!m_manager || !msg.pSender)
        return;
    // Buttons are told apart by their skin names, so renaming one in the skin silently disconnects
    // it.
    const std::wstring name = msg.pSender->GetName();
    if (name == L"btn_close")
        m_manager->OnTipClose(this);
    else if (name == L"btn_content_tip")
        m_manager->OnTipOpen(this);
    else if (name == L"btn_bottom")
        m_manager->OnTipViewMore(this);
}

std::wstring CTipWnd::GetTitle() const { return m_title ? m_title->GetText() : std::wstring(); }

std::wstring CTipWnd::GetText() const { return m_text ? m_text->GetText() : std::wstring(); }

std::wstring CTipWnd::GetBottomText() const
{
    if (!m_bottom || (m_bottomBar && !m_bottomBar->IsVisible()))
        return std::wstring();
    return m_bottom->GetText();
}

bool CTipWnd::IsContentButtonVisible() const { return m_contentButton && m_contentButton->IsVisible(); }

} // namespace DuiLib
