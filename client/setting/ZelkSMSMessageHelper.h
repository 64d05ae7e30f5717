// The SMS request helper. So far it carries the signal of the SMS read mark's
// answer, which the session manager follows.
#pragma once

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>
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

    // The request, whether it succeeded, and the read index the server kept.
    sigslot::signal3<const ReadSmsMessageReqUI&, const bool&, const int&> SignalReadSms;

private:
    ZelkSMSMessageHelper() = default;
};

} // namespace Zelk
