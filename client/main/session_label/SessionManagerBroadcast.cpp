// Broadcast sending: the composer's broadcast becomes a message record that
// waits here for the server's answer; the answer is shown in the result
// pop-up, added to an open broadcast window and handed to the read-receipt
// worker. A failed send (refused, or lost in transport) is shown as failed
// and nothing else.
#include "main/session_label/SessionManager.h"

#include "main/MainFrameMessages.h"
#include "main/broadcast/BroadTipFrame.h"
#include "main/summaries/SessionShared.h"
#include "main/session_label/SessionKey.h"
#include "msg/ISessionAnswers.h"
#include "msg/MsgFlags.h"
#include "msg/ZelkBroadcastMessageCallback.h"
#include "msgreport/MsgReport.h"
#include "ZelkRequestCommon.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <ctime>

namespace DuiLib {

namespace {

// Takes the one answer of one send to the user-interface thread, unless the
// session manager is gone by then, and goes.
class BroadcastAnswerRelay : public Zelk::ISessionAnswers {
public:
    // The manager's alive token is held only weakly, so a pending answer does not keep the manager
    // alive and its end can be noticed when the answer comes.
    BroadcastAnswerRelay(CSessionManager* manager, std::weak_ptr<bool> alive)
        : m_manager(manager), m_alive(std::move(alive))
    {
    }
    void SendedBroadMsg(const Zelk::SendBroadcastResponse& response, int sessionType, int key,
                        const std::string& textId) override
    {
        // The pointer is copied to a local because the relay deletes itself below, usually before
        // the posted task runs. The task must not capture the relay or its members, so everything
        // it needs is captured by value.
        CSessionManager* manager = m_manager;
        win::PostToUiWhileAlive(m_alive, [manager, response, sessionType, key, textId] {
            manager->SendedBroadMsg(response, sessionType, key, textId);
        });
        delete this;
    }
    // One relay serves one broadcast send, so the other answers of the interface are ignored.
    void GetSessionInfoS2C(const Zelk::GetSessionInfoResponse&, int) override {}
    void SetTopSessionS2C(const Zelk::SetTopSessionResponse&, int, int) override {}
    void CancelTopSessionS2C(const Zelk::CancelTopSessionResponse&, int, int) override {}
    void SwitchMessageOffS2C(const Zelk::SwitchMessageOffResponse&, int, int) override {}
    void SwitchMessageOnS2C(const Zelk::SwitchMessageOnResponse&, int, int) override {}
    void ReadAlreadyMsgS2C(int, int, int) override {}

private:
    CSessionManager* const m_manager;
    const std::weak_ptr<bool> m_alive;
};

} // namespace

// Builds the record, stores it under its message id and sends it. The outcome does not come back
// from here: it reaches SendedBroadMsg, which finds the record again by the same id.
void CSessionManager::OnSendBroadcastRequest(const std::vector<int>& userIds, const std::vector<int>& departmentIds,
                                             const std::vector<int>& otherIds, const std::string& content,
                                             const std::string& textId)
{
    const Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    const int own = context ? context->GetUserId() : 0;
    Zelk::_tagUserMsg record;
    // The composer's id is kept when there is one, since the result is matched by it later;
    // otherwise a new GUID is made so that the map key is not empty.
    record.szMsgId = textId.empty() ? Zelk::CreateGuidString() : textId;
    record.nSessionType = Zelk::kSessionBroadcast;
    record.nSessionID = 0;
    record.nMsgType = 4;
    record.nSenderId = own;
    record.nReceiverId = 0;
    // The plain local clock: broadcasts do not take the server's offset.
    record.llSendTime = static_cast<int64_t>(std::time(nullptr));
    record.szContent = content;
    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    Quarn::PersonInfo me;
    // Without a roster or an entry for the user, the sender name stays empty and the send still
    // goes on.
    if (roster && roster->GetPerson(own, me))
        record.szSenderName = me.name;
    record.szMsgFlag = Zelk::BroadcastMsgFlag();
    // The server's id is not known yet; SendedBroadMsg puts it into the copy it shows.
    record.nMsgID = 0;
    if (roster)
        roster->GetPersonDepartmentId(own, record.nSenderDept);
    // Stored before sending, because a request that cannot go out calls SendedBroadMsg before
    // SendBroadcastMessageC2S returns, and that call looks the record up.
    m_mapSendedBroadMsg.emplace(record.szMsgId, record);
    SendBroadcastMessageC2S(record, userIds, departmentIds, otherIds);
}

Zelk::SessionMessage CSessionManager::BroadcastRequestMessage(const Zelk::_tagUserMsg& record, int deviceRegId)
{
    Zelk::SessionMessage msg;
    msg.msgID = 0;
    msg.msgType = 0;
    msg.deviceID = deviceRegId;
    msg.sender = record.nSenderId;
    msg.senderText = record.szSenderName;
    msg.senderDepartment = record.nSenderDept;
    msg.receiver = 0;
    msg.sendTime = record.llSendTime;
    msg.contentType = 4;
    msg.content.assign(record.szContent.begin(), record.szContent.end());
    msg.notifyMsg = Zelk::WideToUtf8(Zelk::GetMsgSummaryText(record.szContent, Zelk::kSessionBroadcast, 4,
                                                             record.nSenderId, record.szSenderName));
    msg.sessionType = Zelk::kSessionBroadcast;
    msg.sessionID = 0;
    msg.msgIndex = 0;
    msg.msgFlag = record.szMsgFlag;
    msg.coloration = 0;
    // ChatMsgToUserMsg reads atState 0 as "has a mention", so 1 marks a message without one.
    msg.atState = 1;
    return msg;
}

// True means only that the request was handed over; the server may still refuse it, which arrives
// through the relay. On false, the failure has already been handled in full before the return.
bool CSessionManager::SendBroadcastMessageC2S(const Zelk::_tagUserMsg& record, const std::vector<int>& userIds,
                                              const std::vector<int>& departmentIds,
                                              const std::vector<int>& otherIds)
{
    auto* relay = new BroadcastAnswerRelay(this, m_aliveToken);
    const Zelk::ZelkBroadcastMessageCallbackPtr callback =
        new Zelk::ZelkBroadcastMessageCallback(relay, record.nSessionType, Zelk::kBroadcastSessionKey, record.szMsgId);
    const int deviceRegId = Zelk::LoginUnities::GetInstance()->GetDeviceRegId();
    if (Zelk::ZelkChatMsgHelper::GetInstance()->ReqSendBroadcast(
            userIds, departmentIds, otherIds, BroadcastRequestMessage(record, deviceRegId), callback))
        return true;
    // The relay deletes itself only when an answer reaches it. No answer follows a request that
    // was not accepted, so it is freed here.
    delete relay;
    // Nothing went out: the composer and the user learn it now, not from
    // the composer's watchdog.
    Zelk::SendBroadcastResponse failed;
    failed.retCode = Zelk::kRetTimeout;
    failed.msgID = 0;
    // Runs the same path as a server answer, with the same type, key and id, so the waiting record
    // is removed and the failure pop-up shown.
    SendedBroadMsg(failed, record.nSessionType, Zelk::kBroadcastSessionKey, record.szMsgId);
    Zelk::DeviceSessionSignals::GetInstance().SignalBroadcastResult(record.szMsgId, false);
    return false;
}

// Ends one send, for server answers and local failures alike. A missing record skips the report
// request and the window, but a successful id is still queued and the result still shown.
void CSessionManager::SendedBroadMsg(const Zelk::SendBroadcastResponse& response, int sessionType, int key,
                                     const std::string& msgId)
{
    // Only 0 counts as sent; response.msgID is used only in that case.
    const bool sent = response.retCode == 0;
    if (!sent)
        LOG(ERROR) << "==>SendedBroadMsg refused:" << "[retCode=" << response.retCode << "][msgId=" << msgId << "]";
    auto found = m_mapSendedBroadMsg.find(msgId);
    if (found == m_mapSendedBroadMsg.end())
        LOG(ERROR) << "==>SendedBroadMsg m_mapSendedBroadMsg.find(szMsgID)=end()";
    if (sent) {
        Zelk::CMsgReport::GetInstance()->QueueMsgId(response.msgID);
        if (found != m_mapSendedBroadMsg.end()) {
            Zelk::SendMessageReportReqUI reqUI;
            reqUI.msgKey.msgType = Zelk::kSessionBroadcast;
            reqUI.msgKey.typeId = Zelk::kBroadcastSessionKey;
            reqUI.msgIndex = 0;
            // The request carries both ids: the local one as text and the server's in the list.
            reqUI.strMsgID = msgId;
            reqUI.msgIDs.push_back(response.msgID);
            Zelk::ZelkChatMsgHelper::GetInstance()->ReqSendMessageReport(reqUI);
            LOG(INFO) << "==>ReqSendMessageReport(key):[MyID=" << found->second.nSenderId << "][MsgID="
                      << response.msgID << "]";
        }
        Zelk::IChatWindow* window = FindSessionFrame(sessionType, key);
        if (window && found != m_mapSendedBroadMsg.end()) {
            // The entry known by the local id is tied to the server's id before the message is
            // inserted. For local id "g1" and server id 77, the inserted copy keeps szMsgId "g1"
            // and has nMsgID 77.
            window->RekeyMsgEntry(response.msgID, msgId);
            Zelk::_tagUserMsg shown = found->second;
            shown.nMsgID = response.msgID;
            window->InsertMsg(shown);
            // The same two calls in the same order as SuccessMsgHandleListForLoad makes for loaded
            // messages.
            window->SetMsgStatus(shown, 1);
            window->SetMsgStatus(shown, 0);
        }
    }
    // The record was kept for this answer only.
    if (found != m_mapSendedBroadMsg.end())
        m_mapSendedBroadMsg.erase(found);
    ShowBroadcastResult(sent);
}

void CSessionManager::ShowBroadcastResult(bool succeeded)
{
    // One pop-up at a time: a result that comes while another is open is not shown, and the open
    // one stays as it is.
    if (m_broadTip && IsWindow(m_broadTip->GetHWND()))
        return;
    m_broadTip.reset(ShowBroadcastResultTip(succeeded));
    if (!m_broadTip)
        return;
    // The main window's timer closes the pop-up (its handler comes back to
    // CloseBroadcastResult); without a main window the pop-up closes itself.
    const win::HWND mainWnd = TipMainWindow();
    // The two outcomes use different timer ids but the same display time.
    if (mainWnd && IsWindow(mainWnd))
        SetTimer(mainWnd, succeeded ? kTimerBroadcastResult : kTimerBroadcastResultHide, kBroadcastResultShowMs);
    else
        m_broadTip->StartShowTimer(succeeded);
}

// May be called with no pop-up, or after its window has gone; then only the pointer is cleared.
void CSessionManager::CloseBroadcastResult()
{
    if (m_broadTip && IsWindow(m_broadTip->GetHWND()))
        m_broadTip->Close();
    m_broadTip.reset();
}

// The pointer can outlast the window, as when the pop-up closes itself, so the window is checked
// too.
bool CSessionManager::IsBroadcastResultShown() const { return m_broadTip && IsWindow(m_broadTip->GetHWND()); }

} // namespace DuiLib
