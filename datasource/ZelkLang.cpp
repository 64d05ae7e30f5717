/*
 * Loads the texts of one interface language into a map and looks them up by key. LoadLanguage
 * reads Languages/conf.xml under the root, picks the entry with the wanted type id, then reads the
 * info.xml that entry leads to. GetText answers from the map alone, so it has texts only after a
 * successful load.
 */
#include "ZelkLang.h"

#include "DataSourceHelpers.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace Quarn {

namespace {

// "LangTypeID" as a decimal integer; false when it is missing or not a number.
bool ReadTypeId(const TiXmlElement* element, int& id)
{
    const char* text = element->Attribute("LangTypeID");
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Digits followed by other characters still pass: "7x" gives 7. The range test matters where
    // long is wider than int.
    if (errno != 0 || end == text || value < INT32_MIN || value > INT32_MAX)
        return false;
    id = static_cast<int>(value);
    return true;
}

std::wstring FindTextFile(const std::wstring& root, const TiXmlElement* languages, int languageType)
{
    for (const TiXmlElement* entry = languages->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
        int id = 0;
        if (!ReadTypeId(entry, id) || id != languageType)
            continue;
        std::wstring folder;
        if (const TiXmlElement* first = entry->FirstChildElement()) {
            const char* langPath = first->Attribute("LangPath");
            if (langPath && *langPath)
                folder = root + Utf8ToWide(langPath);
        }
        return folder + L"/info.xml";
    }
    // An empty path means no entry has this id, and LoadLanguage then fails.
    return std::wstring();
}

} // namespace

bool CZelkLang::LoadLanguage(const wchar_t* root, int languageType)
{
    // Emptied before anything is read, so a failed load leaves no texts of the previous language
    // and GetText returns the keys.
    ClearTexts();
    const std::wstring rootFolder = root ? root : L"";

    TiXmlDocument index;
    if (!index.LoadFile(WideToUtf8(rootFolder + L"/Languages/conf.xml").c_str()))
        return false;
    const TiXmlElement* languages = index.RootElement();
    if (!languages)
        return false;

    const std::wstring textFile = FindTextFile(rootFolder, languages, languageType);
    if (textFile.empty())
        return false;
    TiXmlDocument texts;
    if (!texts.LoadFile(WideToUtf8(textFile).c_str()))
        return false;
    const TiXmlElement* top = texts.RootElement();
    if (!top)
        return false;

    // Groups are flattened into one map, so a name used in two groups keeps the text of the
    // earlier one.
    for (const TiXmlElement* group = top->FirstChildElement(); group; group = group->NextSiblingElement()) {
        for (const TiXmlElement* info = group->FirstChildElement("TextInfo"); info;
             info = info->NextSiblingElement("TextInfo")) {
            const char* name = info->Attribute("name");
            const char* value = info->Attribute("value");
            // An entry without a key cannot be looked up; one without a text
            // would hide the key, which is the better thing to show.
            if (!name || !value)
                continue;
            m_texts.emplace(Utf8ToWide(name), Utf8ToWide(value)); // the first occurrence wins
        }
    }
    return true;
}

void CZelkLang::ClearTexts()
{
    m_texts.clear();
}

std::wstring CZelkLang::GetText(std::wstring key)
{
    const auto found = m_texts.find(key);
    return found == m_texts.end() ? key : found->second;
}

} // namespace Quarn
