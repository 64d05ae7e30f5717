// An Ice logger that keeps the lines written to it, for the tests that read
// what an answer method or a request helper logged: each line as written, a
// trace's after its category and ": ".
#pragma once

#include <Ice/Logger.h>

#include <mutex>
#include <string>
#include <vector>

namespace zelktest {

class IceLogLines : public Ice::Logger {
public:
    void print(const std::string& message) override { Add(message); }
    void trace(const std::string& category, const std::string& message) override { Add(category + ": " + message); }
    void warning(const std::string& message) override { Add(message); }
    void error(const std::string& message) override { Add(message); }
    std::string getPrefix() override { return std::string(); }
    Ice::LoggerPtr cloneWithPrefix(const std::string&) override { return this; }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // The lines so far, which the logger then forgets.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }
    std::string Text()
    {
        std::string out;
        for (const std::string& line : Lines())
            out += line + "\n";
        return out;
    }

private:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace zelktest
