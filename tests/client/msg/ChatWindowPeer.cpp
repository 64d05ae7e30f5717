// A second client with windows for the end-to-end chat tests: signs one
// account in through the login window, with a data root of its own and the
// program's parts, shows its main window and drives its chat windows as a
// user would. Commands come one a line on standard input and each is
// answered with one line on standard output:
//   OPEN <type> <key>           → OPENED <0|1>     (from the recent list)
//   CONTACT <type> <key>        → OPENED <0|1>     (as a contact's "send message")
//   TYPE <type> <key> <JSON>    → TYPED <0|1>      (items: text strings, {"face": N},
//                                                   {"picture": path})
//   SEND <type> <key>           → PRESSED <0|1>    (Enter in the input)
//   INPUT <type> <key>          → INPUT <JSON string>
//   DOM <type> <key> <js>       → DOM <JSON value> (FAILED dom when nothing came back)
//   RECENT <type> <key>         → RECENT <JSON {found, summary, badge}>
//   STORE <type> <key>          → STORE <JSON [{idx, msgID, sender, gid, flag, content}]>
//   SHOT <type> <key> <path>    → SHOT <0|1>
//   FILES <type> <key>          → FILES <JSON [{name, status}]> (the file manager's items)
//   FOLDER 0 0 <path>           → FOLDER <JSON string> (chooses the folder received files
//                                                   are saved in; answers the one in use)
//   QUIT
// Once signed in it says READY <userId>; FAILED <reason> when it gives up.
//
// Usage: chat_window_peer <host> <router port> <CA file> <account> [<program folder>]
// Without a program folder the peer has a temporary one; with one, a peer
// started again on it finds its data as the last one left it.
#include "AccountStores.h"
#include "ChatWindowProbe.h"
#include "PeerOutput.h"
#include "StandInSignIn.h"

#include "ChainTestSupport.h"
#include "LoginTestSupport.h"

#include "ClientParts.h"
#include "common/StringHelper.h"
#include "login/LoginChainSteps.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/MainFrame.h"
#include "main/WinMessageBox.h"
#include "ZelkConfigDB.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <QApplication>
#include <QMetaObject>

#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace ZelkTest;

