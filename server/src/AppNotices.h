#pragma once

#include "AppBadges.h"
#include "AppCatalogue.h"
#include "StandInState.h"

#include <ZelkSlice/ZelkTypes.h>

#include <string>

namespace ZelkStandIn {

// The notices the demo apps push to a user, as the service's apps do: the
// to-do app a to-do notice (session type 5, from the app), the video-meeting
// app an invitation (session type 7, content type 9, from its service). Only
// the stand-in makes them; no client request leads to one, and every part a
// client acts on (sender, type, address) is the stand-in's own.
class AppNotices
{
public:
    // The app has nothing to push, or the user, title or text is refused.
    static constexpr int kRefused = -1;

    AppNotices(const StandInStatePtr& state, std::shared_ptr<const AppCatalogue> catalogue,
               std::shared_ptr<AppBadges> badges = nullptr)
        : m_state(state), m_catalogue(std::move(catalogue)),
          m_badges(badges ? std::move(badges) : std::make_shared<AppBadges>(m_catalogue, state->db))
    {
    }

    // Pushes the app's notice to every device the user is signed in on;
    // returns how many it reached, or kRefused. A to-do notice adds one to
    // the user's to-do count and pushes the new count.
    int Push(int userId, int appId, const std::string& title, const std::string& text);
    // Sets a catalogue app's to-do count (0 or more) for the user and pushes
    // it to his devices; returns how many it reached, or kRefused.
    int PushBadge(int userId, int appId, int count);

    // The notice as it goes out; false when the app has none.
    bool Make(int userId, int appId, const std::string& title, const std::string& text, Zelk::SessionMessage& msg);

private:
    bool KnownUser(int userId) const;

    StandInStatePtr m_state;
    std::shared_ptr<const AppCatalogue> m_catalogue;
    std::shared_ptr<AppBadges> m_badges;
};

} // namespace ZelkStandIn
