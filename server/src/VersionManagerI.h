/*
 * An Ice servant for version checks and package downloads that keeps no data of its own, just a
 * pointer to the state it shares.
 */
#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkLogin.h>

namespace ZelkStandIn {

class VersionManagerI : public Zelk::VersionManager
{
public:
    explicit VersionManagerI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::CheckVersionResponse checkVersion(const Zelk::CheckVersionRequest&, const Ice::Current&) override;
    Zelk::DownloadPackageResponse downloadPackage(const Zelk::DownloadPackageRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
