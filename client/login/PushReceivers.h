// Where the push servant hands on the pushes that libraries above the login
// handle: the resource transfer's results (zelk_filetransfer) and the chat
// helper's arrival clock, message states and notices (zelk_msg). Those
// libraries build their requests with the login's context, so the login
// cannot name them: each registers its receiver when its object is created,
// and until then the servant drops these pushes (nothing can wait for them
// yet). A receiver lives for the process; the servant calls it on the Ice
// thread that carries the push, as it would call the object itself.
#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <string>

namespace Zelk {

class IResTransferPushReceiver {
public:
    virtual void OnResTransResult(const ResTransResult& result) = 0;

protected:
    // Receivers are never deleted through the registry.
    ~IResTransferPushReceiver() = default;
};

class IChatPushReceiver {
public:
    // A message arrived; clock is the arrival in milliseconds of the tick
    // clock, kept within an int.
    virtual void OnUserMsgArrived(int clock) = 0;
    virtual void OnMsgState(int msgID, int msgState, int userNum, int sessionID) = 0;
    virtual void OnNotifyEvent(const std::string& type, const std::string& content) = 0;

protected:
    ~IChatPushReceiver() = default;
};

class PushReceivers {
public:
    // Any thread; the last registration wins.
    static void RegisterResTransfer(IResTransferPushReceiver* receiver);
    static void RegisterChat(IChatPushReceiver* receiver);
    // Null until one is registered.
    static IResTransferPushReceiver* ResTransfer();
    static IChatPushReceiver* Chat();
};

} // namespace Zelk
