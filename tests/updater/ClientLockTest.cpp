// Finding the client that holds a data root's lock in the kernel's lock
// table, also where the table names the file's device otherwise than stat
// does (a file system with subvolumes).
#include "ClientLock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

using Zelk::CClientLock;

namespace {

// Holds a real flock on the lock file of a fresh data root and checks who CClientLock says holds
// it. Holders is asked first and reads the kernel's table; HoldersIn then gets tables built with
// LockLine, which writes the device in hex and the inode in decimal. Both rest on one descriptor,
// which stays open until the cases are done.
std::string LockLine(const char* kind, long pid, unsigned major, unsigned minor, unsigned long long inode)
{
    char line[160];
    std::snprintf(line, sizeof line, "1: %s  ADVISORY  WRITE %ld %02x:%02x:%llu 0 EOF", kind, pid, major, minor,
                  inode);
    return line;
}

TEST(ClientLockTest, HoldersAreTheLockTablesHoldersOfTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string lockFile = CClientLock::PathOf(dir.path().toStdString());
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The lock lasts as long as this open file, so fd must not be closed before the loop ends. The
    // case with device 00:99 also needs it: there only the open file ties this process to the
    // inode.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    struct stat st;
    ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
    const unsigned major = ::major(st.st_dev), minor = ::minor(st.st_dev);
    // The parent is a live process that never opened the temporary file, so a line with its pid
    // and a foreign device must not count.
    const long me = ::getpid(), parent = ::getppid();

    // The kernel's own table names this process.
    EXPECT_EQ(CClientLock::Holders(lockFile), std::vector<pid_t>{static_cast<pid_t>(me)});

    const struct {
        const char* what;
        std::string line;
        bool holder;
    } cases[] = {
        {"the file's device and inode", LockLine("FLOCK", me, major, minor, st.st_ino), true},
        {"another device, held by a process that has the file open", LockLine("FLOCK", me, 0, 0x99, st.st_ino),
         true},
        {"another device, the process has no such file open", LockLine("FLOCK", parent, 0, 0x99, st.st_ino), false},
        {"another inode", LockLine("FLOCK", me, major, minor, st.st_ino + 1), false},
        {"a record lock", LockLine("POSIX", me, major, minor, st.st_ino), false},
        {"a waiter", LockLine("-> FLOCK", me, major, minor, st.st_ino), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first line is another process's record lock on inode 1, so a match has to be found
        // past a line that does not fit.
        std::istringstream table("2: POSIX  ADVISORY  READ 1 00:01:1 0 EOF\n" + c.line + "\n");
        const std::vector<pid_t> expected =
            c.holder ? std::vector<pid_t>{static_cast<pid_t>(me)} : std::vector<pid_t>{};
        EXPECT_EQ(CClientLock::HoldersIn(table, lockFile), expected);
    }

    ::close(fd);
    // The file still exists here; the list is empty because closing fd released the lock. A path
    // with no file gives an empty list too.
    EXPECT_TRUE(CClientLock::Holders(lockFile).empty());
    EXPECT_TRUE(CClientLock::Holders(lockFile + ".none").empty());
}

} // namespace
