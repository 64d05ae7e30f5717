// INI files with the private-profile rules the installation's files were written
// for: case-insensitive sections and keys, values trimmed and unquoted, a key
// rewritten in place so the rest of the file keeps its order and comments.
#pragma once

#include <string>

namespace Quarn {

// Longest text a read gives back (the readers' buffers hold 260 units).
constexpr size_t kProfileValueMax = 259;

// Missing file, section or key gives the default (trailing blanks removed).
std::wstring ProfileReadString(const wchar_t* section, const wchar_t* key,
                               const wchar_t* defaultValue, const std::wstring& file);
// Missing key gives the default; a value that is not a number gives 0.
int ProfileReadInt(const wchar_t* section, const wchar_t* key, int defaultValue,
                   const std::wstring& file);
// A null value removes the key, a null key the whole section. The file is
// created when missing; its folder is not.
bool ProfileWriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                        const std::wstring& file);

class CIniFile {
public:
    CIniFile() = default;
    virtual ~CIniFile() = default;

    void SetFileName(const wchar_t* path);
    const std::wstring& FileName() const { return m_strFile; }

    // The text stays valid until the next read.
    const wchar_t* ReadString(const wchar_t* section, const wchar_t* key);
    int ReadInt(const wchar_t* section, const wchar_t* key);
    bool WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value);
    bool WriteInt(const wchar_t* section, const wchar_t* key, int value);

private:
    std::wstring m_strFile;
    std::wstring m_strValue;
};

} // namespace Quarn
