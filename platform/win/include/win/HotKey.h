// System-wide hot keys.
//
// A registered key posts WM_HOTKEY (wParam the id) to its window whenever it
// is pressed, whichever program has the focus. Keys and modifiers use the
// Windows numbers: virtual-key codes ('A'..'Z', '0'..'9', F1..F12 as
// 0x70..0x7B) and the MOD_ flags below.
//
// Global keys exist where the desktop runs on an X server. A key that another
// program holds, a key that has no code on this keyboard, and a desktop
// without X11 (Wayland, no display) all make registration fail the same way.
#pragma once

#include <win/WinTypes.h>

namespace win {

enum : UINT { MOD_ALT = 1, MOD_CONTROL = 2, MOD_SHIFT = 4, MOD_WIN = 8 };
// The message a pressed key posts (WM_HOTKEY).
constexpr UINT kHotKeyMessage = 0x0312;

// User-interface thread. Registering an id again for the same window
// replaces its key.
bool RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
bool UnregisterHotKey(HWND hwnd, int id);

} // namespace win
