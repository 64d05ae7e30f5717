#include "ZelkApp.h"

#include <EventWait.h>

#include <common/SystemHelper.h>
#include <duilib/UIlib.h>
#include <win/MessageWindow.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A second start on root: it does not get the lock and asks the first
// client to come to the front (from a thread of its own, as the first one
// answers on this thread); whether the first one answered.
bool ASecondStartIsAnswered(const std::string& root)
{
    zelkapp::CInstanceLock second(root);
    if (second.Acquire(nullptr))
        return false;
    std::atomic<int> answered{-1};
    std::thread asker([&] { answered = second.AskFirstToActivate() ? 1 : 0; });
    zelktest::WaitUntil([&] { return answered.load() >= 0; }, 6000);
    asker.join();
    return answered.load() == 1;
}

std::string ReadAll(const fs::path& dir)
{
    std::string text;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path());
        text += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return text;
}

// A window that looks like a running client's, found by class and title.
class FakeClientWindow : public DuiLib::WindowImplBase {
public:
    explicit FakeClientWindow(std::wstring cls) : m_class(std::move(cls)) {}

protected:
    DuiLib::LPCTSTR GetWindowClassName() const override { return m_class.c_str(); }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"messagebox/xml/WinMessageBoxFrame.xml"; }

private:
    std::wstring m_class;
};

} // namespace

TEST(RelaunchTest, EachExitModeStartsTheProgramAgainWithItsSwitch)
{
    struct Case {
        int mode;
        bool relaunched;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {0, false, {}}, {1, false, {}}, {2, true, {}}, {3, true, {"/kickoff"}}, {4, true, {"/switchuser"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<std::pair<std::string, std::vector<std::string>>> started;
        const bool done = zelkapp::Relaunch(c.mode, "/opt/zelk/Zelk5", [&](const std::string& p, const std::vector<std::string>& a) {
            started.emplace_back(p, a);
            return true;
        });
        EXPECT_EQ(done, c.relaunched);
        if (c.relaunched) {
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0].first, "/opt/zelk/Zelk5");
            EXPECT_EQ(started[0].second, c.args);
        } else {
            EXPECT_TRUE(started.empty());
        }
    }
}

TEST(InstanceTest, InstanceNamesFollowTheDataRoot)
{
    EXPECT_EQ(zelkapp::InstanceName("C:\\Data\\Zelk Files"), "Global//C://Data//Zelk Files");
    EXPECT_EQ(zelkapp::InstanceName("/home/u/Zelk Files"), "Global///home/u/Zelk Files");
    EXPECT_NE(zelkapp::CInstanceLock("/a/root").SocketName(), zelkapp::CInstanceLock("/b/root").SocketName());
}

TEST(InstanceTest, ASecondStartOnTheSameDataRootActivatesTheFirstOne)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/Zelk Files";
    int activations = 0;
    zelkapp::CInstanceLock first(root);
    ASSERT_TRUE(first.Acquire([&] { ++activations; }));

    EXPECT_TRUE(ASecondStartIsAnswered(root));
    EXPECT_EQ(activations, 1);

    // Another data root is another client.
    zelkapp::CInstanceLock other(dir.path().toStdString() + "/Other Root");
    EXPECT_TRUE(other.Acquire(nullptr));

    // Once the first one ends, the next start is the first again.
    first.Release();
    zelkapp::CInstanceLock third(root);
    EXPECT_TRUE(third.Acquire(nullptr));
}

