// What a settings window tells the open windows that show a setting it has
// just stored, so that they follow at once. Emitted and heard on the
// user-interface thread.
#pragma once

#include <sigslot/sigslot.h>

namespace DuiLib {

// The send key ("bIsEnterCtrl") was stored: the chat windows' hint follows.
sigslot::signal0<>& SendKeyChanged();

} // namespace DuiLib
