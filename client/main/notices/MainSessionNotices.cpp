/*
 * Decides how a session reaches the user through the recent list, the tray and the sound. The
 * recent list is the source for a new message: its node supplies record, title and text, from
 * which the unread count and the notify decision follow. The tray is held weakly and locked for
 * each use, so calls still work after its window is gone. Recent list and synchroniser are set
 * after construction, and calls made before that mostly end in a log line.
 */
#include "main/notices/MainSessionNotices.h"

#include "common/StringHelper.h"
#include "main/summaries/SessionShared.h"
#include "main/tray/TrayIcon.h"
#include "main/tray/TrayMsgbox.h"

#include <win/Shell.h>
#include <win/Sound.h>

#include <glog/logging.h>

#include <ctime>
#include <vector>

namespace DuiLib {

namespace {

// The tray takes a 64-bit time as two ints. Going through unsigned types keeps the shift from
// spreading a sign bit: 4294967298 gives Low 2 and High 1.
int Low(int64_t time) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(time))); }
int High(int64_t time) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(time) >> 32)); }

// An own-device session is recognised by its creator being its own peer. OpenSession sets creater
// to the key for the same reason when it builds such a record.
bool IsOwnDevice(const Quarn::SESSION_INFO& record) { return record.sessionType == 0 && record.creater == record.typeID; }

} // namespace

CMainSessionNotices::CMainSessionNotices(std::shared_ptr<INoticeContext> context, Stores stores)
    : m_context(std::move(context)), m_stores(stores), m_playSound(win::PlaySoundAsync),
      m_now([] { return static_cast<int64_t>(std::time(nullptr)); })
{
}

// A mention counts only when it names the signed-in user. The row lookup uses the key passed in
// rather than record.typeID, so the caller's key has to be the one the tray row was stored under.
bool CMainSessionNotices::IsMentionOrInTray(const Quarn::SESSION_INFO& record, int key)
{
    int mentioned = -1;
    if (m_context && Zelk::GetAtMemberId(record.lastMessage, record.contentType, mentioned) &&
        mentioned == m_context->OwnUserId())
        return true;
    const std::shared_ptr<CTrayIcon> tray = m_tray.lock();
    return tray && tray->GetMsgBox() && tray->GetMsgBox()->FindItem(record.sessionType, key) != nullptr;
}

bool CMainSessionNotices::IsNotifySession(const Quarn::SESSION_INFO& record, int key)
{
    // Despite the field's name, 1 is the value that lets a session notify.
    return record.pMsgOffFlag == 1 || IsMentionOrInTray(record, key);
}

void CMainSessionNotices::PlayMessageSound()
{
    if (!m_stores.configDB)
        return;
    bool found = false;
    const bool on = m_stores.configDB->GetBoolValue("bIsUseUserVoice", found);
    // A missing setting means silence, the same as one switched off.
    if (!found || !on)
        return;
    const std::wstring path = Zelk::Utf8ToWide(m_stores.configDB->GetSystemVoicePath());
    if (win::FileExists(path) && m_playSound)
        m_playSound(path);
}

