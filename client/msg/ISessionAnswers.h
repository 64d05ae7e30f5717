// What the answers of the session manager's own MessageSession and
// BroadcastMessage calls hand back to it. The session manager implements it;
// the answer objects hold it as their owner, so they never need the session
// manager's library.
#pragma once

#include <ZelkSlice/ZelkMessage.h>

#include <string>

namespace Zelk {

class ISessionAnswers {
public:
    virtual void GetSessionInfoS2C(const GetSessionInfoResponse& response, int code) = 0;
    virtual void SetTopSessionS2C(const SetTopSessionResponse& response, int value1, int value2) = 0;
    virtual void CancelTopSessionS2C(const CancelTopSessionResponse& response, int value1, int value2) = 0;
    virtual void SwitchMessageOffS2C(const SwitchMessageOffResponse& response, int value1, int value2) = 0;
    virtual void SwitchMessageOnS2C(const SwitchMessageOnResponse& response, int value1, int value2) = 0;
    virtual void SendedBroadMsg(const SendBroadcastResponse& response, int value1, int value2,
                                const std::string& textId) = 0;
    virtual void ReadAlreadyMsgS2C(int readIndex, int value1, int value2) = 0;

protected:
    virtual ~ISessionAnswers() = default;
};

} // namespace Zelk
