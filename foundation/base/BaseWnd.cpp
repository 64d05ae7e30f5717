/*
 * Ties a window to a C++ object through the window's user data. Create passes the object as the
 * creation parameter, WindowProc stores it at WM_NCCREATE and looks it up for later messages,
 * which go to the virtual HandleMessage. WM_NCDESTROY or the destructor clears the link, and a
 * message that finds no object gets default processing.
 */
#include "base/BaseWnd.h"

namespace Zelk {

CBaseWnd::CBaseWnd() : m_oldWndProc(&win::DefWindowProc) {}

CBaseWnd::~CBaseWnd()
{
    const win::HWND hwnd = m_hWnd;
    if (hwnd && win::IsWindow(hwnd)) {
        win::SetWindowUserData(hwnd, 0);
        // Detached, the window needs nothing more of this object: another
        // thread does not wait for the owner, which may be waiting for it
        // (a store worker dropping a transfer while the program stops it).
        win::DestroyWindowSoon(hwnd);
    }
}

win::HWND CBaseWnd::Create(win::HINSTANCE, win::HWND parent, const std::wstring& title, win::DWORD,
                           win::DWORD, int, int, int, int, win::HMENU)
{
    const std::wstring className = GetWindowClassName();
    if (!win::RegisterClass(className, &CBaseWnd::WindowProc) &&
        win::GetLastError() != win::ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    return win::CreateWindowEx(className, title, parent, this);
}

const wchar_t* CBaseWnd::GetWindowClassName() const
{
    return L"925CA772-3547-4cb5-BEC3-C72301A3455D";
}

win::LRESULT CBaseWnd::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    return m_oldWndProc(m_hWnd, msg, wParam, lParam);
}

void CBaseWnd::OnFinalMessage(win::HWND) {}

win::LRESULT CBaseWnd::WindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    CBaseWnd* self = nullptr;
    if (msg == win::WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const win::CREATESTRUCTW*>(lParam);
        self = static_cast<CBaseWnd*>(cs->lpCreateParams);
        if (self) {
            // Set before HandleMessage sees WM_NCCREATE below, since its default path passes
            // m_hWnd on.
            self->m_hWnd = hwnd;
            win::SetWindowUserData(hwnd, reinterpret_cast<intptr_t>(self));
        }
    } else if (msg == win::WM_NCDESTROY) {
        self = reinterpret_cast<CBaseWnd*>(win::GetWindowUserData(hwnd));
        if (!self)
            return win::DefWindowProc(hwnd, msg, wParam, lParam);
        win::SetWindowUserData(hwnd, 0);
        // WM_NCDESTROY goes straight to m_oldWndProc, not through HandleMessage. The result is
        // held in a local and self is not touched after OnFinalMessage, so an override may delete
        // the object; m_hWnd is null by then, so the destructor leaves the window alone.
        const win::LRESULT result = self->m_oldWndProc(hwnd, msg, wParam, lParam);
        self->m_hWnd = nullptr;
        self->OnFinalMessage(hwnd);
        return result;
    } else {
        self = reinterpret_cast<CBaseWnd*>(win::GetWindowUserData(hwnd));
    }
    if (!self)
        return win::DefWindowProc(hwnd, msg, wParam, lParam);
    // An exception must not unwind into the window system that called this procedure.
    try {
        return self->HandleMessage(msg, wParam, lParam);
    } catch (...) {
        return win::DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

} // namespace Zelk
