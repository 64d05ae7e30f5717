// The chat request helper. So far it carries what the push servant needs of
// it: the time of the last received message and the signals of the
// message-state and notice pushes.
#pragma once

#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Shared.h>
#include <sigslot/sigslot.h>

#include <string>

namespace Zelk {

// The state a message-state push reports; the server's values pass through
// unchanged, so the type holds any int.
enum EMsgState : int {
    MsgStateNone = 0,
};

// The conversation a message belongs to: session type and session key.
struct ChatMsgKey {
    int msgType = 0;
    int typeId = 0;
};

// Identifies one outgoing message (one-to-one or group).
struct SendUserMessageReqUI {
    ChatMsgKey msgKey;
    double msgIndex = 0.0;
    std::string strMsgID;
};

class ZelkChatMsgHelper;
typedef IceUtil::Handle<ZelkChatMsgHelper> ZelkChatMsgHelperPtr;

class ZelkChatMsgHelper : public IceUtil::Shared {
public:
    static ZelkChatMsgHelperPtr GetInstance();

    // A clock reading in milliseconds of the last received message; negative
    // readings are refused.
    bool SetLastMsgClock(int clock);
    int GetLastMsgClock() const;

    // msgID, msgState, userNum, sessionID of a message-state push.
    sigslot::signal4<int, EMsgState, int, int> SignalMessageState;
    // Type and content text of a notice push.
    sigslot::signal2<const std::string&, const std::string&> SignalNotifyEvent;

private:
    mutable IceUtil::Mutex m_mutex;
    int m_lastMsgClock = 0;
};

} // namespace Zelk
