// What the chat window gives its sender and send button: the session's
// settings, the message store and the send records, the server's send
// requests and the page's message states. User-interface thread only.
#include "main/session_frame/MsgSessionFrame.h"

#include "common/StringHelper.h"
#include "login/DeviceSessionSignals.h"
#include "login/LoginCookie.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIGroup.h"

#include <map>
#include <string>

namespace DuiLib {

// ---- the session --------------------------------------------------------------------

std::string CMsgSessionFrame::LocalUserConfig()
{
    // The answer counts only when the store reports success, so whatever a failed read leaves in
    // config is dropped. A missing store gives the same empty string.
    std::string config;
    if (m_stores.immsg && m_stores.immsg->GetLocalUserConfig(m_sessionType, m_key, config))
        return config;
    return std::string();
}

// The index is asked for by session type and key, not by m_sessionId, so it can be had while the
// chat still has no server session.
double CMsgSessionFrame::GetNewMsgIdx()
{
    Zelk::ChatMsgKey key;
    key.msgType = m_sessionType;
    key.typeId = m_key;
    return Zelk::ZelkChatMsgHelper::GetInstance()->GetNewMsgIdx(key);
}

// m_sessionId is read at the moment of the call. Before the chat has a server session it is 0,
// which is why the reading and deleting methods below also look under 0.
bool CMsgSessionFrame::SetSendTxtPicParam(const std::string& msgId, const std::string& json)
{
    if (!m_stores.immsg)
        return false;
    return m_stores.immsg->SetSendTxtPicParam(m_sessionId, msgId, json);
}

// The type test comes first because m_key names a group only in groups and discussions. In a
// one-to-one chat it must not reach the group lookup, where it could match an unrelated group's
// number. The roster is asked only when the services say it is there, and every failed step gives
// an empty name.
std::string CMsgSessionFrame::GroupName()
{
    Zelk::GroupInfo group;
    if ((m_sessionType == Zelk::kSessionGroup || m_sessionType == Zelk::kSessionDiscuss) && m_services.withRoster &&
        Zelk::ZelkGroup::GetInstance()->GetGroup(m_key, group))
        return group.gname;
    return std::string();
}

// The signal hands its answer back through sessionId, so the starting 0 is what the caller gets
// when nothing connected to the signal fills it in.
int CMsgSessionFrame::RecentSessionId()
{
    int sessionId = 0;
    Zelk::DeviceSessionSignals::GetInstance().SignalRecentSessionId(m_sessionType, m_key, sessionId);
    return sessionId;
}

// sessionId is written only when a stored session is found. On false the caller's own value stays
// untouched, so it can hold a default before the call.
bool CMsgSessionFrame::StoredSessionId(int& sessionId)
{
    if (!m_stores.immsg)
        return false;
    bool found = false;
    const Quarn::SESSION_INFO stored = m_stores.immsg->GetSession(m_sessionType, m_key, &found);
    if (found)
        sessionId = stored.sessionID;
    return found;
}

// The login context is fetched once, so the null test and the call work on the same object.
// Without a context the id is 0.
int CMsgSessionFrame::DeviceRegId()
{
    const Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    return context ? context->GetDeviceRegId() : 0;
}

// ---- the store --------------------------------------------------------------------------

bool CMsgSessionFrame::SaveMessage(const Zelk::ChatMsgKey& key, Quarn::ChatMessage& record)
{
    // record is passed on by non-const reference, so anything the store writes into it while
    // saving reaches the caller.
    return Zelk::ZelkChatMsgHelper::GetInstance()->SaveMessage(key, record);
}

bool CMsgSessionFrame::ReadMessage(const Zelk::ChatMsgKey& key, double index, Quarn::ChatMessage& record)
{
    return Zelk::ZelkChatMsgHelper::GetInstance()->GetMessageByIdx(key, index, record);
}

bool CMsgSessionFrame::UpdateMessage(const Zelk::ChatMsgKey& key, double index, const Quarn::ChatMessage& record)
{
    // The helper gets a copy, which keeps the promise of the const parameter: the caller's record
    // stays as it was, whatever the helper does to its argument.
    Quarn::ChatMessage updated = record;
    return Zelk::ZelkChatMsgHelper::GetInstance()->UpdateMessage(key, index, updated);
}

// A record is kept under the window's server session, 0 for a new chat that
// had none yet: a later window of the same chat has one, and finds the
// records of the first under 0.
bool CMsgSessionFrame::GetSendTxtPicParam(const std::string& msgId, std::string& json)
{
    if (!m_stores.immsg)
        return false;
    // With session 42 the record is looked up under 42 first and under 0 only when that fails.
    // With session 0 the second lookup would repeat the first and is skipped.
    return m_stores.immsg->GetSendTxtPicParam(m_sessionId, msgId, json) ||
           (m_sessionId != 0 && m_stores.immsg->GetSendTxtPicParam(0, msgId, json));
}

void CMsgSessionFrame::DeleteSendTxtPicParam(const std::string& msgId)
{
    if (!m_stores.immsg)
        return;
    // Both places that GetSendTxtPicParam reads must be cleared. If only the entry under the
    // current session went, an older one under 0 would turn up again at the next lookup.
    m_stores.immsg->DeleteSendTxtPicParam(m_sessionId, msgId);
    if (m_sessionId != 0)
        m_stores.immsg->DeleteSendTxtPicParam(0, msgId);
}

// ---- the requests -------------------------------------------------------------------------

bool CMsgSessionFrame::RequestUserMessage(const Zelk::SendUserMessageReqUI& key,
                                          const Zelk::SendUserMessageRequest& request)
{
    // An unset service gives the same false as a request the service turns down, so the caller has
    // one failure case to handle.
    return m_services.sendUserMessage && m_services.sendUserMessage(key, request);
}

bool CMsgSessionFrame::RequestGroupMessage(const Zelk::SendUserMessageReqUI& key,
                                           const Zelk::SendGroupMsgRequest& request)
{
    return m_services.sendGroupMessage && m_services.sendGroupMessage(key, request);
}

void CMsgSessionFrame::ResendText(const Zelk::SendUserMessageReqUI& key)
{
    Zelk::DeviceSessionSignals::GetInstance().SignalResendUserMsg(key);
}

void CMsgSessionFrame::NotePendingText(const Zelk::SendUserMessageReqUI& key)
{
    Zelk::DeviceSessionSignals::GetInstance().SignalSendingUserMsg(key);
}

// ---- the page ---------------------------------------------------------------------------

void CMsgSessionFrame::NoteOwnMsg(const Zelk::SendUserMessageReqUI& key)
{
    // Neither this method nor ShowMsgStatus tests m_records, so the model must exist before the
    // sender calls them. The message is entered under its string id, and ShowMsgStatus also
    // addresses messages by string id.
    m_records->AddMsgInfo(key.strMsgID, key.msgIndex, m_sessionType, m_key, 0, 0);
}

void CMsgSessionFrame::ShowText(const Zelk::_tagUserMsg& record)
{
    InsertMsgEx(record);
    // The focus goes back to the composer after the insertion, so the user can type the next
    // message at once.
    SetInputFocus();
}

void CMsgSessionFrame::ShowMsgStatus(const std::string& msgId, int status) { m_records->SetMsgStatus(msgId, status); }

} // namespace DuiLib
