#pragma once

#include "AppBadges.h"
#include "AppCatalogue.h"
#include "StandInState.h"

#include <ZelkSlice/ZelkService.h>

#include <memory>

namespace ZelkStandIn {

// The apps' answers to the client's app messages: badge counts of the demo
// apps (no body), and for the system app the caller's device-binding QR
// code (QrBinding) and the users whose state changed after a time stamp.
// Replies are JSON objects with "retCode".
class AppMessageManagerI : public Zelk::AppMessageManager
{
public:
    // badges: the users' counts; without it every user gets the catalogue's.
    AppMessageManagerI(const StandInStatePtr& state, std::shared_ptr<const AppCatalogue> catalogue,
                       std::shared_ptr<const AppBadges> badges = nullptr)
        : m_state(state), m_catalogue(std::move(catalogue)), m_badges(std::move(badges))
    {
    }
    Zelk::SendAppMessageResponse sendAppMessage(const Zelk::SendAppMessageRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
    std::shared_ptr<const AppCatalogue> m_catalogue;
    std::shared_ptr<const AppBadges> m_badges;
};

} // namespace ZelkStandIn