// A session without a readable node in the recent list is left alone: no sound, badge or row. So
// the list has to take in the message before this is called.
void CMainSessionNotices::OnNewMessage(int type, int key)
{
    if (!m_recent) {
        LOG(INFO) << "[CMainSessionNotices]==>no recent list for the new message of " << type << "/" << key;
        return;
    }
    Quarn::SESSION_INFO record;
    std::wstring title, text;
    if (!m_recent->FindRecentNode(type, key) || !m_recent->GetRecentItem(type, key, record, title, text))
        return;
    NoticeTagInfo tag;
    const bool hasTag = m_recent->GetSessionDraftInfo(type, key, tag);
    // A draft's summary replaces the list's text, except while the at flag is set, so that a
    // mention isn't hidden behind the draft.
    if (hasTag && tag.hasDraft && !tag.atFlag)
        text = tag.summary;
    // Unread is the distance between the two indexes: newest 12 and read 9 give 3. At 0 the sound
    // is skipped, but a notifying session still gets its tray row refreshed.
    const int unread = record.maxMessageIndex - record.userReadIndex;
    const bool notify = IsNotifySession(record, key);
    if (notify && unread > 0)
        PlayMessageSound();
    const std::shared_ptr<CTrayIcon> tray = m_tray.lock();
    // A session that doesn't notify gets no row of its own; it can only switch the tray's badge on
    // or off.
    if (!notify) {
        if (tray)
            tray->SetSessionBadge(unread != 0);
        return;
    }
    if (tray)
        tray->UpdateTraySession(type, key, Low(record.activeTime), High(record.activeTime), title, text, unread,
                                hasTag && tag.atFlag);
}

void CMainSessionNotices::OpenSession(int type, int key)
{
    bool ownDevice = false;
    // 256 stands for the own device on input only. OpenSession(256, 42) goes on as type 0, key 42
    // with ownDevice set, so the list, store and tray lookups below all see type 0.
    if (type == 256) {
        ownDevice = true;
        type = 0;
    }
    if (!m_recent) {
        LOG(INFO) << "[CMainSessionNotices]==>no recent list to open " << type << "/" << key;
    } else {
        // The node has to exist before the list opens the session. The stored record is preferred;
        // failing that, one is built from the roster or group data, and it is still added if the
        // name can't be found.
        if (!m_recent->FindRecentNode(type, key)) {
            bool found = false;
            Quarn::SESSION_INFO record;
            if (m_stores.immsgDB)
                record = m_stores.immsgDB->GetSession(type, key, &found);
            if (!found) {
                record = Quarn::SESSION_INFO();
                record.sessionType = type;
                record.typeID = key;
                // Stamps the new record with the current time, as it has no message to take one
                // from.
                record.lastMsgTime = m_now();
                if (type == 0) {
                    // The own device's session is the user's own also before
                    // the roster knows the user (right after sign-in).
                    if (ownDevice)
                        record.creater = key;
                    Quarn::PersonInfo person;
                    if (m_context && m_context->GetPerson(key, person))
                        record.typeName = person.name;
                } else if (type == 1 || type == 2) {
                    std::string name;
                    int sessionId = 0;
                    if (m_context && m_context->GetGroup(key, name, sessionId)) {
                        record.typeName = name;
                        record.sessionID = sessionId;
                        // Equal indexes make the unread count 1 - 1 = 0, so a freshly made group
                        // session doesn't show as unread.
                        record.maxMessageIndex = 1;
                        record.userReadIndex = 1;
                    } else {
                        LOG(ERROR) << "==>ReadGrouoInfo Failed:[GroupID=" << key << "]";
                    }
                }
            }
            m_recent->UpdateRecentItem(record, ownDevice);
            m_recent->SortRecentItem(type, key);
        }
        m_recent->OpenSession(type, key, ownDevice);
    }
    // The tray row goes even when there is no recent list to open the session in.
    if (const std::shared_ptr<CTrayIcon> tray = m_tray.lock())
        tray->RemoveTraySession(type, key);
}

