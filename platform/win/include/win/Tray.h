// The notification-area entry of a program (the desktop's tray).
//
// The client draws and decides everything itself; the entry only shows one
// picture and one tooltip and reports the mouse at it. Where the desktop has
// no notification area (no StatusNotifier host, no XEmbed tray) the entry
// stays hidden and IsAvailable reports false; the program runs without it.
#pragma once

#include <win/WinTypes.h>

#include <functional>
#include <memory>
#include <string>

namespace win {

struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool IsEmpty() const { return right <= left || bottom <= top; }
};

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const ScreenPoint& o) const { return !(*this == o); }
};

// The mouse messages an entry reports (Windows' numbers).
enum : UINT {
    kTrayMouseMove = 0x0200,
    kTrayLButtonDown = 0x0201,
    kTrayLButtonDblClk = 0x0203,
    kTrayRButtonDown = 0x0204,
};

class ITrayEntry {
public:
    using MouseHandler = std::function<void(UINT mouseMsg)>;
    virtual ~ITrayEntry() = default;
    // False where the desktop offers no notification area.
    virtual bool IsAvailable() const = 0;
    // Shows the entry (again); false when it cannot be shown.
    virtual bool Show() = 0;
    virtual void Hide() = 0;
    // Whether the desktop shows the entry now.
    virtual bool IsShown() const = 0;
    // A picture file; empty shows the entry without a picture.
    virtual void SetImage(const std::wstring& path) = 0;
    virtual void SetTooltip(const std::wstring& text) = 0;
    // Where the entry sits on the screen; empty when the desktop does not say.
    virtual ScreenRect Geometry() const = 0;
    // Runs on the user-interface thread for each mouse message at the entry.
    // Moves are reported while the cursor rests on the entry's geometry (the
    // first within a second of its arrival).
    virtual void SetMouseHandler(MouseHandler handler) = 0;
};

// The desktop's entry (user-interface thread).
std::unique_ptr<ITrayEntry> CreateTrayEntry();

// The cursor position. Other threads get the position last read on the
// user-interface thread (a shown tray entry reads it at least once a second).
ScreenPoint GetCursorPos();
// The screen size of the primary screen.
ScreenRect GetScreenRect();

} // namespace win
