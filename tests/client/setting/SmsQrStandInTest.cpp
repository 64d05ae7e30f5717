// SMS and device binding through the real router and the stand-in, with
// user001 signed in: the compose window's send lands byte for byte in the
// fake gateway, the server refuses what it must, and the QR window's code is
// read back from its picture and scanned by the control interface playing
// the phone. Pictures of the QR window go to screenshots/.
#include "setting/devicebind/DeviceBindQrController.h"
#include "setting/sms/SendSMSFrame.h"
#include "setting/ZelkSMSMessageHelper.h"
#include "login/UserPresenceManager.h"
#include "main/WinMessageBox.h"
#include "share/AppMessageEx/ZelkAppMessageHelper.h"

#include "ZelkRequestCommon.h"
#include "ZelkUIRoster.h"

#include "ChainTestSupport.h"
#include "QrCodeReader.h"
#include "SignedInStandInTest.h"
#include "ZelkRosterDB.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace Zelk;
using ZelkTest::SignedInStandInTest;
using ZelkTest::WaitUntil;

// The text is what remains of the one typed in the window: the blanks and the line feed around it
// are gone, the blanks inside it stay.
const char* const kExpectedContent =
    "{\"content\":[{\"text\":\"今晚 8 点停电检修\",\"type\":0}],\"font\":{\"bold\":0,\"color\":\"0\","
    "\"fontfamily\":\"宋体\",\"italic\":0,\"size\":14,\"underline\":0}}\n";

// The texts of the QR codes in a picture file.
std::vector<std::string> ReadCodes(const std::string& path)
{
    return ZelkTest::ReadQrCodes(QImage(QString::fromStdString(path)));
}

class SmsQrStandInTest : public SignedInStandInTest, public sigslot::has_slots<> {
public:
    // Slots may run on other threads: leave the signals before the members go.
    ~SmsQrStandInTest() override { disconnect_all(); }

protected:
    void SetUp() override
    {
        SignedInStandInTest::SetUp();
        // A failed ASSERT in the base class's SetUp only leaves that function, so this one has to
        // stop by itself before it uses a session that is not there.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_rosterDB.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        // The roster keeps a pointer to m_rosterDB, so the database is opened first, and the
        // roster then becomes the instance that the code under test finds.
        m_roster = new ZelkRoster(&m_rosterDB, nullptr);
        ZelkRoster::SetInstanceForTesting(m_roster);
        ZelkSMSMessageHelper::GetInstance()->SignalSendSms.connect(this, &SmsQrStandInTest::OnSendSms);
        ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage.connect(this, &SmsQrStandInTest::OnReadSms);
        ZAMHelper::GetInstance()->SignalQRCodeImage.connect(this, &SmsQrStandInTest::OnQRCode);
    }
    void TearDown() override
    {
        // The order matters: first no more answers may arrive, then the shared roster instance is
        // withdrawn and the fixture's reference dropped, and only then is the database beneath it
        // closed. The sign-in is undone last.
        ZelkSMSMessageHelper::GetInstance()->SignalSendSms.disconnect(this);
        ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage.disconnect(this);
        ZAMHelper::GetInstance()->SignalQRCodeImage.disconnect(this);
        ZelkRoster::SetInstanceForTesting(nullptr);
        m_roster = nullptr;
        m_rosterDB.CloseDB();
        SignedInStandInTest::TearDown();
    }

    void OnSendSms(int tag, bool ok)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sends.emplace_back(tag, ok);
    }
    // Rows of {sessionID, ok, index}.
    void OnReadSms(const ReadSmsMessageReqUI& reqUI, const bool& ok, const int& index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reads.push_back({reqUI.sessionID, ok ? 1 : 0, index});
    }
    void OnQRCode(int code, const std::string&)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_qrCodes.push_back(code);
    }
    // Takes the list by reference and touches it only once the lock is held, so a slot cannot be
    // adding to it during the copy. The caller then works on a snapshot.
    template <class T>
    std::vector<T> Copy(const std::vector<T>& list)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return list;
    }

    // A request as the compose window fills it, with the given text and numbers.
    static SendSmsRequest Request(const std::string& text, const StringSeq& numbers)
    {
        SendSmsRequest request;
        // The header and the corporation come from the signed-in user, so a request is valid apart
        // from what a test changes in it. The draft's own checks are not run here, so faulty text
        // and too many numbers do get as far as the server.
        FillRequestHeader(request);
        request.corpId = LoginUnities::GetInstance()->GetCorpId();
        DuiLib::SmsDraft draft;
        draft.text = Utf8ToWide(text);
        draft.numbers = numbers;
        DuiLib::FillSmsRequest(draft, request);
        return request;
    }

    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_rosterDB;
    ZelkRosterPtr m_roster;
    std::mutex m_mutex;
    std::vector<std::pair<int, bool>> m_sends;
    std::vector<std::vector<int>> m_reads;
    std::vector<int> m_qrCodes;
};

