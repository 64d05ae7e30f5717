// The screen as windows of this layer see it.
#pragma once

#include "duilib/UIDefs.h"

namespace DuiLib {

// The work area (screen minus task bars) of the primary monitor; false when
// there is no screen.
bool GetPrimaryWorkArea(RECT* rc);

// The work area of the screen that holds pt (the primary one when no screen
// does); false when there is no screen.
bool GetWorkAreaAt(POINT pt, RECT* rc);

} // namespace DuiLib
