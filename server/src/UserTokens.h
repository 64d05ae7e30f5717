#pragma once

#include <cstddef>

namespace ZelkStandIn {

// Makes room for one more of a user's tokens in a map of short-lived tokens
// (values with userId, expires and serial): every expired token goes, and so
// does the user's oldest when he already holds cap of them. One user's
// tokens thus never push out another's, and the map stays small.
template <class TokenMap, class TimePoint>
void MakeRoomForUserToken(TokenMap& tokens, int userId, TimePoint now, size_t cap)
{
    size_t held = 0;
    auto oldest = tokens.end();
    for (auto it = tokens.begin(); it != tokens.end();) {
        if (it->second.expires <= now) {
            it = tokens.erase(it);
            continue;
        }
        if (it->second.userId == userId) {
            ++held;
            if (oldest == tokens.end() || it->second.serial < oldest->second.serial)
                oldest = it;
        }
        ++it;
    }
    if (held >= cap && oldest != tokens.end())
        tokens.erase(oldest);
}

} // namespace ZelkStandIn
