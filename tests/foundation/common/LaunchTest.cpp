/*
 * Starts programs and opens web addresses with a small shell script standing in for the real
 * program. The script writes its arguments to a file named by an environment variable, and the
 * tests read them back to see what the child process received. SetUp prepares script and variable,
 * and TearDown restores the environment, which the whole process shares. After a launch that
 * doesn't wait, WaitForOutput must come before RecordedArgs.
 */
#include <common/StringHelper.h>
#include <common/SystemHelper.h>

#include <EventWait.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Zelk;

namespace {

// Writes its arguments, one per line, to the file named by ZELK_PROBE_OUT;
// the rename makes the file appear complete or not at all.
const char kProbeScript[] =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ZELK_PROBE_OUT.part\"\n"
    "mv \"$ZELK_PROBE_OUT.part\" \"$ZELK_PROBE_OUT\"\n";

class Launch : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_out = Dir() + "/args.txt";
        ::setenv("ZELK_PROBE_OUT", m_out.c_str(), 1);
        // The blank in the name shows that the program path isn't split the way the argument text
        // is.
        m_probe = Dir() + "/arg probe";
        WriteScript(m_probe);
    }

    void TearDown() override
    {
        ::unsetenv("ZELK_PROBE_OUT");
        if (m_savedPath)
            ::setenv("PATH", m_savedPathValue.c_str(), 1);
    }

    std::string Dir() const { return m_dir.path().toStdString(); }

    static void WriteScript(const std::string& path)
    {
        const std::wstring wide = Utf8ToWide(path);
        // The - 1 leaves out the zero byte that ends the literal; it isn't part of the script.
        ASSERT_TRUE(WriteFileData(false, wide.c_str(), sizeof kProbeScript - 1, kProbeScript));
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }

    // PATH decides which "xdg-open" runs; TearDown puts it back.
    void SetPath(const std::string& value)
    {
        // Only the first call saves the value; a second one would otherwise store the replaced
        // PATH as the original.
        if (!m_savedPath) {
            const char* old = std::getenv("PATH");
            m_savedPathValue = old ? old : "";
            m_savedPath = true;
        }
        ::setenv("PATH", value.c_str(), 1);
    }

    bool OutputExists() const { return QFile::exists(QString::fromStdString(m_out)); }

    // Polls for the probe's output; ends as soon as it appears.
    bool WaitForOutput() const
    {
        QElapsedTimer timer;
        timer.start();
        while (!OutputExists()) {
            if (timer.elapsed() > 10000)
                return false;
            QThread::msleep(5);
        }
        return true;
    }

    std::vector<std::string> RecordedArgs() const
    {
        const std::wstring path = Utf8ToWide(m_out);
        const std::string text = ReadFileToString(path.c_str());
        std::vector<std::string> lines;
        size_t start = 0;
        // An empty argument leaves an empty line and is kept as an entry. An argument that
        // contains a newline would come back as two, so the tests use none.
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
        return lines;
    }

    QTemporaryDir m_dir;
    std::string m_out;
    std::string m_probe;
    bool m_savedPath = false;
    std::string m_savedPathValue;
};

using Lines = std::vector<std::string>;

TEST_F(Launch, RunProgramSplitsTheArgumentTextAndWaits)
{
    // Double quotes hold a path with blanks together and are removed. The last parameter, true,
    // makes the call return only after the program has ended.
    ASSERT_TRUE(RunProgram(Utf8ToWide(m_probe), L"\"/data/My Files/Update/x.dat\" /kickoff", false, true));
    // Waited for: the output is there at once.
    ASSERT_TRUE(OutputExists());
    EXPECT_EQ(RecordedArgs(), (Lines{"/data/My Files/Update/x.dat", "/kickoff"}));
}

TEST_F(Launch, RunProgramPassesAnArgumentVectorUntouched)
{
    // The empty argument must arrive as one, and the shell characters as plain text: with a shell
    // in between, touch x would run.
    const std::vector<std::wstring> args = {L"a b", L"中文", L"", L"$(touch x); `id` | *"};
    ASSERT_TRUE(RunProgram(Utf8ToWide(m_probe), args, true, false));
    ASSERT_TRUE(WaitForOutput());
    EXPECT_EQ(RecordedArgs(), (Lines{"a b", "中文", "", "$(touch x); `id` | *"}));
}

TEST_F(Launch, RunProgramReportsAFailedStart)
{
    EXPECT_FALSE(RunProgram(Utf8ToWide(Dir() + "/missing"), L"", false, true));
    EXPECT_FALSE(RunProgram(L"", L"x", false, false));
}

TEST_F(Launch, OpenUrlInBrowserTakesOnlyWebAddresses)
{
    // Found before the system's opener because its folder comes first, so no browser starts. The
    // old PATH stays behind it, as the script needs mv.
    WriteScript(Dir() + "/xdg-open");
    SetPath(Dir() + ":" + std::getenv("PATH"));

    EXPECT_EQ(OpenUrlInBrowser(nullptr), kOpenUrlNothing);
    EXPECT_EQ(OpenUrlInBrowser(L""), kOpenUrlNothing);
    // Near misses are refused too: a single slash, no host, a leading blank. An opener could take
    // --help for an option.
    for (const wchar_t* refused : {L"file:///etc/passwd", L"javascript:alert(1)", L"ftp://host/x", L"/usr/bin/xterm",
                                   L"--help", L"http:/x", L"https://", L" https://host/"})
        EXPECT_EQ(OpenUrlInBrowser(refused), kOpenUrlRefused) << WideToUtf8(refused);

    const std::wstring url = L"HTTPS://host/a b?q=\"x\"&y='1';$(id)";
    EXPECT_EQ(OpenUrlInBrowser(url.c_str()), kOpenUrlStarted);
    ASSERT_TRUE(WaitForOutput());
    EXPECT_EQ(RecordedArgs(), (Lines{WideToUtf8(url)}));
}

// Handed over at once; whether anything opened it comes later.
TEST_F(Launch, OpenUrlInBrowserWithoutAnOpener)
{
    const std::string empty = Dir() + "/empty";
    ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
    SetPath(empty);
    // A list rather than a flag, so a second answer that arrived before the check would show as
    // well.
    std::vector<bool> answers;
    EXPECT_EQ(OpenUrlInBrowser(L"http://host/", [&answers](bool opened) { answers.push_back(opened); }),
              kOpenUrlStarted);
    ASSERT_TRUE(zelktest::WaitUntil([&] { return !answers.empty(); }, 20000));
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST(SystemHelper, ExeDir)
{
    const std::wstring dir = GetExeDir(false);
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), L'/');
    EXPECT_EQ(dir.substr(dir.rfind(L'/')), L"/bin"); // tests run from the program folder
    EXPECT_EQ(GetExeDir(true), dir + L"/");
}

} // namespace
