/*
 * Declares the reference-counted settings object whose values stay in the file, not in members.
 */
#pragma once

#include <ZelkDataSource/IZelkIni.h>

#include <cstdint>

namespace Quarn {

class CZelkIni : public IZelkIni {
public:
    CZelkIni() = default;
    ~CZelkIni() override = default;

    int AddRef() override;
    int Release() override;
    std::wstring GetVersion() override;
    int GetLangSet() override;
    void SetLangSet(int language) override;
    void SetMeetURL(const wchar_t* address) override;
    bool GetMeetURL(std::wstring& address) override;

private:
    // Starts at zero, so a holder calls AddRef before any Release.
    int32_t m_nRef = 0;
};

} // namespace Quarn
