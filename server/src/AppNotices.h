#pragma once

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
    static const int kRefused = -1;

    AppNotices(const StandInStatePtr& state, std::shared_ptr<const AppCatalogue> catalogue)
        : m_state(state), m_catalogue(std::move(catalogue))
    {
    }

    // Pushes the app's notice to every device the user is signed in on;
    // returns how many it reached, or kRefused. A to-do notice is followed
    // by the app's badge count.
    int Push(int userId, int appId, const std::string& title, const std::string& text);
    // Pushes a catalogue app's badge count (0 or more) to the user's devices;
    // returns how many it reached, or kRefused.
    int PushBadge(int userId, int appId, int count);

    // The notice as it goes out; false when the app has none.
    bool Make(int userId, int appId, const std::string& title, const std::string& text, Zelk::SessionMessage& msg);

private:
    bool KnownUser(int userId) const;

    StandInStatePtr m_state;
    std::shared_ptr<const AppCatalogue> m_catalogue;
};

} // namespace ZelkStandIn
