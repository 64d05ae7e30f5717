// The login window as the user drives it against the stand-in: on a first
// start the server settings page confirmed, then an account and its
// password. For main-window runs through the real sign-in.
#pragma once

#include "ChainTestSupport.h"
#include "ZelkConfigDB.h"
#include "ZelkLoginDB.h"
#include "ZelkShareData.h"

#include "login/LoginFrame.h"
#include "main/ComboEx.h"
#include "main/MainFrame.h"

#include <memory>

#include <duilib/UIlib.h>

namespace ZelkTest {

class SignInLoginFrame : public DuiLib::CLoginFrame {
public:
    using DuiLib::CLoginFrame::CLoginFrame;
    DuiLib::UINT Result() const { return ModalResult(); }
};

// The login window's modal result: 1 when signed in, 2 when the window did
// not come up or the login page was not reached.
inline DuiLib::UINT SignInThroughLoginWindow(Quarn::CZelkShareData& share, Quarn::CZelkLoginDB& login,
                                             const wchar_t* account = L"user001",
                                             const wchar_t* password = L"123456")
{
    using namespace DuiLib;
    SignInLoginFrame frame(&share, &login);
    frame.SetArguments({});
    if (!frame.Create(nullptr, L"Zelk", UI_WNDSTYLE_DIALOG, 0))
        return 2;
    frame.ShowWindow(true, true);
    zelktest::Pump(5);
    auto click = [&](const wchar_t* name) {
        frame.GetPaintManager().SendNotify(frame.FindControl(name), DUI_MSGTYPE_CLICK);
        zelktest::Pump(5);
    };
    // A data root that knows its server opens on the login page: saving the
    // server settings again would delete the accounts' local data.
    if (frame.GetCurrentPage() == CLoginFrame::kPageServer)
        click(L"btn_ok");
    if (!WaitUntil([&] { return frame.GetCurrentPage() == CLoginFrame::kPageLogin; }))
        return 2;
    frame.FindControl<CComboEx>(L"login_edt_acount")->SetEditText(account);
    frame.FindControl<CEditUI>(L"login_edt_password")->SetText(password);
    click(L"btn_login");
    WaitUntil([&] { return frame.Result() == 1u; });
    const UINT result = frame.Result();
    if (frame.GetHWND())
        frame.Close(result);
    zelktest::Pump(5);
    return result;
}

// The main window over the stores, signed in through the login window and
// shown; not signed in (IsLoggedIn) when the window or the sign-in failed.
inline std::unique_ptr<DuiLib::CMainFrame> OpenSignedInMainFrame(Quarn::CZelkShareData& share,
                                                                 Quarn::CZelkLoginDB& login,
                                                                 Quarn::CZelkConfigDB& config,
                                                                 const wchar_t* account = L"user001")
{
    DuiLib::CMainFrame::Stores stores;
    stores.shareData = &share;
    stores.loginDB = &login;
    stores.configDB = &config;
    auto frame = std::make_unique<DuiLib::CMainFrame>(stores);
    frame->SetLoginRunner(
        [&share, &login, account](DuiLib::CMainFrame&) { return SignInThroughLoginWindow(share, login, account); });
    if (frame->Create(nullptr, L"Zelk", DuiLib::UI_WNDSTYLE_FRAME, 0) && frame->IsLoggedIn()) {
        frame->ShowWindow(true);
        zelktest::Pump(5);
    }
    return frame;
}

} // namespace ZelkTest
