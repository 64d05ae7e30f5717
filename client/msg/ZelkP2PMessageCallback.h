// Answers of the P2PMessage chat calls, on Ice client threads. Everything
// about the request comes back in its cookie.
#pragma once

#include "msg/ZelkChatMsgCookie.h"

#include <Ice/Exception.h>
#include <IceUtil/Shared.h>

namespace Zelk {

class ZelkP2PMessageCallback : public IceUtil::Shared {
public:
    void sendUserMessageCB(const SendUserMessageResponse& response, const ZelkChatMsgCookiePtr& cookie);
    void sendUserMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie);
    void readUserMessageCB(const ReadUserMessageResponse& response, const ZelkChatMsgCookiePtr& cookie);
    void readUserMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie);
};
typedef IceUtil::Handle<ZelkP2PMessageCallback> ZelkP2PMessageCallbackPtr;

} // namespace Zelk
