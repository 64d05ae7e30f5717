// The SMS compose window over recorded services: receivers from the batch
// input and the picker, the checks before a send, the answer handed over
// from another thread, the reply time-out on virtual time, and pictures of
// the window and the batch input (screenshots/).
#include "setting/sms/BatchInputFrame.h"
#include "setting/sms/SendSMSFrame.h"
#include "setting/ZelkSMSMessageHelper.h"

#include <EventWait.h>
#include <Screenshot.h>

#include <win/testing/VirtualTime.h>

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// Builds the message only; the caller passes it to the window's OnClick, so no mouse input is
// needed.
TNotifyUI Click(CControlUI* sender)
{
    TNotifyUI msg;
    msg.sType = L"click";
    msg.pSender = sender;
    return msg;
}

// The main window: counts the session-list resynchronisations it is asked for.
struct OwnerWindow : CWindowWnd {
    LPCTSTR GetWindowClassName() const override { return L"SmsTestOwner"; }
    // Counts the message and still passes it on, so the window's usual handling stays as it was.
    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg == CSendSMSFrame::kMsgSyncSessionList)
            ++syncs;
        return CWindowWnd::HandleMessage(msg, w, l);
    }
    int syncs = 0;
};

// One result message; closeSoon comes as true with the success text and as false with the failure
// text.
struct Tip {
    std::wstring text;
    bool closeSoon;
    bool operator==(const Tip& o) const { return text == o.text && closeSoon == o.closeSoon; }
};

// Outside services are replaced with lambdas over the members below. A test sets m_limit, m_pick,
// m_pasted or m_handedOver before a click and afterwards reads m_sent, m_tags and m_tips.
class SendSMSFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_owner.Create(nullptr, L"owner", 0, 0));
        m_services.limit = [this] { return m_limit; };
        m_services.pickPeople = [this](HWND, std::vector<int>& ids) {
            ids = m_pick;
            // An empty choice is reported like a cancelled picker.
            return !ids.empty();
        };
        m_services.person = [](int id) {
            SmsPickedPerson p;
            p.departmentId = 3;
            p.name = L"同事" + std::to_wstring(id);
            p.avatar = CDialogBuilder::ResolveSkinPath(L"main/image/default_avatar.png");
            return p;
        };
        m_services.batchInput = [this](HWND, std::vector<std::wstring>& numbers) -> UINT {
            // The pasted text goes through the real ParseBatchNumbers, so the tests cover its
            // separators too.
            numbers = ParseBatchNumbers(m_pasted, L"");
            return 1;
        };
        m_services.fillSender = [](Zelk::SendSmsRequest& request) {
            request.userId = 10001;
            request.senderName = "user001";
        };
        m_services.send = [this](int tag, const Zelk::SendSmsRequest& request) {
            // The request is recorded before the result is given, so m_sent also counts sends that
            // were not handed over.
            m_sent.push_back(request);
            m_tags.push_back(tag);
            return m_handedOver;
        };
        m_services.resultTip = [this](HWND, const std::wstring& text, bool closeSoon) {
            m_tips.push_back({text, closeSoon});
        };
    }
    void TearDown() override
    {
        // The frame goes before the window that owns it, and the pump then handles what their
        // closing posted.
        m_frame.reset();
        m_owner.Close();
        Pump();
    }

    // Closes a window left from an earlier round and pumps before replacing the frame, so a loop
    // over cases gets an empty draft from each call.
    CSendSMSFrame& Open()
    {
        if (m_frame && IsWindow(m_frame->GetHWND())) {
            m_frame->Close(2);
            Pump();
        }
        m_frame.reset(new CSendSMSFrame(m_owner.GetHWND(), m_services));
        EXPECT_TRUE(m_frame->Create(m_owner.GetHWND(), L"手机短息", 0x100, 0));
        m_frame->ShowWindow(true);
        Pump();
        return *m_frame;
    }
    void ClickOn(const wchar_t* name)
    {
        TNotifyUI click = Click(m_frame->FindControl(name));
        m_frame->OnClick(click);
        Pump();
    }
    void Type(const std::wstring& text)
    {
        m_frame->FindControl(L"redt_text")->SetText(text);
    }
    bool OkEnabled() { return m_frame->FindControl(L"opt_ok")->IsEnabled(); }
    // The answer as the helper emits it: on another thread; of the send
    // with that number (0 the first), by default the last one.
    void Answer(bool ok, int send = -1)
    {
        // With no send recorded, size() - 1 wraps to the largest value, and at() throws for it
        // instead of reading out of range.
        const int tag = m_tags.at(send < 0 ? m_tags.size() - 1 : static_cast<size_t>(send));
        // The signal carries the tag of the send it answers, by which the window tells its current
        // send from an earlier one. The join makes sure it is emitted before the pump.
        std::thread([ok, tag] { Zelk::ZelkSMSMessageHelper::GetInstance()->SignalSendSms(tag, ok); }).join();
        Pump();
    }

    OwnerWindow m_owner;
    SmsComposerServices m_services;
    std::unique_ptr<CSendSMSFrame> m_frame;
    // 0 sets no limit: tests that leave it at 0 can still send to a receiver.
    int m_limit = 0;
    std::vector<int> m_pick;
    std::wstring m_pasted;
    bool m_handedOver = true;
    std::vector<int> m_tags; // the tag each send went out with
    std::vector<Zelk::SendSmsRequest> m_sent;
    std::vector<Tip> m_tips;
};