// The first client's socket takes any local peer: one that closes without a
// word or writes something else activates nothing, and the next start is
// still answered.
TEST(InstanceTest, PeersThatDoNotAskToActivateChangeNothing)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/Zelk Files";
    int activations = 0;
    zelkapp::CInstanceLock first(root);
    ASSERT_TRUE(first.Acquire([&] { ++activations; }));
    const std::string path = QDir::tempPath().toStdString() + "/" + first.SocketName();

    // Each peer is answered ("ok" to what it wrote) and closed.
    const struct {
        const char* request;
        const char* answer;
    } peers[] = {{"", ""}, {"hello\n", "ok\n"}, {"activat", "ok\n"}};
    for (const auto& p : peers) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << p.request;
        if (*p.request) {
            ASSERT_GT(::send(fd, p.request, std::strlen(p.request), MSG_NOSIGNAL), 0);
        }
        ::shutdown(fd, SHUT_WR);
        std::string answer;
        bool closed = false;
        zelktest::WaitUntil([&] {
            char buffer[16];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                answer.append(buffer, static_cast<size_t>(n));
            closed = n == 0;
            return closed;
        }, 6000);
        ::close(fd);
        EXPECT_TRUE(closed) << p.request;
        EXPECT_EQ(answer, p.answer) << p.request;
    }
    EXPECT_EQ(activations, 0);

    EXPECT_TRUE(ASecondStartIsAnswered(root));
    EXPECT_EQ(activations, 1);
}

// A folder where the lock file belongs (a copy or a restore gone wrong) is no
// client holding the data root: the start is the first one, and the folder
// is kept aside with what it holds.
TEST(InstanceTest, AFolderInTheLockFilesPlaceDoesNotStopTheStart)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/Zelk Files";
    const std::string lock = root + "/.Zelk5.lock";
    fs::create_directories(lock);
    std::ofstream(lock + "/note.txt") << "kept";

    zelkapp::CInstanceLock first(root);
    ASSERT_TRUE(first.Acquire(nullptr));
    EXPECT_TRUE(fs::is_regular_file(lock));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(root)) {
        if (e.path().filename().string().rfind(".Zelk5.lock.damaged-", 0) == 0)
            aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadAll(aside[0]), "kept");

    // The new lock works as the old one did.
    zelkapp::CInstanceLock second(root);
    EXPECT_FALSE(second.Acquire(nullptr));
    first.Release();
    EXPECT_TRUE(second.Acquire(nullptr));
}

TEST(InstanceTest, TheProgramIconIsFoundBesideTheProgram)
{
    const QIcon icon = zelkapp::ProgramIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(32, 32).isNull());
}