TEST_F(SmsQrStandInTest, TheComposeWindowsSmsReachesTheGatewayByteForByte)
{
    // The gateway's list may already hold messages, so this test counts from here instead of from
    // zero.
    const size_t before = s_env->Control()->sentSms().size();
    // The window keeps its default services except for two: the result tip is recorded instead of
    // shown, and the batch input answers at once with two numbers, where 1 stands for an accepted
    // dialog. The sending itself stays real.
    DuiLib::SmsComposerServices services = DuiLib::DefaultSmsServices();
    std::vector<std::wstring> tips;
    services.resultTip = [&tips](DuiLib::HWND, const std::wstring& text, bool) { tips.push_back(text); };
    services.batchInput = [](DuiLib::HWND, std::vector<std::wstring>& numbers) -> DuiLib::UINT {
        numbers = DuiLib::ParseBatchNumbers(L"13900000001\uFF0C13900000002", L"");
        return 1;
    };
    DuiLib::CSendSMSFrame frame(nullptr, services);
    ASSERT_TRUE(frame.Create(nullptr, L"手机短息", 0x100, 0));
    frame.ShowWindow(true);
    zelktest::Pump(5);
    DuiLib::TNotifyUI click;
    click.sType = L"click";
    // OnClick is called directly with a notification made by hand; the sender in it decides which
    // button counts as pressed.
    click.pSender = frame.FindControl(L"btn_add_phone");
    frame.OnClick(click);
    frame.FindControl(L"redt_text")->SetText(L"  今晚 8 点停电检修 \n");
    // Fetched before the send, because the answer closes the window and the wait below needs its
    // handle to notice that.
    const DuiLib::HWND hwnd = frame.GetHWND();
    click.pSender = frame.FindControl(L"opt_ok");
    frame.OnClick(click);
    ASSERT_TRUE(WaitUntil([&] { return !DuiLib::IsWindow(hwnd); })) << "the answer closes the window";
    EXPECT_EQ(tips, std::vector<std::wstring>{L"手机短信发送成功"});

    const ZelkStandIn::SentSmsSeq sent = s_env->Control()->sentSms();
    ASSERT_EQ(sent.size(), before + 1);
    const ZelkStandIn::SentSms& sms = sent.back();
    EXPECT_EQ(std::string(sms.content.begin(), sms.content.end()), kExpectedContent);
    EXPECT_EQ(sms.phoneNumbers, (StringSeq{"13900000001", "13900000002"}));
    EXPECT_EQ(sms.senderId, 10001);
    // The numbers have no names, so they stand for themselves, and two receivers are few enough to
    // be listed without a total.
    EXPECT_EQ(sms.receiverText, "13900000001,13900000002");
}

