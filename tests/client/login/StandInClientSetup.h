// The client's side of a window test against the stand-in: the three
// coordinators, the router's CA, an answering server offering no update, and
// its address where the login window's first start finds it; undone by
// EndStandInClient.
#pragma once

#include "ChainTestSupport.h"
#include "StandInEnvironment.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <cstdlib>
#include <string>

namespace ZelkTest {

inline void InitCoordinators()
{
    ZelkIceLib::GetSingleIndexCoordinatorPrx()->Init();
    ZelkIceLib::GetSingleActiveCoordinatorPrx()->Init();
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->Init();
}

inline void BeginStandInClient(ZelkStandIn::StandInEnvironment& env)
{
    ZelkIceLib::SetRouterCaFile(env.CaFile());
    env.Control()->setAnswering(true);
    env.Control()->setOfferedVersion(Zelk::ClientVersionInfo());
    setenv("ZELK_STANDIN_HOST", env.Host().c_str(), 1);
    setenv("ZELK_STANDIN_ROUTER_PORT", std::to_string(env.RouterPort()).c_str(), 1);
}

inline void EndStandInClient()
{
    for (const auto& c : {ZelkIceLib::GetSingleIndexCoordinatorPrx(), ZelkIceLib::GetSingleActiveCoordinatorPrx(),
                          ZelkIceLib::GetSingleCommandCoordinatorPrx()})
        c->Close();
    WaitUntil([] { return false; }, 200);
    unsetenv("ZELK_STANDIN_HOST");
    unsetenv("ZELK_STANDIN_ROUTER_PORT");
}

} // namespace ZelkTest
