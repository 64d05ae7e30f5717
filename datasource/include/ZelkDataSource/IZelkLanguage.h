// The user-interface texts of one language, looked up by key. A key without a
// text stands for itself, so a pack that lacks an entry shows the key.
// A process-wide object without a lock: a load must not overlap lookups made
// by other threads.
#pragma once

#include <string>

namespace Quarn {

class IZelkLanguage {
public:
    virtual ~IZelkLanguage() = default;

    // Reads "Languages/conf.xml" below root and the "info.xml" of the language
    // whose LangTypeID is languageType. False (and no texts) when either file
    // does not load or the language is not listed.
    virtual bool LoadLanguage(const wchar_t* root, int languageType) = 0;
    virtual void ClearTexts() = 0;
    virtual std::wstring GetText(std::wstring key) = 0;
};

} // namespace Quarn
