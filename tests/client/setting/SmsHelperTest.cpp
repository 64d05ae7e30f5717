// The SMS request helper's answers as its signals carry them, and a request
// without a command session.
#include "setting/ZelkSMSMessageHelper.h"

#include <Ice/LocalException.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Zelk;

namespace {

// Subscribes to the helper's two signals and writes every emission down as a row of ints, with ok
// as 1 or 0. Whole sequences can then be compared at once, including their order and any emission
// too many.
class SmsHelperTest : public ::testing::Test, public sigslot::has_slots<> {
protected:
    void SetUp() override
    {
        ZelkSMSMessageHelper::GetInstance()->SignalSendSms.connect(this, &SmsHelperTest::OnSend);
        ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage.connect(this, &SmsHelperTest::OnRead);
    }
    // The helper is a single shared instance that outlives the fixture, so the slots are taken off
    // after every test.
    void TearDown() override
    {
        ZelkSMSMessageHelper::GetInstance()->SignalSendSms.disconnect(this);
        ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage.disconnect(this);
    }
    void OnSend(int tag, bool ok) { sends.push_back({tag, ok ? 1 : 0}); }
    void OnRead(const ReadSmsMessageReqUI& reqUI, const bool& ok, const int& index)
    {
        reads.push_back({reqUI.sessionType, reqUI.key, reqUI.sessionID, ok ? 1 : 0, index});
    }

    // Rows of {tag, ok}; the rows in reads are {sessionType, key, sessionID, ok, index}.
    std::vector<std::vector<int>> sends;
    std::vector<std::vector<int>> reads;
};

TEST_F(SmsHelperTest, AnswersAndFailuresReachTheSignalsWithTheirCookie)
{
    // The callback object is called directly, without a connection. The signals fire within these
    // calls, so the lists can be compared right afterwards without waiting.
    ZelkSMSMessageCallbackPtr answer = new ZelkSMSMessageCallback();
    SendSmsResponse sent;
    sent.retCode = 3;
    answer->sendSmsCB(sent, new ZelkSMSMessageCookie(1));
    sent.retCode = 0;
    answer->sendSmsCB(sent, new ZelkSMSMessageCookie(1));
    // A lost connection reaches the same signal as a refusal, with ok false and the tag from the
    // cookie. The three calls so give {1, 0}, {1, 1} and {2, 0}.
    answer->sendSmsFailureCB(Ice::ConnectionLostException(__FILE__, __LINE__), new ZelkSMSMessageCookie(2));
    EXPECT_EQ(sends, (std::vector<std::vector<int>>{{1, 0}, {1, 1}, {2, 0}}));

    ReadSmsMessageReqUI reqUI;
    reqUI.sessionType = 6;
    reqUI.key = 1214;
    reqUI.sessionID = 20005;
    ReadSmsMessageResponse read;
    read.retCode = 0;
    read.msgIndex = 57;
    answer->readSmsMessageCB(read, new ZelkSMSMessageCookie(reqUI));
    // msgIndex is still 57 from the answer before. The expected 0 therefore shows that the index
    // is dropped on a refusal and not just passed on.
    read.retCode = 611;
    answer->readSmsMessageCB(read, new ZelkSMSMessageCookie(reqUI));
    answer->readSmsMessageFailureCB(Ice::TimeoutException(__FILE__, __LINE__), new ZelkSMSMessageCookie(reqUI));
    EXPECT_EQ(reads, (std::vector<std::vector<int>>{
                         {6, 1214, 20005, 1, 57}, {6, 1214, 20005, 0, 0}, {6, 1214, 20005, 0, 0}}))
        << "a refused mark carries 0 whatever the answer holds";
}

TEST_F(SmsHelperTest, WithoutACommandSessionNothingGoesOutAndNothingIsEmitted)
{
    // The return value is the caller's only notice in this case: no signal follows a request that
    // returned false.
    EXPECT_FALSE(ZelkSMSMessageHelper::GetInstance()->ReqSendSms(1, SendSmsRequest()));
    EXPECT_FALSE(ZelkSMSMessageHelper::GetInstance()->ReqReadSmsMessage(ReadSmsMessageReqUI(), ReadSmsMessageRequest()));
    EXPECT_TRUE(sends.empty());
    EXPECT_TRUE(reads.empty());
}

} // namespace
