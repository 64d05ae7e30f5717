// People between signed-in users in separate processes, through the real
// router, stand-in and file store. user001 is signed in here through the
// real main window; the other user is a chat_window_peer process with a
// program folder of its own, so signing out and in again is the peer ended
// and started again on that folder.
//  - user002 keeps user001 as a frequent contact and sees him online after
//    every new sign-in; user004, signing out and in from the tray, sees his
//    chat partner user001 in colour again.
//  - user003 has a chat with user001 and his card open; user001 takes a new
//    picture through his own profile and its avatar window, and user003's
//    recent list and card show it.
#include "../contacts_list/ContactsWindowTest.h"
#include "PeerProcess.h"
#include "StandInClient.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "main/FileDialogEx.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/summaries/SessionSharedIcon.h"
#include "myselfinforframe/MySelfInforFrame.h"
#include "myselfinforframe/UploadSelfPicFrame.h"

#include <win/MessageWindow.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <json/json.h>

#include <gtest/gtest.h>

#include <csignal>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

const int kUser001 = 10001;

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value, false);
    return value;
}

const std::string kWho = " 0 " + std::to_string(kUser001);

class PeoplePeersStandInTest : public ContactsWindowTest {
protected:
    std::unique_ptr<PeerProcess> StartPeer(const std::string& account, const QString& folder)
    {
        auto peer = std::make_unique<PeerProcess>(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
        peer->Start(account, "chat_window_peer", QStringList() << folder);
        return peer;
    }
    // The peer writes to user001 from a chat window: they have a chat now.
    static void WriteToUser001(PeerProcess& peer, const std::string& text)
    {
        ASSERT_EQ(peer.Ask("CONTACT" + kWho, "OPENED "), "1") << peer.Output();
        ASSERT_EQ(peer.Ask("TYPE" + kWho + " [\"" + text + "\"]", "TYPED "), "1");
        ASSERT_EQ(peer.Ask("SEND" + kWho, "PRESSED "), "1");
    }
};

} // namespace

// The presence the peer's list shows must not depend on which came first
// after a sign-in, the answer to its state request or its rows: three
// sign-ins in a row, each with user001 online all along.
TEST_F(PeoplePeersStandInTest, AnOnlinePeerIsShownOnlineAfterEachNewSignIn)
{
    OpenContacts(L"user001");
    Zelk::Contact contact{};
    contact.contact_id = kUser001;
    ASSERT_GT(s_env->Control()->putContact(10002, contact), 0);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (int signIn = 1; signIn <= 3; ++signIn) {
        SCOPED_TRACE("sign-in " + std::to_string(signIn));
        std::unique_ptr<PeerProcess> peer = StartPeer("user002", folder.path());
        ASSERT_TRUE(peer->Ready(120000)) << peer->Output();
        ASSERT_FALSE(peer->Ask("FREQUENT 0 0", "FREQUENT ").empty()) << peer->Output();
        std::string shown;
        EXPECT_TRUE(WaitUntil(
            [&] {
                shown = peer->Ask("PRESENCE" + kWho, "PRESENCE ");
                return shown == "0";
            },
            30000))
            << "shown " << shown;
        ASSERT_TRUE(peer->Quit()) << peer->Output();
    }
}

// Signing out from the tray menu greys every person of the recent list;
// signing in again from it must show user001, online all along, in colour
// again, though nothing about him changed meanwhile.
TEST_F(PeoplePeersStandInTest, SigningOutAndInFromTheTrayShowsAnOnlineChatPartnerInColourAgain)
{
    OpenContacts(L"user001");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::unique_ptr<PeerProcess> peer = StartPeer("user004", folder.path());
    ASSERT_TRUE(peer->Ready(120000)) << peer->Output();
    ASSERT_NO_FATAL_FAILURE(WriteToUser001(*peer, "在吗"));
    auto grey = [&] { return peer->Ask("GREY" + kWho, "GREY "); };
    ASSERT_TRUE(WaitUntil([&] { return grey() == "0"; }, 30000)) << grey();
    ASSERT_EQ(peer->Ask("TRAY 0 3", "TRAY "), "1");
    ASSERT_TRUE(WaitUntil([&] { return grey() == "1"; }, 30000)) << grey();
    ASSERT_EQ(peer->Ask("TRAY 0 0", "TRAY "), "1");
    EXPECT_TRUE(WaitUntil([&] { return grey() == "0"; }, 60000)) << grey();
    ASSERT_TRUE(peer->Quit()) << peer->Output();
}

