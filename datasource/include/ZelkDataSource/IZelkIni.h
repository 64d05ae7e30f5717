// The client's language choice, version text and meeting address in
// "conf/config.ini" of the program folder. Made per request and counted by
// references: the holder gives it up with one Release.
#pragma once

#include <string>

namespace Quarn {

class IZelkIni {
public:
    virtual ~IZelkIni() = default;

    virtual int AddRef() = 0;
    virtual int Release() = 0;
    virtual std::wstring GetVersion() = 0;
    virtual int GetLangSet() = 0;
    virtual void SetLangSet(int language) = 0;
    // A null address removes the key.
    virtual void SetMeetURL(const wchar_t* address) = 0;
    virtual bool GetMeetURL(std::wstring& address) = 0;
};

} // namespace Quarn