namespace {

std::string OneLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// Runs one command on the user-interface thread; returns false for QUIT.
bool Run(ChatWindowProbe& probe, const std::string& line)
{
    std::istringstream in(line);
    std::string command;
    int type = 0;
    int key = 0;
    in >> command >> type >> key;
    std::string rest;
    std::getline(in >> std::ws, rest);
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    if (command == "OPEN") {
        Say("OPENED " + flag(probe.OpenFromRecent(type, key)));
    } else if (command == "CONTACT") {
        Say("OPENED " + flag(probe.OpenFromContacts(type, key)));
    } else if (command == "TYPE") {
        Json::Value items;
        Json::Reader reader;
        Say("TYPED " + flag(reader.parse(rest, items, false) && probe.Type(type, key, items)));
    } else if (command == "SEND") {
        Say("PRESSED " + flag(probe.PressEnter(type, key)));
    } else if (command == "INPUT") {
        Say("INPUT " + OneLine(Json::Value(Zelk::WideToUtf8(probe.InputText(type, key)))));
    } else if (command == "DOM") {
        Json::Value value;
        if (probe.ReadPage(type, key, rest, value))
            Say("DOM " + OneLine(value));
        else
            Say("FAILED dom");
    } else if (command == "RECENT") {
        Say("RECENT " + OneLine(ChatWindowProbe::ToJson(probe.Recent(type, key))));
    } else if (command == "STORE") {
        Say("STORE " + OneLine(ChatWindowProbe::ToJson(probe.Stored(type, key))));
    } else if (command == "SHOT") {
        Say("SHOT " + flag(probe.Screenshot(type, key, rest)));
    } else if (command == "FILES") {
        Say("FILES " + OneLine(probe.FileManagerItems(type, key)));
    } else if (command == "FOLDER") {
        ChatWindowProbe::ChooseReceiveFolder(Zelk::Utf8ToWide(rest));
        Say("FOLDER " + OneLine(Json::Value(Zelk::WideToUtf8(ChatWindowProbe::ReceiveFolder()))));
    } else if (command == "QUIT") {
        return false;
    } else {
        Say("FAILED unknown command " + command);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;
    if (argc != 5 && argc != 6) {
        Say("FAILED usage: chat_window_peer <host> <router port> <CA file> <account> [<program folder>]");
        return 2;
    }

    std::unique_ptr<ScopedDataRoot> root =
        argc == 6 ? std::make_unique<ScopedDataRoot>(argv[5]) : std::make_unique<ScopedDataRoot>();
    setenv("ZELK_STANDIN_HOST", argv[1], 1);
    setenv("ZELK_STANDIN_ROUTER_PORT", argv[2], 1);
    ZelkIceLib::SetRouterCaFile(argv[3]);
    ZelkIceLib::GetSingleIndexCoordinatorPrx()->Init();
    ZelkIceLib::GetSingleActiveCoordinatorPrx()->Init();
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->Init();
    Zelk::UserPresenceManager::GetInstance();

    Quarn::CZelkShareData share;
    Quarn::CZelkLoginDB login;
    Quarn::CZelkConfigDB config;
    ZelkTest::AccountStores accountStores(&share);
    if (!login.OpenDB(Quarn::WideToUtf8(share.GetLoginDbPath()).c_str())) {
        Say("FAILED login store");
        return 1;
    }
    Zelk::LoginUnitiesPtr context = new Zelk::LoginUnities(&share, &login, Zelk::PasswordCipherSettings::Defaults());
    Zelk::LoginUnities::SetInstanceForTesting(context);
    auto steps = std::make_shared<Zelk::LoginChainSteps>();
    Zelk::SetLoginChain(steps);
    Zelk::SetPasswordChanger(steps);
    // A message box is answered at once; its text is reported.
    DuiLib::SetMessageBoxShownHook([](DuiLib::CWinMessageBox& box) {
        Say("BOX " + Zelk::WideToUtf8(box.GetMessageText()));
        box.Close(DuiLib::IDOK);
    });

    Zelk::InstallClientParts();
    const std::wstring account = Zelk::Utf8ToWide(argv[4]);
    DuiLib::CMainFrame::Stores stores;
    stores.shareData = &share;
    stores.loginDB = &login;
    stores.configDB = ProgramConfigStore() ? ProgramConfigStore() : &config;
    auto main = std::make_unique<DuiLib::CMainFrame>(stores);
    main->SetLoginRunner([&share, &login, account](DuiLib::CMainFrame&) {
        return SignInThroughLoginWindow(share, login, account.c_str());
    });
    if (!main->Create(nullptr, L"Zelk", DuiLib::UI_WNDSTYLE_FRAME, 0) || !main->IsLoggedIn()) {
        Say("FAILED sign-in");
        return 1;
    }
    main->ShowWindow(true);
    main->MoveWindow(0, 0, 1280, 800);
    PumpUi();
    auto probe = std::make_unique<ChatWindowProbe>(*main);
    probe->ChooseEnterToSend();
    Say("READY " + std::to_string(context->GetUserId()));

    // One command at a time: the next is read only once the last answered.
    std::thread commands([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            bool more = true;
            QMetaObject::invokeMethod(
                &app, [&] { more = Run(*probe, line); }, Qt::BlockingQueuedConnection);
            if (!more)
                break;
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); });
    });
    const int rc = app.exec();
    commands.join();

    probe.reset();
    if (main->GetHWND())
        main->ExitClient(1);
    PumpUi();
    main.reset();
    for (const auto& c : {ZelkIceLib::GetSingleIndexCoordinatorPrx(), ZelkIceLib::GetSingleActiveCoordinatorPrx(),
                          ZelkIceLib::GetSingleCommandCoordinatorPrx()})
        c->Close();
    DuiLib::SetMessageBoxShownHook(nullptr);
    Zelk::SetLoginChain(nullptr);
    Zelk::SetPasswordChanger(nullptr);
    Zelk::LoginUnities::SetInstanceForTesting(nullptr);
    return rc;
}
