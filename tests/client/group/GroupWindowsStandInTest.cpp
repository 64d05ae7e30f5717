// Three users through the real router and the stand-in: user001 is the
// client in this process (sign-in through the login window, the main window
// with the program's parts), user002 and user003 are chat_window_peer
// processes with data roots and windows of their own. user001 makes a group
// and discussions from the main window's add menu and a chat window's
// add-person button, ticking people in the dialogs' organisation tree, and
// all three talk in the group; user001 sends an SMS to two people picked in
// the SMS window's member picker, and binds a phone by the QR window's code.
// One sign-in for all of it: the roster picker's worker lives as long as the
// process and hears only the roster of the first sign-in. Draws the dialogs
// into build/bin/screenshots.
#include "GroupWindowsProbe.h"
#include "MainWindowStandInTest.h"
#include "PeerProcess.h"
#include "QrCodeReader.h"

#include "ZelkUIGroup.h"
#include "common/StringHelper.h"
#include "group/CreateGroupDlg.h"
#include "group/ManagerMemberDlg.h"

#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

// The texts of a chat page's messages, oldest first.
const std::string kPageTexts =
    "Array.prototype.map.call(document.querySelectorAll('#messages .msg .bubble'), function (b) {"
    " return b.textContent; })";

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value, false);
    return value;
}

bool HasText(const Json::Value& texts, const std::string& text)
{
    for (const Json::Value& t : texts)
        if (t.asString() == text)
            return true;
    return false;
}

std::string Shot(const char* name)
{
    QDir().mkpath(QStringLiteral("screenshots"));
    return QDir::current().absoluteFilePath(QStringLiteral("screenshots/") + name).toStdString();
}

bool Draw(CWindowWnd& window, const char* name)
{
    QWidget* widget = GetHostWidget(window.GetHWND());
    return widget && widget->grab().save(QString::fromStdString(Shot(name)));
}

class GroupWindowsStandInTest : public MainWindowStandInTest {
protected:
    // The peers sign in while user001 does.
    void StartAll()
    {
        for (auto* peer : {&m_second, &m_third})
            peer->reset(new PeerProcess(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        m_second->Start("user002", "chat_window_peer");
        m_third->Start("user003", "chat_window_peer");
        Open();
        ASSERT_TRUE(m_second->Ready(180000)) << m_second->Output();
        ASSERT_TRUE(m_third->Ready(180000)) << m_third->Output();
    }
    void TearDown() override
    {
        m_second.reset();
        m_third.reset();
        MainWindowStandInTest::TearDown();
    }

    // The stand-in's records of the create requests, oldest first.
    static std::vector<std::string> Creates() { return s_env->Received("GroupMessage.createGroup"); }

    // A peer's recent node of the session once it is there.
    static bool PeerHasNode(PeerProcess& peer, int type, int key)
    {
        return WaitUntil([&] {
            return Parse(peer.Ask("RECENT " + std::to_string(type) + " " + std::to_string(key), "RECENT "))["found"]
                .asBool();
        });
    }
    // A peer's chat page of the session shows text.
    static bool PeerPageShows(PeerProcess& peer, int type, int key, const std::string& text)
    {
        return WaitUntil([&] {
            return HasText(Parse(peer.Ask("DOM " + std::to_string(type) + " " + std::to_string(key) + " " + kPageTexts,
                                          "DOM ")),
                           text);
        });
    }
    bool OwnPageShows(int type, int key, const std::string& text)
    {
        return WaitUntil([&] {
            Json::Value texts;
            return m_probe->ReadPage(type, key, kPageTexts, texts) && HasText(texts, text);
        });
    }

    std::unique_ptr<PeerProcess> m_second;
    std::unique_ptr<PeerProcess> m_third;
};

} // namespace

TEST_F(GroupWindowsStandInTest, ThreeUsersMakeGroupsAndTalkThenAnSmsGoesOutAndAPhoneIsBound)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const int own = m_ctx->GetUserId();
    const int second = m_second->UserId();
    const int third = m_third->UserId();
    const int fourth = 10004;
    s_env->Control()->clearReceived();

