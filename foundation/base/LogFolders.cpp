/*
 * Routes glog's lines through one sink that picks a folder by severity and appends to that
 * folder's open file. InstallLogFolders registers the sink, after which glog calls send for its
 * lines; send calls Begin when a line would overfill the file, and Begin has RemoveOldFiles trim
 * the folder. Paths, streams, byte counts and lists of own files share one index per folder, and
 * send guards them with m_mutex.
 */
#include "base/LogFolders.h"

#include <glog/logging.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Zelk {

namespace {

class FolderSink : public google::LogSink {
public:
    FolderSink(const std::string& dataRoot, const std::string& program, const LogFolderLimits& limits)
        : m_program(program), m_limits(limits)
    {
        // The order must match the index that send computes from the severity.
        const char* folders[] = {"Info", "Warning", "Error"};
        for (int i = 0; i < 3; ++i) {
            m_folders[i] = dataRoot + "/Log/" + folders[i];
            std::error_code ignored;
            std::filesystem::create_directories(m_folders[i], ignored);
            Begin(i);
        }
    }

    void send(google::LogSeverity severity, const char* full_filename, const char* base_filename, int line,
              const google::LogMessageTime& time, const char* message, size_t message_len) override
    {
        // FATAL lines share index 2 with ERROR.
        const int index = severity <= google::GLOG_INFO ? 0 : severity == google::GLOG_WARNING ? 1 : 2;
        const std::string text = ToString(severity, full_filename, line, time, message, message_len);
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::uintmax_t size = text.size() + 1;
        // The file changes before the line that would overfill it: with a limit of 100 and 90
        // bytes written, a line of 20 starts a new file. A line longer than the limit still goes
        // into an empty file, as m_written is 0 there.
        if (m_written[index] > 0 && m_written[index] + size > m_limits.fileBytes)
            Begin(index);
        m_files[index] << text << '\n';
        // Hands the line to the system at once, so that it survives a crash of the program.
        m_files[index].flush();
        m_written[index] += size;
    }

private:
    // A new file for the folder, then the oldest of the program's files go
    // beyond the number kept. Never logs: glog holds its sink lock here.
    void Begin(int index)
    {
        if (m_files[index].is_open())
            m_files[index].close();
        // Drops error bits left by a failed write or close, which would otherwise stay with the
        // reused stream.
        m_files[index].clear();
        const std::string path = NewPath(m_folders[index]);
        m_files[index].open(path, std::ios::app);
        m_written[index] = 0;
        // Listed before the trimming, so that RemoveOldFiles knows the new file as this run's and
        // as the current one.
        m_own[index].push_back(path);
        RemoveOldFiles(index);
    }

    std::string NewPath(const std::string& folder) const
    {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm local;
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        const std::string base = folder + "/" + m_program + "." + stamp + "." + std::to_string(::getpid());
        std::string path = base + ".log";
        std::error_code ignored;
        // A full file within the same second.
        for (int n = 1; std::filesystem::exists(path, ignored); ++n)
            path = base + "." + std::to_string(n) + ".log";
        // An error from exists counts as a free name and ends the search.
        return path;
    }

    void RemoveOldFiles(int index)
    {
        namespace fs = std::filesystem;
        // At least one, because the current file has to stay even when keptFiles is 0.
        const size_t kept = std::max<size_t>(m_limits.keptFiles, 1);
        std::deque<std::string>& own = m_own[index];
        // Earlier runs' files first, oldest first, then this run's in the
        // order they were begun.
        std::vector<std::pair<fs::file_time_type, std::string>> earlier;
        std::error_code error;
        for (fs::directory_iterator it(m_folders[index], error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            // The 5 covers the dot after the program name and ".log", with at least one character
            // required between them: for "app", "app.log" is refused. The length test comes first
            // because the last compare needs four characters to step back over.
            if (name.size() <= m_program.size() + 5 || name.compare(0, m_program.size() + 1, m_program + ".") != 0 ||
                name.compare(name.size() - 4, 4, ".log") != 0)
                continue;
            const std::string path = it->path().string();
            // This run's files are counted through own below and must not count twice.
            if (std::find(own.begin(), own.end(), path) != own.end())
                continue;
            std::error_code ignored;
            if (!it->is_regular_file(ignored))
                continue;
            earlier.emplace_back(fs::last_write_time(it->path(), ignored), path);
        }
        // Pairs sort by write time, then by path where times are equal.
        std::sort(earlier.begin(), earlier.end());
        size_t count = earlier.size() + own.size();
        std::error_code ignored;
        // With 18 earlier files, 3 own and 20 kept, count starts at 21 and one earlier file goes.
        // A failed removal still lowers count, so no other file is taken in its place.
        for (auto it = earlier.begin(); count > kept && it != earlier.end(); ++it, --count)
            fs::remove(it->second, ignored);
        // Stops at one entry, since the last is the file being written.
        for (; count > kept && own.size() > 1; --count) {
            fs::remove(own.front(), ignored);
            own.pop_front();
        }
    }

    const std::string m_program;
    const LogFolderLimits m_limits;
    std::mutex m_mutex;
    std::string m_folders[3];
    std::ofstream m_files[3];
    std::uintmax_t m_written[3] = {0, 0, 0};
    // This run's files still on disk, the current one last.
    std::deque<std::string> m_own[3];
};

std::unique_ptr<FolderSink> g_sink;

} // namespace

void InstallLogFolders(const std::string& dataRoot, const char* programName, const LogFolderLimits& limits)
{
    // The old sink is unregistered and its files closed before a new one opens its own.
    RemoveLogFolders();
    for (google::LogSeverity s : {google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_INFO, google::GLOG_FATAL})
        google::SetLogDestination(s, "");
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    g_sink.reset(new FolderSink(dataRoot, programName, limits));
    google::AddLogSink(g_sink.get());
}

void RemoveLogFolders()
{
    if (g_sink) {
        // glog keeps a bare pointer to the sink, so it must let go before the object is destroyed.
        google::RemoveLogSink(g_sink.get());
        g_sink.reset();
    }
}

} // namespace Zelk
