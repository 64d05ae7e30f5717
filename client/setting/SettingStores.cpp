/*
 * Loads the data-source library from the program folder and asks it for three interfaces, each
 * query filling its own pointer, which starts as null.
 */
#include "setting/SettingStores.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <ZelkDataSource/DataSourceLoader.h>

namespace DuiLib {

SettingStores LoadSettingStores()
{
    SettingStores stores;
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
    Quarn::QueryDataSource(query, Quarn::IID_IZelkConfigDB, stores.config);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, stores.share);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkLoginDB, stores.login);
    return stores;
}

} // namespace DuiLib