TEST_F(SendSMSFrameTest, PastedNumbersBecomeOneItemEachAndTheListDropsRepeats)
{
    Open();
    // Comma, full-width semicolon and line break each separate numbers here. Three numbers are
    // pasted, and the repeated one leaves two items.
    m_pasted = L"13800000001,13800000002\uFF1B\r\n13800000001";
    ClickOn(L"btn_add_phone");
    auto listed = m_frame->TypedReceivers();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].phone, L"13800000001");
    EXPECT_EQ(listed[1].phone, L"13800000002");
    EXPECT_EQ(listed[0].name, L"");

    // The 300 digits are cut to 255, and 13800000002 is already listed from the first paste, so
    // the list grows from two to three.
    m_pasted = std::wstring(300, L'9') + L"\n13800000002";
    ClickOn(L"btn_add_phone");
    listed = m_frame->TypedReceivers();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].phone, std::wstring(255, L'9'));

    // The item's own button removes it.
    CControlUI* remove = m_frame->FindControl(L"tree_sel")->FindControl(
        [](CControlUI* c, void*) -> CControlUI* { return c->GetName() == L"btn_del_phone" ? c : nullptr; }, nullptr,
        UIFIND_ALL);
    TNotifyUI click = Click(remove);
    m_frame->OnClick(click);
    EXPECT_EQ(m_frame->TypedReceivers().size(), 2u);
}

// 10002 comes twice in one choice and 10003 in both choices; each is kept once, in the order in
// which it first came.
TEST_F(SendSMSFrameTest, PickedPeopleAreAddedOnceAndRemovedByTheirButton)
{
    Open();
    m_pick = {10002, 10003, 10002};
    ClickOn(L"btn_add_contact");
    m_pick = {10003, 10004};
    ClickOn(L"btn_add_contact");
    EXPECT_EQ(m_frame->PickedIds(), (std::vector<int>{10002, 10003, 10004}));

    auto* tree = m_frame->FindControl<CTreeLayoutUI>(L"tree_sel");
    CTreeElementUI* row = tree->FindNode(L"SelEmployeetreePrefix_10003");
    ASSERT_NE(row, nullptr);
    CControlUI* remove = row->FindControl(
        [](CControlUI* c, void*) -> CControlUI* { return c->GetName() == L"btn_delselmember" ? c : nullptr; },
        nullptr, UIFIND_ALL);
    // The button lies inside the row of 10003, so the window has to find the person from the
    // sender alone.
    TNotifyUI click = Click(remove);
    m_frame->OnClick(click);
    EXPECT_EQ(m_frame->PickedIds(), (std::vector<int>{10002, 10004}));
    EXPECT_EQ(tree->FindNode(L"SelEmployeetreePrefix_10003"), nullptr);
}