// The server restarts while user006's machine stands still (the process is
// stopped): user005 comes back on his own and, asking for his contacts'
// states, sees user006 offline, as the server sees him; when user006's
// machine goes on, his client comes back on its own too, without a login, and
// the two see each other online again, as the server says of both.
TEST_F(PeoplePeersStandInTest, AfterARestartOfTheServerReconnectedPeersSeeEachOtherOnline)
{
    const int kUser005 = 10005, kUser006 = 10006;
    for (const auto& pair : {std::make_pair(kUser005, kUser006), std::make_pair(kUser006, kUser005)}) {
        Zelk::Contact contact{};
        contact.contact_id = pair.second;
        ASSERT_GT(s_env->Control()->putContact(pair.first, contact), 0);
    }
    QTemporaryDir folders[2];
    ASSERT_TRUE(folders[0].isValid() && folders[1].isValid());
    std::unique_ptr<PeerProcess> first = StartPeer("user005", folders[0].path());
    std::unique_ptr<PeerProcess> second = StartPeer("user006", folders[1].path());
    ASSERT_TRUE(first->Ready(120000)) << first->Output();
    ASSERT_TRUE(second->Ready(120000)) << second->Output();
    const std::string firstSees = " 0 " + std::to_string(kUser006);
    const std::string secondSees = " 0 " + std::to_string(kUser005);
    auto shows = [](PeerProcess& peer, const std::string& who, const std::string& state) {
        std::string shown;
        // The peers come back on their own, a few seconds apart, and ask for
        // their contacts' states every 20 s; a loaded machine takes longer.
        const bool seen = WaitUntil([&] { return (shown = peer.Ask("PRESENCE" + who, "PRESENCE ")) == state; }, 180000);
        EXPECT_TRUE(seen) << "shown " << shown << "\n" << peer.Output();
        return seen;
    };
    ASSERT_FALSE(first->Ask("FREQUENT 0 0", "FREQUENT ").empty()) << first->Output();
    ASSERT_FALSE(second->Ask("FREQUENT 0 0", "FREQUENT ").empty()) << second->Output();
    ASSERT_TRUE(shows(*first, firstSees, "0"));
    ASSERT_TRUE(shows(*second, secondSees, "0"));

    ASSERT_EQ(::kill(static_cast<pid_t>(second->Pid()), SIGSTOP), 0);
    const bool restarted = s_env->Restart(false);
    if (!restarted)
        ::kill(static_cast<pid_t>(second->Pid()), SIGCONT);
    ASSERT_TRUE(restarted) << s_env->Error();
    ASSERT_TRUE(shows(*first, firstSees, "3"));
    ASSERT_EQ(::kill(static_cast<pid_t>(second->Pid()), SIGCONT), 0);
    EXPECT_TRUE(shows(*first, firstSees, "0"));
    EXPECT_TRUE(shows(*second, secondSees, "0"));

    std::string reason;
    std::unique_ptr<ZelkStandIn::SignedInUser> watcher = ZelkStandIn::SignInAs(*s_env, "user007", reason);
    ASSERT_TRUE(watcher) << reason;
    auto states = watcher->Header<Zelk::GetUserStateRequest>();
    states.userIds = {kUser005, kUser006};
    const Zelk::GetUserStateResponse answer =
        ZelkStandIn::ServiceProxy<Zelk::UserManagerPrx>(watcher->Command(), "Zelk.UserManager.ID")->getUserState(states);
    ASSERT_EQ(answer.states.size(), 2u);
    EXPECT_EQ(answer.states[0].pPresence, 0);
    EXPECT_EQ(answer.states[1].pPresence, 0);
    EXPECT_EQ(s_env->Received("UserManager.login").size(), 1u) << "only the watcher signed in anew";
    EXPECT_TRUE(first->Quit()) << first->Output();
    EXPECT_TRUE(second->Quit()) << second->Output();
}

