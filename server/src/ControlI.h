#pragma once

#include "StandInState.h"

#include <ZelkStandIn/Control.h>

namespace ZelkStandIn {

class ControlI : public Control
{
public:
    explicit ControlI(const StandInStatePtr& state) : m_state(state) {}
    CallRecordSeq received(const Ice::Current&) override;
    void clearReceived(const Ice::Current&) override;
    void setAnswering(bool on, const Ice::Current&) override;
    Ice::Int dropSessions(const Ice::Current&) override;
    CallbackSeq callbacks(Ice::Int deviceRegId, const Ice::Current&) override;
    void invalidateDevice(Ice::Int deviceRegId, const Ice::Current&) override;
    Ice::Long bumpCorpData(const Ice::Current&) override;
    void setOfferedVersion(const Zelk::ClientVersionInfo& info, const Ice::Current&) override;
    void shutdown(const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
