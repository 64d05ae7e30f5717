// The folder picker of the settings window: opens on a given folder and
// reports the chosen folder, or an error text when the choice is not a folder
// that can be used. Made on the heap for one browse; user-interface thread.
//
// Unlike the shell's picker this one never changes the process's current
// folder (every thread shares it); a choice is good when it is an existing
// folder.
#pragma once

#include <win/WinTypes.h>

#include <functional>
#include <string>

namespace DuiLib {

class CFolderBrowser {
public:
    static constexpr win::HRESULT kFail = static_cast<win::HRESULT>(0x80004005u);

    // The dialog: title, initial folder, owner; the chosen folder into
    // chosen. False when cancelled or failed.
    using Runner = std::function<bool(const std::wstring& title, const std::wstring& initial, win::HWND owner,
                                      std::wstring& chosen)>;

    CFolderBrowser(const std::wstring& title, const std::wstring& initialFolder, win::HWND owner);

    // S_OK when a folder was chosen and exists; kFail otherwise (the error
    // text is set only for a choice that is not a usable folder).
    win::HRESULT Browse();
    std::wstring GetPath() const { return m_path; }
    std::wstring GetErrorText() const { return m_error; }
    // Writes the error text to the log.
    void ReportError() const;

    // The dialog shown (a modal Qt folder dialog unless replaced; null puts
    // it back).
    static void SetRunner(Runner runner);

private:
    win::HWND m_owner;
    std::wstring m_path;
    std::wstring m_title;
    std::wstring m_initial;
    std::wstring m_error;
};

} // namespace DuiLib