// Each case breaks one check and satisfies the others, so the tip shown tells which check stopped
// the send.
TEST_F(SendSMSFrameTest, ADraftThatFailsItsChecksIsNotSent)
{
    win::testing::VirtualTime time;
    const struct {
        const char* what;
        int limit;
        std::vector<int> people;
        std::wstring text;
        std::wstring tip;
    } cases[] = {
        {"eleven of ten", 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, L"hi", L"群发短信最大条数为10条，所选人数已超过配置值"},
        {"blanks only", 0, {1}, L" \t\r\n ", L"手机消息不能为空"},
        {"501 characters", 0, {1}, std::wstring(501, L'x'), L"手机消息已超最大限制长度！"},
        {"nobody", 0, {}, L"hi", L"短信接收者不能为空"},
    };
    for (const auto& c : cases) {
        m_limit = c.limit;
        Open();
        m_pick = c.people;
        // Without people the picker reports a cancelled choice, so the list of receivers stays
        // empty in the last case.
        ClickOn(L"btn_add_contact");
        Type(c.text);
        ClickOn(L"opt_ok");
        EXPECT_EQ(m_frame->GetTipText(), c.tip) << c.what;
        // A refused draft stays open with its button enabled, so the user can correct it and try
        // again.
        EXPECT_TRUE(m_frame->IsVisible()) << c.what;
        EXPECT_TRUE(OkEnabled()) << c.what;
        time.Advance(CSendSMSFrame::kTipMs);
        Pump();
        EXPECT_EQ(m_frame->GetTipText(), L"") << "the tip goes after five seconds: " << c.what;
    }
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(SendSMSFrameTest, ASuccessClosesTheWindowAndAsksForTheSessionList)
{
    m_limit = 10;
    Open();
    m_pasted = L"13800000001,13800000002,13800000003,13800000004";
    ClickOn(L"btn_add_phone");
    m_pick = {10002, 10003, 10004, 10005, 10006, 10007};
    ClickOn(L"btn_add_contact");
    // Two items edited to the same number count once.
    auto* tree = m_frame->FindControl<CTreeLayoutUI>(L"tree_sel");
    tree->FindNode(L"Phone_Number_Contact_1")
        ->FindControl([](CControlUI* c, void*) -> CControlUI* { return c->GetName() == L"edit_phone" ? c : nullptr; },
                      nullptr, UIFIND_ALL)
        ->SetText(L"13800000001");
    tree->FindNode(L"Phone_Number_Contact_0")
        ->FindControl([](CControlUI* c, void*) -> CControlUI* { return c->GetName() == L"edit_name" ? c : nullptr; },
                      nullptr, UIFIND_ALL)
        ->SetText(L"张三");
    Type(L"各位同事：今晚 20:00 至 22:00 机房停电检修，期间邮件和内网系统暂停服务，请提前保存好工作。");
    EXPECT_TRUE(zelktest::SaveScreenshot(GetHostWidget(m_frame->GetHWND()), "SendSMSFrame.png"));
    // With two blanks in front and a line break behind, the text has 503 characters. It passes
    // while 501 letters are refused, so the length is taken after trimming.
    Type(std::wstring(L"  ") + std::wstring(500, L'字') + L"\n");

    ClickOn(L"opt_ok");
    ASSERT_EQ(m_sent.size(), 1u) << "ten receivers of ten pass";
    const Zelk::SendSmsRequest& request = m_sent[0];
    // 13800000002 is missing because its item was edited to the number of the first item, and the
    // two were merged.
    EXPECT_EQ(request.phoneNumbers, (Zelk::StringSeq{"13800000001", "13800000003", "13800000004"}));
    EXPECT_EQ(request.userIds, (Zelk::IntSeq{10002, 10003, 10004, 10005, 10006, 10007}));
    // The text names the first three receivers and then gives the total: three numbers and six
    // people make 9. The first item was given a name, which takes the place of its number.
    EXPECT_EQ(request.receiverText, "张三,13800000003,13800000004 等9人");
    EXPECT_EQ(request.senderName, "user001");
    EXPECT_FALSE(m_frame->IsVisible()) << "hidden while the answer is awaited";
    EXPECT_FALSE(OkEnabled());

    // Kept before the answer, because success destroys the window and the check below needs its
    // former handle.
    const HWND hwnd = m_frame->GetHWND();
    Answer(true);
    EXPECT_EQ(m_tips, (std::vector<Tip>{{L"手机短信发送成功", true}}));
    EXPECT_EQ(m_owner.syncs, 1);
    EXPECT_FALSE(IsWindow(hwnd));
}

// Sends three times from one window. A failure leaves receivers and text in place, so each further
// try needs no new input.
TEST_F(SendSMSFrameTest, AFailureOrNoAnswerInTimeShowsTheWindowAgain)
{
    win::testing::VirtualTime time;
    Open();
    m_pick = {10002};
    ClickOn(L"btn_add_contact");
    Type(L"hi");

    // Refused by the server.
    ClickOn(L"opt_ok");
    Answer(false);
    EXPECT_EQ(m_tips, (std::vector<Tip>{{L"手机短信发送失败", false}}));
    EXPECT_TRUE(m_frame->IsVisible());
    EXPECT_TRUE(OkEnabled());

    // Never handed over.
    m_handedOver = false;
    ClickOn(L"opt_ok");
    // The send itself reported failure, so the second tip comes without an answer and without any
    // time passing.
    EXPECT_EQ(m_tips.size(), 2u);
    EXPECT_TRUE(m_frame->IsVisible());
    EXPECT_TRUE(OkEnabled());

    // Lost on the way: the time-out ends the wait; a late answer changes nothing.
    m_handedOver = true;
    ClickOn(L"opt_ok");
    EXPECT_FALSE(m_frame->IsVisible());
    // One step short of the time-out the window is still waiting; the single step that follows
    // reaches it.
    time.Advance(CSendSMSFrame::kAnswerMs - 1);
    Pump();
    EXPECT_FALSE(m_frame->IsVisible());
    EXPECT_EQ(m_tips.size(), 2u);
    time.Advance(1);
    Pump();
    EXPECT_TRUE(m_frame->IsVisible());
    EXPECT_TRUE(OkEnabled());
    ASSERT_EQ(m_tips.size(), 3u);
    EXPECT_EQ(m_tips[2], (Tip{L"手机短信发送失败", false}));
    // This answers the third send, whose wait has ended, so even a success brings no tip and no
    // resynchronisation, and the window stays open.
    Answer(true);
    EXPECT_EQ(m_tips.size(), 3u);
    EXPECT_EQ(m_owner.syncs, 0);
    EXPECT_TRUE(m_frame->IsVisible());
    // The send that was not handed over is counted as well.
    EXPECT_EQ(m_sent.size(), 3u);
}

// A send whose answer is late counts as failed; its answer, when it comes
// after the user sent again, belongs to that earlier send, not to the one
// now awaited.
TEST_F(SendSMSFrameTest, ALateAnswerOfAnEarlierSendIsNotTakenForTheNextOne)
{
    win::testing::VirtualTime time;
    // Both late results are tried, so that neither a success nor a failure of the first send can
    // be taken for the second.
    for (const bool lateOk : {true, false}) {
        Open();
        m_pick = {10002};
        ClickOn(L"btn_add_contact");
        Type(L"hi");
        ClickOn(L"opt_ok");
        time.Advance(CSendSMSFrame::kAnswerMs);
        Pump();
        ASSERT_TRUE(m_frame->IsVisible()) << lateOk;
        ClickOn(L"opt_ok");
        ASSERT_EQ(m_sent.size(), 2u) << lateOk;
        const HWND hwnd = m_frame->GetHWND();
        // Drops the failure tip that the time-out of the first send has left.
        m_tips.clear();

        // Send 0 went out with the first tag, which is no longer awaited, so the window keeps
        // waiting and stays hidden.
        Answer(lateOk, 0);
        EXPECT_TRUE(m_frame->IsSending()) << lateOk;
        EXPECT_FALSE(m_frame->IsVisible()) << lateOk;
        EXPECT_TRUE(m_tips.empty()) << lateOk;

        // The second send's own answer decides.
        Answer(!lateOk, 1);
        // The second answer is the opposite of the late one, so a tip taken from the wrong send
        // would not match.
        const Tip expected = !lateOk ? Tip{L"手机短信发送成功", true} : Tip{L"手机短信发送失败", false};
        EXPECT_EQ(m_tips, std::vector<Tip>{expected}) << lateOk;
        // When lateOk is false, the second send succeeds and closes the window; when it is true,
        // the second send fails and the window remains. Its existence therefore equals lateOk.
        EXPECT_EQ(IsWindow(hwnd), lateOk) << lateOk;
        // Answer counts sends from the start of m_tags, so the records are emptied for the next
        // round, where 0 and 1 have to mean that round's sends.
        m_sent.clear();
        m_tags.clear();
    }
}

TEST(BatchInputFrameTest, ConfirmReadsTheNumbersAndCloseReadsNothing)
{
    for (const bool confirm : {true, false}) {
        CBatchInputFrame input;
        ASSERT_TRUE(input.Create(nullptr, L"手机号码录入", 0x100, 0));
        input.ShowWindow(true);
        Pump();
        // The full-width semicolon separates the two numbers, and the line break at the end yields
        // no empty third one.
        input.FindControl(L"richContent")->SetText(L"13800000001；13800000002\n");
        if (confirm) {
            EXPECT_TRUE(zelktest::SaveScreenshot(GetHostWidget(input.GetHWND()), "BatchInput.png"));
        }
        TNotifyUI click = Click(input.FindControl(confirm ? L"btnOK" : L"btnClose"));
        input.OnClick(click);
        Pump();
        const std::vector<std::wstring> expected =
            confirm ? std::vector<std::wstring>{L"13800000001", L"13800000002"} : std::vector<std::wstring>();
        // The numbers are read from the frame after the click has been handled. Closing leaves
        // them empty although a text had been entered.
        EXPECT_EQ(input.GetNumbers(), expected);
    }
}

} // namespace
