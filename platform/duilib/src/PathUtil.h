#pragma once
// Skins and images are named with either slash and relative to one of
// several folders; the skin loader and the image cache resolve them alike.
#include <QFileInfo>
#include <QString>
#include <string>

namespace DuiLib {
namespace path {

inline std::wstring Slashes(std::wstring s)
{
    for (auto& ch : s)
        if (ch == L'\\')
            ch = L'/';
    return s;
}

// One slash between folder and name; without a folder the name stays as it is.
inline std::wstring Join(const std::wstring& dir, const std::wstring& file)
{
    std::wstring f = Slashes(file);
    if (dir.empty())
        return f;
    std::wstring d = Slashes(dir);
    if (d.back() != L'/')
        d += L'/';
    while (!f.empty() && f[0] == L'/')
        f.erase(0, 1);
    return d + f;
}

inline bool IsFile(const std::wstring& p)
{
    QFileInfo fi(QString::fromStdWString(p));
    return fi.exists() && fi.isFile();
}

// The name joined to the folder when that is an existing file; empty when
// there is no folder or no such file.
inline std::wstring FindUnder(const std::wstring& dir, const std::wstring& file)
{
    if (dir.empty())
        return std::wstring();
    std::wstring p = Join(dir, file);
    return IsFile(p) ? p : std::wstring();
}

} // namespace path
} // namespace DuiLib
