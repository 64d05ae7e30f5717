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
//   RECENT <type> <key>         → RECENT <JSON {found, title, summary, badge}>
//   STORE <type> <key>          → STORE <JSON [{idx, msgID, sender, gid, flag, content}]>
//   SHOT <type> <key> <path>    → SHOT <0|1>
//   FILES <type> <key>          → FILES <JSON [{name, status}]> (the file manager's items)
//   FOLDER 0 0 <path>           → FOLDER <JSON string> (chooses the folder received files
//                                                   are saved in; answers the one in use)
//   QUIT
// The group windows and the group worker (kind 1 group, 2 discussion; texts
// are JSON strings):
//   GCREATE <kind> 0 <JSON {name, persons, departments}> → GCREATED <id>  (through the main
//                                                   window's create entry and its dialog's tree;
//                                                   departments ticked as the tree reports them)
//   GINFO <kind> <id>           → GINFO <JSON {name, bulletin, owner, isOwner}> ({} unknown)
//   GMEMBERS <kind> <id>        → GMEMBERS <JSON [{id, name, role, state, type, sex}]> (as stored)
//   GREFRESH <kind> <id>        → GASKED <0|1>      (summary and members from the server)
//   GRENAME <kind> <id> <JSON>  → GASKED <0|1>
//   GBULLETIN <kind> <id> <JSON> → GASKED <0|1>
//   GMANAGER <kind> <id> <person> → GASKED <0|1>    (setGroupManager for him, as sent)
//   GREMOVE <kind> <id> <person> → GASKED <0|1>
//   GQUIT <kind> <id>           → GASKED <0|1>
//   GDISSOLVE <kind> <id>       → GASKED <0|1>
//   GTRANSFER <kind> <id> <person> → GASKED <0|1>   (the person chosen in the new-owner picker)
// The people commands of PeopleProbe.h (FREQUENT, PRESENCE, CARD, HEAD).
// And, whenever an answer comes: GEVENT modify <id> <JSON text>,
// GEVENT manager <id> <code>, GEVENT quit <id> <code> <JSON text>,
// GEVENT dissolved <id> <JSON text>.
// Once signed in it says READY <userId>; FAILED <reason> when it gives up.
//
// Usage: chat_window_peer <host> <router port> <CA file> <account> [<program folder>]
// Without a program folder the peer has a temporary one; with one, a peer
// started again on it finds its data as the last one left it.
#include "AccountStores.h"
#include "ChatWindowProbe.h"
#include "GroupWindowsProbe.h"
#include "PeerOutput.h"
#include "PeopleProbe.h"
#include "StandInSignIn.h"

#include "ChainTestSupport.h"
#include "LoginTestSupport.h"

#include "ClientParts.h"
#include "ZelkUIGroup.h"
#include "common/StringHelper.h"
#include "group/CreateGroupDlg.h"
#include "group/GroupLogic.h"
#include "login/LoginChainSteps.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/MainFrame.h"
#include "main/WinMessageBox.h"
#include "ZelkConfigDB.h"
#include "ZelkMsgReportDB.h"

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

// ---- the group windows and the group worker ----

// The group answers, reported as they come (Ice threads).
class GroupEvents : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    GroupEvents()
    {
        Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
        group->SignalModifyGroupInfo.connect(this, &GroupEvents::OnModify);
        group->SignalSetGroupManager.connect(this, &GroupEvents::OnManager);
        group->SignalUserQuitGroup.connect(this, &GroupEvents::OnQuit);
        group->SignalDeleteGroup.connect(this, &GroupEvents::OnDissolved);
    }

private:
    void OnModify(int id, const std::string& text)
    {
        Say("GEVENT modify " + std::to_string(id) + " " + OneLine(Json::Value(text)));
    }
    void OnManager(int, int id, const std::vector<int>&, const Zelk::SetGroupManagerResponse& answer)
    {
        Say("GEVENT manager " + std::to_string(id) + " " + std::to_string(answer.retCode));
    }
    void OnQuit(int id, int code, const std::string& text)
    {
        Say("GEVENT quit " + std::to_string(id) + " " + std::to_string(code) + " " + OneLine(Json::Value(text)));
    }
    void OnDissolved(int id, const std::string& text)
    {
        Say("GEVENT dissolved " + std::to_string(id) + " " + OneLine(Json::Value(text)));
    }
};

