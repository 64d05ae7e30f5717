// The SMS request helper: sends an SMS and marks the SMS session read through
// the server's SMSMessage interface. Requests go out on the caller's thread;
// each answer or failure is announced through a signal on the Ice client
// thread that delivers it, with the cookie's routing data. It keeps nothing.
#pragma once

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>
#include <ZelkSlice/ZelkMessage.h>
#include <sigslot/sigslot.h>

namespace Zelk {

struct ReadSmsMessageReqUI {
    int sessionType = 0;
    int key = 0;
    int sessionID = 0;
};

class ZelkSMSMessageHelper;
typedef IceUtil::Handle<ZelkSMSMessageHelper> ZelkSMSMessageHelperPtr;

class ZelkSMSMessageHelper : public IceUtil::Shared {
public:
    // Created on the first call (any thread) and kept for the process.
    static ZelkSMSMessageHelperPtr GetInstance();

    // True when the call was handed to Ice; the answer comes through
    // SignalSendSms. False (logged, nothing emitted) without a command session.
    bool ReqSendSms(int tag, const SendSmsRequest& request);
    // Device, user, ticket and corporation of a text message's sender.
    static void FillSmsRequestHeader(SendSmsRequest& request);
    bool ReqReadSmsMessage(const ReadSmsMessageReqUI& reqUI, const ReadSmsMessageRequest& request);
    // The read mark of reqUI's session up to readIndex, the request built here.
    bool ReqReadSmsMessage(const ReadSmsMessageReqUI& reqUI, int readIndex);

    // The caller's tag and whether the server took the SMS.
    sigslot::signal2<int, bool> SignalSendSms;
    // The request, whether it succeeded, and the read index the server kept
    // (0 on failure).
    sigslot::signal3<const ReadSmsMessageReqUI&, const bool&, const int&> SignalReadSmsMessage;

private:
    ZelkSMSMessageHelper() = default;
};

// What travels with one call and comes back with its answer.
class ZelkSMSMessageCookie : public Ice::LocalObject {
public:
    explicit ZelkSMSMessageCookie(int tag) : tag(tag) {}
    explicit ZelkSMSMessageCookie(const ReadSmsMessageReqUI& reqUI) : reqUI(reqUI) {}
    int tag = 0;
    ReadSmsMessageReqUI reqUI;
};
typedef IceUtil::Handle<ZelkSMSMessageCookie> ZelkSMSMessageCookiePtr;

// The answer object of one call; its handlers run on the Ice client thread.
class ZelkSMSMessageCallback : public IceUtil::Shared {
public:
    void sendSmsCB(const SendSmsResponse& response, const ZelkSMSMessageCookiePtr& cookie);
    void sendSmsFailureCB(const Ice::Exception& ex, const ZelkSMSMessageCookiePtr& cookie);
    void readSmsMessageCB(const ReadSmsMessageResponse& response, const ZelkSMSMessageCookiePtr& cookie);
    void readSmsMessageFailureCB(const Ice::Exception& ex, const ZelkSMSMessageCookiePtr& cookie);
};
typedef IceUtil::Handle<ZelkSMSMessageCallback> ZelkSMSMessageCallbackPtr;

} // namespace Zelk