    // user001 opens "创建群组", ticks user003 and user002 in the tree and names
    // the group. The request lists the persons ascending after the creator
    // (role 0) with the limit of the corporation's setting (200 here).
    std::string failure;
    const int gid = CreateFromMainWindow(*m_frame, 1, L"周会小组", {third, second}, failure, [](CCreateGroupDlg& dialog) {
        EXPECT_EQ(dialog.FindControl(L"lab_count")->GetText(), L"已选2人");
        EXPECT_TRUE(Draw(dialog, "CreateGroupDlg-standin.png"));
    });
    ASSERT_GT(gid, 0) << failure;
    ASSERT_EQ(Creates().size(), 1u);
    EXPECT_EQ(Creates()[0], "userId=10001 gid=0 count=3 type=0 limit=200 members=10001:0:0,10002:1:0,10003:1:0 "
                            "name=周会小组");

    // All three have it in their recent lists and talk in it.
    ASSERT_TRUE(WaitUntil([&] { return m_probe->Recent(1, gid).found; }));
    ASSERT_TRUE(PeerHasNode(*m_second, 1, gid)) << m_second->Output();
    ASSERT_TRUE(PeerHasNode(*m_third, 1, gid)) << m_third->Output();
    ASSERT_TRUE(m_probe->OpenFromRecent(1, gid));
    Json::Value typed(Json::arrayValue);
    typed.append("周会改到周四");
    ASSERT_TRUE(m_probe->Type(1, gid, typed));
    ASSERT_TRUE(m_probe->PressEnter(1, gid));
    const std::string group = " 1 " + std::to_string(gid);
    for (PeerProcess* peer : {m_second.get(), m_third.get()}) {
        ASSERT_EQ(peer->Ask("OPEN" + group, "OPENED "), "1") << peer->Output();
        EXPECT_TRUE(PeerPageShows(*peer, 1, gid, "周会改到周四")) << peer->Output();
    }
    ASSERT_EQ(m_third->Ask("TYPE" + group + R"( ["收到，周四见"])", "TYPED "), "1");
    ASSERT_EQ(m_third->Ask("SEND" + group, "PRESSED "), "1");
    EXPECT_TRUE(OwnPageShows(1, gid, "收到，周四见"));
    EXPECT_TRUE(PeerPageShows(*m_second, 1, gid, "收到，周四见"));

    // "发起讨论组" with three others is named after the first three members.
    const int discussion = CreateFromMainWindow(*m_frame, 2, L"", {fourth, second, third}, failure);
    ASSERT_GT(discussion, 0) << failure;
    ASSERT_EQ(Creates().size(), 2u);
    EXPECT_EQ(Creates()[1], "userId=10001 gid=0 count=4 type=1 limit=200 "
                            "members=10001:0:0,10002:1:0,10003:1:0,10004:1:0 name=李伟,张伟,刘伟敏...");
    EXPECT_TRUE(PeerHasNode(*m_second, 2, discussion)) << m_second->Output();

    // A discussion with one other person is a chat with him: nothing is asked
    // of the server, nothing is sent.
    EXPECT_EQ(CreateFromMainWindow(*m_frame, 2, L"", {second}, failure), 0);
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(WaitUntil([&] { return m_probe->PageLoaded(0, second); }));
    EXPECT_EQ(Creates().size(), 2u);
    EXPECT_TRUE(m_probe->Stored(0, second).empty());
    EXPECT_EQ(s_env->Control()->oneToOneSession(own, second), 0);

    // That chat window's add-person button: a discussion with user002 listed
    // already; user003 is added to it.
    WindowImplBase* chat = m_probe->ChatWindow(0, second);
    ASSERT_NE(chat, nullptr);
    const int trio = CreateThroughDialog([&] { ClickControl(*chat, L"btn_add_person"); }, 2, L"", {third}, failure,
                                         [&](CCreateGroupDlg& dialog) {
                                             EXPECT_NE(dialog.GetSelectionList()->FindItem(second, 2), nullptr);
                                         });
    ASSERT_GT(trio, 0) << failure;
    ASSERT_EQ(Creates().size(), 3u);
    EXPECT_EQ(Creates()[2], "userId=10001 gid=0 count=3 type=1 limit=200 members=10001:0:0,10002:1:0,10003:1:0 "
                            "name=李伟,张伟,刘伟敏");

