// Read marks: a session is read when the user looks at it. The recent node
// shows no unread count afterwards and the server learns the read index with
// the read operation of the session's kind.
#include "main/session_label/SessionManager.h"

#include "main/session_label/SessionAnswerRelay.h"
#include "main/session_label/SessionKey.h"

#include "login/LoginCookie.h"
#include "msgreport/MsgReport.h"
#include "ZelkRequestCommon.h"

#include <glog/logging.h>

#include <algorithm>

#include <cmath>

namespace DuiLib {

// Works on a local copy of the recent node: sends the read request, stores the copy with its read
// index raised, and returns how many messages the history window still has to insert. The node
// itself stays unchanged, so a caller that wants the list refreshed must update it. A session
// without a node yields 0.
int CSessionManager::OnRecentReadAlready(int sessionType, int key)
{
    Quarn::SESSION_INFO record;
    if (!m_routing || !m_routing->FindRecentItem(sessionType, key, record))
        return 0;
    const int unread = record.maxMessageIndex - record.userReadIndex;
    Zelk::IChatHistoryWindow* window = m_ops ? m_ops->FindHistoryWindow(sessionType, key) : nullptr;
    // The window's last index can carry a fraction, so it is floored to compare with whole server
    // indexes: 41.5 counts as 41. Without a window, -1 stands for nothing shown.
    const int lastShown = window ? static_cast<int>(std::floor(window->GetLastMsgIdx())) : -1;
    int result = 0;
    if (unread != 0) {
        const int index = record.maxMessageIndex;
        switch (sessionType) {
        case Zelk::kSessionP2P:
            ReadUserMessageC2S(index, record.sessionID, sessionType, key);
            break;
        case Zelk::kSessionGroup:
        case Zelk::kSessionDiscuss:
            ReadGroupMessageC2S(index, record.sessionID, sessionType, key);
            break;
        case Zelk::kSessionBroadcast:
            ReadBroadcastC2S(index, record.sessionID, sessionType, key);
            break;
        case Zelk::kSessionSms:
            ReadSmsMessageC2S(index, record.sessionID, sessionType, key);
            break;
        // Other session types send no request, yet the local read index below is still raised.
        default:
            break;
        }
        // Each read mark sends the receipts that wait for the session.
        record.userReadIndex = record.maxMessageIndex;
        if (m_ops)
            m_ops->SetSessionInfo(sessionType, key, record);
        // With maximum 12 and read index 9, unread is 3: a window already showing 12 needs nothing
        // and gives 0, one that ends at 9 gives 3.
        result = lastShown == record.maxMessageIndex ? 0 : unread;
    } else if (window) {
        // Nothing is unread, but the window may lag behind the node: last shown 10 with maximum 12
        // gives 2.
        result = record.maxMessageIndex - lastShown;
    }
    LOG(INFO) << "==>OnRecentReadAlready:" << "[sessionid=" << record.sessionID << "]" << "[nUnInsertMsgCoun="
              << result << "]";
    return result;
}

void CSessionManager::MarkSelectedSessionRead()
{
    int type = -1;
    int key = -1;
    if (!m_ops || !m_ops->IsChatPaneShown() || !m_routing || !m_routing->GetSelectedItem(type, key))
        return;
    Quarn::SESSION_INFO record;
    // A session already read to its end stops here, so repeated calls send no further requests and
    // leave the list alone.
    if (!m_routing->FindRecentItem(type, key, record) || record.userReadIndex == record.maxMessageIndex)
        return;
    OnRecentReadAlready(type, key);
    // The call above raised only its own copy, so this one must be raised too before it goes to
    // the node; otherwise the update would bring the old unread count back.
    record.userReadIndex = record.maxMessageIndex;
    m_routing->UpdateRecentItem(record, true, false, true);
    m_routing->SortRecentItem(type, key, false, true);
    m_routing->RefreshTraySession(type, key);
}

void CSessionManager::ReadBroadcastC2S(int msgIndex, int sessionID, int sessionType, int key)
{
    // The answer is tied to the fixed broadcast key; the key passed in serves only the pending
    // receipts.
    Zelk::ZelkChatMsgHelper::GetInstance()->ReqReadBroadcast(
        msgIndex, new Zelk::BroadcastAnswerRelay(this, sessionType, Zelk::kBroadcastSessionKey, std::string()));
    LOG(INFO) << "[CSessionManager]==>ReadBroadcastC2S [sessionID=" << sessionID << "][index=" << msgIndex << "]";
    SendPendingReadReports(sessionType, key);
}

// The last parameter is ignored, since callers may pass something else there, such as the user's
// own id for an incoming message.
void CSessionManager::ReadSmsMessageC2S(int msgIndex, int sessionID, int sessionType, int)
{
    // The answer finds the session again under the recent list's own key.
    Zelk::ReadSmsMessageReqUI reqUI;
    reqUI.sessionType = sessionType;
    reqUI.key = Zelk::kSmsSessionKey;
    reqUI.sessionID = sessionID;
    Zelk::ZelkSMSMessageHelper::GetInstance()->ReqReadSmsMessage(reqUI, msgIndex);
    LOG(INFO) << "[CSessionManager]==>ReadSmsMessageC2S [sessionID=" << sessionID << "][index=" << msgIndex << "]";
}

void CSessionManager::SendPendingReadReports(int sessionType, int key)
{
    Zelk::CMsgReport::GetInstance()->SendPendingReadReports({sessionType, key});
}

void CSessionManager::ReadAlreadyMsgS2C(int readIndex, int sessionType, int key)
{
    // The node is looked up inside the task, so the answer is applied to its state at that moment,
    // and dropped if the node is gone.
    OnUiThread([this, readIndex, sessionType, key] {
        Quarn::SESSION_INFO record;
        if (!m_routing || !m_routing->FindRecentItem(sessionType, key, record))
            return;
        // The mark reads up to readIndex; messages that came after it was
        // sent stay unread (and are marked read when they are seen).
        record.userReadIndex = std::max(record.userReadIndex, readIndex);
        // Keeps the maximum from falling below the read index, so unread never turns negative.
        // From read 9 and maximum 12, an answer of 11 leaves 1 unread, 14 raises both to 14, and 7
        // changes nothing.
        record.maxMessageIndex = std::max(record.maxMessageIndex, record.userReadIndex);
        m_routing->UpdateRecentItem(record, true, Zelk::IsOwnDeviceSession(record), true);
        LOG(INFO) << "ReadAlreadyMsgS2C:Type  " << sessionType << " key " << key << " index " << readIndex;
    });
}

} // namespace DuiLib
