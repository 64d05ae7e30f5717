// The client that finds the update, for the end-to-end update test: runs from
// a program folder of its own (copied there with the client), signs one
// account in through the login window with the password remembered and
// automatic sign-in on, as a user who wants the next start to sign in by
// itself; then the version check offers the update, the box is answered
// "OK", the description file is written and ZelkUpdate started as the
// client does, and the peer ends like the client. Reports on standard output:
//   BOX <text>                  a message box, answered OK
//   STARTED <program> <file>    the update program was started
//   ENDED                       the client ended for the update
//   FAILED <reason>
//
// Usage: update_peer <host> <router port> <CA file> <account>
#include "PeerOutput.h"

#include "ChainTestSupport.h"

#include "ZelkLoginDB.h"
#include "ZelkShareData.h"
#include "common/StringHelper.h"
#include "login/LoginChainSteps.h"
#include "login/LoginCookie.h"
#include "login/LoginFrame.h"
#include "login/UserPresenceManager.h"
#include "login/ZelkVersionManagerCallback.h"
#include "main/ComboEx.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <win/MessageLoop.h>
#include <win/Shell.h>

#include <QApplication>
#include <QTimer>

#include <glog/logging.h>

#include <cstdlib>

using namespace ZelkTest;

namespace {

class PeerLauncher : public Zelk::UpdateLauncher {
public:
    int ShowMessageBox(const std::string&, const std::string& text, const std::string&, const std::string&,
                       int) override
    {
        Say("BOX " + text);
        return 1;
    }
    bool StartProgram(const std::string& program, const std::string& file, int& error) override
    {
        const bool started = win::StartProcess(program, {file}, false);
        error = started ? 0 : errno;
        Say(started ? "STARTED " + program + " " + file : "FAILED start " + program);
        return started;
    }
    void EndClient(int code) override
    {
        Say("ENDED");
        QCoreApplication::exit(code);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;
    if (argc != 5) {
        Say("FAILED usage: update_peer <host> <router port> <CA file> <account>");
        return 2;
    }
    // What the client's environment says, for the programs it starts too.
    setenv("ZELK_STANDIN_HOST", argv[1], 1);
    setenv("ZELK_STANDIN_ROUTER_PORT", argv[2], 1);
    setenv("ZELK_STANDIN_CA", argv[3], 1);
    ZelkIceLib::SetRouterCaFile(argv[3]);
    ZelkIceLib::GetSingleIndexCoordinatorPrx()->Init();
    ZelkIceLib::GetSingleActiveCoordinatorPrx()->Init();
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->Init();
    Zelk::UserPresenceManager::GetInstance();

    Quarn::CZelkShareData share;
    Quarn::CZelkLoginDB login;
    if (!login.OpenDB(Zelk::WideToUtf8(share.GetLoginDbPath()).c_str())) {
        Say("FAILED login store");
        return 1;
    }
    Zelk::LoginUnitiesPtr context = new Zelk::LoginUnities(&share, &login, Zelk::PasswordCipherSettings::Defaults());
    Zelk::LoginUnities::SetInstanceForTesting(context);
    auto steps = std::make_shared<Zelk::LoginChainSteps>();
    Zelk::SetLoginChain(steps);
    PeerLauncher launcher;
    Zelk::UpdateLauncher::SetForTesting(&launcher);

    int rc = 1;
    {
        DuiLib::CLoginFrame frame(&share, &login);
        frame.SetArguments({});
        if (!frame.Create(nullptr, L"Zelk", DuiLib::UI_WNDSTYLE_DIALOG, 0)) {
            Say("FAILED login window");
            return 1;
        }
        frame.ShowWindow(true, true);
        zelktest::Pump(5);
        frame.GetPaintManager().SendNotify(frame.FindControl(L"btn_ok"), DUI_MSGTYPE_CLICK);
        if (!WaitUntil([&] { return frame.GetCurrentPage() == DuiLib::CLoginFrame::kPageLogin; })) {
            Say("FAILED server page");
            return 1;
        }
        frame.FindControl<DuiLib::CComboEx>(L"login_edt_acount")->SetEditText(Zelk::Utf8ToWide(argv[4]));
        frame.FindControl<DuiLib::CEditUI>(L"login_edt_password")->SetText(L"123456");
        frame.FindControl<DuiLib::CCheckBoxUI>(L"btn_remember_password")->Selected(true);
        frame.FindControl<DuiLib::CCheckBoxUI>(L"btn_auto_login")->Selected(true);
        frame.GetPaintManager().SendNotify(frame.FindControl(L"btn_login"), DUI_MSGTYPE_CLICK);
        QTimer::singleShot(180000, &app, [] {
            Say("FAILED no update in time");
            QCoreApplication::exit(1);
        });
        rc = app.exec();
        if (frame.GetHWND())
            frame.Close(2);
        zelktest::Pump(5);
    }
    for (const auto& c : {ZelkIceLib::GetSingleIndexCoordinatorPrx(), ZelkIceLib::GetSingleActiveCoordinatorPrx(),
                          ZelkIceLib::GetSingleCommandCoordinatorPrx()})
        c->Exit();
    Zelk::UpdateLauncher::SetForTesting(nullptr);
    Zelk::SetLoginChain(nullptr);
    Zelk::LoginUnities::SetInstanceForTesting(nullptr);
    return rc;
}
