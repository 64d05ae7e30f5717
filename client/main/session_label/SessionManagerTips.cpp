// Pop-up tips of the session manager: broadcasts from other users, work-app
// notices pushed by the server, and the tips still pending from the last run.
#include "main/session_label/SessionManager.h"

#include "main/summaries/SessionShared.h"
#include "main/session_label/SessionKey.h"

#include "apps/ZelkAppManagerHelper.h"
#include "common/StringHelper.h"

#include <ZelkDataSource/IZelkConfigDB.h>
#include <duilib/UIManager.h>

#include <glog/logging.h>

#include <exception>

namespace DuiLib {

namespace {

// These numbers are stored as app_type in the unread-tip rows and compared again by
// RestoreAppTips, so a changed value would make rows from an earlier run restore as the other kind
// or not at all.
enum TipType { kTipApp = 0, kTipBroadcast = 1 };
// Type 5 has its own message layout in ReadAppNotice, while 3 and 7 share another; a notice of a
// different session type shows nothing.
enum AppSessionType { kAppSession3 = 3, kAppSessionTodo = 5, kAppSession7 = 7 };
// The content type of the app messages of the session types 3 and 7.
constexpr int kAppMessageContent = 9;
// Apps whose app_desc names the service that sends their messages.
constexpr int kServiceAppTypes[] = {3, 4};
constexpr int kDefaultTipSeconds = 15;
const char* const kVideoMeetingCode = "video_meeting_pc";

// The initial values hold for each setting the config store lacks, and for all of them when there
// is no store.
struct TipSettings {
    int broadcastSeconds = kDefaultTipSeconds;
    int todoSeconds = kDefaultTipSeconds;
    int meetingSeconds = kDefaultTipSeconds;
    bool todoEnabled = true;
    bool meetingEnabled = true;

