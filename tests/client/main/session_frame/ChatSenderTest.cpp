// The owner of a chat window's outgoing messages over a store in memory and
// recorded requests: the flags of what it stores, a text from its build to
// its answer, a message with pictures from its uploads to its request, a
// file message, the resend of each kind and the states of unconfirmed
// messages.
#include "main/session_frame/send/ChatSender.h"

#include "MsgSendHostFake.h"
#include "common/OutsideJson.h"
#include "common/StringHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Zelk;
using ZelkTest::FakeSendHost;

namespace {

using Statuses = std::vector<std::pair<std::string, int>>;

// Content is held as bytes; copying it into a string lets the tests compare it byte for byte and
// print it readably when a comparison fails.
std::string ContentOf(const SessionMessage& message)
{
    return std::string(message.content.begin(), message.content.end());
}

// A text that is no JSON object is recorded as a failure and printed, but the test goes on with
// whatever value was left, so later checks may fail as well.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(ParseJsonObject(text, value)) << text;
    return value;
}

// The uris of a rich content's pictures, in order.
std::string Uris(const std::string& content)
{
    // Items without a uri are passed over and a semicolon closes each one found, so two pictures
    // give "group1/M00/a;group1/M00/b;". Comparing that one string checks number, order and
    // spelling at once.
    std::string uris;
    const Json::Value root = Parse(content);
    for (const Json::Value& item : JsonMember(root, "content"))
        if (!MemberText(item, "uri").empty())
            uris += MemberText(item, "uri") + ";";
    return uris;
}

// A composed message: "看" and a picture for each key, one mention.
SendTxtPicParam Composed(const std::vector<std::string>& pictures)
{
    // Each object takes one U+FFFC placeholder in the text, and rObjectList maps the placeholder's
    // index in szText to the object's key. Positions start at 1 because index 0 is the character
    // 看. For k1 and k2 the text is four characters long, with k1 at 1, k2 at 2 and the mention at
    // 3.
    SendTxtPicParam param;
    param.szText = L"看";
    int position = 1;
    for (const std::string& key : pictures) {
        param.szText += L'\xFFFC';
        param.rImageList[key] = L"/cache/" + Utf8ToWide(key) + L".png";
        param.rObjectList[position++] = key;
    }
    param.szText += L'\xFFFC';
    // The mentioned user's id is 88, which the group case of the picture test expects in the
    // request's member list.
    param.rAtUserList["at"] = AtUserInfo{L"韩梅梅", 88, 0};
    param.rObjectList[position] = "at";
    return param;
}

// The session part of the key is read from the host at the moment of the call, so a test that
// changes the host's type or key has to do so first.
SendUserMessageReqUI KeyOf(FakeSendHost& host, const std::string& msgId, double index)
{
    SendUserMessageReqUI key;
    key.msgKey.msgType = host.type;
    key.msgKey.typeId = host.key;
    key.msgIndex = index;
    key.strMsgID = msgId;
    return key;
}

// This record names a file on the local machine and carries no uri. It has one picture whatever
// Composed is given, so two uris in a request can only come from the composed parameters and their
// uploads.
const char kPageRecord[] = R"({"msginfo":{"msgid":"m1"},"content":[{"type":2,"filename":"file:///cache/k1.png"}]})";

} // namespace

