/*
 * Servant for the corporation lookups. It keeps nothing but its handle on the state given to the
 * constructor, so concurrent calls meet only there, under the state's mutex.
 */
#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkLogin.h>

namespace ZelkStandIn {

class SystemRouterI : public Zelk::SystemRouter
{
public:
    explicit SystemRouterI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::GetCorpInfoNewResponse getCorpInfoNew(const Zelk::GetCorpInfoNewRequest&, const Ice::Current&) override;
    Zelk::GetCorpUrlResponse getCorpUrlNew(const Zelk::GetCorpUrlRequest&, const Ice::Current&) override;
    Zelk::GetSystemConfigResponse getSystemConfig(const Zelk::GetSystemConfigRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
