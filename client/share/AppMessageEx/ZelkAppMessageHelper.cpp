/*
 * Sends JSON bodies to web applications over one asynchronous Ice call and sorts the replies by
 * purpose. The purpose is put into the cookie when the request starts, and the reply handler
 * parses the text once and picks the reader by it. Badge and QR-code replies leave as signals,
 * while changed user states go straight into the roster store. That store also holds the time mark
 * the next changed-state request is built from, so each saved reply moves the starting point of
 * the following request.
 */
#include "share/AppMessageEx/ZelkAppMessageHelper.h"

#include "ZelkRequestCommon.h"
#include "ZelkRequestRoad.h"
#include "ZelkUIRoster.h"
#include "common/OutsideJson.h"

#include <glog/logging.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace Zelk {

namespace {

std::mutex g_instanceMutex;
ZAMHelperPtr g_instance;

// The session is a temporary that ends with this statement; the caller gets the proxy alone.
AppMessageManagerPrx AppMessageProxy()
{
    return RequestSession().Proxy<AppMessageManagerPrx>("Zelk.AppMessage.ID");
}

// Reply contents come from the apps and may carry personal data: the log
// gets their length only.
std::string Described(int appId, int contentType, const std::string& text)
{
    return "appId:" + std::to_string(appId) + ", contenttype:" + std::to_string(contentType) +
           ", content bytes:" + std::to_string(text.size());
}

// Reads the leading decimal number: "1700abc" gives 1700, and text without a leading number gives
// 0. A value too large is clamped to the largest long long.
int64_t ParseStamp(const std::string& text)
{
    if (text.empty())
        return 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

} // namespace

ZAMHelperPtr ZAMHelper::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new ZAMHelper();
    return g_instance;
}

std::string ZAMHelper::BodyText(const Json::Value& body)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, body) + "\n";
}

SendAppMessageRequest ZAMHelper::MakeRequest(int appId, const std::string& url, const Json::Value& body)
{
    SendAppMessageRequest request;
    FillRequestHeader(request);
    request.appId = appId;
    request.url = url;
    // The app id goes into both the request and the message inside it, so the two have to be kept
    // equal.
    request.msg.appId = appId;
    request.msg.count = 0;
    const std::string text = BodyText(body);
    request.msg.content.assign(text.begin(), text.end());
    return request;
}

bool ZAMHelper::ReqAppMsg(int appId, int contentType, const std::string& url, const Json::Value& body)
{
    return IssueRequest("[ZAMHelper]==>ReqAppMsg:", [&] {
        const SendAppMessageRequest request = MakeRequest(appId, url, body);
        ZAMCookiePtr cookie = new ZAMCookie(appId, contentType);
        ZAMCallBackPtr answer = new ZAMCallBack();
        AppMessageProxy()->begin_sendAppMessage(
            request,
            newCallback_AppMessageManager_sendAppMessage(answer, &ZAMCallBack::cbSendAppMessage,
                                                         &ZAMCallBack::excbSendAppMessage),
            cookie);
    });
}

bool ZAMHelper::ReqAppMsgNoBody(int appId, const std::string& url)
{
    // The content type is fixed here, so whatever url is given, its reply is read as badge counts.
    return ReqAppMsg(appId, kAppMsgBadge, url, Json::Value());
}

Json::Value ZAMHelper::QRCodeBody(const std::string& text, int size)
{
    // Text "abc" with size 200 travels as {"data":"abc","oper":31,"size":200}, since the order of
    // assignment does not reach the wire.
    Json::Value body(Json::objectValue);
    body["oper"] = 31;
    body["data"] = text;
    body["size"] = size;
    return body;
}

Json::Value ZAMHelper::StateChangedBody()
{
    int64_t stamp = 0;
    // Set again on failure, so the body says "0" whatever the failed read left in stamp.
    if (!ZelkRoster::GetInstance()->GetDataVersion(kDataVersionUserStates, stamp))
        stamp = 0;
    Json::Value body(Json::objectValue);
    body["timestamp"] = std::to_string(stamp);
    return body;
}

bool ZAMHelper::ReqQRCodeImage(const std::string& text, int size)
{
    return ReqAppMsg(kSystemAppId, kAppMsgQRCode, "QRCode/genQRCodeImg.ajax", QRCodeBody(text, size));
}

bool ZAMHelper::ReqStateChangedUsers()
{
    // The body is made anew for each call, so it carries the mark that OnStateChangedReply stored
    // last.
    return ReqAppMsg(kSystemAppId, kAppMsgStateChanged, "user/getStateChangedUsers.ajax", StateChangedBody());
}

// ---- answers ---------------------------------------------------------------------

