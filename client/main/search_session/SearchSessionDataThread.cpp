/*
 * Runs keyword searches on a worker thread and brings the results back to the thread that called
 * Start, through a hidden window. Post leaves a keyword under m_mutex, Run takes it and searches
 * without the lock, and HandleMessage passes the result to the receiver. Start must come before
 * Post, because it clears whatever is queued.
 */
#include "main/search_session/SearchSessionDataThread.h"

#include "ZelkUIRoster.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <memory>

namespace DuiLib {

namespace {

bool SearchRoster(const std::string& keyword, Zelk::UserSummarySeq& hits)
{
    return Zelk::ZelkRoster::GetInstance()->SearchPerson(keyword, hits, 100);
}

} // namespace

// An empty std::function throws when called, so the default is put in here and Run can call
// m_searcher unchecked.
SearchSessionDataThread::SearchSessionDataThread(Receiver receiver, Searcher searcher)
    : m_receiver(std::move(receiver)), m_searcher(searcher ? std::move(searcher) : Searcher(SearchRoster))
{
}

SearchSessionDataThread::~SearchSessionDataThread() { Stop(); }

bool SearchSessionDataThread::Start()
{
    if (m_thread.joinable())
        return true;
    // A window belongs to the thread that creates it, so Start decides where the receiver runs. A
    // restart after Stop reuses the window.
    if (!GetHwnd() && !Create(nullptr, nullptr, L"SearchSession", 0x80000000u, 0x200u, 0, 0, 0, 0, nullptr)) {
        LOG(ERROR) << "[SearchSessionDataThread]==>hidden window not created";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
        m_requests.clear();
    }
    try {
        m_thread = std::thread(&SearchSessionDataThread::Run, this);
    } catch (const std::system_error& e) {
        LOG(ERROR) << "[SearchSessionDataThread]==>thread not started: " << e.what();
        return false;
    }
    return true;
}

void SearchSessionDataThread::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_requests.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SearchSessionDataThread::Post(const std::string& keyword)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // While "a" is being searched, posting "ab" and then "abc" leaves just "abc" for Run to
        // take.
        m_requests.clear();
        m_requests.push_back(keyword);
    }
    m_wake.notify_one();
}

void SearchSessionDataThread::Run()
{
    for (;;) {
        std::string keyword;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate also covers spurious wake-ups and a Post made before the wait began.
            m_wake.wait(lock, [this] { return m_stop || !m_requests.empty(); });
            if (m_stop)
                return;
            keyword = std::move(m_requests.front());
            m_requests.pop_front();
        }
        auto found = std::make_unique<Found>();
        m_searcher(keyword, found->hits);
        found->keyword = std::move(keyword);
        win::PostOwned(GetHwnd(), kResultMessage, 0, std::move(found));
        std::this_thread::yield();
    }
}

win::LRESULT SearchSessionDataThread::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    if (msg == kResultMessage) {
        // Takes back the ownership that Run gave to the message, so the result is freed on return.
        std::unique_ptr<Found> found(reinterpret_cast<Found*>(lParam));
        if (found && m_receiver)
            m_receiver(found->keyword, found->hits);
        return 0;
    }
    return CBaseWnd::HandleMessage(msg, wParam, lParam);
}

} // namespace DuiLib
