// A per-user key/value store in place of the Windows registry.
//
// Everything lives in one INI file: $XDG_CONFIG_HOME/zelk/registry.ini
// (~/.config when unset), or the file named by ZELK_REGISTRY_FILE. Keys keep
// their backslash form ("Software\\...\\Run"); values are raw bytes.
#pragma once

#include <string>

namespace win {

bool RegGetValue(const std::wstring& key, const std::wstring& name, std::string* bytes);
bool RegSetValue(const std::wstring& key, const std::wstring& name, const std::string& bytes);
// False when there was no such value.
bool RegDeleteValue(const std::wstring& key, const std::wstring& name);

// The file in use (for logs and tests).
std::string RegistryFilePath();

} // namespace win
