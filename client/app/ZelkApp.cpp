#include "ZelkApp.h"

#include "ClientParts.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "login/LoginChainSteps.h"
#include "login/LoginCookie.h"
#include "login/LoginWindow.h"
#include "main/MainFrame.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <duilib/UIlib.h>
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>

#include <Depotcore/Depotcore.h>
#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkLoginDB.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <glog/logging.h>

#include <cstdlib>
#include <memory>

namespace zelkapp {

// ---- the login store, opened early ---------------------------------------------------------

void OpenLoginStore()
{
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
    Quarn::IZelkShareData* shareData = nullptr;
    Quarn::IZelkLoginDB* loginDB = nullptr;
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, shareData);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkLoginDB, loginDB);
    // The login window opens it again (a store opened already is kept) and
    // tells the user of a damaged file replaced or a store that did not open.
    if (shareData && loginDB && !loginDB->OpenDB(Zelk::WideToAnsi(shareData->GetLoginDbPath()).c_str()))
        LOG(ERROR) << "the login store did not open";
}

// ---- the run -------------------------------------------------------------------------------

int RunClient(ClientStart& start)
{
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    if (context->GetDataRootPath() != start.dataRoot)
        LOG(WARNING) << "the program's data root " << start.dataRoot << " is not the stores' "
                     << context->GetDataRootPath();

    // The development environment's router is signed by its own test CA.
    if (const char* ca = std::getenv("ZELK_STANDIN_CA"))
        ZelkIceLib::SetRouterCaFile(ca);
    ZelkIceLib::GetSingleIndexCoordinatorPrx()->Init();
    ZelkIceLib::GetSingleActiveCoordinatorPrx()->Init();
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->Init();
    ZelkIceLib::IniLogger();
    LOG(INFO) << "当前版本号:" << context->GetClientVersion();
    auto steps = std::make_shared<Zelk::LoginChainSteps>();
    Zelk::SetLoginChain(steps);
    Zelk::SetPasswordChanger(steps);

    Zelk::InstallClientParts();
    // A corporation that keeps files in the file store (as last known) has
    // its transfer library loaded while the user signs in, not on the
    // user-interface thread after.
    if (context->HasDfsServer())
        FDFSPrepare();
    auto* frame = new DuiLib::CMainFrame;
    frame->SetShownLoginWindow(std::move(start.loginWindow));
    // Signed in, the stop ends the session like the exit command;
    // during the login it just ends the loops.
    auto running = std::make_shared<DuiLib::CMainFrame*>(frame);
    InstallStopRequestHandler([running] {
        DuiLib::CMainFrame* main = *running;
        if (main && main->IsLoggedIn() && main->GetHWND())
            main->ExitClient(1);
        else
            win::PostQuitMessage(0);
    });
    // The window is made with its configured title at once: a second
    // start finds it by class and that title, and window records keep
    // the title they were made with.
    if (frame->Create(nullptr, start.title, DuiLib::WS_VISIBLE | DuiLib::WS_OVERLAPPEDWINDOW, 0)) {
        frame->CenterWindow();
        frame->ShowWindow(true, true);
        DuiLib::SetForegroundWindow(frame->GetHWND());
        win::RunMessageLoop();
    }
    *running = nullptr;
    DuiLib::CPaintManagerUI::Term();
    delete frame;

    if (context->HasDfsServer()) {
        LOG(INFO) << "Enter FDFSStop";
        FDFSStop();
        LOG(INFO) << "Leave FDFSStop";
    }
    if (start.instance)
        start.instance->Release();
    ZelkIceLib::GetSingleIndexCoordinatorPrx()->Exit();
    ZelkIceLib::GetSingleActiveCoordinatorPrx()->Exit();
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->Exit();
    const int exitMode = context->GetExitMode();
    Relaunch(exitMode, Zelk::WideToUtf8(Zelk::GetExeDir(true)) + "Zelk5", start.launcher);
    return 0;
}

} // namespace zelkapp
