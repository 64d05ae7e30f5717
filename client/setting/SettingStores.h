// The data-source objects the settings windows read and write, from the
// library in the program folder. Each is null when the library or the
// interface is missing; the windows then read and store nothing.
#pragma once

#include <ZelkDataSource/IZelkConfigDB.h>
#include <ZelkDataSource/IZelkLoginDB.h>
#include <ZelkDataSource/IZelkShareData.h>

namespace DuiLib {

struct SettingStores {
    Quarn::IZelkConfigDB* config = nullptr;
    Quarn::IZelkShareData* share = nullptr;
    Quarn::IZelkLoginDB* login = nullptr;
};

SettingStores LoadSettingStores();

} // namespace DuiLib
