#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkLogin.h>

namespace ZelkStandIn {

// Serves every operation of the interfaces that have no servant yet with
// ZelkException(3100, "not implemented: <operation>").
class NotImplementedI : public Ice::Blobject
{
public:
    NotImplementedI(const StandInStatePtr& state, const std::string& interfaceName)
        : m_state(state), m_interface(interfaceName) {}
    bool ice_invoke(const std::vector<Ice::Byte>& inParams, std::vector<Ice::Byte>& outParams,
                    const Ice::Current& current) override;

private:
    StandInStatePtr m_state;
    std::string m_interface;
};

} // namespace ZelkStandIn
