// The session operations' view of the main window: the session tab's recent
// list and session layout, found through the paint manager at each call so
// that the view never outlives the tab it reaches.
#pragma once

#include "main/session_label/ISessionOps.h"

#include <duilib/UIlib.h>

#include <memory>

namespace DuiLib {

std::unique_ptr<Zelk::ISessionOpsView> MakeSessionOpsView(CPaintManagerUI* pm);

} // namespace DuiLib
