// Notices the cursor resting on the tray entry. The desktop reports clicks at
// the entry but not the mouse at it, so the cursor is compared with the
// entry's place: four times a second while it is there, once a second while
// it is elsewhere or the desktop does not say where the entry is. An entry
// left in the tray for days thus costs one look a second, and the first
// report comes at most a second after the mouse reached the entry.
#pragma once

#include <win/Tray.h>

#include <functional>

namespace win {
namespace detail {

class TrayHoverWatch {
public:
    using GeometryReader = std::function<ScreenRect()>;
    using CursorReader = std::function<ScreenPoint()>;
    using Report = std::function<void()>;

    static constexpr UINT kOnEntryMs = 250;
    static constexpr UINT kAwayMs = 1000;

    // User-interface thread; the looks run on a window timer of its own.
    TrayHoverWatch(GeometryReader geometry, CursorReader cursor, Report report);
    ~TrayHoverWatch();
    TrayHoverWatch(const TrayHoverWatch&) = delete;
    TrayHoverWatch& operator=(const TrayHoverWatch&) = delete;

    void Start();
    void Stop();
    bool IsRunning() const { return m_periodMs != 0; }

private:
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void Look();
    void Arm(UINT ms);

    GeometryReader m_geometry;
    CursorReader m_cursor;
    Report m_report;
    HWND m_window = nullptr;
    UINT m_periodMs = 0;
};

} // namespace detail
} // namespace win
