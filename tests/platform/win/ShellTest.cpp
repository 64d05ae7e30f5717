/*
 * Checks the shell layer against the real system: well-known folders, child processes and file
 * operations. The process tests start the win_args_probe program from the test's own folder and
 * judge by its exit code and by the file it writes, whose path is its first argument. The file
 * tests work in temporary folders that are removed when the test ends.
 */
#include <win/Shell.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::wstring& path, const std::string& text)
{
    std::ofstream(QString::fromStdWString(path).toStdString(), std::ios::binary) << text;
}

// Built from GetProgramDir, so the process tests also depend on the folder that the first test
// verifies.
std::string Probe()
{
    return QString::fromStdWString(win::GetProgramDir()).toStdString() + "/win_args_probe";
}

TEST(Shell, ProgramDirIsTheExecutablesFolder)
{
    EXPECT_EQ(win::GetProgramDir(), QCoreApplication::applicationDirPath().toStdWString());
    EXPECT_FALSE(win::GetTempDir().empty());
    EXPECT_FALSE(win::GetHomeDir().empty());
    EXPECT_FALSE(win::GetDocumentsDir().empty());
}

TEST(Shell, ArgumentsReachTheChildUnchanged)
{
    QTemporaryDir dir;
    const std::string out = dir.filePath(QStringLiteral("args")).toStdString();
    const std::vector<std::string> args = {
        out, "", "-installpath \"C:/Program Files/Zelk\"", "a b", "it's", "$(touch /tmp/x)", "; rm -rf ~", "中文"};
    int exitCode = -1;
    ASSERT_TRUE(win::StartProcess(Probe(), args, true, &exitCode));
    // The probe's exit code counts the arguments after the output path: eight are passed here, so
    // 7 is expected.
    EXPECT_EQ(exitCode, static_cast<int>(args.size()) - 1);
    std::string expected;
    // Starts at 1 because args[0] is the output path. The NUL after each argument makes the empty
    // one visible and keeps blanks inside an argument from looking like a boundary.
    for (size_t i = 1; i < args.size(); ++i)
        expected += args[i] + '\0';
    EXPECT_EQ(ReadFile(out), expected);

    EXPECT_FALSE(win::StartProcess(dir.filePath(QStringLiteral("missing")).toStdString(), {}, true));
}

TEST(Shell, ChildInheritsOnlyTheStandardDescriptors)
{
    QTemporaryDir dir;
    const std::string out = dir.filePath(QStringLiteral("fds")).toStdString();
    // A descriptor opened without close-on-exec, as libraries sometimes do.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // A lower number would mean that a standard descriptor was closed, and the child may
    // legitimately inherit those.
    ASSERT_GE(leaky, 3);
    ASSERT_TRUE(win::StartProcess(Probe(), {out, "--list-fds"}, true));
    ::close(leaky);
    // The probe's own output file is the only descriptor beyond 0, 1 and 2.
    std::istringstream lines(ReadFile(out));
    std::vector<int> fds;
    for (std::string line; std::getline(lines, line);)
        fds.push_back(std::stoi(line));
    // If the child had inherited 3, the probe's own file would have opened as 4 and failed this
    // check.
    for (int fd : fds)
        EXPECT_TRUE(fd <= 3) << "inherited descriptor " << fd;
}

TEST(Shell, ProcessCanBeWaitedForAndTerminated)
{
    win::Process quick;
    QTemporaryDir dir;
    ASSERT_TRUE(quick.Start(Probe(), {dir.filePath(QStringLiteral("o")).toStdString(), "x", "y"}));
    EXPECT_GT(quick.Pid(), 0);
    EXPECT_TRUE(quick.Wait(win::INFINITE));
    // Two arguments follow the output path, so the probe returns 2.
    EXPECT_EQ(quick.ExitCode(), 2);

    win::Process slow;
    ASSERT_TRUE(slow.Start("sleep", {"30"}));
    // A zero timeout only polls, and the child is still sleeping.
    EXPECT_FALSE(slow.Wait(0));
    EXPECT_TRUE(slow.Terminate(0xFFFF));
    EXPECT_TRUE(slow.Wait(0));
    // A POSIX exit status keeps only eight bits, so 0xFFFF has to come from the value given to
    // Terminate, not from the child.
    EXPECT_EQ(slow.ExitCode(), 0xFFFF);
}

TEST(Shell, FoldersAndFiles)
{
    QTemporaryDir tmp;
    const std::wstring root = tmp.path().toStdWString() + L"/数据 root";
    const std::wstring deep = root + L"/Account/db/corp";
    EXPECT_FALSE(win::CreateDirectory(deep)) << "single level needs its parent";
    EXPECT_TRUE(win::CreateDirectories(deep));
    EXPECT_TRUE(win::CreateDirectories(deep)) << "existing is fine";
    EXPECT_TRUE(win::DirExists(deep));
    EXPECT_TRUE(win::CreateDirectory(root + L"/Update"));
    // Unlike CreateDirectories, the single-level call fails when the folder exists.
    EXPECT_FALSE(win::CreateDirectory(root + L"/Update"));

    const std::wstring a = deep + L"/a.gif";
    const std::wstring b = deep + L"/b.gif";
    WriteFile(a, "first");
    WriteFile(b, "second");
    EXPECT_FALSE(win::CopyFile(a, b, false));
    // The refused copy must leave the target's content alone.
    EXPECT_EQ(ReadFile(QString::fromStdWString(b).toStdString()), "second");
    EXPECT_TRUE(win::CopyFile(a, b, true));
    EXPECT_EQ(ReadFile(QString::fromStdWString(b).toStdString()), "first");

    const std::wstring moved = root + L"/moved.tmp";
    EXPECT_TRUE(win::MoveFile(a, moved, false));
    EXPECT_FALSE(win::FileExists(a));
    EXPECT_TRUE(win::FileExists(moved));
    // The target exists from the previous move, so only the overwriting call below succeeds.
    EXPECT_FALSE(win::MoveFile(b, moved, false));
    EXPECT_TRUE(win::MoveFile(b, moved, true));
    EXPECT_FALSE(win::MoveFile(b, moved, true)) << "source is gone";

    EXPECT_FALSE(win::DeleteFile(deep)) << "folders are not files";
    EXPECT_TRUE(win::DeleteFile(moved));
    EXPECT_FALSE(win::DeleteFile(moved));

    EXPECT_TRUE(win::RemoveRecursively(root + L"/Account"));
    EXPECT_FALSE(win::DirExists(root + L"/Account"));
    EXPECT_TRUE(win::RemoveRecursively(root + L"/Account")) << "nothing left is success";
}

} // namespace
