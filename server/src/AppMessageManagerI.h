#pragma once

#include "AppCatalogue.h"
#include "StandInState.h"

#include <ZelkSlice/ZelkService.h>

#include <memory>

namespace ZelkStandIn {

// The apps' answers to the client's app messages: badge counts of the demo
// apps (no body), and for the system app a QR picture of a text and the
// users whose state changed after a time stamp. Replies are JSON objects
// with "retCode".
class AppMessageManagerI : public Zelk::AppMessageManager
{
public:
    AppMessageManagerI(const StandInStatePtr& state, std::shared_ptr<const AppCatalogue> catalogue)
        : m_state(state), m_catalogue(std::move(catalogue))
    {
    }
    Zelk::SendAppMessageResponse sendAppMessage(const Zelk::SendAppMessageRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
    std::shared_ptr<const AppCatalogue> m_catalogue;
};

} // namespace ZelkStandIn