TEST(ChatSender, WhatItStoresAsksForReceiptsOrMarksTheOwnDeviceAsTheSessionSays)
{
    struct Case {
        const char* name;
        int type;
        bool receipts;
        bool myDevice;
        const char* flag;
        const char* marker;
    } cases[] = {
        {"one-to-one", 0, false, false, "", ""},
        {"one-to-one with receipts", 0, true, false, "A1", ""},
        {"own device", 0, false, true, "AA1", "AA1"},
        {"own device with receipts", 0, true, true, "AA1", "AA1"},
        {"group", 1, false, false, "", ""},
        {"group with receipts", 1, true, false, "A1", ""},
        {"discussion", 2, false, false, "", ""},
        {"discussion with receipts", 2, true, false, "A1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSendHost host(c.type);
        // Receipts are switched on through the session's config JSON; an empty object leaves them
        // off.
        host.config = c.receipts ? R"({"bneedmsgreport":true})" : "{}";
        host.myDevice = c.myDevice;
        const Quarn::ChatMessage record =
            host.sender.Build(KeyOf(host, "m1", 3.001), ChatSender::kRichContent, R"({"content":[]})", {});
        // The own-device marker wins over the receipt flag: with both set the record carries AA1,
        // while AsksReceipts still answers true.
        EXPECT_EQ(record.msgFlag, c.flag);
        EXPECT_EQ(host.sender.OwnDeviceMarker(), c.marker);
        EXPECT_EQ(host.sender.AsksReceipts(), c.receipts);
        EXPECT_EQ(record.sender, 7);
        EXPECT_EQ(record.senderText, "李雷");
        EXPECT_EQ(record.senderDepartment, 9);
        EXPECT_EQ(record.deviceID, 5);
        EXPECT_EQ(record.msg_gid, "m1");
        EXPECT_DOUBLE_EQ(record.msg_idx, 3.001);
        // The build itself sets status 2, before anything is stored or sent; a text's row still
        // has it after its request went out.
        EXPECT_EQ(record.msg_status, 2);

        // A download report (one-to-one only) is a notice: it never asks
        // for receipts.
        if (c.type != 0)
            continue;
        // This also runs for the two own-device cases, where the empty flags show that a report
        // carries no AA1 marker either.
        ASSERT_TRUE(host.sender.SendFileDownloadReport(61, 2048, L"报告.pdf", L"报告(1).pdf"));
        // The single row is the report's own: Build above returned a record without storing it.
        ASSERT_EQ(host.store.size(), 1u);
        EXPECT_EQ(host.store.begin()->second.msgFlag, "");
        ASSERT_EQ(host.requests.size(), 1u);
        EXPECT_EQ(host.requests[0].second.msgFlag, "");
        EXPECT_NE(ContentOf(host.requests[0].second), ContentOf(host.store.begin()->second))
            << "the peer reads its own file name, the store the saved one";
    }
}

TEST(ChatSender, ATextIsBuiltStoredAndSentAsItsSessionSays)
{
    // Members 5 and 6 are expected in the map's key order, a before b. The same map goes into
    // every case, so an empty list in a request is due to the session's kind and not to the input.
    const std::map<std::string, AtMemberInfo> at{{"a", {5, "five"}}, {"b", {6, "six"}}};
    struct Case {
        const char* name;
        int type;
        int key;
        const char* config;
        bool myDevice;
        const char* flag;
        int atState;
        std::vector<int> atIds;
    } cases[] = {
        {"one-to-one, mentions never go", 0, 42, "", false, "", 1, {}},
        {"one-to-one asking for receipts", 0, 43, R"({"bneedmsgreport":true})", false, "A1", 1, {}},
        {"the own other device", 0, 7, R"({"bneedmsgreport":true})", true, "AA1", 1, {}},
        {"a group carries its mentions", 1, 300, "", false, "", 0, {5, 6}},
        {"a discussion asking for receipts", 2, 302, R"({"bneedmsgreport":true})", false, "A1", 0, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSendHost host(c.type, c.key);
        host.config = c.config;
        host.myDevice = c.myDevice;
        // Set before the send, because the value ends up in the row's sessionID.
        host.recentSessionId = 9;
        ASSERT_TRUE(host.sender.SendText(ChatSender::kRichContent, R"({"content":[]})", true, at));

        ASSERT_EQ(host.noted.size(), 1u);
        // SendText returns just success or failure, so the id it made is learned from the host's
        // list of noted ids. The row, the request, the waiting list and the page's entry are then
        // matched against it.
        const std::string id = host.noted[0];
        ASSERT_EQ(host.store.count(17.001), 1u);
        // Indexing a map inserts an empty row when the key is missing, which is why the count is
        // asserted first.
        const Quarn::ChatMessage& row = host.store[17.001];
        EXPECT_EQ(row.msg_gid, id);
        EXPECT_EQ(row.msg_status, 2);
        // The fake's server clock is 100 seconds ahead of its local one, 1700000000, so the value
        // tells which clock was used.
        EXPECT_EQ(row.sendTime, 1700000100) << "the server's clock";
        EXPECT_EQ(row.sessionID, 9);
        EXPECT_EQ(row.msgFlag, c.flag);
        EXPECT_EQ(row.msgType, 0);
        EXPECT_EQ(row.senderText, "李雷");
        EXPECT_EQ(row.senderDepartment, 9);

        ASSERT_EQ(host.requests.size(), 1u);
        const SessionMessage& sent = host.requests[0].second;
        EXPECT_EQ(host.requests[0].first.strMsgID, id);
        EXPECT_EQ(ContentOf(sent), R"({"content":[]})");
        EXPECT_EQ(sent.msgFlag, c.flag);
        // In these cases 0 goes with a filled member list and 1 with an empty one, so the two
        // fields have to change together.
        EXPECT_EQ(sent.atState, c.atState);
        EXPECT_EQ(std::vector<int>(sent.atMemberIdList.begin(), sent.atMemberIdList.end()), c.atIds);
        EXPECT_EQ(sent.receiver, c.key);
        EXPECT_EQ(sent.sender, 7);
        EXPECT_EQ(sent.deviceID, 5);
        EXPECT_EQ(host.pendingTexts, std::vector<std::string>{id});

        ASSERT_EQ(host.shownTexts.size(), 1u);
        EXPECT_EQ(host.shownTexts[0].szMsgId, id);
        EXPECT_EQ(host.shownTexts[0].szMsgFlag, c.flag);
        // True means sent from here and not yet confirmed. Together with no failure and no
        // reported status this is the state of a text between its request and its answer.
        EXPECT_TRUE(host.sender.OwnSends().at(id));
        EXPECT_FALSE(host.sender.IsFailed(id));
        EXPECT_TRUE(host.statuses.empty());
    }
}

TEST(ChatSender, ATextThatDoesNotGoOutShowsFailedAndAResendGoesThroughTheStoredRow)
{
    // The field stored tells whether a row is left behind, and requests counts the attempts the
    // fake recorded, including one it refused. That is why the request that does not leave still
    // counts as one. The lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* name;
        void (*prepare)(FakeSendHost&);
        bool stored;
        size_t requests;
    } cases[] = {
        {"the store refuses it", [](FakeSendHost& h) { h.saveWorks = false; }, false, 0},
        {"the request does not leave", [](FakeSendHost& h) { h.requestWorks = false; }, true, 1},
        {"the stored session is another one", [](FakeSendHost& h) { h.storedSessionId = 77; }, false, 0},
        {"a session of no kind sends nothing", [](FakeSendHost& h) { h.type = 5; }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSendHost host;
        c.prepare(host);
        EXPECT_FALSE(host.sender.SendText(ChatSender::kRichContent, R"({"content":[]})", true, {}));
        // The id is noted and the text shown even where nothing could be stored, so there is an
        // entry on the page for status 2 to mark.
        ASSERT_EQ(host.noted.size(), 1u);
        const std::string id = host.noted[0];
        EXPECT_EQ(host.store.count(17.001), c.stored ? 1u : 0u);
        EXPECT_EQ(host.requests.size(), c.requests);
        EXPECT_TRUE(host.pendingTexts.empty());
        EXPECT_EQ(host.shownTexts.size(), 1u);
        EXPECT_TRUE(host.sender.IsFailed(id));
        EXPECT_EQ(host.statuses, (Statuses{{id, 2}}));
        if (c.stored) {
            EXPECT_EQ(host.store[17.001].sendTime, 1700000000) << "a failure's time is the local clock's";
        }

        // A resend of a text sends its stored row unchanged, through the
        // session manager that awaits its answer.
        SendUserMessageReqUI again;
        // The key handed out holds the index 17.001 in all four cases, so the index is assigned
        // even where no row was stored.
        ASSERT_TRUE(host.sender.TakeFailure(id, again));
        host.sender.Resend(again);
        ASSERT_EQ(host.textResends.size(), 1u);
        EXPECT_EQ(host.textResends[0].strMsgID, id);
        EXPECT_EQ(host.textResends[0].msgIndex, 17.001);
    }
}

TEST(ChatSender, AnEventTextIsNotShownNorMarkedAndAnAnswerConfirmsAText)
{
    // A recall notice: sent and tracked by its id, never shown; a failure
    // leaves the page alone.
    FakeSendHost host;
    // The last flag before the mentions, false, keeps the text off the page and also keeps a later
    // failure from being reported there.
    EXPECT_TRUE(host.sender.SendText(ChatSender::kEventContent, R"({"event":"CancelMessage"})", false, {}));
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].second.msgType, 1) << "an event is a notification";
    EXPECT_EQ(host.requests[0].second.contentType, ChatSender::kEventContent);
    EXPECT_EQ(host.noted.size(), 1u);
    EXPECT_TRUE(host.shownTexts.empty());
    // The same host is used again, so the empty lists below speak for both sends, the one that
    // went out and the one that failed.
    host.requestWorks = false;
    EXPECT_FALSE(host.sender.SendText(ChatSender::kEventContent, R"({"event":"CancelMessage"})", false, {}));
    EXPECT_TRUE(host.shownTexts.empty());
    EXPECT_TRUE(host.statuses.empty());

    // The server's answer takes a shown text.
    FakeSendHost text;
    // A fresh host is needed because the first one now refuses requests.
    ASSERT_TRUE(text.sender.SendText(ChatSender::kRichContent, R"({"content":[]})", true, {}));
    const std::string id = text.noted[0];
    text.sender.Confirm(id);
    // Confirm turns the entry to false but keeps it; at() would throw if it were gone.
    EXPECT_FALSE(text.sender.OwnSends().at(id));
    // The statuses reported to the page are 0 for confirmed, 1 for on its way and 2 for failed.
    EXPECT_EQ(text.statuses, (Statuses{{id, 0}}));
}

