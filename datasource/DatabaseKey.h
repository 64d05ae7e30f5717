// The key every database of the library is opened with.
#pragma once

#include <string>

namespace Quarn {

// Section, key and default of the setting in "Zelk Files/ZelkConfig.ini" of the
// program folder. The default is the key existing databases were written with.
extern const wchar_t kDatabaseKeySection[];
extern const wchar_t kDatabaseKeyName[];
extern const wchar_t kDefaultDatabaseKey[];

// Path of "ZelkConfig.ini" in the "Zelk Files" folder of the program folder.
std::wstring InstallSettingsFile();

// The bytes handed to the codec: the key text as UTF-16LE, cut to as many bytes
// as the text has characters (files written so far depend on exactly this).
std::string DatabaseKeyBytes();

} // namespace Quarn
