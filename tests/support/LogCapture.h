#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace zelktest {

// Collects the log records whose severity lies between `least` and `most`
// while it lives. Records below the process's minimum level are never written
// (the test main raises it to WARNING), so a capture that wants lower ones
// lowers the minimum for its lifetime.
class LogCapture : public google::LogSink {
public:
    explicit LogCapture(google::LogSeverity least = google::GLOG_ERROR,
                        google::LogSeverity most = google::GLOG_FATAL)
        : m_least(least), m_most(most), m_savedMinLevel(FLAGS_minloglevel)
    {
        if (FLAGS_minloglevel > least)
            FLAGS_minloglevel = least;
        google::AddLogSink(this);
    }

    ~LogCapture() override
    {
        google::RemoveLogSink(this);
        FLAGS_minloglevel = m_savedMinLevel;
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t length) override
    {
        if (severity < m_least || severity > m_most)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(message, length);
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

    // Every line followed by a line break.
    std::string Text()
    {
        std::string out;
        for (const std::string& line : Lines())
            out.append(line).append("\n");
        return out;
    }

private:
    google::LogSeverity m_least;
    google::LogSeverity m_most;
    int m_savedMinLevel;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace zelktest
