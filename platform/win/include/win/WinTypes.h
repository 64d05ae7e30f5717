// Windows-shaped basic types and message numbers.
//
// The client is written against Windows messaging: hidden windows that receive
// posted and sent messages, window timers and message numbers. These types keep
// that vocabulary (and Windows' numbers, which settings and peers never see but
// the code compares against) on top of a Qt event loop.
#pragma once

#include <cstdint>

namespace win {

struct HWND__ {
    int unused;
};
// Opaque, valid across threads, never reused within a process.
using HWND = HWND__*;

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BOOL = int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using HRESULT = std::int32_t;
// Accepted where Windows takes them; they mean nothing here.
using HINSTANCE = void*;
using HMENU = void*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// Window styles and placement: hidden message windows pass them, nothing reads
// them.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200u;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

constexpr DWORD INFINITE = 0xFFFFFFFF;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;

struct CREATESTRUCTW {
    void* lpCreateParams;
    const wchar_t* lpszName;
    const wchar_t* lpszClass;
};

// Per thread, like the system's.
DWORD GetLastError();
void SetLastError(DWORD code);

} // namespace win
