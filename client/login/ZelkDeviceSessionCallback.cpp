/*
 * Takes the server's pushes into the client and settles the answer to the registration that makes
 * them come. Ice calls the servant's methods on its own threads; they pass each push to the
 * session signals, the presence cache and its signals, or a registered receiver, without moving to
 * the user-interface thread themselves. Several pushes are dropped once the client is exiting. The
 * registration's answer goes to the coordinator's signals, unless its cookie asks for registration
 * only.
 */
#include "login/ZelkDeviceSessionCallback.h"

#include "ZelkRequestRoad.h"
#include "login/KeepHeart.h"
#include "login/LoginCookie.h"
#include "login/PushReceivers.h"
#include "login/UserPresenceManager.h"


#include <glog/logging.h>
#include <win/Clock.h>

#include <cstdio>
#include <sstream>

namespace Zelk {

namespace {

constexpr int kKickedOff = 3;
// The deviceType that, together with the signed-in user's own ID, makes notifyUserState signal
// this PC as offline.
constexpr int kThisPc = 0;

// Any exit mode other than 0 counts. The pushes that ask this return before they reach a signal or
// a receiver.
bool Exiting()
{
    return LoginUnities::GetInstance()->GetExitMode() != 0;
}

} // namespace

// Made on the first call, which may come from any thread: C++ runs the initialisation of a local
// static once, and other callers wait for it.
DeviceSessionSignals& DeviceSessionSignals::GetInstance()
{
    static DeviceSessionSignals hub;
    return hub;
}

// ---- pushes --------------------------------------------------------------------

void DeviceCallbackI::notifyOp0(Ice::Int userId, Ice::Int type, bool flag, const Ice::Current&)
{
    if (Exiting())
        return;
    // Both must hold: type 3 for another user, or another type for this one, is ignored. The flag
    // is passed on as it came.
    if (userId == LoginUnities::GetInstance()->GetUserId() && type == kKickedOff)
        DeviceSessionSignals::GetInstance().SignalKickedOff(flag);
}

void DeviceCallbackI::notifyUserState(Ice::Int userID, Ice::Int deviceID, Ice::Int deviceType, Ice::Int os,
                                      Ice::Int userPresence, const Ice::Current&)
{
    LOG(INFO) << "notifyUserState==>userID:" << userID << ", deviceID:" << deviceID << ", deviceType:" << deviceType
              << ", os:" << os << ",userPresence:" << userPresence;
    if (Exiting())
        return;
    UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
    // Only the signed-in user's own deviceType 0 falls through. With user 7 signed in, (user 7,
    // type 1) and (user 8, type 0) update the cache, while (user 7, type 0) leaves it alone and
    // goes to SignalPcOffline.
    if (userID != LoginUnities::GetInstance()->GetUserId() || deviceType != kThisPc) {
        // The cache is updated before the signals, so a listener that looks the user up finds the
        // new state. The signals follow whatever this call returns, so they may also come for an
        // unchanged state.
        presence->UpdatePresence(userID, deviceID, deviceType, os, userPresence);
        presence->GetSignals().TellPresenceChanged({userID});
        return;
    }
    LOG(ERROR) << "notifyUserState==>pc=offline";
    presence->GetSignals().SignalPcOffline(userID);
}

void DeviceCallbackI::notifyResTransfer(const ResTransResult& result, const Ice::Current&)
{
    if (Exiting())
        return;
    // Without a receiver the result is dropped; it is not kept for one that registers later.
    if (IResTransferPushReceiver* receiver = PushReceivers::ResTransfer())
        receiver->OnResTransResult(result);
}

_tagUserMsg DeviceCallbackI::MakeUserMsg(const SessionMessage& msg)
{
    _tagUserMsg record;
    // Ample for any int: at most 11 characters with the sign, and the terminator. The number
    // itself is kept in nMsgID as well, so message 57 has both "57" and 57.
    char id[126];
    std::snprintf(id, sizeof id, "%d", msg.msgID);
    record.szMsgId = id;
    record.nSessionType = msg.sessionType;
    record.nSessionID = msg.sessionID;
    record.nMsgType = msg.contentType;
    // A double holds whole numbers exactly only up to 2^53.
    record.dMsgIdx = static_cast<double>(msg.msgIndex);
    record.nSenderId = msg.sender;
    record.nReceiverId = msg.receiver;
    record.llSendTime = msg.sendTime;
    record.szContent.assign(msg.content.begin(), msg.content.end());
    record.szSenderName = msg.senderText;
    record.szMsgFlag = msg.msgFlag;
    record.bNotifyMsg = false;
    // Zero is the value that sets the flag: atState 0 gives true, 1 gives false.
    record.bHasAt = msg.atState == 0;
    record.vecAtMember = msg.atMemberIdList;
    record.nMsgID = msg.msgID;
    record.nSenderDept = msg.senderDepartment;
    record.nReceived = 1;
    return record;
}

// The chat receiver hears of the arrival first, then the signal carries the message; a missing
// receiver does not hold the signal back. The arrival time wraps to 0 after 2147483647 ms, about
// 24.8 days, so a later message can carry a smaller value.
void DeviceCallbackI::notifyUserMsg(const SessionMessage& msg, const Ice::Current&)
{
    LOG(INFO) << "DeviceCallbackI==>notifyUserMsg" << " msgID = " << msg.msgID << ",msgType = " << msg.msgType
              << ",deviceID = " << msg.deviceID << ",sender = " << msg.sender << ",receiver = " << msg.receiver;
    if (Exiting())
        return;
    // Milliseconds since an arbitrary start: what the main window compares
    // when it decides to resynchronise. Kept within an int as before.
    if (IChatPushReceiver* receiver = PushReceivers::Chat())
        receiver->OnUserMsgArrived(static_cast<int>(win::GetTickCount64() & 0x7fffffff));
    const _tagUserMsg record = MakeUserMsg(msg);
    // The content is the user's message: its size only.
    LOG(INFO) << "receive a msg,msg index:" << msg.msgIndex << ",msgid:" << record.szMsgId
              << ",sender:" << msg.senderText << "content bytes:" << msg.content.size();
    // Both record and msg live only for this call; a listener that hands its work to another
    // thread needs copies.
    DeviceSessionSignals::GetInstance().SignalUserMsg(record, msg, msg.sessionID);
}

void DeviceCallbackI::notifyOp6(Ice::Int appId, const AppMessage& msg, const Ice::Current&)
{
    DeviceSessionSignals::GetInstance().SignalAppBadge(appId, msg);
}

void DeviceCallbackI::notifyOp7(Ice::Int, Ice::Int sessionId, Ice::Int index, const Ice::Current&)
{
    if (Exiting())
        return;
    DeviceSessionSignals::GetInstance().SignalSessionRead(sessionId, index);
}

void DeviceCallbackI::notifyMsgState(Ice::Int msgID, Ice::Int msgState, Ice::Int userNum, Ice::Int sessionID,
                                     const Ice::Current&)
{
    if (IChatPushReceiver* receiver = PushReceivers::Chat())
        receiver->OnMsgState(msgID, msgState, userNum, sessionID);
}

// The returned bool is the server's reply, so a slow OnCheckState delays it. checkCode is only
// logged.
bool DeviceCallbackI::checkState(Ice::Int checkCode, const Ice::Current&)
{
    LOG(INFO) << "DeviceCallbackI==>receive checkState, checkCode = " << checkCode;
    return KeepHeartHelper::GetInstance()->OnCheckState();
}

void DeviceCallbackI::notifyOp10(const std::string& type, const std::string& content, const Ice::Current&)
{
    if (IChatPushReceiver* receiver = PushReceivers::Chat())
        receiver->OnNotifyEvent(type, content);
}

// ---- registration ----------------------------------------------------------------

namespace {

// A missing cookie counts as a normal registration, whose answer is reported.
bool OnlyRegister(const RegUserPresenceCookiePtr& cookie)
{
    return cookie && cookie->onlyRegister != 0;
}

} // namespace

// The registration's answer reports on the Ice client thread that delivered
// it, where the login chain takes its next step from the coordinator's
// signals. A registration made only to be registered again tells nobody.
void ZelkDeviceSessionCallback::setCallbackCB(const RegUserPresenceCookiePtr& cookie)
{
    const bool onlyRegister = OnlyRegister(cookie);
    LOG(INFO) << "[ZelkDeviceSessionCallback]==>setcallback ok!" << onlyRegister;
    const ZelkIceLib::CoordinatorProxyPtr coordinator = m_coordinator;
    // Quiet makes ReportOutcome return before the report, so SignalSetCallback is not emitted for
    // a registration only. The report holds its own coordinator handle and does not use this
    // object.
    AnswerRequest(
        ReportThread::kIceClient,
        [onlyRegister] { return onlyRegister ? RequestOutcome::Quiet() : RequestOutcome::Answered(); },
        [coordinator](const RequestOutcome&) { coordinator->GetSingalObserver()->SignalSetCallback(coordinator); });
}

void ZelkDeviceSessionCallback::setCallbackFailureCB(const Ice::Exception& ex, const RegUserPresenceCookiePtr& cookie)
{
    const bool onlyRegister = OnlyRegister(cookie);
    const ZelkIceLib::CoordinatorProxyPtr coordinator = m_coordinator;
    AnswerFailure(ReportThread::kIceClient, ex, [onlyRegister, coordinator](const RequestOutcome& outcome) {
        LOG(ERROR) << "[ZelkDeviceSessionCallback]==>setcallback failed!:" << outcome.Describe()
                   << ",OnlyRegister:" << onlyRegister;
        // AnswerFailure takes its outcome from the exception and has no quiet case for the cookie,
        // so the flag is tested here: the failure is logged either way, but signalled only for a
        // normal registration.
        if (!onlyRegister)
            coordinator->GetSingalObserver()->SignalError(coordinator, outcome.Error());
    });
}

} // namespace Zelk
