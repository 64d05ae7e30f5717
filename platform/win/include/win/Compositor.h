// Whether the desktop blends a window with what lies below it: only where a
// compositing manager runs is a half-transparent window shown as such; on an
// X11 desktop without one it is drawn opaque.
#pragma once

namespace win {

// Asked each time: a compositing manager may come and go while the program
// runs. False where there is no desktop (the offscreen platform).
bool DesktopBlendsWindows();

} // namespace win
