// The app-message channel without a server: the exact body texts and request
// fields, and what each kind of reply (or failure) leads to.
#include "share/AppMessageEx/ZelkAppMessageHelper.h"

#include "ZelkUIRoster.h"
#include "login/LoginCookie.h"

#include "HostileJson.h"
#include "LogCapture.h"
#include "LoginTestSupport.h"
#include "ZelkLoginDB.h"
#include "ZelkRosterDB.h"
#include "ZelkShareData.h"

#include <Ice/LocalException.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace Zelk;

const int kOwnId = 10001;

// The sigslot::has_slots base lets the fixture's own methods be connected to the helper's signals.
// A test feeds replies in through Answer and then reads what arrived from badges and images, or
// what was written from the roster store.
class AppMessageHelperTest : public ::testing::Test, public sigslot::has_slots<> {
protected:
    // EXPECT is used because a gtest ASSERT returns from the function, which a constructor does
    // not allow. A failed open is therefore reported and the set-up still runs on.
    AppMessageHelperTest()
    {
        EXPECT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_share.SetLoginInfo(L"user001", L"", L"10.0.0.1", 5100);
        m_context = new LoginUnities(&m_share, &m_login, PasswordCipherSettings::Defaults());
        // The helper's static functions take no context, so the login context and the roster have
        // to be installed as the process instances. The user id set next is the one
        // RequestCarriesTheAppTwiceThePathAndTheBodyBytes expects in the request.
        LoginUnities::SetInstanceForTesting(m_context);
        m_context->SetUserId(kOwnId);
        m_roster = new ZelkRoster(&m_rosterDB, &m_share);
        EXPECT_TRUE(m_roster->OpenDB());
        ZelkRoster::SetInstanceForTesting(m_roster);
        // The helper is a singleton that outlives each fixture, so the destructor has to undo both
        // connections. Otherwise a later test's signal would call into a destroyed object.
        ZAMHelper::GetInstance()->SignalAppBadge.connect(this, &AppMessageHelperTest::OnBadge);
        ZAMHelper::GetInstance()->SignalQRCodeImage.connect(this, &AppMessageHelperTest::OnQRCode);
    }
    ~AppMessageHelperTest() override
    {
        ZAMHelper::GetInstance()->SignalAppBadge.disconnect(this);
        ZAMHelper::GetInstance()->SignalQRCodeImage.disconnect(this);
        m_roster->CloseDB();
        ZelkRoster::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    void OnBadge(int appId, int todo, int toread) { badges.emplace_back(appId, todo, toread); }
    void OnQRCode(int retCode, const std::string& text) { images.emplace_back(retCode, text); }

    // Plays one server reply by calling the callback directly with a fresh cookie. retCode is the
    // code of the response itself, while content may carry a second retCode inside its JSON; the
    // tests set the two apart to show which one counts. The slots have run when this returns, so
    // callers check the vectors at once.
    static void Answer(int contentType, int retCode, const std::string& content, int appId = 201)
    {
        SendAppMessageResponse response;
        response.retCode = retCode;
        response.content.assign(content.begin(), content.end());
        ZAMCallBackPtr answer = new ZAMCallBack();
        answer->cbSendAppMessage(response, new ZAMCookie(appId, contentType));
    }

    // The ASSERT leaves this helper alone, not the calling test, so after a failed save the test
    // still goes on.
    void SavePerson(int pid, int state)
    {
        Quarn::PersonInfo person;
        person.pid = pid;
        person.name = "p" + std::to_string(pid);
        person.user_state = state;
        ASSERT_TRUE(m_rosterDB.SavePerson(person));
    }

    // Uses EXPECT because ASSERT needs a function that returns void. If the person is missing, the
    // state of a default PersonInfo comes back along with the failure.
    int StateOf(int pid)
    {
        Quarn::PersonInfo person;
        EXPECT_TRUE(m_rosterDB.GetPerson(pid, person));
        return person.user_state;
    }

    std::vector<std::tuple<int, int, int>> badges;
    std::vector<std::pair<int, std::string>> images;

    // Declared ahead of the share data and the stores, so it is constructed before them and
    // destroyed after them.
    ZelkTest::ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    Quarn::ZelkRosterDB m_rosterDB;
    LoginUnitiesPtr m_context;
    ZelkRosterPtr m_roster;
};

TEST_F(AppMessageHelperTest, BodiesAreCompactWithSortedKeysAndALineFeed)
{
    // The expected texts are compared byte by byte. Keys come in the order data, oper, size;
    // quotes are escaped while Chinese text stays as it is; and an empty value still gives "null"
    // with its line feed. With no mark stored yet, the timestamp is the string "0", not a number.
    const std::pair<Json::Value, std::string> cases[] = {
        {Json::Value(), "null\n"},
        {ZAMHelper::QRCodeBody("abc", 200), "{\"data\":\"abc\",\"oper\":31,\"size\":200}\n"},
        {ZAMHelper::QRCodeBody("扫码 \"绑定\"", 120), "{\"data\":\"扫码 \\\"绑定\\\"\",\"oper\":31,\"size\":120}\n"},
        {ZAMHelper::StateChangedBody(), "{\"timestamp\":\"0\"}\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ZAMHelper::BodyText(c.first));

    // The state body reads the stored mark anew on each call, so after this write the same
    // function gives 1700000101000, again as quoted digits.
    ASSERT_TRUE(m_roster->SetDataVersion(kDataVersionUserStates, 1700000101000LL));
    EXPECT_EQ("{\"timestamp\":\"1700000101000\"}\n", ZAMHelper::BodyText(ZAMHelper::StateChangedBody()));
}

TEST_F(AppMessageHelperTest, RequestCarriesTheAppTwiceThePathAndTheBodyBytes)
{
    const SendAppMessageRequest request = ZAMHelper::MakeRequest(204, "badge/count.ajax", Json::Value());
    EXPECT_EQ(kOwnId, request.userId);
    EXPECT_EQ(204, request.appId);
    EXPECT_EQ(204, request.msg.appId);
    EXPECT_EQ("badge/count.ajax", request.url);
    EXPECT_TRUE(request.params.empty());
    EXPECT_TRUE(request.msg.text.empty());
    EXPECT_EQ("null\n", std::string(request.msg.content.begin(), request.msg.content.end()));
}

TEST_F(AppMessageHelperTest, BadgeRepliesEmitOnlyWithResultZero)
{
    Answer(kAppMsgBadge, 0, R"({"retCode":0,"todo":3,"toread":1})", 201);
    Answer(kAppMsgBadge, 0, R"({"retCode":0})", 202);
    Answer(kAppMsgBadge, 2, R"({"retCode":2,"todo":3})", 203);
    Answer(kAppMsgBadge, 9, "not json", 204);
    ASSERT_EQ(2u, badges.size());
    EXPECT_EQ(std::make_tuple(201, 3, 1), badges[0]);
    EXPECT_EQ(std::make_tuple(202, 0, 0), badges[1]) << "missing members read as 0";
}

TEST_F(AppMessageHelperTest, QRCodeRepliesReportTheCodeWithTheErrorOrThePicture)
{
    // The outer code is 0 here while the JSON says 5, and 5 is what gets reported, so a readable
    // body overrides the response's code. A code other than 0 selects the error text and 0 selects
    // imgData; the member not selected is ignored. The third reply has no readable body, so the
    // outer 7 is reported with an empty text.
    Answer(kAppMsgQRCode, 0, R"({"retCode":5,"error":"too long","imgData":"x"})", kSystemAppId);
    Answer(kAppMsgQRCode, 0, R"({"retCode":0,"error":"x","imgData":"iVBORw0"})", kSystemAppId);
    Answer(kAppMsgQRCode, 7, "<html>", kSystemAppId);
    const std::vector<std::pair<int, std::string>> expected = {{5, "too long"}, {0, "iVBORw0"}, {7, ""}};
    EXPECT_EQ(expected, images);
}

TEST_F(AppMessageHelperTest, RepliesThatCannotBeReadGiveTheAnswersCodeAndNothingElse)
{
    // A reply that does not parse is answered with the response's own code.
    for (const auto& hostile : zelktest::HostileJsonTexts()) {
        // Cleared for each text so that the comparison proves exactly one QR signal per reply. The
        // badges are left to pile up and are checked once after the loop.
        images.clear();
        EXPECT_NO_THROW(Answer(kAppMsgQRCode, 8, hostile.text, kSystemAppId)) << hostile.what;
        EXPECT_EQ(images, (std::vector<std::pair<int, std::string>>{{8, ""}})) << hostile.what;
        EXPECT_NO_THROW(Answer(kAppMsgBadge, 8, hostile.text)) << hostile.what;
        EXPECT_NO_THROW(Answer(kAppMsgStateChanged, 8, hostile.text)) << hostile.what;
    }
    EXPECT_TRUE(badges.empty());
    // Members of the wrong kind read as missing.
    for (const auto& value : zelktest::HostileJsonValues()) {
        images.clear();
        // A retCode of the wrong kind ends up as 0, which selects the picture and not the error.
        // The picture is of the wrong kind too and reads as empty, so the result is {0, ""} and
        // "e" never appears.
        Answer(kAppMsgQRCode, 0, zelktest::WithValue(R"({"retCode":$,"imgData":$,"error":"e"})", value.text),
               kSystemAppId);
        EXPECT_EQ(images, (std::vector<std::pair<int, std::string>>{{0, ""}})) << value.text;
        Answer(kAppMsgBadge, 0, zelktest::WithValue(R"({"retCode":0,"todo":$,"toread":$})", value.text));
        EXPECT_NO_THROW(Answer(kAppMsgStateChanged, 0,
                               zelktest::WithValue(R"({"retCode":0,"changed":[{"id":$,"state":$,"last":$}]})",
                                                   value.text)));
    }
    // The badge reply keeps a proper retCode of 0, so each value yields one signal with both
    // counts read as 0. The count shows that none was skipped.
    ASSERT_EQ(badges.size(), zelktest::HostileJsonValues().size());
    for (const auto& badge : badges)
        EXPECT_EQ(badge, std::make_tuple(201, 0, 0));
}

TEST_F(AppMessageHelperTest, FailuresReachOnlyTheQRWindowAndLogNoContent)
{
    zelktest::LogCapture log;
    ZAMCallBackPtr answer = new ZAMCallBack();
    // The exception itself says nothing about the request; the cookie's content type decides
    // whether anybody is told. The same failure is silent for a badge and gives {-1, "ice error"}
    // for a QR code.
    answer->excbSendAppMessage(Ice::ConnectionLostException(__FILE__, __LINE__), new ZAMCookie(201, kAppMsgBadge));
    answer->excbSendAppMessage(Ice::ConnectionLostException(__FILE__, __LINE__),
                               new ZAMCookie(kSystemAppId, kAppMsgQRCode));
    EXPECT_TRUE(badges.empty());
    const std::vector<std::pair<int, std::string>> expected = {{-1, "ice error"}};
    EXPECT_EQ(expected, images);

    Answer(kAppMsgQRCode, 0, "secret-token-1234 not json", kSystemAppId);
    Answer(9, 0, R"({"retCode":0,"secret":"token-5678"})", 201);
    int replyLines = 0;
    // The two replies sent through Answer log one line each, which makes 2. The find matches a
    // substring, so a line holding "excbSendAppMessage::" would be counted as well.
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
        EXPECT_EQ(std::string::npos, line.find("token")) << line;
        if (line.find("cbSendAppMessage::") != std::string::npos)
            ++replyLines;
    }
    EXPECT_EQ(2, replyLines);
}

TEST_F(AppMessageHelperTest, StateRepliesStoreTheChangesAndMoveTheMark)
{
    // 7 is neither of the values a reply can store (0 or 1), so a person still at 7 was not
    // written.
    for (int pid : {10002, 10003, 10004, 10005})
        SavePerson(pid, 7);

    // The walk ends at the first element without an id.
    Answer(kAppMsgStateChanged, 0,
           R"({"retCode":0,"changed":[{"id":10002,"state":0,"last":"1700000100000"},)"
           R"({"id":10003,"state":2,"last":"1700000105000"},{"state":0,"last":"1800000000000"},)"
           R"({"id":10004,"state":0,"last":"1900000000000"}]})",
           kSystemAppId);
    EXPECT_EQ(1, StateOf(10002)) << "state 0 is stored as 1";
    EXPECT_EQ(0, StateOf(10003)) << "any other state is stored as 0";
    EXPECT_EQ(7, StateOf(10004));
    int64_t mark = 0;
    ASSERT_TRUE(m_roster->GetDataVersion(kDataVersionUserStates, mark));
    // The mark comes from the elements walked, here the later one of 10003. The third element has
    // no id and ends the walk, so neither its 1800000000000 nor the 1900000000000 behind it moves
    // the mark.
    EXPECT_EQ(1700000105000LL, mark);

    // Nothing changed, or a refusal: nothing written, the mark kept.
    Answer(kAppMsgStateChanged, 0, R"({"retCode":0,"changed":[]})", kSystemAppId);
    // The refusal carries a usable change on purpose: the code 3 alone must keep 10005 at 7 and
    // the mark where it was.
    Answer(kAppMsgStateChanged, 0, R"({"retCode":3,"changed":[{"id":10005,"state":0,"last":"1"}]})",
           kSystemAppId);
    EXPECT_EQ(7, StateOf(10005));
    ASSERT_TRUE(m_roster->GetDataVersion(kDataVersionUserStates, mark));
    EXPECT_EQ(1700000105000LL, mark);
}

} // namespace
