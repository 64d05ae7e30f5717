/*
 * Turns notices of a changed head picture into a stored address and a refreshed picture. Between
 * Start and Stop it listens to the chat helper's notice signal and gives the session icons their
 * way to ask for downloads. Each matching notice is parsed, compared with the stored address and
 * saved; only then is work posted to announce the change or fetch the picture.
 */
#include "AvatarNotices.h"

#include "ZelkUIChatMsg.h"
#include "ZelkUIRoster.h"
#include "ZelkUITransfer.h"
#include "common/OutsideJson.h"
#include "common/StringHelper.h"
#include "main/summaries/SessionSharedIcon.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

namespace Zelk {

const char kUserInfoChangedNotice[] = "USER_INFO_CHANGED";

namespace {

// Lists ask on whatever thread draws them; the transfer front is used on the
// user-interface thread.
bool AskHeadDownload(int userId)
{
    return win::PostToUi([userId] { ZelkUITransfer::GetInstance()->ReqDownloadUserIcon(userId, true); });
}

} // namespace

CAvatarNotices::CAvatarNotices() : m_alive(std::make_shared<bool>(true)) {}

CAvatarNotices::~CAvatarNotices()
{
    *m_alive = false;
    Stop();
}

void CAvatarNotices::Start()
{
    // A second connect would run OnNotifyEvent twice for each notice.
    if (m_started)
        return;
    SessionIconSources sources;
    sources.askHeadDownload = AskHeadDownload;
    SetSessionIconSources(std::move(sources));
    ZelkChatMsgHelper::GetInstance()->SignalNotifyEvent.connect(this, &CAvatarNotices::OnNotifyEvent);
    m_started = true;
}

void CAvatarNotices::Stop()
{
    if (!m_started)
        return;
    ZelkChatMsgHelper::GetInstance()->SignalNotifyEvent.disconnect(this);
    ResetSessionIconSources();
    m_started = false;
}

void CAvatarNotices::OnNotifyEvent(const std::string& type, const std::string& content)
{
    if (type != kUserInfoChangedNotice)
        return;
    Json::Value notice;
    if (!ParseJsonObject(content, notice)) {
        LOG(ERROR) << "[CAvatarNotices]==>notice cannot be read [length=" << content.size() << "]";
        return;
    }
    const int userId = MemberInt(notice, "userId");
    const std::string url = MemberText(notice, "iconUrl");
    if (userId <= 0)
        return;
    ZelkRosterPtr roster = ZelkRoster::GetInstance();
    Quarn::PersonIcon icon;
    if (!roster->GetPersonIcon(userId, icon)) {
        icon.pid = userId;
        icon.path = WideToUtf8(roster->GetPersonIconFilePath(userId));
    }
    // A repeated notice with the same address ends here, without a write or a download.
    if (icon.icon_url == url)
        return;
    icon.icon_url = url;
    // Saving comes before any refresh: if it fails nothing is posted, and the same notice arriving
    // again is not mistaken for a known address.
    if (!roster->SavePersonIcon(icon)) {
        LOG(ERROR) << "[CAvatarNotices]==>new picture address not stored [userId=" << userId << "]";
        return;
    }
    LOG(INFO) << "[CAvatarNotices]==>picture changed [userId=" << userId << "]";
    // For user 42 an empty address gives cleared = true and emits SignalUserIconChanged(42, true);
    // any other address requests a download instead.
    const bool cleared = url.empty();
    win::PostToUiWhileAlive(m_alive, [userId, cleared] {
        // Without an address the default picture is shown again.
        if (cleared)
            ZelkRoster::GetInstance()->SignalUserIconChanged(userId, true);
        else
            ZelkUITransfer::GetInstance()->ReqDownloadUserIcon(userId, false);
    });
}

} // namespace Zelk
