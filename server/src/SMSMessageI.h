#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkMessage.h>

namespace ZelkStandIn {

// SMS: the sender must hold the SMS right; the text goes to the fake gateway
// (SmsBook) for the typed numbers and the numbers the directory holds for the
// users named, and into the sender's SMS session, which his devices then
// list like any other.
class SMSMessageI : public Zelk::SMSMessage
{
public:
    explicit SMSMessageI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::SendSmsResponse sendSms(const Zelk::SendSmsRequest&, const Ice::Current&) override;
    Zelk::ReadSmsMessageResponse readSmsMessage(const Zelk::ReadSmsMessageRequest&, const Ice::Current&) override;

    // The longest SMS text, in UTF-16 units as the client counts them.
    static constexpr size_t kTextMax = 500;
    // The longest typed phone number, in bytes.
    static constexpr size_t kPhoneMax = 255;

private:
    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
