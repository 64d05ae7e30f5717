// What a recording fake was asked, as texts in order; asked from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zelktest {

class SentLog
{
public:
    // True, for fakes whose requests report that they went out.
    bool Add(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(text);
        return true;
    }
    std::vector<std::string> All() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_sent;
};

} // namespace zelktest