TEST_F(SmsQrStandInTest, TheServerRefusesWhatNoGatewayShouldTake)
{
    const size_t before = s_env->Control()->sentSms().size();
    // The numbers run from 13900001000 to 13900001050 and are all different, so dropping repeats
    // could not bring the 51 down to the limit of 50.
    StringSeq many;
    for (int i = 0; i < 51; ++i)
        many.push_back("1390000" + std::to_string(1000 + i));
    // Only the content is replaced after the request was filled, so a refusal can be put down to
    // it and not to a missing receiver or header.
    SendSmsRequest notJson = Request("x", {"13900000001"});
    const std::string raw = "not json";
    notJson.content.assign(raw.begin(), raw.end());
    SendSmsRequest foreignCorp = Request("x", {"13900000001"});
    foreignCorp.corpId = 999;
    SendSmsRequest withPeople = Request("同事们好", {});
    withPeople.userIds = {10002, 10003, 999999};

    // Only the last two cases may reach the gateway. The row with 500 characters is the
    // counterpart to the one with 501 and shows that the limit itself is still allowed.
    const struct {
        const char* what;
        SendSmsRequest request;
        bool ok;
    } cases[] = {
        {"51 receivers over the stand-in's 50", Request("x", many), false},
        {"blank text", Request("   ", {"13900000001"}), false},
        {"501 characters", Request(std::string(501, 'x'), {"13900000001"}), false},
        {"content that is no message", notJson, false},
        {"another corporation", foreignCorp, false},
        {"nobody to send to", Request("x", {}), false},
        {"500 characters", Request(std::string(500, 'x'), {"13900000001"}), true},
        {"people named by id, an unknown one passed over", withPeople, true},
    };
    for (const auto& c : cases) {
        // All cases use tag 7, so the tag cannot tell them apart. Each one waits for exactly one
        // more answer before the next request goes out, which makes the last entry the answer to
        // this case.
        const size_t answers = Copy(m_sends).size();
        // True means only that the request went out, and it is expected for the refused ones too.
        // The server's verdict arrives later through the signal.
        ASSERT_TRUE(ZelkSMSMessageHelper::GetInstance()->ReqSendSms(7, c.request)) << c.what;
        ASSERT_TRUE(WaitUntil([&] { return Copy(m_sends).size() == answers + 1; })) << c.what;
        EXPECT_EQ(Copy(m_sends).back(), std::make_pair(7, c.ok)) << c.what;
    }
    const ZelkStandIn::SentSmsSeq sent = s_env->Control()->sentSms();
    // Two more messages for eight requests: the refused ones left no trace in the gateway. The
    // last one is the message to people, since the cases run in order.
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent.back().phoneNumbers.size(), 2u) << "the directory's numbers of the two known people";

    // A read mark of a session that is not the user's own SMS record.
    ReadSmsMessageRequest read;
    FillRequestHeader(read);
    read.sessionID = 1;
    read.readIndex = 57;
    // read is what goes to the server, while reqUI comes back with the answer, so both must name
    // the same session.
    ReadSmsMessageReqUI reqUI;
    reqUI.sessionType = 6;
    reqUI.sessionID = 1;
    ASSERT_TRUE(ZelkSMSMessageHelper::GetInstance()->ReqReadSmsMessage(reqUI, read));
    ASSERT_TRUE(WaitUntil([&] { return Copy(m_reads).size() == 1; }));
    // Session 1, refused, and index 0 instead of the 57 that was asked for.
    EXPECT_EQ(Copy(m_reads)[0], (std::vector<int>{1, 0, 0}));
    // The same read mark, built by the helper from the session reqUI names.
    ASSERT_TRUE(ZelkSMSMessageHelper::GetInstance()->ReqReadSmsMessage(reqUI, 57));
    ASSERT_TRUE(WaitUntil([&] { return Copy(m_reads).size() == 2; }));
    EXPECT_EQ(Copy(m_reads)[1], (std::vector<int>{1, 0, 0}));
}

