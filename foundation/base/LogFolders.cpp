#include "base/LogFolders.h"

#include <glog/logging.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace Zelk {

namespace {

class FolderSink : public google::LogSink {
public:
    FolderSink(const std::string& dataRoot, const std::string& program)
    {
        const char* folders[] = {"Info", "Warning", "Error"};
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm local;
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        for (int i = 0; i < 3; ++i) {
            const std::string folder = dataRoot + "/Log/" + folders[i];
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
            const std::string path =
                folder + "/" + program + "." + stamp + "." + std::to_string(::getpid()) + ".log";
            m_files[i].open(path, std::ios::app);
        }
    }

    void send(google::LogSeverity severity, const char* full_filename, const char* base_filename, int line,
              const google::LogMessageTime& time, const char* message, size_t message_len) override
    {
        const int index = severity <= google::GLOG_INFO ? 0 : severity == google::GLOG_WARNING ? 1 : 2;
        const std::string text = ToString(severity, full_filename, line, time, message, message_len);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files[index] << text << '\n';
        m_files[index].flush();
    }

private:
    std::mutex m_mutex;
    std::ofstream m_files[3];
};

std::unique_ptr<FolderSink> g_sink;

} // namespace

void InstallLogFolders(const std::string& dataRoot, const char* programName)
{
    RemoveLogFolders();
    for (google::LogSeverity s : {google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_INFO, google::GLOG_FATAL})
        google::SetLogDestination(s, "");
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    g_sink.reset(new FolderSink(dataRoot, programName));
    google::AddLogSink(g_sink.get());
}

void RemoveLogFolders()
{
    if (g_sink) {
        google::RemoveLogSink(g_sink.get());
        g_sink.reset();
    }
}

} // namespace Zelk
