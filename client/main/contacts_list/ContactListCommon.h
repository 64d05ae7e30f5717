// Helpers shared by the contact list rows and the settings lists that are
// built from a markup file per row.
#pragma once

#include <duilib/UIlib.h>

namespace DuiLib {

// Builds a control tree (no parent) from a skin file; null for a null or
// empty file name or a file that does not build.
CControlUI* CreateControlFromXml(IDialogBuilderCallback* callback, const wchar_t* xmlFile,
                                 CPaintManagerUI* manager);

} // namespace DuiLib
