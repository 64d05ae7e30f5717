#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkMessage.h>

namespace ZelkStandIn {

// One-to-one messages: stored in the pair's session and pushed to both
// users' devices (the sending device excepted).
class P2PMessageI : public Zelk::P2PMessage
{
public:
    explicit P2PMessageI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::SendUserMessageResponse sendUserMessage(const Zelk::SendUserMessageRequest&, const Ice::Current&) override;
    Zelk::ReadUserMessageResponse readUserMessage(const Zelk::ReadUserMessageRequest&, const Ice::Current&) override;
    Zelk::AddContactResponse addContact(const Zelk::AddContactRequest&, const Ice::Current&) override;
    Zelk::DelContactResponse delContact(const Zelk::DelContactRequest&, const Ice::Current&) override;
    Zelk::GetContactResponse getContact(const Zelk::GetContactRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