// user003 does not keep user001 as a frequent contact: only the chat between
// them tells the stand-in that user003 shows user001's picture.
TEST_F(PeoplePeersStandInTest, ANewPictureFromTheAvatarWindowReachesAChatPartnersListAndCard)
{
    OpenContacts(L"user001");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::unique_ptr<PeerProcess> peer = StartPeer("user003", folder.path());
    ASSERT_TRUE(peer->Ready(120000)) << peer->Output();
    const std::string& who = kWho;
    ASSERT_FALSE(peer->Ask("FREQUENT 0 0", "FREQUENT ").empty());
    ASSERT_EQ(peer->Ask("PRESENCE" + who, "PRESENCE "), "-9") << "no frequent contact";
    ASSERT_NO_FATAL_FAILURE(WriteToUser001(*peer, "你好"));
    ASSERT_TRUE(WaitUntil([&] { return s_env->Control()->oneToOneSession(kUser001, 10003) != 0; }, 30000));
    ASSERT_EQ(peer->Ask("CARD" + who, "CARD "), "1");
    Json::Value before;
    ASSERT_TRUE(WaitUntil(
        [&] {
            before = Parse(peer->Ask("HEAD" + who, "HEAD "));
            return !before["recent"].asString().empty() && !before["card"].asString().empty();
        },
        30000))
        << peer->Output();

    // A green picture, chosen in the avatar window of the own profile that
    // the main window's head opens; the profile runs modally, so the steps
    // run from a timer inside its loop.
    QImage green(300, 300, QImage::Format_RGB32);
    green.fill(QColor(0, 200, 0));
    const QString picture = folder.filePath("green.png");
    ASSERT_TRUE(green.save(picture));
    CFileDialogEx::SetRunner([&](const FileDialogRequest&, QStringList& chosen) {
        chosen << picture;
        return true;
    });
    enum { kFindProfile, kUpload, kWaitUpload, kDone } step = kFindProfile;
    CMySelfInforFrame* profile = nullptr;
    int ticks = 0;
    bool uploaded = false;
    QTimer driver;
    auto click = [](WindowImplBase* window, const wchar_t* name) {
        TNotifyUI msg;
        msg.sType = DUI_MSGTYPE_CLICK;
        msg.pSender = window->FindControl(name);
        if (msg.pSender)
            window->Notify(msg);
        return msg.pSender != nullptr;
    };
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (++ticks > 1200 && profile) { // a minute: give up and close
            profile->Close(1);
            step = kDone;
        }
        switch (step) {
        case kFindProfile:
            profile = dynamic_cast<CMySelfInforFrame*>(
                CWindowWnd::FromHandle(win::FindWindow(L"CMySelfInforFrameClassName", L"个人信息")));
            if (profile && click(profile, L"st_myselficon"))
                step = kUpload;
            break;
        case kUpload:
            if (CUploadSelfPicFrame* avatar = profile->GetAvatarWindow()) {
                click(avatar, L"btn_load");
                click(avatar, L"btn_ok");
                step = kWaitUpload;
            }
            break;
        case kWaitUpload:
            if (!profile->GetAvatarWindow()->IsVisible()) {
                // A failed upload keeps the window up and says so.
                uploaded = m_boxes.empty();
                profile->Close(1);
                step = kDone;
            }
            break;
        case kDone:
            break;
        }
    });
    driver.start(50);
    m_frame->GetPaintManager().SendNotify(m_frame->FindControl(L"st_myicon"), DUI_MSGTYPE_CLICK);
    driver.stop();
    CFileDialogEx::SetRunner(nullptr);
    ASSERT_EQ(step, kDone);
    ASSERT_TRUE(uploaded) << (m_boxes.empty() ? std::string() : Zelk::WideToUtf8(m_boxes.back()));

    // This client: the own head in the main window.
    const std::wstring own = Zelk::GetSessionIcon(0, kUser001, false);
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto* head = dynamic_cast<CStatusIconUI*>(m_frame->FindControl(L"st_myicon"));
            return head && QImage(QString::fromStdWString(head->GetIconFile())).pixelColor(150, 150) ==
                               QColor(0, 200, 0);
        },
        30000));

    // The chat partner: his recent list and the card he has open.
    Json::Value after;
    EXPECT_TRUE(WaitUntil(
        [&] {
            after = Parse(peer->Ask("HEAD" + who, "HEAD "));
            const std::string recent = after["recent"].asString();
            // Online the picture, offline its grey copy.
            return (recent == "#00c800" || recent == "#767676") && after["card"].asString() == "#00c800";
        },
        60000))
        << "before " << before.toStyledString() << " after " << after.toStyledString();
    EXPECT_NE(before["card"].asString(), "#00c800");
    ASSERT_TRUE(peer->Quit()) << peer->Output();
}
