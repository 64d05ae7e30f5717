// Repeated list items of a window built from a skin file of their own.
#pragma once

#include <duilib/UIlib.h>

#include <string>

namespace DuiLib {

// The controls of one item: the first call parses the skin file, later calls
// build again from the parsed markup (so a builder serves one skin file).
// The controls belong to the manager and have no parent yet; custom tags go
// to the callback. Null without a builder, or without markup and a name.
CControlUI* CreateControlsFromBuilder(CPaintManagerUI* manager, CDialogBuilder* builder,
                                      IDialogBuilderCallback* callback, const std::wstring& skinFile);

} // namespace DuiLib
