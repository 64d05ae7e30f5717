/*
 * Declares the language table: one map from key to text, refilled by each load and returning the
 * key itself when unknown.
 */
#pragma once

#include <ZelkDataSource/IZelkLanguage.h>

#include <map>
#include <string>

namespace Quarn {

class CZelkLang : public IZelkLanguage {
public:
    CZelkLang() = default;
    ~CZelkLang() override = default;

    bool LoadLanguage(const wchar_t* root, int languageType) override;
    void ClearTexts() override;
    std::wstring GetText(std::wstring key) override;

private:
    std::map<std::wstring, std::wstring> m_texts;
};

} // namespace Quarn
