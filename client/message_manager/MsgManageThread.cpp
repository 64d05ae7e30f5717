/*
 * Runs message store reads away from the user-interface thread and brings the results back to it.
 * PostJob leaves a job in Shared, Run takes it, reads through the store and posts a heap-allocated
 * result to the hidden window, where HandleMessage takes ownership and calls the owner. Object and
 * thread each hold Shared by shared_ptr, so neither depends on the other's lifetime. Start must
 * succeed before any job runs, and Stop is final because nothing clears the stopping flag.
 */
#include "message_manager/MsgManageThread.h"

#include "ZelkUIChatMsg.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace DuiLib {

namespace {

class ChatHelperHistoryStore : public IHistoryStore {
public:
    bool SearchMessages(const Quarn::SearchQuery& query, Quarn::ChatMessageList& messages) override
    {
        return Zelk::ZelkChatMsgHelper::GetInstance()->SearchMessages(query, messages);
    }
    bool CountSearchHits(const Quarn::SearchQuery& query, int& count) override
    {
        return Zelk::ZelkChatMsgHelper::GetInstance()->CountSearchHits(query, count);
    }
    bool CountSearchHitsPerConversation(const std::vector<Quarn::SearchQuery>& queries,
                                        std::vector<Quarn::ConversationHitCount>& counts) override
    {
        return Zelk::ZelkChatMsgHelper::GetInstance()->CountSearchHitsPerConversation(queries, counts);
    }
};

} // namespace

std::shared_ptr<IHistoryStore> MakeChatHelperHistoryStore()
{
    return std::make_shared<ChatHelperHistoryStore>();
}

// What the thread uses; it keeps this alive on its own after a bounded stop.
struct ShowMsgToWebThread::Shared {
    // Guards jobs and stopping. The store and window fields need no lock: the constructor sets
    // them before a thread exists, and they are only read afterwards.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<LoaderJob> jobs;
    bool stopping = false;
    std::shared_ptr<IHistoryStore> store;
    win::HWND window = nullptr;

    // Guards done alone, so Stop can wait for the thread's end without holding the job lock.
    std::mutex endMutex;
    std::condition_variable ended;
    bool done = false;

    bool Stopping()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }
};

// A page travels with the total read for it.
struct ShowMsgToWebThread::PageResult {
    Quarn::ChatMessageList messages;
    int total = 0;
};

ShowMsgToWebThread::ShowMsgToWebThread(IHistoryResults* owner, std::shared_ptr<IHistoryStore> store)
    : m_owner(owner), m_shared(std::make_shared<Shared>())
{
    m_shared->store = std::move(store);
    Create(nullptr, nullptr, L"ShowMsgToWebThread", win::WS_POPUP, win::WS_EX_CLIENTEDGE, 0, 0, 0, 0, nullptr);
    // Run gets the handle through Shared because it must never touch this object, which may be
    // gone while a read goes on.
    m_shared->window = GetHwnd();
}

ShowMsgToWebThread::~ShowMsgToWebThread()
{
    Stop();
}

bool ShowMsgToWebThread::Start()
{
    // Assigning over a joinable std::thread would terminate the program, so a second Start is
    // refused, as is one without a store or window.
    if (m_thread.joinable() || !m_shared->store || !GetHwnd())
        return false;
    m_thread = std::thread(&ShowMsgToWebThread::Run, m_shared);
    return true;
}

void ShowMsgToWebThread::PostJob(LoaderJob job)
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->stopping)
            return;
        // While A runs, posting B and then C leaves only C waiting; A still delivers its result.
        m_shared->jobs.clear();
        m_shared->jobs.push_back(std::move(job));
    }
    m_shared->wake.notify_one();
}

