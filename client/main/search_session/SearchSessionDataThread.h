// The data thread of a search pane: searches the local roster store for the
// newest keyword and hands the persons found, with the keyword they were
// found for, to its frame on the user-interface thread (message 7903 to its
// own hidden window). A newer request replaces one not yet taken. Stop ends
// the thread and joins it.
#pragma once

#include "base/BaseWnd.h"

#include <ZelkSlice/ZelkTypes.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace DuiLib {

class SearchSessionDataThread : public Zelk::CBaseWnd {
public:
    static constexpr win::UINT kResultMessage = 7903;
    using Searcher = std::function<bool(const std::string& keyword, Zelk::UserSummarySeq& hits)>;
    using Receiver = std::function<void(const std::string& keyword, const Zelk::UserSummarySeq& hits)>;

    // receiver runs on the user-interface thread; searcher on the data
    // thread (the roster store unless a test says otherwise).
    explicit SearchSessionDataThread(Receiver receiver, Searcher searcher = Searcher());
    // Stops and joins the thread.
    ~SearchSessionDataThread() override;

    // False when the thread or its window could not be made.
    bool Start();
    // Sets the stop flag, wakes the thread and joins it.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }
    // The UTF-8 keyword; replaces a pending one.
    void Post(const std::string& keyword);

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    // What one search found, posted with its result message.
    struct Found
    {
        std::string keyword;
        Zelk::UserSummarySeq hits;
    };

    void Run();

    Receiver m_receiver;
    Searcher m_searcher;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::list<std::string> m_requests;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace DuiLib
