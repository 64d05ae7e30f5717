// Shared pieces of the data-source tests: a private program folder per test and
// a capture of the ERROR records the library writes.
#pragma once

#include "DataSourceHelpers.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn::testing {

// A fresh folder that stands in for the program folder, removed afterwards.
class ScopedProgramDir {
public:
    ScopedProgramDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zelkds-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr);
        m_dir = tmpl;
        SetExeDirForTesting(Utf8ToWide(m_dir));
    }
    ~ScopedProgramDir()
    {
        SetExeDirForTesting(L"");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& path() const { return m_dir; }
    std::wstring wpath() const { return Utf8ToWide(m_dir); }
    std::string file(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

class LogCapture : public google::LogSink {
public:
    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char*, const char*, int,
              const google::LogMessageTime&, const char* message, size_t len) override
    {
        if (severity < google::GLOG_ERROR)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(message, len);
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::string all()
    {
        std::string out;
        for (const auto& l : lines())
            out += l + "\n";
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace Quarn::testing
