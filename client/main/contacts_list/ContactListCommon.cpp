#include "main/contacts_list/ContactListCommon.h"

namespace DuiLib {

CControlUI* CreateControlFromXml(IDialogBuilderCallback* callback, const wchar_t* xmlFile,
                                 CPaintManagerUI* manager)
{
    if (xmlFile == nullptr || *xmlFile == L'\0')
        return nullptr;
    CDialogBuilder builder;
    return builder.Create(xmlFile, callback, manager, nullptr);
}

} // namespace DuiLib
