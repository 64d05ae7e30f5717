// The system settings window. Every value is written the moment the user
// changes it (there is no OK step): most go to the configuration store, the
// auto-login flag to the login store, the start with the desktop session to
// an autostart entry. The hot keys are checked whenever a control loses the
// focus; the main window hears of a hot key only when it changed, and
// registers it again. User-interface thread only.
#pragma once

#include "setting/SettingStores.h"

#include <duilib/UIlib.h>

#include <functional>
#include <string>

namespace DuiLib {

class CIconbtnControlUI;

// What the window needs of the rest of the client; the program's are the
// defaults (DefaultSystemSetServices), tests pass their own.
struct SystemSetServices {
    // The data-source objects, the configuration store open.
    std::function<SettingStores()> stores;
    // A text of the branding file (section, key); empty when missing.
    std::function<std::wstring(const char* section, const char* key)> brandingValue;
    // The full path of the running program (the autostart entry starts it).
    std::function<std::wstring()> programPath;
    // The folder autostart entries go to; empty for the desktop's own.
    std::wstring autostartFolder;
    // The version shown, and whether the server offers a newer one.
    std::function<std::wstring()> shownVersion;
    std::function<bool()> newerVersionOffered;
    // Asks the server for its version; the answer offers the update or says
    // the client is current.
    std::function<void()> checkVersion;
    std::function<bool(const std::wstring& path)> playSound;
    // The receive folder in the desktop's file manager; nothing waits for it.
    std::function<void(const std::wstring& folder)> openFolder;
    // The two reply-list windows, modal over the owner.
    std::function<void(HWND owner)> runAutoReplies;
    std::function<void(HWND owner)> runQuickReplies;
};

SystemSetServices DefaultSystemSetServices();

class CSystemSetFrame : public WindowImplBase {
public:
    // Messages to the main window (both parameters 0) when a hot key changed.
    static constexpr UINT kScreenShotHotKeyChanged = 4362;
    static constexpr UINT kMainWndHotKeyChanged = 4363;
    static constexpr int kTipTimeoutMin = 15;
    static constexpr int kTipTimeoutMax = 600;
    static constexpr int kLeaveTimeoutMin = 5;

    explicit CSystemSetFrame(SystemSetServices services = DefaultSystemSetServices());

    // The window that hears of changed hot keys; set before Create.
    void SetMainWindow(HWND mainWnd) { m_mainWnd = mainWnd; }

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    // The time-out rules: a tip's time-out lies in [15, 600] seconds, the
    // away time-out is at least 5; text that is no number reads as 0.
    static int CorrectTipTimeout(const std::wstring& text);
    static int CorrectLeaveTimeout(const std::wstring& text);

    bool CheckHotKeys();
    bool SaveHotKeys();
    void RestoreDefaultHotKeys();
    bool UpdateVersionInfo();

protected:
    LPCTSTR GetWindowClassName() const override { return L"SystemSettingClass"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"setting/xml/systemsettingfrm.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT ResponseDefaultKeyEvent(WPARAM) override { return 0; }
    LRESULT OnSysCommand(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

public:
    // One pop-up tip's time-out row.
    struct TipRow {
        const wchar_t* unclose;
        const wchar_t* timeout;
        const wchar_t* edit;
        const wchar_t* up;
        const wchar_t* down;
        const char* key;
    };

private:
    void FindControls();
    bool IsMaximised() const;
    void LoadSettings();
    void LoadPaths();
    void LoadHotKeys();
    void LoadOptions();
    void LoadTipRows();
    void SetAutoRun(bool on);
    bool IsAutoRunOn();
    void SaveAutoLogin();
    void ChooseFolder(int row);
    void ChooseReceiveFolder();
    void OpenReceiveFolder();
    bool ChooseWavFile(std::wstring& path);
    void ChooseSound(bool system);
    int ReadTipTimeout(const TipRow& row);
    void StepTipTimeout(const TipRow& row, bool up);
    int ReadLeaveTimeout();
    void StepLeaveTimeout(bool up);
    void ShowUpdateBadge();
    void HideUpdateBadge();

    bool StoredBool(const char* key, bool absent);
    void StoreBool(const char* key, bool value);
    void StoreInt(const char* key, int value);
    void StoreText(const char* key, const std::wstring& value);
    bool IsSelected(const wchar_t* name);
    void Select(const wchar_t* name, bool selected);
    void SetBoxText(const wchar_t* name, const std::wstring& text);
    std::wstring BoxText(const wchar_t* name);

    SystemSetServices m_services;
    SettingStores m_stores;
    HWND m_mainWnd = nullptr;
    CHotKeyUI* m_showHotKey = nullptr;
    CHotKeyUI* m_shotHotKey = nullptr;
    CIconbtnControlUI* m_updateButton = nullptr;
};

// Opens the settings window modally over the main window.
void RunSystemSettings(HWND mainWnd);

} // namespace DuiLib