    // The discussion's own add-person button: the member manager adds user004.
    ASSERT_TRUE(WaitUntil([&] { return m_probe->PageLoaded(2, trio); }));
    WindowImplBase* trioChat = m_probe->ChatWindow(2, trio);
    ASSERT_NE(trioChat, nullptr);
    bool added = false;
    {
        WhenWindowShows manager(L"CManagerMemberDlg", [&](CWindowWnd& window) {
            auto* dialog = dynamic_cast<CManagerMemberDlg*>(&window);
            ASSERT_NE(dialog, nullptr);
            if (!TickAll(*dialog, {fourth}) || !ClickControl(*dialog, L"btn_ok"))
                dialog->Close(2);
            else
                added = WaitUntil([&] { return !dialog->GetHWND() || !win::IsWindow(dialog->GetHWND()); });
        });
        ASSERT_TRUE(ClickControl(*trioChat, L"btn_add_person"));
        EXPECT_TRUE(manager.Ran());
    }
    EXPECT_TRUE(added);
    const std::string trioKey = " 2 " + std::to_string(trio);
    ASSERT_TRUE(PeerHasNode(*m_second, 2, trio));
    EXPECT_TRUE(WaitUntil([&] {
        for (const Json::Value& m : Parse(m_second->Ask("GMEMBERS" + trioKey, "GMEMBERS ")))
            if (m["id"].asInt() == fourth && m["state"].asInt() == 0)
                return true;
        m_second->Ask("GREFRESH" + trioKey, "GASKED ");
        WaitUntil([] { return false; }, 500);
        return false;
    })) << m_second->Output();

    // "发送短信": user002 and user003 picked in the member picker, a text, "发送".
    const size_t before = s_env->Control()->sentSms().size();
    bool sent = false;
    {
        WhenWindowShows compose(L"SendSMSFrame", [&](CWindowWnd& window) {
            auto* frame = dynamic_cast<WindowImplBase*>(&window);
            ASSERT_NE(frame, nullptr);
            {
                WhenWindowShows picker(L"CManagerMemberDlg", [&](CWindowWnd& pickerWindow) {
                    auto* dialog = dynamic_cast<CManagerMemberDlg*>(&pickerWindow);
                    if (!dialog || !TickAll(*dialog, {second, third}) ||
                        !ClickControl(*dialog, L"btn_ok"))
                        pickerWindow.Close(2);
                });
                EXPECT_TRUE(ClickControl(*frame, L"btn_add_contact"));
                EXPECT_TRUE(picker.Ran());
            }
            frame->FindControl(L"redt_text")->SetText(L"今晚 8 点停电检修");
            EXPECT_TRUE(Draw(window, "SendSMSFrame-standin.png"));
            EXPECT_TRUE(ClickControl(*frame, L"opt_ok"));
            // The server's answer closes it.
            sent = WaitUntil([&] { return !frame->GetHWND() || !win::IsWindow(frame->GetHWND()); });
            if (!sent)
                frame->Close(2);
        });
        ChooseMenuItem(*m_frame, L"btnaddmenu_onsendsms");
        EXPECT_TRUE(compose.Ran());
    }
    ASSERT_TRUE(sent);
    const ZelkStandIn::SentSmsSeq gateway = s_env->Control()->sentSms();
    ASSERT_EQ(gateway.size(), before + 1);
    const ZelkStandIn::SentSms& sms = gateway.back();
    EXPECT_EQ(std::string(sms.content.begin(), sms.content.end()),
              "{\"content\":[{\"text\":\"今晚 8 点停电检修\",\"type\":0}],\"font\":{\"bold\":0,\"color\":\"0\","
              "\"fontfamily\":\"宋体\",\"italic\":0,\"size\":14,\"underline\":0}}\n");
    EXPECT_EQ(sms.phoneNumbers, (Zelk::StringSeq{"13800001002", "13800001003"}));
    EXPECT_EQ(sms.senderId, own);

    // The QR window: its code, read from what the window shows, binds a phone
    // once the stand-in's phone scans it.
    std::vector<std::string> codes;
    {
        WhenWindowShows qr(L"CDeviceBindQrWnd", [&](CWindowWnd& window) {
            if (WaitUntil([&] {
                    codes = ReadQrCodes(GetHostWidget(window.GetHWND())->grab().toImage());
                    return !codes.empty();
                })) {
                EXPECT_TRUE(Draw(window, "DeviceBindQr-standin.png"));
            }
            ClickControl(window, L"btn_close");
        });
        ASSERT_TRUE(ClickControl(*m_frame, L"btn_qr_device_bind"));
        EXPECT_TRUE(qr.Ran());
    }
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].find("zelkbind:"), 0u) << codes[0];
    EXPECT_EQ(s_env->Control()->scanBindQr(codes[0], "测试手机"), own);
    EXPECT_EQ(s_env->Control()->boundDevices(own), (Zelk::StringSeq{"测试手机"}));
}