// The answers report on the Ice client thread that delivers them: the
// badge, picture and state listeners hand their window work over themselves.
// The server's code of the call itself is not judged: the reply's own JSON
// "retCode" says whether the app did it.
void ZAMCallBack::cbSendAppMessage(const SendAppMessageResponse& response, const ZAMCookiePtr& cookie)
{
    const std::string text(response.content.begin(), response.content.end());
    // Filled by the first closure and read by the second. Both hold it, the text and the cookie by
    // reference, so they must run before this function returns.
    Json::Value root;
    AnswerRequest(
        ReportThread::kIceClient,
        [&] {
            if (!ParseJsonObject(text, root)) {
                LOG(ERROR) << "cbSendAppMessage::parse_json_error==>"
                           << Described(cookie->appId, cookie->contentType, text);
                root = Json::Value(Json::objectValue);
                // With no JSON to read, the call's own code takes the place of the reply's. A
                // non-zero one makes the badge and state readers stop and the QR-code reader
                // report that code.
                root["retCode"] = response.retCode;
            } else if (!root.isObject()) {
                // A reply that is valid JSON but no object has no members to read.
                root = Json::Value(Json::objectValue);
            }
            // The outcome is the same for every reply; a refusal by the app is left to the reader
            // of the content type.
            return RequestOutcome::Answered();
        },
        [&](const RequestOutcome&) { OnReply(*cookie, text, root); });
}

void ZAMCallBack::OnReply(const ZAMCookie& cookie, const std::string& text, const Json::Value& root)
{
    switch (cookie.contentType) {
    case kAppMsgBadge:
        OnBadgeReply(cookie.appId, root);
        break;
    case kAppMsgQRCode:
        OnQRCodeReply(root);
        break;
    case kAppMsgStateChanged:
        OnStateChangedReply(root);
        break;
    default:
        LOG(ERROR) << "cbSendAppMessage::unknown_content_type==>" << Described(cookie.appId, cookie.contentType, text);
        break;
    }
}

void ZAMCallBack::excbSendAppMessage(const Ice::Exception& ex, const ZAMCookiePtr& cookie)
{
    // Of the known content types only the QR code has a failure signal, with -1 as its code; a
    // failed badge or state request is just logged. The closure holds its own cookie handle, which
    // keeps the cookie alive.
    AnswerFailure(ReportThread::kIceClient, ex, [cookie](const RequestOutcome&) {
        if (cookie->contentType == kAppMsgQRCode)
            ZAMHelper::GetInstance()->SignalQRCodeImage(-1, "ice error");
        Ice::getProcessLogger()->error("excbSendAppMessage==>appId:" + std::to_string(cookie->appId) +
                                       ", contenttype:" + std::to_string(cookie->contentType));
    });
}

void ZAMCallBack::OnBadgeReply(int appId, const Json::Value& root)
{
    if (MemberInt(root, "retCode") != 0)
        return;
    ZAMHelper::GetInstance()->SignalAppBadge(appId, MemberInt(root, "todo"), MemberInt(root, "toread"));
}

void ZAMCallBack::OnQRCodeReply(const Json::Value& root)
{
    const int rc = MemberInt(root, "retCode");
    // The code decides what the text means: picture data with 0, the app's error words with
    // anything else.
    ZAMHelper::GetInstance()->SignalQRCodeImage(rc, MemberText(root, rc != 0 ? "error" : "imgData"));
}

void ZAMCallBack::OnStateChangedReply(const Json::Value& root)
{
    if (MemberInt(root, "retCode") != 0)
        return;
    ZelkUserStateChangeSeq changes;
    int64_t largest = 0;
    const Json::Value& changed = JsonMember(root, "changed");
    if (changed.isArray()) {
        for (const Json::Value& element : changed) {
            ZelkUserStateChange change;
            change.id = MemberInt(element, "id");
            // An id of 0 ends the reading: from ids 7, 9, 0, 12 the entries 7 and 9 are applied.
            if (change.id == 0)
                break;
            // The value is turned round for the store: the reply's 0 is kept as 1, and any other
            // number as 0.
            change.state = MemberInt(element, "state") == 0 ? 1 : 0;
            change.last = ParseStamp(MemberText(element, "last"));
            largest = std::max(largest, change.last);
            changes.push_back(change);
        }
    }
    // Without a change the mark stays where it was.
    if (changes.empty())
        return;
    ZelkRosterPtr roster = ZelkRoster::GetInstance();
    // The mark moves only after the changes are stored; otherwise a failed update would be skipped
    // by the next request. Stamps 100, 250 and 180 move it to 250.
    if (roster->UpdateUserState(changes))
        roster->SetDataVersion(kDataVersionUserStates, largest);
}

} // namespace Zelk
