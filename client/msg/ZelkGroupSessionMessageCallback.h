// Answers of the GroupMessage chat calls (sends and read marks), on Ice
// client threads.
#pragma once

#include "msg/ZelkChatMsgCookie.h"

#include <Ice/Exception.h>
#include <IceUtil/Shared.h>

namespace Zelk {

class ZelkGroupSessionMessageCallback : public IceUtil::Shared {
public:
    void sendGroupMsgCB(const SendGroupMsgResponse& response, const ZelkChatMsgCookiePtr& cookie);
    void sendGroupMsgFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie);
    void readGroupMessageCB(const ReadGroupMessageResponse& response, const ZelkChatMsgCookiePtr& cookie);
    void readGroupMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie);
};
typedef IceUtil::Handle<ZelkGroupSessionMessageCallback> ZelkGroupSessionMessageCallbackPtr;

} // namespace Zelk
