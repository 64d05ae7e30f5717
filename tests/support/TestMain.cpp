#include "ClientLock.h"
#include "ProcessStat.h"

#include <QApplication>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ProgramFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    return fs::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

// Every entry below a folder with its size and time of change; enough to see
// that a program wrote there.
struct Entry {
    uintmax_t size = 0;
    fs::file_time_type changed;
    bool operator!=(const Entry& other) const { return size != other.size || changed != other.changed; }
};
using Listing = std::map<std::string, Entry>;

Listing List(const fs::path& folder)
{
    Listing listing;
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return listing;
    listing["."] = Entry{0, fs::last_write_time(folder, ec)};
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        Entry entry;
        entry.changed = it->last_write_time(ec);
        if (it->is_regular_file(ec))
            entry.size = it->file_size(ec);
        listing[fs::relative(it->path(), folder, ec).string()] = entry;
    }
    return listing;
}

std::vector<std::string> Differences(const Listing& before, const Listing& after)
{
    std::vector<std::string> out;
    for (const auto& [name, entry] : after) {
        const auto old = before.find(name);
        if (old == before.end())
            out.push_back("added " + name);
        else if (old->second != entry)
            out.push_back("changed " + name);
    }
    for (const auto& [name, entry] : before)
        if (!after.count(name))
            out.push_back("removed " + name);
    return out;
}

// The test programs share the build's program folder, and with it the
// client's "Zelk Files" there (settings and data root). Each program gets its
// own folder instead, which the data-source library takes for this program
// folder (and the peer programs the tests start from it); the shared one must
// stay as it was.
class OwnFilesFolder {
public:
    OwnFilesFolder() : m_program(ProgramFolder()), m_shared(fs::path(m_program) / "Zelk Files")
    {
        std::string pattern = (fs::temp_directory_path() / "zelk-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_own = pattern;
        m_before = List(m_shared);
        m_clientRan = ClientRuns();
        if (m_own.empty() || m_program.empty())
            return;
        ::setenv("ZELK_FILES_DIR", (fs::path(m_own) / "Zelk Files").c_str(), 1);
        ::setenv("ZELK_FILES_DIR_FOR", m_program.c_str(), 1);
    }
    ~OwnFilesFolder()
    {
        std::error_code ec;
        if (!m_own.empty())
            fs::remove_all(m_own, ec);
    }

    // False, with what changed on stderr, when the shared folder changed or
    // no own folder could be made.
    bool Kept() const
    {
        if (m_own.empty() || m_program.empty()) {
            std::fprintf(stderr, "No own \"Zelk Files\" folder could be made for this test program.\n");
            return false;
        }
        // A client this program did not start runs on the shared folder
        // (the one a developer runs beside the tests) and writes there
        // itself: what changed there is not looked at then.
        if (m_clientRan || ClientRuns())
            return true;
        const std::vector<std::string> changes = Differences(m_before, List(m_shared));
        if (changes.empty())
            return true;
        std::fprintf(stderr, "This test program changed the shared folder %s:\n", m_shared.c_str());
        for (const std::string& change : changes)
            std::fprintf(stderr, "  %s\n", change.c_str());
        return false;
    }

private:
    // A client not started by this program holds the shared data root.
    bool ClientRuns() const
    {
        for (pid_t pid : Zelk::CClientLock::Holders(Zelk::CClientLock::PathOf(m_shared.string())))
            if (!Descendant(pid))
                return true;
        return false;
    }
    static bool Descendant(pid_t pid)
    {
        const pid_t self = ::getpid();
        for (int depth = 0; pid > 1 && depth < 64; ++depth, pid = zelktest::ParentOf(pid))
            if (pid == self)
                return true;
        return false;
    }

    std::string m_program;
    fs::path m_shared;
    bool m_clientRan = false;
    std::string m_own;
    Listing m_before;
};

} // namespace

int main(int argc, char** argv)
{
    // Like the client, no shared GL context up front: the browser layer makes
    // it when the first page opens.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const OwnFilesFolder files;
    QApplication app(argc, argv);

    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    return files.Kept() ? result : 1;
}
