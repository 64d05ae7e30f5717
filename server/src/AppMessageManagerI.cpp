/*
 * Answers messages a client sends to an app, with a JSON reply packed into the response bytes.
 * sendAppMessage checks ticket and sizes, parses the body and picks one branch by app id and
 * address: QRCode, StateChanges, the badge counts or a refusal. The helpers build a Json::Value
 * that has a retCode, and that number is copied into the response at the end, so the two agree.
 * Ticket and size refusals return before that and carry no JSON.
 */
#include "AppMessageManagerI.h"

#include "QrPicture.h"
#include "ServiceCommon.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace ZelkStandIn {

namespace {

// Results inside the reply JSON.
const int kAppRefused = 5;     // the app cannot do what the body asks
const int kNoSuchApp = 404;    // no such app or path
// Largest body the apps take.
const size_t kBodyMax = 64 * 1024;
// The QR pictures the system app draws, in pixels.
const int kQRSizeMin = 16;
const int kQRSizeMax = 1024;

// One row of the log below; StateChanges reports it when last is above the caller's stamp.
struct StateChange {
    int id;
    int state; // 0 online, anything else offline
    long long last;
};
// What the system app reports as changed: a fixed log over demo users.
const StateChange kStateLog[] = {
    {10002, 0, 1700000100000LL},
    {10003, 1, 1700000101000LL},
    {10004, 0, 1700000102000LL},
};

// Turns three bytes into four digits of six bits each. The bytes 4D 61 6E give "TWFu"; a lone 4D
// at the end gives "TQ==" and a final pair 4D 61 gives "TWE=".
std::string Base64(const std::vector<unsigned char>& data)
{
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < data.size()) {
        // One or two bytes are left here. A missing second byte counts as zero bits, and '=' fills
        // the places that carry no data.
        const unsigned v = (data[i] << 16) | (i + 1 < data.size() ? data[i + 1] << 8 : 0);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Text(const Json::Value& reply)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, reply);
}

// Uses the same retCode member as a good reply, because sendAppMessage reads it from whichever
// reply it gets.
Json::Value Refusal(int code, const std::string& error)
{
    Json::Value reply(Json::objectValue);
    reply["retCode"] = code;
    reply["error"] = error;
    return reply;
}

// The binding code of the caller: only his own user id may be asked for,
// and the picture carries a one-time token, not the id.
Json::Value QRCode(StandInState& state, const Json::Value& body, int userId, int deviceRegId)
{
    // isObject comes first since looking up a member by name in a number, text or array is an
    // error in jsoncpp. A missing member reads as null, fails its type check and ends in a
    // refusal.
    if (!body.isObject() || !body["oper"].isInt() || body["oper"].asInt() != 31)
        return Refusal(kAppRefused, "unknown operation");
    if (!body["data"].isString() || body["data"].asString().empty() ||
        body["data"].asString().size() > kFreeTextMax)
        return Refusal(kAppRefused, "no text to encode");
    if (!body["size"].isInt() || body["size"].asInt() < kQRSizeMin || body["size"].asInt() > kQRSizeMax)
        return Refusal(kAppRefused, "picture size out of range");
    // Compared as text, so user 10002 must send exactly "10002"; "010002" is refused.
    if (body["data"].asString() != std::to_string(userId))
        return Refusal(kAppRefused, "not the caller's own binding data");
    // The token is issued after the checks above, so a request they refuse does not use one up.
    const std::vector<unsigned char> png =
        QrPng(state.qrBinding.Issue(userId, deviceRegId, state.Now()), body["size"].asInt());
    // Keeps a reply with retCode 0 from going out without image data.
    if (png.empty())
        return Refusal(kAppRefused, "no picture");
    Json::Value reply(Json::objectValue);
    reply["retCode"] = 0;
    reply["imgData"] = Base64(png);
    return reply;
}

Json::Value StateChanges(const Json::Value& body)
{
    if (!body.isObject() || !body["timestamp"].isString())
        return Refusal(kBadRequest, "timestamp missing");
    // Text that does not start with a number gives 0, which reports the whole log.
    const long long since = std::strtoll(body["timestamp"].asString().c_str(), nullptr, 10);
    Json::Value reply(Json::objectValue);
    reply["retCode"] = 0;
    reply["changed"] = Json::Value(Json::arrayValue);
    for (const StateChange& change : kStateLog) {
        // A row exactly as old as the stamp is left out: for 1700000101000 the reply holds just
        // user 10004.
        if (change.last <= since)
            continue;
        Json::Value element(Json::objectValue);
        element["id"] = change.id;
        element["state"] = change.state;
        // Sent as text, the form in which the timestamp comes in, so a client can hand it back
        // unchanged.
        element["last"] = std::to_string(change.last);
        reply["changed"].append(element);
    }
    return reply;
}

} // namespace

// The path for the record is cut at the first '?' or at kNameTextMax, whichever comes first;
// without a '?' find gives npos and the limit alone decides.
Zelk::SendAppMessageResponse AppMessageManagerI::sendAppMessage(const Zelk::SendAppMessageRequest& req,
                                                                const Ice::Current& current)
{
    // The body and the query part of the path stay out of the record.
    const std::string path = req.url.substr(0, std::min(req.url.find('?'), kNameTextMax));
    m_state->Record("AppMessageManager.sendAppMessage", current.ctx,
                    "userId=" + std::to_string(req.userId) + " appId=" + std::to_string(req.appId) +
                        " path=" + path + " bytes=" + std::to_string(req.msg.content.size()));
    m_state->WaitWhileHeld();
    Zelk::SendAppMessageResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // Bounds the work before the body is copied and parsed.
    if (req.msg.content.size() > kBodyMax || !TextsWithin(kFreeTextMax, {&req.url})) {
        resp.retCode = kTooLarge;
        return resp;
    }
    Json::Value body;
    const std::string text(req.msg.content.begin(), req.msg.content.end());
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value reply;
    // The order of the branches matters: body can be used only once parse has succeeded. The whole
    // url is compared, so a query after one of the system app's paths leads to the last branch. So
    // does a body other than JSON null sent to a demo app.
    if (req.msg.appId != req.appId || !reader->parse(text.data(), text.data() + text.size(), &body, &errors)) {
        reply = Refusal(kBadRequest, "body not readable");
    } else if (req.appId == AppCatalogue::kSystemAppId && req.url == "QRCode/genQRCodeImg.ajax") {
        reply = QRCode(*m_state, body, req.userId, req.deviceRegId);
    } else if (req.appId == AppCatalogue::kSystemAppId && req.url == "user/getStateChangedUsers.ajax") {
        reply = StateChanges(body);
    } else if (req.appId != AppCatalogue::kSystemAppId && m_catalogue->Find(req.appId) && body.isNull()) {
        // A request without body asks for the app's badge counts.
        int todo = 0;
        // Both counts start at zero, so the reply is defined even if a lookup sets neither.
        int toread = 0;
        if (m_badges)
            m_badges->Get(req.userId, req.appId, todo, toread);
        else
            m_catalogue->BadgeOf(req.appId, todo, toread);
        reply = Json::Value(Json::objectValue);
        reply["retCode"] = 0;
        reply["todo"] = todo;
        reply["toread"] = toread;
    } else {
        reply = Refusal(kNoSuchApp, "no such app or path");
    }
    resp.retCode = reply["retCode"].asInt();
    const std::string out = Text(reply);
    resp.content.assign(out.begin(), out.end());
    return resp;
}

} // namespace ZelkStandIn
