#include "DatabaseKey.h"

#include "DataSourceHelpers.h"
#include "IniFile.h"

namespace Quarn {

const wchar_t kDatabaseKeySection[] = L"Config";
const wchar_t kDatabaseKeyName[] = L"DatabaseKey";
const wchar_t kDefaultDatabaseKey[] = L"Qx7hTa2LmWe9RpKd4JsZ";

std::wstring InstallSettingsFile()
{
    return GetExeDir(true) + L"Zelk Files/ZelkConfig.ini";
}

std::string DatabaseKeyBytes()
{
    std::wstring key = ProfileReadString(kDatabaseKeySection, kDatabaseKeyName,
                                         kDefaultDatabaseKey, InstallSettingsFile());
    if (key.empty())
        key = kDefaultDatabaseKey;
    std::string bytes = WideToUtf16LeBytes(key);
    bytes.resize(key.size());
    return bytes;
}

} // namespace Quarn
