#pragma once

#include "FileStore.h"
#include "StandInState.h"

#include <string>

namespace ZelkStandIn {

// A demo person's picture: a round badge in a colour of its own with a
// figure, as PNG bytes (size by size pixels).
std::string DrawDemoAvatar(int pid, int size = 96);

// Gives every demo account that has no picture yet a drawn one, stored in
// the file store as that account's file; its address is kept with the
// account's profile, so that a restart draws nothing again. Returns how many
// were drawn; nothing without storage servers.
int StoreDemoAvatars(StandInState& state, FileStore& store, int accounts);

} // namespace ZelkStandIn
