/*
 * Checks an XML settings reader that is asked by section and key and answers with a wide string,
 * giving an empty one wherever nothing is found. Two tests read files written into a temporary
 * directory, and the last asks the shared instance for the main window's title.
 */
#include "confxml/Confxml.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the path is handed to a reader.
std::string Write(const QTemporaryDir& dir, const std::string& text)
{
    const std::string path = dir.path().toStdString() + "/conf.xml";
    std::ofstream(path) << text;
    return path;
}

} // namespace

TEST(ConfxmlTest, LooksUpTheFirstAttributeOfTheFirstMatchingSectionAndKey)
{
    QTemporaryDir dir;
    CConfxml conf(Write(dir, R"(<?xml version="1.0" encoding="utf-8"?>
<Root>
  <ZelkMain>
    <ZelkMainWndTitle value="企业通讯" other="second"/>
    <ZelkRegTitle name="Zelk5"/>
    <Bare/>
  </ZelkMain>
  <ZelkMain>
    <ZelkMainWndTitle value="not this one"/>
    <OnlyHere value="x"/>
  </ZelkMain>
</Root>)"));
    struct Case {
        const char* section;
        const char* key;
        std::wstring value;
    };
    // OnlyHere sits in the second ZelkMain and reads as empty: the search does not go on to a
    // later section of the same name.
    const Case cases[] = {
        {"ZelkMain", "ZelkMainWndTitle", L"企业通讯"},
        {"ZelkMain", "ZelkRegTitle", L"Zelk5"},
        {"ZelkMain", "OnlyHere", L""},
        {"ZelkMain", "Bare", L""},
        {"ZelkSetting", "CopyRightLine1", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(conf.GetValue(c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST(ConfxmlTest, AMissingOrBrokenFileGivesEmptyTexts)
{
    QTemporaryDir dir;
    CConfxml missing(dir.path().toStdString() + "/nothing.xml");
    EXPECT_EQ(missing.GetValue("ZelkMain", "ZelkMainWndTitle"), L"");
    CConfxml broken(Write(dir, "<Root><ZelkMain>"));
    EXPECT_EQ(broken.GetValue("ZelkMain", "ZelkMainWndTitle"), L"");
}

TEST(ConfxmlTest, TheInstalledFileNamesTheMainWindow)
{
    EXPECT_FALSE(CConfxml::GetInstance()->GetValue("ZelkMain", "ZelkMainWndTitle").empty());
}
