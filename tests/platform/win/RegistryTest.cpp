/*
 * Runs the registry calls against an ini file in a temporary folder, covering writing, reading
 * back, overwriting and deleting. The fixture names the file through ZELK_REGISTRY_FILE before a
 * test body runs and unsets the variable afterwards, so no values pass from one test to the next.
 */
#include <win/Registry.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The "sub" folder does not exist yet, so the first write has to create it along with the
        // file.
        file = dir.filePath(QStringLiteral("sub/registry.ini")).toStdString();
        setenv("ZELK_REGISTRY_FILE", file.c_str(), 1);
    }
    void TearDown() override { unsetenv("ZELK_REGISTRY_FILE"); }

    QTemporaryDir dir;
    std::string file;
};

TEST_F(Registry, ValuesRoundTripAndDelete)
{
    const std::wstring key = L"SOFTWARE\\Brantel\\zelk50\\register\\0123456789abcdef";
    std::string bytes;
    EXPECT_FALSE(win::RegGetValue(key, L"deviceID", &bytes));

    // Raw bytes, terminating NUL included, survive unchanged.
    const std::string device("ab-cd\xE4\xB8\xAD\0", 9);
    // The value is nine bytes: five ASCII, three of UTF-8 and the NUL, which the explicit length
    // above keeps.
    ASSERT_TRUE(win::RegSetValue(key, L"deviceID", device));
    EXPECT_EQ(win::RegistryFilePath(), file);
    EXPECT_TRUE(std::ifstream(file).good());
    ASSERT_TRUE(win::RegGetValue(key, L"deviceID", &bytes));
    EXPECT_EQ(bytes, device);
    // Key paths are case-insensitive, like the registry's.
    ASSERT_TRUE(win::RegGetValue(L"software\\brantel\\ZELK50\\register\\0123456789ABCDEF", L"deviceID", &bytes));

    ASSERT_TRUE(win::RegSetValue(key, L"deviceID", "second"));
    ASSERT_TRUE(win::RegGetValue(key, L"deviceID", &bytes));
    EXPECT_EQ(bytes, "second");

    EXPECT_TRUE(win::RegDeleteValue(key, L"deviceID"));
    EXPECT_FALSE(win::RegGetValue(key, L"deviceID", &bytes));
    // Deleting a value that is already gone reports failure.
    EXPECT_FALSE(win::RegDeleteValue(key, L"deviceID"));
}

TEST_F(Registry, ValueNamesWithSeparatorsAndSpacesStayOneValue)
{
    const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::wstring name = L"Zelk 5/client\\启动";
    ASSERT_TRUE(win::RegSetValue(run, name, "/opt/zelk/Zelk5"));
    std::string bytes;
    ASSERT_TRUE(win::RegGetValue(run, name, &bytes));
    EXPECT_EQ(bytes, "/opt/zelk/Zelk5");
    // Splitting the name at its slash or backslash would leave a value under one of these shorter
    // names or subkeys.
    EXPECT_FALSE(win::RegGetValue(run, L"Zelk 5", &bytes));
    EXPECT_FALSE(win::RegGetValue(run + L"\\Zelk 5", L"client", &bytes));
    EXPECT_TRUE(win::RegDeleteValue(run, name));
}

} // namespace
