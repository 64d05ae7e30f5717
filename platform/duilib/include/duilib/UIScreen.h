// The screen as windows of this layer see it.
#pragma once

#include "duilib/UIDefs.h"

namespace DuiLib {

// The work area (screen minus task bars) of the primary monitor; false when
// there is no screen.
bool GetPrimaryWorkArea(RECT* rc);

} // namespace DuiLib
