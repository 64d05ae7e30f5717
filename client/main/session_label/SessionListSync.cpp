#include "main/session_label/SessionListSync.h"

#include "main/session_label/SessionKey.h"
#include "main/session_label/SessionManager.h"

#include "login/LoginCookie.h"
#include "ZelkUIRoster.h"

#include <glog/logging.h>

namespace DuiLib {

namespace {

// The recent list shows no more nodes than this after a large change.
constexpr int32_t kReloadCount = 100;

bool IsListedType(int type)
{
    return type == Zelk::kSessionP2P || type == Zelk::kSessionGroup || type == Zelk::kSessionDiscuss ||
           type == Zelk::kSessionBroadcast || type == Zelk::kSessionSms;
}

} // namespace

CSessionListSync::CSessionListSync(ISessionListHost& host, StoreSource store) : m_host(host), m_store(std::move(store))
{
}

void CSessionListSync::Reset()
{
    m_gathered.clear();
    m_gatheredIds.clear();
    m_newest = 0;
    m_asked = -1;
}

void CSessionListSync::GetSessionList()
{
    int64_t stamp = 0;
    if (!Zelk::ZelkRoster::GetInstance()->GetDataVersion(kSessionTableVer, stamp)) {
        // Nothing stored yet (a first sign-in) asks for the whole list; a
        // store that failed has said so itself.
        stamp = 0;
        LOG(INFO) << "[CMainFrame::GetSessionList()]==>no session list version stored: the whole list is asked";
    }
    // A new synchronisation starts clean: a page lost on the way must not
    // leave its predecessors' records behind.
    Reset();
    if (!m_host.RequestSessionList(stamp))
        return;
    m_asked = stamp;
    LOG(INFO) << "[ReadDataVersion(Zelk::ZelkRoster::SessionTableVer, timestamp)]==>timestamp :" << stamp;
}

void CSessionListSync::OnSessionList(const Zelk::GetSessionListResponse& response)
{
    LOG(INFO) << "==>OnSignalReqSessionList Begin" << "[retCode=" << response.retCode << "]";
    if (response.retCode != 0) {
        Reset();
        return;
    }
    const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
    bool brought = false; // a session this synchronisation had not seen yet
    for (const Zelk::SessionRecord& item : response.sessionList) {
        if (!IsListedType(item.sessionType))
            continue;
        const Quarn::SESSION_INFO record = CSessionManager::ConvertSessionRecord(item);
        if (record.activeTime > m_newest)
            m_newest = record.activeTime;
        brought = m_gatheredIds.insert(record.sessionID).second || brought;
        m_gathered.push_back(record);
        if (Zelk::IsDeletedSession(record)) {
            m_host.RemoveRecentItem(record);
            m_host.RemoveTraySession(record.sessionType, Zelk::GetSessionKey(record, ownId));
        }
    }
    if (response.sessionList.size() >= kFullPage && m_newest != 0) {
        // The server goes on after the last session of a full page, also
        // within one busy second; a page of sessions gathered already would
        // only come again.
        if (m_newest > m_asked || brought) {
            m_asked = m_newest;
            if (m_host.RequestSessionList(m_newest))
                return;
            LOG(ERROR) << "==>OnSignalReqSessionList the next page could not be asked";
        } else {
            // Asking again from the same time would bring the same page back.
            LOG(ERROR) << "==>OnSignalReqSessionList the pages do not advance [lastTime=" << m_asked
                       << "][count=" << response.sessionList.size() << "]";
        }
    }
    Finish();
    LOG(INFO) << "==>OnSignalReqSessionList End";
}

void CSessionListSync::Finish()
{
    Quarn::IZelkImmsgDB* store = m_store ? m_store() : nullptr;
    if (!m_gathered.empty() && store) {
        const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
        const bool saved = store->SaveSessionListEx(ownId, m_gathered);
        if (saved) {
            LOG(INFO) << "==>Save Session LastTime :" << m_newest;
            Zelk::ZelkRoster::GetInstance()->SetDataVersion(kSessionTableVer, m_newest);
        } else {
            // The time stamp stays: the next synchronisation asks again.
            LOG(ERROR) << "==>OnSignalReqSessionList the session list was not stored";
        }
        int selType = -1;
        int selKey = -1;
        const bool selected = m_host.GetSelectedSession(selType, selKey);
        if (selected)
            m_host.ClearSelection();
        if (m_gathered.size() > static_cast<size_t>(kReloadCount)) {
            m_host.LoadSessionList(store->GetSessionList(0, kReloadCount));
        } else {
            // The list shows what was stored: a message that came while the
            // list was on its way stays the session's last one.
            if (saved) {
                for (Quarn::SESSION_INFO& record : m_gathered) {
                    bool found = false;
                    Quarn::SESSION_INFO stored =
                        store->GetSession(record.sessionType, Zelk::GetSessionKey(record, ownId), &found);
                    if (found && stored.maxMessageIndex > record.maxMessageIndex)
                        record = std::move(stored);
                }
            }
            m_host.LoadSessionList(m_gathered);
        }
        if (selected) {
            bool found = false;
            const Quarn::SESSION_INFO record = store->GetSession(selType, selKey, &found);
            m_host.SelectSession(selType, selKey);
            LOG(INFO) << "==>OnSignalReqSessionList SelNode Before Offline" << "[sessionid=" << record.sessionID
                      << "]" << "[maxidx=" << record.maxMessageIndex << "]" << "[readidx=" << record.userReadIndex
                      << "]";
        }
    }
    Reset();
}

void CSessionListSync::OnSessionList2(const Zelk::SessionListReqUI&, const Zelk::GetSessionListResponse2& response)
{
    LOG(INFO) << "==>OnSignalReqSessionList2 [retCode=" << response.retCode << "]";
}

// ---- the host over the session manager -------------------------------------------------

CSessionManagerListHost::CSessionManagerListHost(std::function<CSessionManager*()> manager,
                                                 std::function<void(int, int)> removeTray,
                                                 std::function<void(const Quarn::SessionInfoList&)> loadList)
    : m_manager(std::move(manager)), m_removeTray(std::move(removeTray)), m_loadList(std::move(loadList))
{
}

bool CSessionManagerListHost::RequestSessionList(int64_t lastTime)
{
    CSessionManager* manager = m_manager ? m_manager() : nullptr;
    if (!manager)
        return false;
    manager->getSessionList(lastTime);
    return true;
}

void CSessionManagerListHost::RemoveRecentItem(const Quarn::SESSION_INFO& record)
{
    if (CSessionManager* manager = m_manager ? m_manager() : nullptr)
        manager->RemoveRecentItem(record);
}

void CSessionManagerListHost::RemoveTraySession(int type, int key)
{
    if (m_removeTray)
        m_removeTray(type, key);
}

bool CSessionManagerListHost::GetSelectedSession(int& type, int& key)
{
    CSessionManager* manager = m_manager ? m_manager() : nullptr;
    return manager && manager->GetSelectedSession(type, key);
}

void CSessionManagerListHost::ClearSelection()
{
    if (CSessionManager* manager = m_manager ? m_manager() : nullptr)
        manager->ClearSessionSelection();
}

void CSessionManagerListHost::SelectSession(int type, int key)
{
    if (CSessionManager* manager = m_manager ? m_manager() : nullptr)
        manager->SelectSession(type, key);
}

void CSessionManagerListHost::LoadSessionList(const Quarn::SessionInfoList& sessions)
{
    if (m_loadList)
        m_loadList(sessions);
}

} // namespace DuiLib
