// The hand-off of received files to the desktop: which files are opened and
// which only shown in their folder, and who shows a folder (a file manager on
// a session bus of the test's own, else the opener found on PATH, else
// nobody).
#include <win/Desktop.h>
#include <win/Shell.h>
#include <win/testing/VirtualTime.h>

#include "PrivateBus.h"
#include "WinTestSupport.h"

#include <EventWait.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The table every window that opens received files goes by.
TEST(DesktopTest, RunnableFilesAreShownInTheirFolderEverythingElseOpens)
{
    QTemporaryDir dir;
    const QString d = dir.path() + "/";
    Write(d + "notes.txt", "meeting at three\n");
    Write(d + "photo.png", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    Write(d + "run.sh", "#!/bin/sh\necho hi\n");
    Write(d + "readme.txt.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c id\n");
    Write(d + "Setup.EXE", "MZ");
    // A script behind a harmless name, found by its content.
    Write(d + "invoice.txt", "#!/usr/bin/env python3\nprint(1)\n");
    Write(d + "tool", "plain words\n");
    QFile::setPermissions(d + "tool", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::copy("/bin/true", d + "program.pdf");
    QDir(d).mkdir("folder.sh");

    using win::FileOpening;
    const struct {
        const char* name;
        FileOpening opening;
    } cases[] = {
        {"notes.txt", FileOpening::Open},
        {"photo.png", FileOpening::Open},
        {"run.sh", FileOpening::ShowInFolder},
        {"readme.txt.desktop", FileOpening::ShowInFolder},
        {"Setup.EXE", FileOpening::ShowInFolder},
        {"invoice.txt", FileOpening::ShowInFolder},
        {"tool", FileOpening::ShowInFolder},
        {"program.pdf", FileOpening::ShowInFolder},
        {"folder.sh", FileOpening::Open},
        {"missing.exe", FileOpening::Open},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::OpeningOf((d + c.name).toStdWString()), c.opening) << c.name;
}

// The desktop's file manager as far as showing items goes.
class FileManagerStandIn : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("ShowItems") || message.arguments().size() != 2)
            return false;
        shown.push_back(message.arguments().at(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return QString(); }

    std::vector<QStringList> shown;
};

class ShowInFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The session bus is Qt's one connection per process, made once to
        // the address of its first use: this suite's daemon is the one it
        // reaches, so the daemon serves every run of the suite and ends with
        // the application.
        if (s_bus)
            return;
        s_bus = new ZelkTest::PrivateBus();
        setenv("DBUS_SESSION_BUS_ADDRESS", s_bus->Address().c_str(), 1);
        qAddPostRoutine([] {
            delete s_bus;
            s_bus = nullptr;
        });
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_bus->Address().empty()) << "dbus-daemon did not start";
        m_path = getenv("PATH") ? getenv("PATH") : "";
        // A recording opener, the only program on PATH besides the shell's
        // own tools.
        m_bin = m_dir.path() + "/bin";
        QDir().mkpath(m_bin);
        m_record = m_dir.path() + "/opened";
        WriteOpener("exit 0\n");
        setenv("PATH", (m_bin + ":/usr/bin:/bin").toUtf8().constData(), 1);
        m_file = m_dir.path() + QStringLiteral("/年报 final.pdf");
        Write(m_file, "pdf");
    }
    void TearDown() override { setenv("PATH", m_path.c_str(), 1); }

    // xdg-open records its argument, then goes on with body.
    void WriteOpener(const QByteArray& body)
    {
        QFile::remove(m_bin + "/xdg-open");
        Write(m_bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_record.toUtf8() + "'\n" + body);
        QFile::setPermissions(m_bin + "/xdg-open", QFile::ReadOwner | QFile::ExeOwner);
    }

    // What ShowInFolder answered for the test's file.
    win::FolderShown Shown()
    {
        std::vector<win::FolderShown> answers;
        win::ShowInFolder(m_file.toStdWString(), [&answers](win::FolderShown shown) { answers.push_back(shown); });
        EXPECT_TRUE(zelktest::WaitUntil([&] { return !answers.empty(); }, 20000));
        zelktest::Pump(5);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? win::FolderShown::NotShown : answers[0];
    }

    QString Opened()
    {
        QFile file(m_record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static ZelkTest::PrivateBus* s_bus;
    // Only the opener's end answers, however long it takes on a busy machine.
    win::testing::VirtualTime m_time;
    QTemporaryDir m_dir;
    std::string m_path;
    QString m_bin, m_record, m_file;
};

ZelkTest::PrivateBus* ShowInFolderTest::s_bus = nullptr;

TEST_F(ShowInFolderTest, TheFileManagerSelectsTheFile)
{
    FileManagerStandIn manager;
    QDBusConnection connection =
        s_bus->Connect(QStringLiteral("file-manager"), QStringLiteral("org.freedesktop.FileManager1"));
    ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));

    EXPECT_EQ(Shown(), win::FolderShown::Selected);
    ASSERT_TRUE(zelktest::WaitUntil([&] { return !manager.shown.empty(); }, 10000));
    EXPECT_EQ(manager.shown[0], QStringList{QUrl::fromLocalFile(m_file).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(Opened().isEmpty()) << "the opener is not asked as well";

    connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

TEST_F(ShowInFolderTest, WithoutAFileManagerTheOpenerShowsTheFolderOrTheHandOffFails)
{
    EXPECT_EQ(Shown(), win::FolderShown::FolderOpened);
    EXPECT_EQ(Opened(), m_dir.path() + "\n");

    // xdg-open without a program for folders, as on a bare desktop.
    WriteOpener("exit 3\n");
    EXPECT_EQ(Shown(), win::FolderShown::NotShown);

    QFile::remove(m_bin + "/xdg-open");
    EXPECT_EQ(Shown(), win::FolderShown::NotShown);
}

// The opener's end decides what a hand-off says; its answer comes once, later,
// on the user-interface thread. Time stands still here: only the opener's
// own end answers.
TEST_F(ShowInFolderTest, TheOpenersEndTellsWhetherAnythingOpenedIt)
{
    const struct {
        const char* what;
        const char* script; // null: no opener on PATH
        std::string argument;
        bool opened;
    } cases[] = {
        {"a program took it", "exit 0\n", "/tmp/x.pdf", true},
        {"no program for it", "echo 'xdg-open: no method available for opening' >&2\nexit 3\n", "/tmp/x.pdf", false},
        {"the program failed", "exit 4\n", "/tmp/x.pdf", false},
        {"the opener was killed", "kill -9 $$\n", "/tmp/x.pdf", false},
        {"no opener at all", nullptr, "/tmp/x.pdf", false},
        {"nothing to open", "exit 0\n", "", false},
    };
    for (const auto& c : cases) {
        if (c.script)
            WriteOpener(c.script);
        else
            QFile::remove(m_bin + "/xdg-open");
        std::vector<bool> answers;
        win::OpenWithDefaultApp(c.argument, [&answers](bool opened) { answers.push_back(opened); });
        ASSERT_TRUE(zelktest::WaitUntil([&] { return !answers.empty(); }, 20000)) << c.what;
        zelktest::Pump(5);
        EXPECT_EQ(answers, std::vector<bool>{c.opened}) << c.what;
    }
}

// Without a desktop session xdg-open runs the program itself and ends with
// it: an opener still there after the time it is given has handed the file
// over, and its later end says nothing more.
TEST_F(ShowInFolderTest, AnOpenerStillRunningHasHandedTheFileOver)
{
    const QString stop = m_dir.path() + "/stop";
    const QString ended = m_dir.path() + "/ended";
    WriteOpener(("while [ ! -e '" + stop + "' ]; do sleep 0.02; done\ntouch '" + ended + "'\nexit 4\n").toUtf8());
    std::vector<bool> answers;
    win::OpenWithDefaultApp("/tmp/x.pdf", [&answers](bool opened) { answers.push_back(opened); });
    m_time.Advance(win::kOpenerAnswerMs - 1);
    zelktest::Pump(5);
    EXPECT_TRUE(answers.empty());
    m_time.Advance(1);
    ASSERT_TRUE(zelktest::WaitUntil([&] { return !answers.empty(); }, 20000));
    EXPECT_EQ(answers, std::vector<bool>{true});

    Write(stop, "");
    ASSERT_TRUE(zelktest::WaitUntil([&] { return QFile::exists(ended); }, 20000));
    zelktest::ServeFor(100);
    EXPECT_EQ(answers, std::vector<bool>{true});
}

} // namespace