void ShowMsgToWebThread::Stop(win::DWORD waitMs)
{
    // Cleared without a lock because only HandleMessage also uses it, on the same thread. Results
    // already in the message queue are then freed without a call.
    m_owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->jobs.clear();
    }
    m_shared->wake.notify_all();
    if (!m_thread.joinable())
        return;
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(m_shared->endMutex);
        // INFINITE needs its own branch: taken as a count of milliseconds it would end after about
        // 49.7 days.
        if (waitMs == win::INFINITE)
            m_shared->ended.wait(lock, [this] { return m_shared->done; });
        else
            m_shared->ended.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_shared->done; });
        done = m_shared->done;
    }
    if (done) {
        // Run has left its loop by now, so this join is short.
        m_thread.join();
    } else {
        LOG(WARNING) << "ShowMsgToWebThread==>Stop: a read still runs; its result is dropped";
        // Destroying a joinable std::thread would terminate the program. The detached thread lives
        // on with its own reference to Shared.
        m_thread.detach();
    }
}

void ShowMsgToWebThread::Run(std::shared_ptr<Shared> shared)
{
    for (;;) {
        LoaderJob job;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            // The condition also covers spurious wake-ups and a job posted before the thread began
            // to wait.
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
            if (shared->stopping)
                break;
            // The job is moved out so the lock is free during the read; PostJob and Stop never
            // wait for the store here.
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        if (job.kind == LoaderJob::kCountHits) {
            auto counts = std::make_unique<std::vector<Quarn::ConversationHitCount>>();
            // A failed count is logged but still posted, so the asker gets an answer carrying its
            // tag.
            if (!shared->store->CountSearchHitsPerConversation(job.queries, *counts))
                LOG(ERROR) << "ShowMsgToWebThread==>ReadMsgListFormDB==>" << "读取数据失败" << "\n";
            // A result for a window that is gone is not posted (and would be
            // dropped with the hidden window anyway).
            if (!shared->Stopping())
                win::PostOwned(shared->window, UM_LOADER_COUNTS, static_cast<win::WPARAM>(job.tag), std::move(counts));
        } else {
            // A page is posted in each case unless stopping: without a query, it is empty with
            // total 0. Only the first query of the job is used.
            auto page = std::make_unique<PageResult>();
            if (!job.queries.empty()) {
                const Quarn::SearchQuery& query = job.queries.front();
                if (!shared->store->SearchMessages(query, page->messages)) {
                    LOG(ERROR) << "ShowMsgToWebThread==>ReadMsgListFormDB==>" << "读取数据失败" << "\n";
                } else if (!shared->store->CountSearchHits(query, page->total)) {
                    // The messages already read are kept; only the total falls back to 0.
                    page->total = 0;
                    LOG(ERROR) << "ShowMsgToWebThread==>ReadMsgListFormDB==>" << "获取数据库中的消息数失败" << "\n";
                }
            }
            if (!shared->Stopping())
                win::PostOwned(shared->window, UM_LOADER_PAGE, 0, std::move(page));
        }
        std::this_thread::yield();
    }
    {
        // Set under the lock so that Stop cannot check done, miss the change and then sleep
        // through the notification.
        std::lock_guard<std::mutex> lock(shared->endMutex);
        shared->done = true;
    }
    shared->ended.notify_all();
}

win::LRESULT ShowMsgToWebThread::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    switch (msg) {
    case UM_LOADER_PAGE: {
        // Ownership is taken before the owner check, so the result is freed even after Stop.
        std::unique_ptr<PageResult> page(reinterpret_cast<PageResult*>(lParam));
        if (m_owner && page)
            m_owner->ShowMessagePage(page->messages, page->total);
        return 0;
    }
    case UM_LOADER_COUNTS: {
        std::unique_ptr<std::vector<Quarn::ConversationHitCount>> counts(
            reinterpret_cast<std::vector<Quarn::ConversationHitCount>*>(lParam));
        if (m_owner && counts)
            m_owner->ShowSearchSessions(*counts, static_cast<int>(wParam));
        return 0;
    }
    default:
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    }
}

} // namespace DuiLib
