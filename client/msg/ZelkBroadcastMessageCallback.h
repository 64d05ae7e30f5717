// Answers of the broadcast send and read mark, on Ice client threads.
#pragma once

#include "msg/ISessionAnswers.h"

#include <Ice/Exception.h>
#include <IceUtil/Shared.h>

#include <string>

namespace Zelk {

class ZelkBroadcastMessageCallback : public IceUtil::Shared {
public:
    ZelkBroadcastMessageCallback(ISessionAnswers* owner, int context1, int context2, const std::string& textId)
        : owner(owner), textId(textId), context1(context1), context2(context2)
    {
    }

    void sendBroadcastCB(const SendBroadcastResponse& response);
    void readBroadcastCB(const ReadBroadcastResponse& response);
    // Failure of either: logged only.
    void broadcastFailureCB(const Ice::Exception& ex);
    // Failure of a send: logged, and reported like a refused send, so that
    // nobody takes the broadcast for sent.
    void sendBroadcastFailureCB(const Ice::Exception& ex);

    // The send's result, answered or made up: to the owner, then the hub.
    void TellSent(const SendBroadcastResponse& response);

    ISessionAnswers* const owner;
    const std::string textId;
    const int context1;
    const int context2;
};
typedef IceUtil::Handle<ZelkBroadcastMessageCallback> ZelkBroadcastMessageCallbackPtr;

} // namespace Zelk
