// Installs the windows and helpers that the main window and the session
// manager reach through their narrow interfaces (MainFrameParts,
// SessionManagerParts). Called once at start-up, before the main window is
// made.
#pragma once

namespace Zelk {

void InstallClientParts();

} // namespace Zelk
