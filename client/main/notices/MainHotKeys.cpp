/*
 * Reads a hot key's stored key code and flags from the settings, turns the flags into registration
 * modifiers and hands both to a replaceable register function. The two known ids each have their
 * own setting, and other ids are ignored. A refused registration is always logged, while the user
 * is told only if the caller asked for it.
 */
#include "main/notices/MainHotKeys.h"

#include "main/MainFrameMessages.h"
#include "main/WinMessageBox.h"

#include <win/HotKey.h>

#include <glog/logging.h>

namespace DuiLib {

CMainHotKeys::CMainHotKeys(Quarn::IZelkConfigDB* configDB)
    : m_configDB(configDB), m_register(win::RegisterHotKey), m_unregister(win::UnregisterHotKey),
      m_report([](HWND mainWnd, const std::wstring& text) {
          ShowWinMessageBox(mainWnd, L"提示", text.c_str(), L"确定", L"", 0);
      })
{
}

void CMainHotKeys::SetSystem(Registrar registrar, Unregistrar unregistrar, Reporter reporter)
{
    m_register = std::move(registrar);
    m_unregister = std::move(unregistrar);
    if (reporter)
        m_report = std::move(reporter);
}

// Shift and alt trade places between the two encodings, so a stored value can't be passed on
// unchanged: 1 becomes 4, and 6 (control and alt) becomes 3. Bits above 8 are dropped.
UINT CMainHotKeys::HotKeyFlagsToModifiers(UINT flags)
{
    UINT modifiers = 0;
    if (flags & 1)
        modifiers |= win::MOD_SHIFT;
    if (flags & 2)
        modifiers |= win::MOD_CONTROL;
    if (flags & 4)
        modifiers |= win::MOD_ALT;
    if (flags & 8)
        modifiers |= 8;
    return modifiers;
}

void CMainHotKeys::Register(HWND mainWnd, int id, bool reportFailure)
{
    if (!m_configDB || (id != kHotKeyShowHide && id != kHotKeyScreenShot))
        return;
    uint16_t key = 0, flags = 0;
    if (id == kHotKeyShowHide)
        m_configDB->GetShowMainWndHotKey(key, flags);
    else
        m_configDB->GetScreenShotsHotKey(key, flags);
    const UINT modifiers = HotKeyFlagsToModifiers(flags);
    // A key with no modifier would be taken from every other program, so it counts as not set,
    // with no log line or report.
    if (key == 0 || modifiers == 0)
        return;
    if (m_register && m_register(mainWnd, id, modifiers, key))
        return;
    LOG(INFO) << "[CMainHotKeys]==>hot key " << id << " could not be registered";
    if (!reportFailure || !m_report)
        return;
    m_report(mainWnd, id == kHotKeyShowHide
                          ? L"“显示/隐藏主窗口”热键注册失败！\r\n请检查是否热键冲突，点击\"确定\"退出"
                          : L"“截取屏幕”热键注册失败！\r\n请检查是否热键冲突，点击\"确定\"退出");
}

void CMainHotKeys::Unregister(HWND mainWnd, int id)
{
    if (m_unregister)
        m_unregister(mainWnd, id);
}

} // namespace DuiLib