TEST_F(SmsQrStandInTest, AUserWithoutTheRightSendsNothing)
{
    // Two steps on purpose: reset with a new object would build the second client while the first
    // one still exists. This way user001's client is gone before user006's is made.
    m_me.reset();
    m_me.reset(new ZelkTest::SignedInClient(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
    std::string failure;
    ASSERT_TRUE(m_me->SignIn("user006", failure)) << failure;
    const size_t before = s_env->Control()->sentSms().size();
    ASSERT_TRUE(ZelkSMSMessageHelper::GetInstance()->ReqSendSms(1, Request("x", {"13900000001"})));
    ASSERT_TRUE(WaitUntil([&] { return Copy(m_sends).size() == 1; }));
    // The request does go out, and the refusal comes back as an ordinary answer with its tag. The
    // unchanged count below shows that the gateway was not reached.
    EXPECT_EQ(Copy(m_sends)[0], std::make_pair(1, false));
    EXPECT_EQ(s_env->Control()->sentSms().size(), before);
}

TEST_F(SmsQrStandInTest, TheWindowsCodeIsReadAndScannedOnceBeforeItExpires)
{
    // The main window marks its own PC online after sign-in; the window asks
    // nothing while it is not.
    const LoginUnitiesPtr context = LoginUnities::GetInstance();
    UserPresenceManager::GetInstance()->UpdatePresence(context->GetUserId(), context->GetDeviceRegId(), 0, 0, 0);
    std::vector<std::wstring> boxes;
    // Closes any message box as soon as it appears, so that none can hold up the test, and keeps
    // its text. The list must be empty at the end.
    DuiLib::SetMessageBoxShownHook([&boxes](DuiLib::CWinMessageBox& box) {
        boxes.push_back(box.GetMessageText());
        box.Close(1);
    });
    DuiLib::QrBindServices services = DuiLib::DefaultQrBindServices();
    // The controller writes its pictures here, so they disappear together with the fixture's
    // temporary folder.
    services.folder = m_dir.path().toStdString();
    std::string payload;
    {
        DuiLib::CDeviceBindQrController controller(LoginUnities::GetInstance()->GetUserId(), services);
        controller.ShowQrWindow(nullptr, true);
        DuiLib::CDeviceBindQrWnd& wnd = controller.Window();
        // The window opens before its code has arrived from the server, so the files are not
        // looked at until a picture is shown.
        ASSERT_TRUE(WaitUntil([&] { return !wnd.GetShownImage().empty(); }));
        QDir().mkpath("screenshots");
        EXPECT_TRUE(DuiLib::GetHostWidget(wnd.GetHWND())->grab().save("screenshots/DeviceBindQr.png"));

        const std::vector<std::string> files = controller.WrittenFiles();
        ASSERT_EQ(files.size(), 1u);
        const std::vector<std::string> codes = ReadCodes(files[0]);
        ASSERT_EQ(codes.size(), 1u) << "one readable code in the picture";
        payload = codes[0];
        // A position of 0 means that the payload starts with this prefix, not merely that it
        // contains it.
        EXPECT_EQ(payload.find("zelkbind:"), 0u) << payload;
        EXPECT_EQ(payload.find("10001"), std::string::npos) << "a token, not the user id";

        // A successful scan returns the id of the user the device was bound to. A token that is
        // used up or unknown gives -1, one that has run out gives -2.
        EXPECT_EQ(s_env->Control()->scanBindQr(payload, "测试手机"), 10001);
        EXPECT_EQ(s_env->Control()->boundDevices(10001), (StringSeq{"测试手机"}));
        EXPECT_EQ(s_env->Control()->scanBindQr(payload, "另一部手机"), -1) << "a token binds once";

        // A refreshed code runs out after its two minutes.
        controller.RequestQrImage();
        // A refresh writes a second file next to the first, so the new code is at index 1 and the
        // old payload remains available for comparison.
        ASSERT_TRUE(WaitUntil([&] { return controller.WrittenFiles().size() == 2; }));
        const std::vector<std::string> fresh = ReadCodes(controller.WrittenFiles()[1]);
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_NE(fresh[0], payload);
        s_env->Control()->advanceClock(121);
        EXPECT_EQ(s_env->Control()->scanBindQr(fresh[0], "晚到的手机"), -2);
        EXPECT_EQ(s_env->Control()->scanBindQr("zelkbind:0123", "猜的"), -1);
        // Still the one device from the first scan: none of the failed scans added another.
        EXPECT_EQ(s_env->Control()->boundDevices(10001).size(), 1u);
        wnd.Close();
        // Lets pending events run while the controller and its window still exist; both end with
        // this block.
        zelktest::Pump(5);
    }
    // The hook refers to the local list of texts, so it has to be removed before the test returns.
    DuiLib::SetMessageBoxShownHook(nullptr);
    EXPECT_TRUE(boxes.empty());

    // Nobody gets a code for someone else.
    const size_t answers = Copy(m_qrCodes).size();
    ASSERT_TRUE(ZAMHelper::GetInstance()->ReqQRCodeImage("10002", 200));
    ASSERT_TRUE(WaitUntil([&] { return Copy(m_qrCodes).size() > answers; }));
    // The request for another user's id is sent, and its answer carries a code other than 0, so
    // the refusal is the server's and not the helper's.
    EXPECT_NE(Copy(m_qrCodes).back(), 0);
}

} // namespace
