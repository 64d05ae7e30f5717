/*
 * Chooses how one builder creates an item: markup it already holds wins, and skinFile is then not
 * read, even if it names another file.
 */
#include "main/ControlsBuilder.h"

namespace DuiLib {

CControlUI* CreateControlsFromBuilder(CPaintManagerUI* manager, CDialogBuilder* builder,
                                      IDialogBuilderCallback* callback, const std::wstring& skinFile)
{
    if (!builder)
        return nullptr;
    if (builder->HasMarkup())
        return builder->Create(callback, manager);
    if (skinFile.empty())
        return nullptr;
    return builder->Create(skinFile, callback, manager);
}

} // namespace DuiLib