// Filters the stored records in one pass, updating the recent list as it goes but collecting tray
// rows. The rows are handed over as one list and the recent list is sorted once, after the loop,
// instead of once per record.
void CMainSessionNotices::LoadSessionList(const Quarn::SessionInfoList& sessions)
{
    LOG(INFO) << "Begin LoadSessionList(...)";
    int showOwnDevice = 1;
    // A setting that can't be read counts as 1, so own-device sessions are listed by default.
    if (!m_context || !m_context->GetConfigInt("zelk_config_client_my_device", showOwnDevice))
        showOwnDevice = 1;
    const int ownId = m_context ? m_context->OwnUserId() : 0;
    const std::shared_ptr<CTrayIcon> tray = m_tray.lock();
    std::vector<TrayMsgItem> items;
    bool written = false;
    for (const Quarn::SESSION_INFO& record : sessions) {
        const int type = record.sessionType;
        if (type != 0 && type != 1 && type != 2 && type != 4 && type != 6)
            continue;
        if (record.localStatus == 1 || record.sessionID == 0)
            continue;
        // A session deleted on the server.
        if (!record.userConfig.empty() && record.userConfig[0] == 'D')
            continue;
        const bool ownDevice = IsOwnDevice(record);
        if (ownDevice && showOwnDevice != 1)
            continue;
        if (m_recent)
            m_recent->UpdateRecentItem(record, ownDevice);
        if (record.pMsgOffFlag == 1 && tray) {
            TrayMsgItem item;
            item.sessionType = type;
            item.key = record.typeID;
            item.name = Zelk::Utf8ToWide(record.typeName);
            // When the peer is the signed-in user, the row is keyed and named after the creator
            // instead. With own id 7, a record with typeID 7 and creater 9 gets key 9; an
            // own-device record has both equal and keeps its key.
            if (type == 0 && record.typeID == ownId) {
                item.key = record.creater;
                item.name = Zelk::Utf8ToWide(record.createrName);
            }
            // A nonzero memberState forces the count to 0, which also skips the text lookup below.
            const int unread = record.memberState != 0 ? 0 : record.maxMessageIndex - record.userReadIndex;
            NoticeTagInfo tag;
            // This lookup needs the session's real key, so it must come before types 4 and 6 have
            // theirs replaced. A mention's summary wins over the plain one.
            if (unread > 0 && m_recent && m_recent->GetSessionDraftInfo(type, item.key, tag)) {
                if (tag.atFlag && !tag.atSummary.empty())
                    item.text = L"[有人@我]" + tag.atSummary;
                else if (!tag.summary.empty())
                    item.text = tag.summary;
            }
            // Sessions of these two types take a fixed key and name whatever their record says, so
            // their tray rows can't be traced back to a typeID.
            if (type == 4) {
                item.key = 1213;
                item.name = L"广播消息";
            } else if (type == 6) {
                item.key = 1214;
                item.name = L"短信";
            }
            item.activeTimeLow = Low(record.activeTime);
            item.activeTimeHigh = High(record.activeTime);
            item.unreadCount = unread;
            item.atFlag = 0;
            items.push_back(item);
        }
        written = true;
    }
    // With no rows collected the tray message box isn't touched, so an empty result doesn't clear
    // what it already shows.
    if (!items.empty() && tray && tray->GetMsgBox())
        tray->GetMsgBox()->UpdateTrayMsgList(items);
    if (written && m_recent)
        m_recent->SortRecentChildren();
    if (!m_recent && written)
        LOG(INFO) << "[CMainSessionNotices]==>no recent list for the stored sessions";
    LOG(INFO) << "End LoadSessionList(...)";
}

// This call and the two answer handlers below pass straight to the synchroniser; without one, the
// request or answer is dropped with a log line.
void CMainSessionNotices::GetSessionList()
{
    if (m_sync)
        m_sync->GetSessionList();
    else
        LOG(INFO) << "[CMainSessionNotices]==>no session-list synchronisation to ask";
}

void CMainSessionNotices::OnSessionList(const Zelk::GetSessionListResponse& response)
{
    if (m_sync)
        m_sync->OnSessionList(response);
    else
        LOG(INFO) << "[CMainSessionNotices]==>session list answer without a receiver";
}

void CMainSessionNotices::OnSessionList2(const Zelk::SessionListReqUI& request,
                                         const Zelk::GetSessionListResponse2& response)
{
    if (m_sync)
        m_sync->OnSessionList2(request, response);
    else
        LOG(INFO) << "[CMainSessionNotices]==>session list answer without a receiver";
}

} // namespace DuiLib
