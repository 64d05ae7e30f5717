/*
 * Polls whether the cursor lies on the tray entry and reports each look that finds it there. A
 * window without a title exists to receive the timer: Proc finds the watch through the window's
 * user data and calls Look, which picks the next period. A period of 0 means stopped.
 */
#include "TrayHover.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

namespace win {
namespace detail {

namespace {

const wchar_t kClassName[] = L"ZelkTrayHoverWatch";
constexpr UINT_PTR kLookTimer = 1;

} // namespace

TrayHoverWatch::TrayHoverWatch(GeometryReader geometry, CursorReader cursor, Report report)
    : m_geometry(std::move(geometry)), m_cursor(std::move(cursor)), m_report(std::move(report))
{
    static const bool registered = RegisterClass(kClassName, Proc);
    (void)registered;
    m_window = CreateWindowEx(kClassName, L"", nullptr, this);
    if (!m_window)
        LOG(WARNING) << "The tray entry cannot watch the mouse: no window for its timer.";
}

TrayHoverWatch::~TrayHoverWatch()
{
    if (m_window)
        DestroyWindow(m_window);
}

void TrayHoverWatch::Start()
{
    if (m_periodMs == 0)
        Arm(kAwayMs);
}

void TrayHoverWatch::Stop()
{
    if (m_window)
        KillTimer(m_window, kLookTimer);
    m_periodMs = 0;
}

void TrayHoverWatch::Arm(UINT ms)
{
    // An unchanged period leaves the timer running undisturbed; a change from 1000 to 250 replaces
    // it under the same id.
    if (ms == m_periodMs || !m_window)
        return;
    SetTimer(m_window, kLookTimer, ms);
    m_periodMs = ms;
}

void TrayHoverWatch::Look()
{
    const ScreenRect where = m_geometry();
    bool onEntry = false;
    if (!where.IsEmpty()) {
        const ScreenPoint cursor = m_cursor();
        onEntry = cursor.x >= where.left && cursor.x < where.right && cursor.y >= where.top &&
                  cursor.y < where.bottom;
    }
    // Armed before reporting, so a Stop called by the report's receiver is not undone.
    Arm(onEntry ? kOnEntryMs : kAwayMs);
    if (onEntry)
        m_report();
}

LRESULT TrayHoverWatch::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowUserData(hwnd, reinterpret_cast<intptr_t>(cs->lpCreateParams));
    } else if (msg == WM_TIMER && wParam == kLookTimer) {
        auto* watch = reinterpret_cast<TrayHoverWatch*>(GetWindowUserData(hwnd));
        // Ignores a tick still queued when Stop ran; Look would otherwise arm the timer again.
        if (watch && watch->m_periodMs != 0)
            watch->Look();
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

} // namespace detail
} // namespace win