// The login window takes the icon the preparation read on its thread; taken
// before the thread read it, never started, or taken again, it is read on
// the spot: the same icon each time. The thread is the reading thread's when
// the reading was started first; a preparation that read but was never
// started ends all the same.
TEST(InstanceTest, ThePreparedIconIsTheProgramIcon)
{
    const QImage expected = zelkapp::ProgramIcon().pixmap(96, 96).toImage();
    ASSERT_FALSE(expected.isNull());
    struct Case {
        const char* name;
        bool read, start, finish;
    };
    const Case cases[] = {
        {"started", false, true, false},
        {"finished", false, true, true},
        {"never started", false, false, false},
        {"read, then started", true, true, false},
        {"read, started and finished", true, true, true},
        {"read, never started", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelkapp::CWindowPreparation preparation;
        if (c.read)
            preparation.StartReading(Zelk::GetExeDir(true));
        if (c.start)
            preparation.Start();
        // The thread has read it: its image is taken.
        if (c.finish)
            preparation.Finish();
        for (int take = 0; take < 2; ++take) {
            const QIcon icon = preparation.Icon();
            ASSERT_FALSE(icon.isNull());
            EXPECT_EQ(icon.pixmap(96, 96).toImage(), expected);
        }
    }
}

// The thread begins away from its starter's processor, but its work, and a
// thread the work starts, may then run wherever the starter may: on every
// processor the starter may use, or on the one processor a starter held to
// one has. One thread at a time.
TEST(ThreadElsewhereTest, TheWorkRunsWhereverItsStarterMay)
{
    cpu_set_t every;
    ASSERT_EQ(sched_getaffinity(0, sizeof every, &every), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &every)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    struct Case {
        const char* name;
        cpu_set_t starterMay;
    };
    const Case cases[] = {{"every processor", every}, {"one processor", one}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starter is a thread of its own: the test's thread keeps its
        // processors.
        std::thread starter([&c] {
            ASSERT_EQ(sched_setaffinity(0, sizeof c.starterMay, &c.starterMay), 0);
            cpu_set_t work, child;
            CPU_ZERO(&work);
            CPU_ZERO(&child);
            bool ran = false;
            zelkapp::CThreadElsewhere thread;
            ASSERT_TRUE(thread.Start([&] {
                sched_getaffinity(0, sizeof work, &work);
                std::thread started([&child] { sched_getaffinity(0, sizeof child, &child); });
                started.join();
                ran = true;
            }));
            EXPECT_TRUE(thread.Joinable());
            EXPECT_FALSE(thread.Start([] {}));
            thread.Join();
            EXPECT_FALSE(thread.Joinable());
            EXPECT_TRUE(ran);
            EXPECT_TRUE(CPU_EQUAL(&work, &c.starterMay));
            EXPECT_TRUE(CPU_EQUAL(&child, &c.starterMay));
        });
        starter.join();
    }
}

TEST(InstanceTest, ActivationBringsTheLoginWindowElseTheMainWindowToTheFront)
{
    const std::wstring tag = L"0tmp0ActivateTest";
    const std::wstring title = L"Zelk";
    EXPECT_FALSE(zelkapp::ActivateClientWindow(tag, title));

    FakeClientWindow main(L"Main" + tag);
    ASSERT_TRUE(main.Create(nullptr, title, 0, 0));
    EXPECT_FALSE(DuiLib::IsWindowVisible(main.GetHWND()));
    EXPECT_TRUE(zelkapp::ActivateClientWindow(tag, title));
    EXPECT_TRUE(DuiLib::IsWindowVisible(main.GetHWND()));

    FakeClientWindow login(L"Login" + tag);
    ASSERT_TRUE(login.Create(nullptr, title, 0, 0));
    EXPECT_TRUE(zelkapp::ActivateClientWindow(tag, title));
    EXPECT_TRUE(DuiLib::IsWindowVisible(login.GetHWND()));
    // A minimised window is restored, not just shown.
    DuiLib::ShowWindow(login.GetHWND(), DuiLib::SW_MINIMIZE);
    ASSERT_TRUE(DuiLib::IsIconic(login.GetHWND()));
    EXPECT_TRUE(zelkapp::ActivateClientWindow(tag, title));
    EXPECT_FALSE(DuiLib::IsIconic(login.GetHWND()));
    EXPECT_TRUE(DuiLib::IsWindowVisible(login.GetHWND()));
    // A window with another title belongs to someone else.
    EXPECT_FALSE(zelkapp::ActivateClientWindow(tag, L"other"));
    login.Close();
    main.Close();
    zelktest::Pump(5);
}

TEST(LoggingTest, EachSeverityHasItsOwnFolderAndOnlyItsOwnLines)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const bool toStderr = FLAGS_logtostderr;
    const int minLevel = FLAGS_minloglevel;
    const int threshold = FLAGS_stderrthreshold;
    FLAGS_minloglevel = google::GLOG_INFO;
    zelkapp::InstallLogFolders(root, "logtest");
    LOG(INFO) << "an info line";
    LOG(WARNING) << "a warning line";
    LOG(ERROR) << "an error line";
    zelkapp::RemoveLogFolders();
    FLAGS_logtostderr = toStderr;
    FLAGS_minloglevel = minLevel;
    FLAGS_stderrthreshold = threshold;

    const std::string info = ReadAll(root + "/Log/Info");
    const std::string warning = ReadAll(root + "/Log/Warning");
    const std::string error = ReadAll(root + "/Log/Error");
    EXPECT_NE(info.find("an info line"), std::string::npos);
    EXPECT_EQ(info.find("a warning line"), std::string::npos);
    EXPECT_NE(warning.find("a warning line"), std::string::npos);
    EXPECT_EQ(warning.find("an error line"), std::string::npos);
    EXPECT_NE(error.find("an error line"), std::string::npos);
    EXPECT_EQ(error.find("an info line"), std::string::npos);
}
