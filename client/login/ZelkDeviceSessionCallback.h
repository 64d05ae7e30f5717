// The push servant the server calls back through, and the answer of its
// registration (setCallback) on the command session.
#pragma once

#include "login/DeviceSessionSignals.h"
#include "login/UserPresenceManager.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

#include <win/WinTypes.h>

namespace Zelk {

// Ice may run these methods at the same time when its thread pool has several threads. The
// object's only field is set in the constructor, so it needs no lock; the listeners and receivers
// it calls have to cope with concurrent calls themselves.
class DeviceCallbackI : public DeviceCallback {
public:
    explicit DeviceCallbackI(win::HWND hwnd) : m_hwnd(hwnd) {}

    void notifyOp0(Ice::Int userId, Ice::Int type, bool flag, const Ice::Current&) override;
    void notifyUserState(Ice::Int userID, Ice::Int deviceID, Ice::Int deviceType, Ice::Int os, Ice::Int userPresence,
                         const Ice::Current&) override;
    // This push and the next are accepted and have no effect; the server sees a normal return.
    void notifyOp2(Ice::Int, const Ice::Current&) override {}
    void notifyOp3(Ice::Int, const Ice::Current&) override {}
    void notifyResTransfer(const ResTransResult& result, const Ice::Current&) override;
    void notifyUserMsg(const SessionMessage& msg, const Ice::Current&) override;
    void notifyOp6(Ice::Int appId, const AppMessage& msg, const Ice::Current&) override;
    void notifyOp7(Ice::Int, Ice::Int sessionId, Ice::Int index, const Ice::Current&) override;
    void notifyMsgState(Ice::Int msgID, Ice::Int msgState, Ice::Int userNum, Ice::Int sessionID,
                        const Ice::Current&) override;
    // Unlike the notify methods, this one gives the server a value back.
    bool checkState(Ice::Int checkCode, const Ice::Current&) override;
    void notifyOp10(const std::string& type, const std::string& content, const Ice::Current&) override;

    // The record a pushed message is handed on as.
    static _tagUserMsg MakeUserMsg(const SessionMessage& msg);

private:
    win::HWND m_hwnd;
};
typedef IceUtil::Handle<DeviceCallbackI> DeviceCallbackIPtr;

// Ice calls one of the two methods for a registration, with the cookie that was given when the
// call was started.
class ZelkDeviceSessionCallback : public IceUtil::Shared {
public:
    ZelkDeviceSessionCallback(const Ice::LoggerPtr& logger, const ZelkIceLib::CoordinatorProxyPtr& coordinator,
                              win::HWND hwnd)
        : m_logger(logger), m_coordinator(coordinator), m_hwnd(hwnd) {}

    // The cookie may be null in both methods; it then reads as onlyRegister 0.
    void setCallbackCB(const RegUserPresenceCookiePtr& cookie);
    void setCallbackFailureCB(const Ice::Exception& ex, const RegUserPresenceCookiePtr& cookie);

private:
    Ice::LoggerPtr m_logger;
    // A counted handle, so the coordinator stays alive until the answer has been reported through
    // its signals. It must not be null, since the reports use it unchecked.
    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
    win::HWND m_hwnd;
};
typedef IceUtil::Handle<ZelkDeviceSessionCallback> ZelkDeviceSessionCallbackPtr;

} // namespace Zelk
