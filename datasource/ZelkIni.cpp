/*
 * Reads and writes a few settings in conf/config.ini under the program's folder, on behalf of a
 * reference-counted object. No setting is kept in memory: each getter and setter works out the
 * path and uses its own CIniFile, so a read sees what the file holds at that moment.
 */
#include "ZelkIni.h"

#include "DataSourceHelpers.h"
#include "IniFile.h"

namespace Quarn {

namespace {

// Built afresh on every call: another object or program may change the file.
std::wstring ConfFolder()
{
    return GetExeDir(true) + L"conf";
}

std::wstring ConfFile()
{
    return ConfFolder() + L"/config.ini";
}

void EnsureConfFolder()
{
    if (!DirExists(ConfFolder()))
        CreateDirectories(ConfFolder());
}

} // namespace

int CZelkIni::AddRef()
{
    return ++m_nRef;
}

int CZelkIni::Release()
{
    if (--m_nRef == 0) {
        delete this;
        return 0;
    }
    // After the delete above no member may be touched, hence the literal 0 there; the object must
    // come from new.
    return m_nRef;
}

std::wstring CZelkIni::GetVersion()
{
    CIniFile ini;
    ini.SetFileName(ConfFile().c_str());
    return ini.ReadString(L"Config", L"Version");
}

int CZelkIni::GetLangSet()
{
    CIniFile ini;
    ini.SetFileName(ConfFile().c_str());
    return ini.ReadInt(L"Config", L"LangSet");
}

void CZelkIni::SetLangSet(int language)
{
    // The folder must exist before the file in it can be written.
    EnsureConfFolder();
    CIniFile ini;
    ini.SetFileName(ConfFile().c_str());
    ini.WriteInt(L"Config", L"LangSet", language);
}

void CZelkIni::SetMeetURL(const wchar_t* address)
{
    EnsureConfFolder();
    CIniFile ini;
    ini.SetFileName(ConfFile().c_str());
    ini.WriteString(L"Test", L"MeetURL", address);
}

bool CZelkIni::GetMeetURL(std::wstring& address)
{
    CIniFile ini;
    ini.SetFileName(ConfFile().c_str());
    address = ini.ReadString(L"Test", L"MeetURL");
    return true;
}

} // namespace Quarn
