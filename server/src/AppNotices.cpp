/*
 * Builds the notices of the to-do and meeting apps and pushes them, with to-do counts, to a user's
 * devices. Push checks its input, has Make fill in the message, records it and sends it; for the
 * to-do app it then raises the stored count and pushes that too. PushBadge sets a count outright.
 * Both return how many devices were reached, or kRefused before anything is recorded or sent.
 */
#include "AppNotices.h"

#include "Push.h"
#include "ServiceCommon.h"

#include <json/writer.h>

#include <chrono>

namespace ZelkStandIn {

namespace {

const int kTodoSession = 5;
const int kServiceSession = 7;
const int kServiceContent = 9;

std::string Text(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Sender, type and address come from the constants and the catalogue; the caller supplies just the
// receiver, title and text. On false msg is left untouched.
bool AppNotices::Make(int userId, int appId, const std::string& title, const std::string& text,
                      Zelk::SessionMessage& msg)
{
    const Zelk::AppInfo* app = m_catalogue->Find(appId);
    if (!app)
        return false;
    Json::Value content(Json::objectValue);
    if (appId == AppCatalogue::kTodoAppId) {
        msg.sessionType = kTodoSession;
        msg.contentType = 0;
        msg.sender = appId;
        content["title"] = title;
        content["content"] = text;
        content["linkUrl"] = m_catalogue->EntryUrl(app->app_code);
        content["pcAppCode"] = app->app_code;
    } else if (appId == AppCatalogue::kMeetingAppId) {
        msg.sessionType = kServiceSession;
        msg.contentType = kServiceContent;
        msg.sender = AppCatalogue::kMeetingServiceId;
        // The invitation's fields sit one level down, under "invite", unlike the to-do notice's,
        // which are at the top.
        Json::Value invite(Json::objectValue);
        invite["title"] = title;
        invite["content"] = text;
        invite["url"] = m_catalogue->EntryUrl(app->app_code);
        content["invite"] = invite;
    } else {
        return false;
    }
    // Taken after the app is accepted, so a refused notice uses up no message id.
    msg.msgID = m_state->messages.NewMessageId();
    msg.receiver = userId;
    msg.senderText = app->app_name;
    msg.sendTime = NowMs();
    const std::string body = Text(content);
    msg.content.assign(body.begin(), body.end());
    return true;
}

bool AppNotices::KnownUser(int userId) const
{
    for (const Zelk::UserSummary& user : m_state->corp.users) {
        if (user.pid == userId)
            return true;
    }
    return false;
}

int AppNotices::Push(int userId, int appId, const std::string& title, const std::string& text)
{
    Zelk::SessionMessage msg;
    // Make stands last because it draws a message id; an unknown user or an overlong text stops
    // the chain before it.
    if (!KnownUser(userId) || !TextsWithin(kFreeTextMax, {&title, &text}) || !Make(userId, appId, title, text, msg))
        return kRefused;
    m_state->Record("AppNotices.push", Ice::Context(),
                    "userId=" + std::to_string(userId) + " appId=" + std::to_string(appId) +
                        " bytes=" + std::to_string(msg.content.size()));
    const int reached = PushUserMsg(m_state, userId, 0, msg);
    // Follows the notice itself. The result of this push is not used: the caller gets the number
    // the notice reached.
    if (appId == AppCatalogue::kTodoAppId)
        PushAppBadge(m_state, userId, appId, m_badges->AddTodo(userId, appId));
    return reached;
}

int AppNotices::PushBadge(int userId, int appId, int count)
{
    if (!KnownUser(userId) || !m_catalogue->Find(appId) || count < 0)
        return kRefused;
    m_state->Record("AppNotices.badge", Ice::Context(),
                    "userId=" + std::to_string(userId) + " appId=" + std::to_string(appId) +
                        " count=" + std::to_string(count));
    // Stored before the push, so the count is kept even when no device is reached.
    m_badges->SetTodo(userId, appId, count);
    return PushAppBadge(m_state, userId, appId, count);
}

} // namespace ZelkStandIn
