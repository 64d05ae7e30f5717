// Power notifications: a registered window is posted the power broadcast
// message (wParam PBT_APMRESUMEAUTOMATIC) once the computer has resumed from
// sleep or hibernation.
//
// Windows sends the broadcast to every top-level window by itself; here the
// window registers. On Linux logind announces both ends of a sleep on the
// system bus (org.freedesktop.login1.Manager.PrepareForSleep, true before,
// false after); the second is the resume. Without a system bus or logind
// there are no notifications and registration still succeeds: the program
// learns of a sleep only from its lost connections.
#pragma once

#include <win/WinTypes.h>

#include <string>

namespace win {

// The power broadcast message (WM_POWERBROADCAST) and its resume event.
constexpr UINT kPowerBroadcastMessage = 536;
constexpr WPARAM kPowerResumeAutomatic = 18;

using HPOWERNOTIFY = void*;

// User-interface thread. Null only when hwnd is no window.
HPOWERNOTIFY RegisterPowerNotification(HWND hwnd);
void UnregisterPowerNotification(HPOWERNOTIFY handle);

namespace testing {
// The bus logind is looked for on (a private bus of a test); empty: the
// system bus. Takes effect for registrations made afterwards.
void SetPowerBusAddress(const std::string& address);
} // namespace testing

} // namespace win
