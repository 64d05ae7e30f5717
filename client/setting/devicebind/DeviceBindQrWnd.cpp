/*
 * Switches the window between a loading animation, a picture and a failure panel. Another thread
 * only leaves a path under the mutex or an error code in a posted message; HandleMessage picks it
 * up on the window's thread and calls ShowQrImage or ShowFailure. Requests leave as signals, so a
 * listener must be connected before the window is created, or the SignalStartQr of InitWindow goes
 * unheard.
 */
#include "setting/devicebind/DeviceBindQrWnd.h"

#include "common/StringHelper.h"
#include "main/WinMessageBox.h"

namespace DuiLib {

namespace {

// A picture to show is waiting (its path is kept by the window).
constexpr UINT kMsgShowQr = WM_USER + 0x5E3;

// One failure box at a time for the whole process; user-interface thread only.
bool g_failBoxOpen = false;

} // namespace

CDeviceBindQrWnd::CDeviceBindQrWnd() : m_msgQrFail(RegisterWindowMessage(L"GET_QR_FAIL")) {}

void CDeviceBindQrWnd::InitWindow()
{
    m_qr = FindControl<CLabelUI>(L"lb_qr");
    m_loading = FindControl(L"gif_loading");
    m_failPanel = FindControl(L"hl_qr_fail");
    CenterWindow();
    SignalStartQr();
    SetTimer(GetHWND(), kTimerRefresh, kRefreshMs);
}

void CDeviceBindQrWnd::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btn_refresh")
        SignalRefreshQr();
    else if (name == L"btn_close")
        PostMessage(WM_CLOSE, 0, 0);
}

void CDeviceBindQrWnd::ShowQrImage(const std::string& path)
{
    if (m_loading)
        m_loading->SetVisible(false);
    if (m_failPanel)
        m_failPanel->SetVisible(false);
    if (!m_qr)
        return;
    m_qr->SetVisible(true);
    m_qr->SetBkImage(Zelk::Utf8ToWide(path));
    m_qr->Invalidate();
}

void CDeviceBindQrWnd::PostQrImage(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // A newer path replaces one not yet shown. Both messages still arrive: the first shows the
        // newer picture, the second finds the path empty and is skipped.
        m_pendingPath = path;
    }
    win::PostMessage(GetHWND(), kMsgShowQr, 0, 0);
}

void CDeviceBindQrWnd::PostQrFail(int code)
{
    win::PostMessage(GetHWND(), m_msgQrFail, static_cast<WPARAM>(code), 0);
}

std::wstring CDeviceBindQrWnd::GetShownImage() const
{
    return m_qr && m_qr->IsVisible() ? m_qr->GetBkImage() : std::wstring();
}

void CDeviceBindQrWnd::ShowFailure(int code)
{
    if (g_failBoxOpen)
        return;
    // Stays set until the box returns, so a failure arriving meanwhile is dropped whole, panel
    // changes included.
    g_failBoxOpen = true;
    if (m_loading)
        m_loading->SetVisible(false);
    if (m_qr)
        m_qr->SetVisible(false);
    if (m_failPanel)
        m_failPanel->SetVisible(true);
    const std::wstring text = L"获取二维码失败,请稍后重试,错误码:" + std::to_wstring(code);
    ShowWinMessageBox(GetHWND(), L"提示", text.c_str(), L"确定", L"", 0);
    g_failBoxOpen = false;
}

LRESULT CDeviceBindQrWnd::HandleMessage(UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_TIMER && w == kTimerRefresh) {
        SignalRefreshQr();
    } else if (msg == m_msgQrFail) {
        // Narrowing to int restores a negative code: -1 travels as an all-ones WPARAM and comes
        // out as -1.
        ShowFailure(static_cast<int>(w));
    } else if (msg == kMsgShowQr) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            path.swap(m_pendingPath);
        }
        if (!path.empty())
            ShowQrImage(path);
        return 0;
    }
    return WindowImplBase::HandleMessage(msg, w, l);
}

} // namespace DuiLib
