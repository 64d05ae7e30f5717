/*
 * Turns notices into pop-up tips and the user's answers into messages to the main window. AddTip
 * reuses or makes the tip for a type and app id, fills it and slides it into the corner; the tip
 * then calls back through the ITipManager methods. Each callback acts on the main window if
 * needed, then closes the tip. Closing happens inside the tip's own handler, so its object is
 * parked in m_closedTips and freed by a later call.
 */
#include "TipWnd/TipManager.h"

#include "apps/ZelkAppManagerHelper.h"
#include "common/SystemHelper.h"
#include "main/MainFrameMessages.h"
#include "main/session_label/SessionKey.h"

#include <duilib/UIScreen.h>
#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>

namespace DuiLib {

namespace {

// Gap between a tip and the edges of the work area.
constexpr int kEdgeGap = 5;
constexpr DWORD kTipStyle = WS_POPUP | 0x00800000 /* border */ | 0x00080000 /* system menu */;
constexpr DWORD kTipExStyle = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;

// A tip's address comes from a pushed message: only a web address goes on
// to the launcher, which then opens the app's own page for an empty one.
std::wstring WebAddressOrEmpty(const std::wstring& url, int appId)
{
    // An empty address passes without a warning, since it already means the app's own page.
    if (url.empty() || Zelk::IsWebAddress(url))
        return url;
    LOG(WARNING) << "[CTipManager]==>OnTipOpen: address refused, not http or https [appID=" << appId
                 << "][length=" << url.size() << "]";
    return std::wstring();
}

} // namespace

CTipManager::CTipManager() : m_alive(std::make_shared<bool>(true))
{
    Zelk::ZelkAppManagerHelper::GetInstance()->SignalAppTipCount.connect(this, &CTipManager::OnSignalAppTipCount);
}

// The remaining windows are destroyed directly and not through CloseTip, so DeleteAppTip is not
// called for tips still open at shutdown.
CTipManager::~CTipManager()
{
    *m_alive = false;
    PurgeClosedTips();
    for (auto& tip : m_tips)
        if (tip->GetHWND())
            win::DestroyWindow(tip->GetHWND());
    m_tips.clear();
}

void CTipManager::PurgeClosedTips()
{
    for (auto& tip : m_closedTips)
        if (tip->GetHWND())
            win::DestroyWindow(tip->GetHWND());
    m_closedTips.clear();
}

CTipWnd* CTipManager::FindTip(int type, int appId) const
{
    for (const auto& tip : m_tips)
        if (tip->GetType() == type && tip->GetAppId() == appId)
            return tip.get();
    return nullptr;
}

int CTipManager::AddTip(HWND mainWnd, int type, int appId, const std::wstring& url, const std::wstring& title,
                        const std::wstring& text, int count, int timeoutSeconds, bool showContentButton)
{
    LOG(INFO) << "==>AddTip:" << "[nType=" << type << "][appID=" << appId << "][nTimeout=" << timeoutSeconds
              << "][nCount=" << count << "]";
    PurgeClosedTips();
    CTipWnd* tip = FindTip(type, appId);
    if (!tip) {
        auto made = std::make_unique<CTipWnd>(this, mainWnd, type, appId, showContentButton);
        if (!made->Create(nullptr, L"TipWnd", kTipStyle, kTipExStyle)) {
            LOG(ERROR) << "[CTipManager]==>AddTip: the tip window could not be made [nType=" << type
                       << "][appID=" << appId << "]";
            // Nothing was stored, so the next notice for this type and app id tries again to make
            // the window.
            return count;
        }
        tip = made.get();
        m_tips.push_back(std::move(made));
    }
    const int shown = tip->SetContent(url, title, text, count);
    tip->SetTimeout(timeoutSeconds);

    RECT work{};
    GetPrimaryWorkArea(&work);
    const RECT rc = tip->CWindowWnd::GetWindowRect();
    const int w = static_cast<int>(rc.right - rc.left);
    const int h = static_cast<int>(rc.bottom - rc.top);
    // With a work area ending at 1920 by 1040 and a tip of 300 by 200, x is 1615 and the tip
    // climbs from y 1040 to y 835, leaving 5 pixels on both sides.
    const int x = static_cast<int>(work.right) - w - kEdgeGap;
    tip->SlideIn(POINT{x, work.bottom}, POINT{x, work.bottom - h - kEdgeGap});
    return shown;
}

void CTipManager::CloseTip(CTipWnd* tip)
{
    const auto it = std::find_if(m_tips.begin(), m_tips.end(), [tip](const std::unique_ptr<CTipWnd>& open) {
        return open->GetType() == tip->GetType() && open->GetAppId() == tip->GetAppId();
    });
    if (it == m_tips.end())
        return;
    // Both values are read before the entry is moved and erased, because DeleteAppTip needs them
    // afterwards.
    const int type = (*it)->GetType();
    const int appId = (*it)->GetAppId();
    // The tip may be the caller (its own timer or button): its object lives
    // on until the next purge.
    if ((*it)->GetHWND())
        win::DestroyWindow((*it)->GetHWND());
    m_closedTips.push_back(std::move(*it));
    m_tips.erase(it);
    Zelk::ZelkAppManagerHelper::GetInstance()->DeleteAppTip(type, appId);
}

void CTipManager::OnTipClose(CTipWnd* tip)
{
    // Frees tips closed by earlier calls. The calling tip joins that list only in CloseTip below,
    // so its object still exists when control returns to its handler.
    PurgeClosedTips();
    CloseTip(tip);
}

void CTipManager::OnTipOpen(CTipWnd* tip)
{
    PurgeClosedTips();
    const HWND mainWnd = tip->GetMainWnd();
    if (tip->GetType() == CTipWnd::kTypeBroadcast)
        OpenBroadcastSession(mainWnd);
    else if (tip->GetType() == CTipWnd::kTypeApp && win::IsWindow(mainWnd))
        PostOpenAppById(mainWnd, tip->GetAppId(), WebAddressOrEmpty(tip->GetUrl(), tip->GetAppId()));
    // The tip closes even when the main window is gone and nothing could be opened.
    CloseTip(tip);
}

void CTipManager::OnTipViewMore(CTipWnd* tip)
{
    PurgeClosedTips();
    const HWND mainWnd = tip->GetMainWnd();
    if (tip->GetType() == CTipWnd::kTypeBroadcast)
        OpenBroadcastSession(mainWnd);
    else if (tip->GetType() == CTipWnd::kTypeApp && win::IsWindow(mainWnd))
        win::SendMessage(mainWnd, UM_OPEN_APP_PAGE, static_cast<WPARAM>(tip->GetAppId()), 0);
    CloseTip(tip);
}

void CTipManager::OpenBroadcastSession(HWND mainWnd)
{
    if (!win::IsWindow(mainWnd))
        return;
    // The session request is queued while the show message below is sent directly, so this call
    // does not wait for the session to open.
    win::PostMessage(mainWnd, UM_OPEN_SESSION, Zelk::kSessionBroadcast, Zelk::kBroadcastSessionKey);
    if (IsWindowVisible(mainWnd))
        win::SendMessage(mainWnd, UM_SHOW_MAINFRAME, 0, 0);
    else
        ShowWindow(mainWnd, SW_SHOW);
    SetForegroundWindow(mainWnd);
}

void CTipManager::OnSignalAppTipCount(const int& appId, const int& count)
{
    // The arguments are references that belong to the signal's caller, so the values are copied
    // before the work moves to the user-interface thread.
    const int id = appId;
    const int n = count;
    win::PostToUiWhileAlive(m_alive, [this, id, n] { SetAppTipCount(id, n); });
}

void CTipManager::SetAppTipCount(int appId, int count)
{
    // A count for an app without an open tip is dropped; it does not create one.
    for (const auto& tip : m_tips) {
        if (tip->GetAppId() == appId) {
            tip->SetCount(count);
            return;
        }
    }
}

} // namespace DuiLib
