// The signal hub: pushed events of the server and the windows' requests to
// the session manager meet here. It owns nothing but its signals; receivers
// connect and disconnect themselves and hand window work to the
// user-interface thread (signals run their slots on the emitting thread).
#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <sigslot/sigslot.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zelk {

struct SendUserMessageReqUI;

// One mentioned member of an outgoing message.
struct AtMemberInfo {
    int memberId = 0;
    std::string name;
};

// The client's message record, as the session manager passes it around.
struct _tagUserMsg {
    std::string szMsgId;
    int nSessionType = 0;
    int nSessionID = 0;
    int nMsgType = 0; // the content type
    double dMsgIdx = 0.0;
    int nSenderId = 0;
    int nReceiverId = 0;
    int64_t llSendTime = 0;
    std::string szContent;
    std::string szSenderName;
    std::string szMsgFlag;
    bool bNotifyMsg = false;
    bool bHasAt = false;
    std::vector<int> vecAtMember;
    int nMsgID = 0;
    int nSenderDept = 0;
    int nReceived = 0; // 1 for a pushed message
};

class DeviceSessionSignals {
public:
    static DeviceSessionSignals& GetInstance();

    // A chat window sent a text; the session manager awaits its answer.
    sigslot::signal1<const SendUserMessageReqUI&> SignalSendingUserMsg;
    // The id the recent list files a session (type, key) under; left as it
    // is when the list has none.
    sigslot::signal3<int, int, int&> SignalRecentSessionId;
    sigslot::signal1<const SendUserMessageReqUI&> SignalResendUserMsg;
    sigslot::signal3<const _tagUserMsg&, const SessionMessage&, int> SignalUserMsg;
    sigslot::signal6<int, int, double, int, int, bool> SignalRequestRecordMsg;
    sigslot::signal1<int> SignalRecentNameChanged;
    sigslot::signal2<int, int> SignalSessionRead;
    sigslot::signal2<int, const AppMessage&> SignalAppBadge;
    // Users, departments, others, content, and the text id its result is
    // told under (SignalBroadcastResult).
    sigslot::signal5<const std::vector<int>&, const std::vector<int>&, const std::vector<int>&, const std::string&,
                     const std::string&>
        SignalSendBroadcast;
    sigslot::signal2<const std::string&, const bool&> SignalBroadcastResult;
    sigslot::signal1<const bool&> SignalKickedOff;

private:
    DeviceSessionSignals() = default;
};

} // namespace Zelk
