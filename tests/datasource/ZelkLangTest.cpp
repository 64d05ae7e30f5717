/*
 * Checks how CZelkLang finds a language pack and answers from it. LoadLanguage reads
 * Languages/conf.xml below the given folder, picks the entry with the wanted id and reads info.xml
 * from the folder named there; GetText then returns the text, or the key when there is none. Apart
 * from the shipped packs, the tests write their own index and text files into a scratch directory
 * with the fixture's helpers. Loading repeatedly into the same m_lang shows whether texts of an
 * earlier load survive.
 */
#include "DataSourceTestSupport.h"
#include "ZelkLang.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Quarn;
using Quarn::testing::ScopedProgramDir;

namespace {

class ZelkLangTest : public ::testing::Test {
protected:
    // Creates the missing parent folders and replaces an earlier file of that name. Binary mode
    // keeps the bytes as given, and the temporary stream is closed before the function returns.
    void Write(const std::string& relative, const std::string& content)
    {
        const std::filesystem::path path = m_dir.file(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    void WriteIndex(const std::string& entries)
    {
        Write("Languages/conf.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Languages>" + entries + "</Languages>");
    }

    // langPath begins with a slash and is taken below the program folder: "/zh" leads to
    // zh/info.xml there.
    static std::string Entry(const char* id, const char* langPath)
    {
        return std::string("<L LangTypeID=\"") + id + "\"><P LangPath=\"" + langPath + "\"/></L>";
    }

    // The body needs a group element around its TextInfo entries, since those directly below the
    // root are not read.
    static std::string Texts(const std::string& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Texts>" + body + "</Texts>";
    }

    ScopedProgramDir m_dir;
    CZelkLang m_lang;
};

} // namespace

TEST_F(ZelkLangTest, ShippedPacksGiveTextsByLanguage)
{
    // The packs copied next to the programs at build time.
    const std::wstring programDir = Utf8ToWide(std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
    ASSERT_TRUE(m_lang.LoadLanguage(programDir.c_str(), 0));
    EXPECT_EQ(m_lang.GetText(L"immsg.faces.f01"), L"微笑");
    EXPECT_EQ(m_lang.GetText(L"no.such.key"), L"no.such.key");

    ASSERT_TRUE(m_lang.LoadLanguage(programDir.c_str(), 1));
    // The same key now gives the other language, so the second load replaced the texts of the
    // first.
    EXPECT_EQ(m_lang.GetText(L"immsg.faces.f01"), L"Smile");
}

TEST_F(ZelkLangTest, ReadsGroupedEntriesAndTheFirstOccurrenceWins)
{
    WriteIndex(Entry("0", "/zh"));
    // The key k occurs three times, twice in group A and once in B. Groups do not separate keys,
    // so the first value wins over both "second" and "third".
    Write("zh/info.xml", Texts("<TextInfo name=\"top\" value=\"ignored\"/>"
                               "<A><TextInfo name=\"k\" value=\"第一\"/><TextInfo name=\"k\" value=\"second\"/>"
                               "<Other name=\"o\" value=\"not a text\"/><TextInfo name=\"amp\" value=\"a &amp; b\"/></A>"
                               "<B><TextInfo name=\"k\" value=\"third\"/><TextInfo name=\"b\" value=\"bee\"/>"
                               "<TextInfo value=\"no key\"/><TextInfo name=\"nokey\"/></B>"));
    ASSERT_TRUE(m_lang.LoadLanguage(m_dir.wpath().c_str(), 0));
    const struct {
        const wchar_t* key;
        const wchar_t* text;
    } cases[] = {
        {L"k", L"第一"},
        {L"amp", L"a & b"},
        {L"b", L"bee"},
        {L"top", L"top"},     // directly below the root: not read
        {L"o", L"o"},         // not a TextInfo element
        {L"nokey", L"nokey"}, // no value: the key shows
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_lang.GetText(c.key), c.text) << WideToUtf8(c.key);
}

TEST_F(ZelkLangTest, ChoosesTheFirstEntryWithTheLanguageId)
{
    // Entry "1" stands before "01", so id 1 must lead to /en whether or not "01" counts as the
    // same number.
    WriteIndex("<Broken LangTypeID=\"x\"><P LangPath=\"/bad\"/></Broken>" + Entry("1", "/en") + Entry("01", "/second") +
               "<NoPath LangTypeID=\"2\"/>" + Entry("3", ""));
    Write("bad/info.xml", Texts("<G><TextInfo name=\"k\" value=\"bad\"/></G>"));
    Write("en/info.xml", Texts("<G><TextInfo name=\"k\" value=\"english\"/></G>"));
    Write("second/info.xml", Texts("<G><TextInfo name=\"k\" value=\"second\"/></G>"));

    ASSERT_TRUE(m_lang.LoadLanguage(m_dir.wpath().c_str(), 1));
    EXPECT_EQ(m_lang.GetText(L"k"), L"english");

    // Without a folder the text file is "/info.xml", which is not there.
    for (int id : {2, 3, 7}) {
        // Id 2 has no P element, id 3 has an empty path and id 7 has no entry. The first pass
        // meets the texts loaded for id 1 and must drop them although the load fails.
        EXPECT_FALSE(m_lang.LoadLanguage(m_dir.wpath().c_str(), id)) << id;
        EXPECT_EQ(m_lang.GetText(L"k"), L"k") << "texts of the earlier load are gone";
    }
}

TEST_F(ZelkLangTest, FailedLoadsLeaveNoTexts)
{
    const struct {
        const char* name;
        const char* index;  // null: no index file
        const char* texts;  // null: no text file
    } cases[] = {
        {"no index", nullptr, "<T><G><TextInfo name=\"k\" value=\"v\"/></G></T>"},
        {"index not XML", "<Languages><L", "<T><G><TextInfo name=\"k\" value=\"v\"/></G></T>"},
        {"no text file", "<Languages><L LangTypeID=\"0\"><P LangPath=\"/zh\"/></L></Languages>", nullptr},
        {"text file not XML", "<Languages><L LangTypeID=\"0\"><P LangPath=\"/zh\"/></L></Languages>", "<T><G>"},
        {"empty text file", "<Languages><L LangTypeID=\"0\"><P LangPath=\"/zh\"/></L></Languages>", ""},
    };
    for (const auto& c : cases) {
        // Removes what the previous case left, then a good load puts "before" in memory, so that
        // each failing load has something to clear.
        std::filesystem::remove_all(m_dir.file("Languages"));
        std::filesystem::remove_all(m_dir.file("zh"));
        WriteIndex(Entry("0", "/zh"));
        Write("zh/info.xml", Texts("<G><TextInfo name=\"k\" value=\"before\"/></G>"));
        ASSERT_TRUE(m_lang.LoadLanguage(m_dir.wpath().c_str(), 0)) << c.name;
        ASSERT_EQ(m_lang.GetText(L"k"), L"before");

        std::filesystem::remove(m_dir.file("Languages/conf.xml"));
        std::filesystem::remove(m_dir.file("zh/info.xml"));
        if (c.index)
            Write("Languages/conf.xml", c.index);
        if (c.texts)
            Write("zh/info.xml", c.texts);
        EXPECT_FALSE(m_lang.LoadLanguage(m_dir.wpath().c_str(), 0)) << c.name;
        // The first two cases supply a well-formed text file, so getting "v" here would mean that
        // texts were read without a usable index.
        EXPECT_EQ(m_lang.GetText(L"k"), L"k") << c.name;
    }
}

TEST_F(ZelkLangTest, ClearTextsForgetsEveryText)
{
    WriteIndex(Entry("0", "/zh"));
    Write("zh/info.xml", Texts("<G><TextInfo name=\"k\" value=\"v\"/></G>"));
    ASSERT_TRUE(m_lang.LoadLanguage(m_dir.wpath().c_str(), 0));
    m_lang.ClearTexts();
    // The load above succeeded, so getting the key back shows that the text was removed.
    EXPECT_EQ(m_lang.GetText(L"k"), L"k");
}