// The group commands; false when command is none of them.
bool RunGroupCommand(DuiLib::CMainFrame& main, const std::string& command, int kind, int id, const std::string& rest)
{
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    Zelk::CGroupLogic& logic = Zelk::CGroupLogic::GetInstance();
    Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
    Json::Value arg;
    Json::Reader().parse(rest, arg, false);
    const std::wstring text = arg.isString() ? Zelk::Utf8ToWide(arg.asString()) : std::wstring();
    const int person = std::atoi(rest.c_str());
    if (command == "GCREATE") {
        std::vector<int> persons;
        for (const Json::Value& p : arg["persons"])
            persons.push_back(p.asInt());
        std::vector<int> departments;
        for (const Json::Value& d : arg["departments"])
            departments.push_back(d.asInt());
        std::string failure;
        const int made = CreateFromMainWindow(main, kind, Zelk::Utf8ToWide(arg["name"].asString()), persons, failure,
                                              [&departments](DuiLib::CCreateGroupDlg& dialog) {
                                                  const bool ticked = true;
                                                  for (int did : departments) {
                                                      DuiLib::RosterSelection department;
                                                      department.id = did;
                                                      department.kind = 1;
                                                      dialog.OnSelectionChanged(&department, &ticked);
                                                  }
                                              });
        Say(failure.empty() ? "GCREATED " + std::to_string(made) : "FAILED create: " + failure);
    } else if (command == "GINFO") {
        DuiLib::_tagGroupInfoUI info;
        Json::Value out(Json::objectValue);
        if (logic.LoadGroupInfo(&id, &kind, &info)) {
            out["name"] = Zelk::WideToUtf8(info.name);
            out["bulletin"] = Zelk::WideToUtf8(info.bulletin);
            out["owner"] = Zelk::WideToUtf8(info.owner);
            out["isOwner"] = logic.IsGroupOwner(&id);
        }
        Say("GINFO " + OneLine(out));
    } else if (command == "GMEMBERS") {
        Zelk::GroupMemberSeq members;
        Json::Value out(Json::arrayValue);
        if (group->GetGroupMemberList(id, members)) {
            for (const Zelk::GroupMember& m : members) {
                Json::Value row;
                row["id"] = m.member_id;
                row["name"] = m.member_name;
                row["role"] = m.role;
                row["state"] = m.state;
                row["type"] = m.type;
                row["sex"] = m.sex;
                out.append(row);
            }
        }
        Say("GMEMBERS " + OneLine(out));
    } else if (command == "GREFRESH") {
        Say("GASKED " + flag(logic.RequestGroupInfo(&id, &kind) && logic.RequestGroupMembers(&id, &kind)));
    } else if (command == "GRENAME") {
        Say("GASKED " + flag(logic.ModifyName(text, kind, id)));
    } else if (command == "GBULLETIN") {
        Say("GASKED " + flag(logic.ModifyBulletin(text, kind, id)));
    } else if (command == "GMANAGER") {
        Say("GASKED " + flag(group->ReqSetGroupManager(id, 1, {person})));
    } else if (command == "GREMOVE") {
        std::wstring name;
        Zelk::GroupMemberSeq members;
        group->GetGroupMemberList(id, members);
        for (const Zelk::GroupMember& m : members)
            if (m.member_id == person)
                name = Zelk::Utf8ToWide(m.member_name);
        Say("GASKED " + flag(logic.DeleteMember(kind, id, person, 2, name)));
    } else if (command == "GQUIT") {
        Say("GASKED " + flag(logic.QuitGroup(kind, id)));
    } else if (command == "GDISSOLVE") {
        Say("GASKED " + flag(logic.DeleteGroup(kind, id)));
    } else if (command == "GTRANSFER") {
        Zelk::GroupLogicDialogs picker;
        picker.chooseNewOwner = [person](win::HWND, const std::function<std::wstring(int)>&) { return person; };
        logic.InstallDialogs(picker);
        Say("GASKED " + flag(logic.TransferOwner({main.GetHWND(), id, kind})));
    } else {
        return false;
    }
    return true;
}

// ---- end of the group commands ----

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
    } else if (command == "SENDFILES") {
        // The window sends files only once the own computer is known online.
        const int own = Zelk::LoginUnities::GetInstance()->GetUserId();
        ZelkTest::WaitUntil([own] { return !Zelk::UserPresenceManager::GetInstance()->IsPcOffline(own); }, 60000);
        Json::Value list;
        std::vector<std::wstring> paths;
        if (Json::Reader().parse(rest, list, false) && list.isArray())
            for (const Json::Value& path : list)
                paths.push_back(Zelk::Utf8ToWide(path.asString()));
        Say("SENT " + flag(!paths.empty() && probe.SendFiles(type, key, paths)));
    } else if (command == "FOLDER") {
        ChatWindowProbe::ChooseReceiveFolder(Zelk::Utf8ToWide(rest));
        Say("FOLDER " + OneLine(Json::Value(Zelk::WideToUtf8(ChatWindowProbe::ReceiveFolder()))));
    } else if (command == "QUIT") {
        // An open card would refuse the application's closing of windows.
        ClosePeopleCards();
        return false;
    } else if (!RunGroupCommand(probe.Main(), command, type, key, rest) &&
               !RunPeopleCommand(probe.Main(), command, type, key)) {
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
    Quarn::CZelkMsgReportDB reports;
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
    stores.msgReportDB = &reports;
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
    zelktest::Pump(5);
    auto probe = std::make_unique<ChatWindowProbe>(*main);
    GroupEvents groupEvents;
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
    zelktest::Pump(5);
    main.reset();
    // As the client ends: the sessions' threads are done before the
    // libraries' globals go.
    for (const auto& c : {ZelkIceLib::GetSingleIndexCoordinatorPrx(), ZelkIceLib::GetSingleActiveCoordinatorPrx(),
                          ZelkIceLib::GetSingleCommandCoordinatorPrx()})
        c->Exit();
    DuiLib::SetMessageBoxShownHook(nullptr);
    Zelk::SetLoginChain(nullptr);
    Zelk::SetPasswordChanger(nullptr);
    Zelk::LoginUnities::SetInstanceForTesting(nullptr);
    return rc;
}
