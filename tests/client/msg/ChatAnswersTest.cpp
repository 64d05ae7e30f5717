// The answers that go back to the session manager that issued them, and the
// broadcast answers: called as Ice would call them.
#include "login/DeviceSessionSignals.h"
#include "msg/ZelkBroadcastMessageCallback.h"
#include "msg/ZelkMessageSessionCallback.h"

#include <LogCapture.h>
#include <ZelkIce/CoordinatorProxy.h>

#include <gtest/gtest.h>

using namespace Zelk;

namespace {

// Takes the place of the object that issued a request. An answer becomes one line, "name value a
// b", in order of arrival, so comparing the whole list catches a missing, extra or misplaced call.
// The list has no lock: the tests here run the callbacks on their own thread.
class RecordingOwner : public ISessionAnswers {
public:
    std::vector<std::string> calls;

    // There is one context value here, so the line ends in the default 0 of Add: code 0 with
    // context 33 gives "info 0 33 0".
    void GetSessionInfoS2C(const GetSessionInfoResponse& r, int code) override { Add("info", r.retCode, code); }
    void SetTopSessionS2C(const SetTopSessionResponse& r, int a, int b) override { Add("top", r.retCode, a, b); }
    void CancelTopSessionS2C(const CancelTopSessionResponse& r, int a, int b) override { Add("untop", r.retCode, a, b); }
    void SwitchMessageOffS2C(const SwitchMessageOffResponse& r, int a, int b) override { Add("off", r.retCode, a, b); }
    void SwitchMessageOnS2C(const SwitchMessageOnResponse& r, int a, int b) override { Add("on", r.retCode, a, b); }
    void SendedBroadMsg(const SendBroadcastResponse& r, int a, int b, const std::string& textId) override
    {
        Add("broadcast:" + textId, r.retCode, a, b);
    }
    // The first number is the read index, not a result code: index 40 with context 1 and 2 gives
    // "read 40 1 2".
    void ReadAlreadyMsgS2C(int readIndex, int a, int b) override { Add("read", readIndex, a, b); }

private:
    void Add(const std::string& what, int value, int a = 0, int b = 0)
    {
        calls.push_back(what + " " + std::to_string(value) + " " + std::to_string(a) + " " + std::to_string(b));
    }
};

// The signal belongs to a singleton that outlives the test. The has_slots base disconnects in its
// destructor, so no later broadcast calls into a dead object.
class BroadcastResults : public sigslot::has_slots<> {
public:
    BroadcastResults() { DeviceSessionSignals::GetInstance().SignalBroadcastResult.connect(this, &BroadcastResults::On); }
    std::vector<std::string> results;

private:
    void On(const std::string& textId, const bool& ok) { results.push_back(textId + (ok ? " ok" : " failed")); }
};

class SessionLists : public sigslot::has_slots<> {
public:
    SessionLists() { ZelkChatMsgHelper::GetInstance()->SignalGetSessionList.connect(this, &SessionLists::On); }
    std::vector<int> retCodes;

private:
    void On(const GetSessionListResponse& r) { retCodes.push_back(r.retCode); }
};

template <class Response>
Response WithRetCode(int retCode)
{
    // The parentheses value-initialise the response, so a plain struct starts with its numbers at
    // 0 rather than with indeterminate values.
    Response r = Response();
    r.retCode = retCode;
    return r;
}

TEST(SessionManagerAnswers, GoToTheOwnerWithTheirContextValues)
{
    RecordingOwner owner;
    // The three context values are all different, so a mix-up shows: the session info answer hands
    // back the third, the other four hand back the first two.
    ZelkMessageSessionCallbackPtr answer = new ZelkMessageSessionCallback(&owner, 11, 22, 33);
    answer->getSessionInfoCB(WithRetCode<GetSessionInfoResponse>(0));
    answer->setTopSessionCB(WithRetCode<SetTopSessionResponse>(0));
    // A refusal by the server still goes to the owner, with its code unchanged.
    answer->cancelTopSessionCB(WithRetCode<CancelTopSessionResponse>(5));
    answer->switchMessageOffCB(WithRetCode<SwitchMessageOffResponse>(0));
    answer->switchMessageOnCB(WithRetCode<SwitchMessageOnResponse>(0));
    answer->sessionFailureCB(Ice::ConnectionLostException(__FILE__, __LINE__)); // reports nothing
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"info 0 33 0", "top 0 11 22", "untop 5 11 22", "off 0 11 22",
                                                      "on 0 11 22"}));

    // The chat helper's own calls carry no owner: nothing is called.
    ZelkMessageSessionCallbackPtr ownerless = new ZelkMessageSessionCallback();
    ownerless->getSessionInfoCB(WithRetCode<GetSessionInfoResponse>(0));
    EXPECT_EQ(owner.calls.size(), 5u);
}

