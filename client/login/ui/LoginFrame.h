// The login window's controller: remembered accounts, the server settings,
// the login chain and its messages, over the login window (CLoginWindow),
// which it makes itself or takes over from the program's start. The main
// window runs it modally; result 1 = logged in, 2 = closed.
#pragma once

#include "login/LoginChain.h"
#include "login/LoginCookie.h"
#include "login/LoginWindow.h"

#include <ZelkDataSource/IZelkLoginDB.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <ZelkIce/CoordinatorProxy.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace DuiLib {

class CComboEx;
class CLogImageUI;

class CLoginFrame : public ILoginWindowHandler, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    enum { kLoginMessage = CLoginWindow::kLoginMessage };
    enum Page { kPageLogin = 0, kPageServer = 1, kPageLogining = 2, kPageBack = 3, kPageRetry = 4 };

    // Binds the data-source interfaces from the program folder.
    CLoginFrame();
    // Runs on the given interfaces (tests).
    CLoginFrame(Quarn::IZelkShareData* shareData, Quarn::IZelkLoginDB* loginDB);
    ~CLoginFrame() override;

    // The arguments after the program path; the program's own by default.
    void SetArguments(const std::vector<std::wstring>& arguments) { m_arguments = arguments; }

    // The ten characters shown in place of a remembered password.
    static const std::wstring& PasswordPlaceholder();

    // Makes the login window and handles it.
    HWND Create(HWND parent, const std::wstring& title, DWORD style, DWORD exStyle);
    // Handles a login window made earlier (the one the program showed first).
    void Attach(std::unique_ptr<CLoginWindow> window);

    // The window's own calls.
    HWND GetHWND() const { return m_window ? m_window->GetHWND() : nullptr; }
    QWidget* GetWidget() const { return m_window ? m_window->GetWidget() : nullptr; }
    // After Create or Attach.
    CPaintManagerUI& GetPaintManager() { return m_window->GetPaintManager(); }
    CControlUI* FindControl(const std::wstring& name) const { return m_window ? m_window->FindControl(name) : nullptr; }
    template <class T>
    T* FindControl(const std::wstring& name) const
    {
        return m_window ? m_window->FindControl<T>(name) : nullptr;
    }
    void ShowWindow(bool show = true, bool takeFocus = true);
    void CenterWindow();
    UINT ShowModal();
    void Close(UINT ret = 1);
    UINT ModalResult() const { return m_window ? m_window->ModalResult() : 0; }

    void OnLoginWindowReady() override { InitWindow(); }
    bool OnLoginNotify(TNotifyUI& msg) override;
    void OnLoginClick(TNotifyUI& msg) override { OnClick(msg); }
    void OnLoginMessage() override { Login(); }
    void OnLoginEnterKey() override { Login(); }
    void OnLoginWindowGone() override;

    // Handlers of the coordinators' signals. They may be called on any thread
    // and do their work on the user-interface thread.
    void OnSignalSuccess(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalError(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const Zelk::CZelkError& error);
    void OnSignalDisconnect(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalHandle(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalUpdateCorpInfo(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalSetCallback(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalInvalidDevice(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const Zelk::CZelkError& error);
    void OnSignalLogin(const ZelkIceLib::CoordinatorProxyPtr coordinator);

    // What the window shows (tests and the offscreen pictures read them).
    int GetCurrentPage() const;
    int GetErrorCode() const { return m_errorCode; }
    bool IsLoginPending() const { return m_loginPending; }
    // The password the login would send for account.
    std::wstring PasswordToSend(const std::wstring& account);
    // The message of an error code as the error page shows it.
    static std::wstring ErrorMessage(const Zelk::CZelkError& error, int lockMinutes);

private:
    void InitWindow();
    void OnClick(TNotifyUI& msg);
    void ConnectSignals();
    void DisconnectSignals();
    // Runs work on the user-interface thread while the window lives.
    void OnUi(std::function<void()> work);

    void ShowPage(int page);
    void ShowError(const std::wstring& text);
    void LoadLogo();
    void LoadResetLink();
    void LoadAccounts();
    void FillAccounts();
    // given: the name the user typed (may be empty); otherwise the login
    // store's current account, which also fills the account box.
    void ShowAccount(const std::wstring& name, bool given);
    const Quarn::AccountInfo* FindAccount(const std::wstring& text) const;
    bool HasCorpCacheFor(const std::wstring& address);
    // Whether a save of the server settings would delete accounts' data.
    bool HasLocalUserData() const;
    void Login();
    bool LoginCommand(const std::wstring& account, const std::wstring& password, const std::wstring& address,
                      int port);
    void RememberAccount();
    void SaveServerSettings();
    void Back();
    void CloseLoginCoordinators();
    void CloseCoordinator(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    bool StartIndex(const std::string& host, int port, int cookieType, int cookieData);
    std::wstring ServerAddress() const;
    int ServerPort() const;
    std::pair<std::wstring, std::wstring> DefaultServer();
    // Opens the login store; a damaged one replaced, or one that does not
    // open, is told to the user over this window.
    void OpenLoginStore();
    // The running stand-in's router (development runs), or two empty texts.
    static std::pair<std::wstring, std::wstring> StandInServer();

    Quarn::IZelkShareData* m_shareData = nullptr;
    Quarn::IZelkLoginDB* m_loginDB = nullptr;
    std::wstring m_className;
    std::vector<std::wstring> m_arguments;
    Quarn::AccountList m_accounts;
    bool m_loginPending = false;
    // The edit path already warned that saving deletes the local data.
    bool m_deleteConfirmed = false;
    // The login store was replaced or could not be opened: the server the
    // accounts' data belongs to is not known, and saving one deletes nothing.
    bool m_serverForgotten = false;
    std::wstring m_keptAddress, m_keptPort;
    bool m_keptRemember = false, m_keptAutoLogin = false;
    int m_errorCode = 0;
    std::shared_ptr<bool> m_alive;
    std::vector<ZelkIceLib::CoordinatorProxyPtr> m_connected;
    // Coordinators this window closed: the end of their session is no loss.
    std::set<const ZelkIceLib::CoordinatorProxy*> m_closing;
    sigslot::signal1<const ZelkIceLib::CoordinatorProxyPtr>* m_loginFinished = nullptr;

    CTabLayoutUI* m_tab = nullptr;
    CComboEx* m_account = nullptr;
    CEditUI* m_password = nullptr;
    CCheckBoxUI* m_remember = nullptr;
    CCheckBoxUI* m_autoLogin = nullptr;
    CEditUI* m_url = nullptr;
    CEditUI* m_port = nullptr;
    CButtonUI* m_ok = nullptr;
    CControlUI* m_gif = nullptr;
    CRichEditUI* m_retryTip = nullptr;
    CRichEditUI* m_backTip = nullptr;
    std::vector<CLogImageUI*> m_logos;
    // Last: it goes first, while the controller is whole.
    std::unique_ptr<CLoginWindow> m_window;
};

} // namespace DuiLib
