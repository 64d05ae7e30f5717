#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkMessage.h>

#include <map>
#include <string>

namespace ZelkStandIn {

// Broadcasts: one message id, a copy in the broadcast inbox of every
// recipient and of the sender, each pushed to that user's devices.
class BroadcastMessageI : public Zelk::BroadcastMessage
{
public:
    explicit BroadcastMessageI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::SendBroadcastResponse sendBroadcast(const Zelk::SendBroadcastRequest&, const Ice::Current&) override;
    Zelk::ReadBroadcastResponse readBroadcast(const Zelk::ReadBroadcastRequest&, const Ice::Current&) override;

private:
    // The users named, and those of the departments named with every
    // department below them (a department that stands for another: that
    // one's), with their names; unknown ids are passed over.
    std::map<int, std::string> Recipients(const Zelk::IntSeq& userIds, const Zelk::IntSeq& departmentIds);

    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