TEST(SessionManagerAnswers, SessionListIsEmittedWhateverItsResultAndItsFailureIsNot)
{
    SessionLists lists;
    ZelkMessageSessionCallbackPtr answer = new ZelkMessageSessionCallback();
    answer->getSessionListCB(WithRetCode<GetSessionListResponse>(0));
    // A non-zero code is emitted like a success, so a slot has to look at retCode itself.
    answer->getSessionListCB(WithRetCode<GetSessionListResponse>(106));
    answer->sessionFailureCB(Ice::ConnectionLostException(__FILE__, __LINE__));
    EXPECT_EQ(lists.retCodes, (std::vector<int>{0, 106}));
}

TEST(BroadcastAnswers, ResultReachesTheComposerWithOrWithoutOwnerAndFailuresAreOnlyLogged)
{
    ZelkIceLib::IniLogger();
    BroadcastResults results;
    RecordingOwner owner;
    ZelkBroadcastMessageCallbackPtr owned = new ZelkBroadcastMessageCallback(&owner, 1, 2, "t1");
    // Without an owner, the result can be seen through the signal alone, where the text id "t2"
    // tells it from the owned send.
    ZelkBroadcastMessageCallbackPtr ownerless = new ZelkBroadcastMessageCallback(nullptr, 0, 0, "t2");
    owned->sendBroadcastCB(WithRetCode<SendBroadcastResponse>(0));
    ownerless->sendBroadcastCB(WithRetCode<SendBroadcastResponse>(0));
    ownerless->sendBroadcastCB(WithRetCode<SendBroadcastResponse>(7));
    ReadBroadcastResponse read = WithRetCode<ReadBroadcastResponse>(0);
    read.readIndex = 40;
    owned->readBroadcastCB(read);
    zelktest::LogCapture log;
    owned->broadcastFailureCB(Ice::ConnectionLostException(__FILE__, __LINE__));

    // Neither the read answer nor the general failure adds an entry here: the signal carries send
    // results, with any code other than the expected 0 turned into false.
    EXPECT_EQ(results.results, (std::vector<std::string>{"t1 ok", "t2 ok", "t2 failed"}));
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"broadcast:t1 0 1 2", "read 40 1 2"}));
    EXPECT_NE(log.Text().find("[ZelkBroadcastMessageCallback]==>"), std::string::npos);
}

TEST(BroadcastAnswers, ALostSendIsReportedAsFailedToOwnerAndComposer)
{
    ZelkIceLib::IniLogger();
    BroadcastResults results;
    RecordingOwner owner;
    ZelkBroadcastMessageCallbackPtr owned = new ZelkBroadcastMessageCallback(&owner, 4, 1213, "t3");
    zelktest::LogCapture log;
    // A failed send has its own entry point, unlike the general failure above, which is just
    // logged. The owner gets a made-up response with code -1 and its context 4 and 1213; the
    // composer gets false.
    owned->sendBroadcastFailureCB(Ice::ConnectionLostException(__FILE__, __LINE__));
    EXPECT_EQ(results.results, (std::vector<std::string>{"t3 failed"}));
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"broadcast:t3 -1 4 1213"}));
    EXPECT_NE(log.Text().find("[ZelkBroadcastMessageCallback]==>"), std::string::npos);
}

TEST(ChatAnswers, AnswerWithoutCookieDoesNothing)
{
    ZelkMessageSessionCallbackPtr answer = new ZelkMessageSessionCallback();
    // No cookie: neither a crash nor a report.
    answer->setSessionConfigCB(WithRetCode<SetSessionConfigResponse>(0), nullptr);
    answer->getSessionMessageCB(GetSessionMessageResponse(), nullptr);
    answer->cancelMessageFailureCB(Ice::ConnectionLostException(__FILE__, __LINE__), nullptr);
    // Nothing is compared: the test passes when the three calls return.
    SUCCEED();
}

} // namespace
