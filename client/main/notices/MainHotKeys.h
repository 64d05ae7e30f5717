// The two global hot keys of the main window as the settings store them:
// show/hide the window (1124) and capture the screen (1126).
#pragma once

#include "main/MainFrameParts.h"

#include <ZelkDataSource/IZelkConfigDB.h>

#include <functional>
#include <string>

namespace DuiLib {

class CMainHotKeys : public IMainHotKeys {
public:
    using Registrar = std::function<bool(HWND, int id, UINT modifiers, UINT key)>;
    using Unregistrar = std::function<bool(HWND, int id)>;
    // Tells the user (message box over the main window) that a key could not
    // be registered.
    using Reporter = std::function<void(HWND mainWnd, const std::wstring& text)>;

    explicit CMainHotKeys(Quarn::IZelkConfigDB* configDB);
    // Tests register into their own table and read the reports; a null
    // reporter keeps the message box.
    void SetSystem(Registrar registrar, Unregistrar unregistrar, Reporter reporter);

    // The stored flags of the hot-key setting (shift 1, control 2, alt 4,
    // extended 8) as registration modifiers (shift 4, control 2, alt 1, 8).
    static UINT HotKeyFlagsToModifiers(UINT flags);

    void Register(HWND mainWnd, int id, bool reportFailure) override;
    void Unregister(HWND mainWnd, int id) override;

private:
    Quarn::IZelkConfigDB* m_configDB;
    Registrar m_register;
    Unregistrar m_unregister;
    Reporter m_report;
};

} // namespace DuiLib