TEST(ChatSender, AMessageWithPicturesGoesOutWithTheirUrisOnceEveryPictureIsUp)
{
    struct Case {
        const char* name;
        int type;
        std::vector<int> mentioned;
        bool recordKept;
    } cases[] = {
        {"one-to-one", 0, {}, false},
        {"group", 1, {88}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSendHost host(c.type);
        const SendUserMessageReqUI key = KeyOf(host, "m1", 17.001);
        // The page's record is stored at once and one upload is started for each picture. The fake
        // numbers uploads from 100, so k1 is 100 and k2 is 101, and the message waits in
        // PicPendingMsgs until both have answered.
        ASSERT_TRUE(host.sender.SendWithPictures(key, Composed({"k1", "k2"}), kPageRecord));
        ASSERT_EQ(host.store.count(17.001), 1u);
        EXPECT_EQ(ContentOf(host.store[17.001]), kPageRecord);
        EXPECT_EQ(host.noted, std::vector<std::string>{"m1"});
        ASSERT_EQ(host.sender.PicPendingMsgs().size(), 1u);
        EXPECT_EQ(host.sender.PicPendingMsgs().front().uploads, (std::vector<int>{100, 101}));

        host.sender.OnPictureUploaded("k1", "group1/M00/a", true, 100);
        EXPECT_TRUE(host.requests.empty()) << "one picture is still on its way";
        // The uri is written into the message's send record as soon as it arrives, so what is
        // already up can be read back while k2 is still out.
        EXPECT_EQ(JsonToSendParam(host.sendRecords["m1"]).rSuccImageList.at("k1"), "group1/M00/a");
        // The uploaded file is also remembered under its uri, which leads back to the local copy.
        EXPECT_EQ(host.kept.at("group1/M00/a"), L"/cache/k1.png");

        host.sender.OnPictureUploaded("k2", "group1/M00/b", true, 101);
        ASSERT_EQ(host.requests.size(), 1u);
        const SessionMessage& sent = host.requests[0].second;
        EXPECT_EQ(Uris(ContentOf(sent)), "group1/M00/a;group1/M00/b;");
        // The composed message mentions 88 in both cases; one-to-one leaves the mention out.
        EXPECT_EQ(sent.atMemberIdList, c.mentioned);
        // What a resend or a later load reads is what went out, never the
        // page's record.
        EXPECT_EQ(ContentOf(host.store[17.001]), ContentOf(sent));
        // The send record is dropped once the one-to-one message is out, but stays for the group
        // message with its mention.
        EXPECT_EQ(host.sendRecords.count("m1"), c.recordKept ? 1u : 0u);
        EXPECT_TRUE(host.sender.PicPendingMsgs().empty());
        EXPECT_TRUE(host.statuses.empty()) << "shown sent only by the server's answer";
        EXPECT_TRUE(host.sender.OwnSends().at("m1"));

        host.sender.Confirm("m1");
        EXPECT_EQ(host.statuses, (Statuses{{"m1", 0}}));
        EXPECT_FALSE(host.sender.OwnSends().at("m1"));
    }
}

TEST(ChatSender, APictureThatCannotGoUpFailsItsMessageAndStopsTheOtherUploads)
{
    FakeSendHost host;
    ASSERT_TRUE(host.sender.SendWithPictures(KeyOf(host, "m1", 4.001), Composed({"k1", "k2", "k3"}), kPageRecord));
    // An empty uri with false reports that upload 101 failed. The uploads still running, 100 and
    // 102, are cancelled; 101 has already ended and is not in the list.
    host.sender.OnPictureUploaded("k2", "", false, 101);
    EXPECT_EQ(host.cancelled, (std::vector<int>{100, 102}));
    EXPECT_TRUE(host.sender.IsFailed("m1"));
    EXPECT_EQ(host.statuses, (Statuses{{"m1", 2}}));
    EXPECT_TRUE(host.sender.PicPendingMsgs().empty());

    // An answer that was already on its way sends nothing.
    host.sender.OnPictureUploaded("k1", "group1/M00/a", true, 100);
    EXPECT_TRUE(host.requests.empty());
}

TEST(ChatSender, AMessageThatWaitsTooLongForItsPicturesFails)
{
    FakeSendHost host;
    ASSERT_TRUE(host.sender.SendWithPictures(KeyOf(host, "m1", 4.001), Composed({"k1"}), kPageRecord));
    EXPECT_TRUE(host.pictureCheck);
    // The test drives the ticks itself. Starting at 1, the loop ages the wait kPictureTicks - 1
    // times, one short of the limit: a limit of 3 would give two calls here. The call after the
    // loop is the one that must fail the message.
    for (int tick = 1; tick < ChatSender::kPictureTicks; ++tick)
        host.sender.AgePictureWaits();
    EXPECT_FALSE(host.sender.IsFailed("m1"));
    host.sender.AgePictureWaits();
    EXPECT_TRUE(host.sender.IsFailed("m1"));
    EXPECT_EQ(host.cancelled, std::vector<int>{100});
    EXPECT_EQ(host.statuses, (Statuses{{"m1", 2}}));
    EXPECT_FALSE(host.pictureCheck) << "nothing waits: the check stops";
}

TEST(ChatSender, AFileMessageIsStoredWithoutItsUriAndGoesOutWithIt)
{
    // The row must hold the uri whether or not the request got out, because a resend takes it from
    // there and needs no new upload.
    for (const bool requestWorks : {true, false}) {
        SCOPED_TRACE(requestWorks ? "sent" : "the request did not go out");
        FakeSendHost host;
        host.requestWorks = requestWorks;
        ASSERT_TRUE(host.sender.StoreFile("f1", L"报告.pdf", 2048));
        ASSERT_EQ(host.store.count(17.001), 1u);
        EXPECT_EQ(host.store[17.001].contentType, ChatSender::kFileContent);
        EXPECT_EQ(MemberText(Parse(ContentOf(host.store[17.001])), "uri"), "");
        EXPECT_TRUE(host.requests.empty());

        // Called once the upload has given a uri. The key has to carry 17.001, the index StoreFile
        // used, because the row is read back and completed with the uri.
        host.sender.SendFile(KeyOf(host, "f1", 17.001), L"报告.pdf", 2048, "group1/M00/f");
        const Json::Value stored = Parse(ContentOf(host.store[17.001]));
        EXPECT_EQ(MemberText(stored, "uri"), "group1/M00/f");
        EXPECT_EQ(MemberText(stored, "filename"), "报告.pdf");
        // One request is recorded in both rounds, since the fake also counts the attempt it
        // refuses.
        ASSERT_EQ(host.requests.size(), 1u);
        EXPECT_EQ(ContentOf(host.requests[0].second), ContentOf(host.store[17.001]));
        EXPECT_EQ(host.sender.IsFailed("f1"), !requestWorks);
    }
}

TEST(ChatSender, AFileMessageThatCannotBeReadBackWhenItsFileIsUpShowsFailed)
{
    FakeSendHost host;
    ASSERT_TRUE(host.sender.StoreFile("f1", L"报告.pdf", 2048));
    // Emptying the store between the two steps stands for a row that cannot be read. There is then
    // no message to add the uri to, so it is marked failed instead of staying on its way forever.
    host.store.clear();
    host.sender.SendFile(KeyOf(host, "f1", 17.001), L"报告.pdf", 2048, "group1/M00/f");
    EXPECT_TRUE(host.requests.empty());
    EXPECT_TRUE(host.sender.IsFailed("f1"));
}

TEST(ChatSender, AResendSendsEachKindTheWayItFirstWentOut)
{
    // The counts are totals over the preparation and the resend. One upload each time makes 2 for
    // the picture message, with no request because neither upload is answered. One request each
    // time makes 2 for the file message that was up.
    struct Case {
        const char* name;
        void (*prepare)(FakeSendHost&);
        size_t requests;
        size_t uploads;
        size_t textResends;
        bool failed;
    } cases[] = {
        {"a message with pictures uploads them again",
         [](FakeSendHost& h) { h.sender.SendWithPictures(KeyOf(h, "m1", 17.001), Composed({"k1"}), kPageRecord); },
         0, 2, 0, false},
        {"a file message that was up goes out again",
         [](FakeSendHost& h) {
             h.sender.StoreFile("m1", L"a.txt", 3);
             h.sender.SendFile(KeyOf(h, "m1", 17.001), L"a.txt", 3, "group1/M00/f");
         },
         2, 0, 0, false},
        {"a file message whose file never went up stays failed",
         [](FakeSendHost& h) { h.sender.StoreFile("m1", L"a.txt", 3); }, 0, 0, 0, true},
        {"a text goes through the session manager",
         [](FakeSendHost& h) {
             // The row is built and stored by hand instead of through SendText, so no first
             // request is counted and the id can be m1 rather than a generated one.
             const SendUserMessageReqUI key = KeyOf(h, "m1", 17.001);
             Quarn::ChatMessage text = h.sender.Build(key, ChatSender::kRichContent, "{}", {});
             h.SaveMessage(key.msgKey, text);
         },
         0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSendHost host;
        c.prepare(host);
        const SendUserMessageReqUI key = KeyOf(host, "m1", 17.001);
        // None of the preparations ends in a failure, so each message is put into that state here;
        // TakeFailure needs one to hand out.
        host.sender.Fail(key);
        SendUserMessageReqUI again;
        ASSERT_TRUE(host.sender.TakeFailure("m1", again));
        host.sender.Resend(again);
        EXPECT_EQ(host.requests.size(), c.requests);
        EXPECT_EQ(host.uploadsAsked.size(), c.uploads);
        EXPECT_EQ(host.textResends.size(), c.textResends);
        EXPECT_EQ(host.sender.IsFailed("m1"), c.failed);
        EXPECT_TRUE(host.sender.OwnSends().count("m1"));
        for (const auto& request : host.requests)
            EXPECT_NE(ContentOf(request.second), kPageRecord);
    }
}

TEST(ChatSender, AnUnconfirmedMessageFromTheStoreKeepsTheStateItHasHere)
{
    FakeSendHost host;
    host.sender.Track("on-its-way");
    host.sender.Fail(KeyOf(host, "failed", 2.001));
    // Fail reports a status of its own; clearing it leaves just what ShowUnconfirmed reports.
    host.statuses.clear();
    host.sender.ShowUnconfirmed("on-its-way", 1.001);
    host.sender.ShowUnconfirmed("failed", 2.001);
    // An id the sender has no state for is treated as failed, and the index passed here becomes
    // part of the key a resend takes.
    host.sender.ShowUnconfirmed("unknown", 3.001);
    EXPECT_EQ(host.statuses, (Statuses{{"on-its-way", 1}, {"failed", 2}, {"unknown", 2}}));
    SendUserMessageReqUI key;
    ASSERT_TRUE(host.sender.TakeFailure("unknown", key));
    EXPECT_DOUBLE_EQ(key.msgIndex, 3.001);

    host.sender.Forget("failed");
    EXPECT_FALSE(host.sender.IsFailed("failed"));
}

TEST(ChatSender, AnUploadReachesOnlyTheMessageThatWaitsForIt)
{
    FakeSendHost host;
    // Upload numbers run on across messages: m1 waits for 100 and m2 for 101.
    ASSERT_TRUE(host.sender.SendWithPictures(KeyOf(host, "m1", 4.001), Composed({"k1"}), kPageRecord));
    ASSERT_TRUE(host.sender.SendWithPictures(KeyOf(host, "m2", 5.001), Composed({"k2"}), kPageRecord));
    ASSERT_EQ(host.sender.PicPendingMsgs().size(), 2u);

    // The later message may leave first; m1 stays in the list with its own upload open.
    host.sender.OnPictureUploaded("k2", "group1/M00/b", true, 101);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].first.strMsgID, "m2");
    ASSERT_EQ(host.sender.PicPendingMsgs().size(), 1u);
    EXPECT_EQ(host.sender.PicPendingMsgs().front().key.strMsgID, "m1");

    // An upload no message waits for changes nothing, whatever its picture.
    host.sender.OnPictureUploaded("k1", "group1/M00/x", true, 999);
    // The number 999 decides, not the key: k1 is a picture of m1, yet neither the requests nor its
    // send record change.
    EXPECT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(JsonToSendParam(host.sendRecords["m1"]).rSuccImageList.count("k1"), 0u);

    // The right number still completes m1, so the stray answer did not use up its wait.
    host.sender.OnPictureUploaded("k1", "group1/M00/a", true, 100);
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(host.requests[1].first.strMsgID, "m1");
    EXPECT_TRUE(host.sender.PicPendingMsgs().empty());
}