    // Video-meeting tips have settings of their own; every other app's tips
    // follow the to-do settings.
    bool AppTipsEnabled(const std::string& appCode) const
    {
        // An empty or unknown app code also lands on the to-do side, so a notice that names no app
        // obeys EnableTodoWnd.
        return appCode == kVideoMeetingCode ? meetingEnabled : todoEnabled;
    }
    int AppTipSeconds(const std::string& appCode) const
    {
        return appCode == kVideoMeetingCode ? meetingSeconds : todoSeconds;
    }
};

// Callers read the settings afresh for each new tip, so a changed value counts from the next tip
// on. A null store gives the defaults.
TipSettings ReadTipSettings(Quarn::IZelkConfigDB* config)
{
    TipSettings settings;
    if (!config)
        return settings;
    // The store's return value counts only when it reports the key as found. With
    // VideoMeetingTimeout absent the value stays 15, while a stored 0 does replace it.
    auto readInt = [config](const char* key, int& value) {
        bool found = false;
        const int stored = config->GetIntValue(key, found);
        if (found)
            value = stored;
    };
    auto readBool = [config](const char* key, bool& value) {
        bool found = false;
        const bool stored = config->GetBoolValue(key, found);
        if (found)
            value = stored;
    };
    readInt("BroadcastTimeout", settings.broadcastSeconds);
    // The value is read as an integer, although the key begins with str; the key must stay as it
    // is spelled in the store.
    readInt("strTodoTimeout", settings.todoSeconds);
    readBool("EnableTodoWnd", settings.todoEnabled);
    readInt("VideoMeetingTimeout", settings.meetingSeconds);
    readBool("EnableVideoMeetWnd", settings.meetingEnabled);
    return settings;
}

// What the log may say of an address: no query or fragment, which can carry
// tokens or personal data.
std::string AddressForLog(const std::string& url)
{
    // With neither mark in the address, find_first_of gives npos and the whole address is kept;
    // "page?id=7#top" becomes "page".
    return url.substr(0, url.find_first_of("?#"));
}

// The unread-tip row of a shown tip; texts UTF-8.
Quarn::AppTip TipRow(int type, int appId, int count, const std::string& url, const std::string& title,
                     const std::string& text)
{
    Quarn::AppTip tip;
    tip.app_type = type;
    tip.app_id = appId;
    tip.msg_count = count;
    tip.last_msg_url = url;
    tip.last_msg_title = title;
    tip.last_msg_content = text;
    return tip;
}

// The pending count of an app: what it says it has acquired, else received.
int AppAlertCount(int appId)
{
    // Both counts start at 0, so a lookup that fills in neither gives 0. Received 4 and acquired 0
    // gives 4; received 4 and acquired 2 gives 2.
    int receive = 0;
    int acquire = 0;
    Zelk::ZelkAppManagerHelper::GetInstance()->GetAppAlert(appId, receive, acquire);
    return acquire > 0 ? acquire : receive;
}

// The texts are UTF-8. An appId still 0 after reading means that no app was found, and
// ProcessAppMsg then drops the notice.
struct AppNotice {
    int appId = 0;
    std::string title, url, text, appCode;
};

// Finds the app a pushed notice belongs to and what its tip says; false for
// a notice that shows nothing.
bool ReadAppNotice(Zelk::ZelkAppManagerHelper& apps, int sessionType, int contentType, int senderId,
                   const Json::Value& content, AppNotice& notice)
{
    // The content type is not looked at for to-do notices. The title comes from the first of these
    // that is not empty: the sender app, the app named by pcAppCode, the message itself.
    if (sessionType == kAppSessionTodo) {
        Zelk::AppInfo sender;
        if (!apps.GetAppInfo(senderId, sender))
            return false;
        notice.title = sender.app_name;
        notice.url = Zelk::MemberText(content, "linkUrl");
        notice.text = Zelk::MemberText(content, "content");
        notice.appCode = Zelk::MemberText(content, "pcAppCode");
        Zelk::AppInfo handler;
        // If the code names no known app, the tip belongs to the sender, but appCode stays set and
        // still picks which settings apply.
        if (!notice.appCode.empty() && apps.GetAppInfoByCode(notice.appCode, handler)) {
            notice.appId = handler.app_id;
            if (notice.title.empty())
                notice.title = handler.app_name;
        } else {
            notice.appId = senderId;
        }
        if (notice.title.empty())
            notice.title = Zelk::MemberText(content, "title");
        return true;
    }
    if ((sessionType != kAppSession3 && sessionType != kAppSession7) || contentType != kAppMessageContent)
        return false;
    // The emptiness test must come before the first member is read further down, because begin()
    // of an empty object points at nothing that may be dereferenced.
    if (!content.isObject() || content.empty())
        return false;
    Zelk::AppInfoSeq candidates;
    for (const int type : kServiceAppTypes)
        apps.GetAppInfoListByType(type, std::string(), candidates);
    // A later app that names the same service wins.
    for (const Zelk::AppInfo& app : candidates) {
        // Declared inside the loop so that nothing parsed from one app's description carries over
        // to the next.
        Json::Value desc;
        int serviceId = 0;
        // The tests run left to right: serviceId is compared only after the description has parsed
        // and the member has converted to a number. An app whose description is no such JSON is
        // passed over, not treated as an error.
        if (app.app_desc.empty() || !Zelk::ParseJsonObject(app.app_desc, desc) ||
            !Zelk::JsonToInt(Zelk::JsonMember(desc, "serviceId"), serviceId) || serviceId != senderId)
            continue;
        notice.appId = app.app_id;
        notice.appCode = app.app_code;
        notice.title = app.app_name;
    }
    // The notice is the value of the object's first member, whatever its name.
    const Json::Value& body = *content.begin();
    notice.url = Zelk::MemberText(body, "url");
    notice.text = Zelk::MemberText(body, "content");
    if (notice.title.empty())
        notice.title = Zelk::MemberText(body, "title");
    // True is returned even when no candidate matched the sender; appId is then still 0, which the
    // caller checks.
    return true;
}

} // namespace

win::HWND CSessionManager::TipMainWindow() const
{
    return m_pPaintManager ? m_pPaintManager->GetPaintWindow() : nullptr;
}

// Shows the stored tips again without saving them, since their rows are already there. The
// settings are read once and hold for the whole list.
void CSessionManager::RestoreAppTips()
{
    if (!m_tipManager)
        return;
    const Zelk::ZelkAppManagerHelperPtr apps = Zelk::ZelkAppManagerHelper::GetInstance();
    std::vector<Quarn::AppTip> tips;
    if (!apps->GetAppTipList(tips))
        return;
    const TipSettings settings = ReadTipSettings(m_configDB);
    for (const Quarn::AppTip& tip : tips) {
        const std::wstring url = Zelk::Utf8ToWide(tip.last_msg_url);
        const std::wstring title = Zelk::Utf8ToWide(tip.last_msg_title);
        const std::wstring text = Zelk::Utf8ToWide(tip.last_msg_content);
        if (tip.app_type == kTipBroadcast) {
            // A broadcast gets back the count stored in its row, whereas an app tip below asks
            // AppAlertCount for the present number, which may have moved since the row was
            // written.
            m_tipManager->AddTip(TipMainWindow(), kTipBroadcast, tip.app_id, url, title, text, tip.msg_count,
                                 settings.broadcastSeconds, false);
            continue;
        }
        if (tip.app_type != kTipApp)
            continue;
        Zelk::AppInfo app;
        // The app's code decides which settings apply, so a row whose app is no longer known
        // cannot be shown.
        if (!apps->GetAppInfo(tip.app_id, app))
            continue;
        // A tip switched off in the settings is left out here, but its stored row is not touched.
        if (settings.AppTipsEnabled(app.app_code))
            m_tipManager->AddTip(TipMainWindow(), kTipApp, tip.app_id, url, title, text, AppAlertCount(tip.app_id),
                                 settings.AppTipSeconds(app.app_code), true);
    }
}

// Builds the title from the sender and, where known, the department, shows the tip and then stores
// its row. Unreadable content ends the call before anything is shown or stored.
void CSessionManager::ShowBroadcastTip(const Zelk::_tagUserMsg& record, int sessionID)
{
    Json::Value content;
    if (!Zelk::ParseJsonObject(record.szContent, content) || !content.isObject()) {
        LOG(WARNING) << "[CSessionManager]==>ShowBroadcastTip: content not readable [sessionID=" << sessionID
                     << "][msgID=" << record.nMsgID << "][bytes=" << record.szContent.size() << "]";
        return;
    }
    // Just the first element of the content array is used:
    // {"content":[{"text":"hi"},{"text":"there"}]} gives "hi".
    const std::string textUtf8 = Zelk::MemberText(Zelk::JsonElement(Zelk::JsonMember(content, "content"), 0), "text");

    const std::wstring sender = Zelk::Utf8ToWide(record.szSenderName);
    std::wstring title;
    Quarn::PersonInfo person;
    Zelk::DepartmentDetail department;
    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    // The department is looked up only after the person was found, because department_id comes
    // from that person. If either lookup fails, the title names the sender alone.
    if (roster->GetPerson(record.nSenderId, person) &&
        roster->GetDepartmentDetail(person.department_id, department))
        title = L"来自" + sender + L"(" + Zelk::Utf8ToWide(department.name) + L")的广播消息";
    else
        title = L"来自" + sender + L"的广播消息";

    const TipSettings settings = ReadTipSettings(m_configDB);
    if (!m_tipManager)
        return;
    const std::wstring text = Zelk::Utf8ToWide(textUtf8);
    // The row saved below takes the count that AddTip returns, not the 0 passed in, so the tip has
    // to be added before it is saved.
    const int count = m_tipManager->AddTip(TipMainWindow(), kTipBroadcast, 0, std::wstring(), title, text, 0,
                                           settings.broadcastSeconds, false);
    Zelk::ZelkAppManagerHelper::GetInstance()->SaveAppTip(
        TipRow(kTipBroadcast, 0, count, std::string(), Zelk::WideToUtf8(title), textUtf8));
}

// Turns one pushed message into a tip in fixed steps: parse, find the app, check the settings,
// show, save. A step that fails ends the call, so a notice that is switched off is neither shown
// nor stored.
void CSessionManager::ProcessAppMsg(int sessionType, int contentType, const Zelk::_tagUserMsg& record)
{
    LOG(INFO) << "==>ProcessAppMsg:" << "[nSessionType=" << sessionType << "][nContentType=" << contentType
              << "][rUserMsg.nMsgID=" << record.nMsgID << "]";
    Json::Value content;
    if (!Zelk::ParseJsonObject(record.szContent, content)) {
        // The content is the app's message to the user: its size only.
        LOG(INFO) << "==>ProcessAppMsg: parse json failed[rUserMsg.szContent bytes:" << record.szContent.size()
                  << "]";
        return;
    }
    const Zelk::ZelkAppManagerHelperPtr apps = Zelk::ZelkAppManagerHelper::GetInstance();
    AppNotice notice;
    // The JSON library throws when a value is read as a type it cannot convert to. Catching it
    // here drops the one malformed message instead of letting the exception reach the caller.
    try {
        if (!ReadAppNotice(*apps, sessionType, contentType, record.nSenderId, content, notice))
            return;
    } catch (const std::exception&) {
        LOG(ERROR) << "ProcessAppMsg: 解析Json时发生错误。 Type=" << sessionType << " Content bytes='"
                   << record.szContent.size() << "'";
        return;
    }
    const int appId = notice.appId;
    const std::string& title = notice.title;
    const std::string& url = notice.url;
    const std::string& text = notice.text;
    const std::string& appCode = notice.appCode;
    if (appId == 0)
        return;
    // Title and text are logged by size and the address without its query, since they are the
    // user's own messages.
    LOG(INFO) << "==>ProcessAppMsg:" << "[nAppID=" << appId << "][strAppCode=" << appCode
              << "][strTitle bytes=" << title.size() << "][strContent bytes=" << text.size()
              << "][strURL=" << AddressForLog(url) << "]";

    const TipSettings settings = ReadTipSettings(m_configDB);
    if (!settings.AppTipsEnabled(appCode) || !m_tipManager)
        return;
    // AddTip gets the app's pending count, and the number it returns is the one stored with the
    // row.
    const int shown = m_tipManager->AddTip(TipMainWindow(), kTipApp, appId, Zelk::Utf8ToWide(url),
                                           Zelk::Utf8ToWide(title), Zelk::Utf8ToWide(text),
                                           AppAlertCount(appId), settings.AppTipSeconds(appCode), true);
    apps->SaveAppTip(TipRow(kTipApp, appId, shown, url, title, text));
}

} // namespace DuiLib
