// The loader of the message history window: reads one page of messages with
// its total, or the keyword hit counts of many sessions, from the message
// store on a thread of its own and hands the result to the window on the
// user-interface thread (posted to a hidden window made there). It keeps at
// most one waiting job: a newer request replaces one that has not started.
//
// Stopping ends the loader with its window: the window is never called
// again, not even with the result of a job still running, which is dropped.
// The thread is waited for a bounded time only, so a long read cannot hang
// the closing window; it then finishes on its own (it shares nothing with
// the window).
#pragma once

#include "base/BaseWnd.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <win/WinTypes.h>

#include <memory>
#include <thread>
#include <vector>

namespace DuiLib {

// The hidden window's result messages; lParam an owned result.
constexpr win::UINT UM_LOADER_PAGE = 7904;
constexpr win::UINT UM_LOADER_COUNTS = 7905;

struct LoaderJob {
    enum Kind { kReadPage = 0, kCountHits = 1 };
    int kind = kReadPage;
    std::vector<Quarn::SearchQuery> queries;
    // The asker's number of the job, handed back with its result.
    int tag = 0;
};

// The store reads of the loader (the chat helper's in the program); called
// on the loader's thread.
class IHistoryStore {
public:
    virtual ~IHistoryStore() = default;
    virtual bool SearchMessages(const Quarn::SearchQuery& query, Quarn::ChatMessageList& messages) = 0;
    virtual bool CountSearchHits(const Quarn::SearchQuery& query, int& count) = 0;
    virtual bool CountSearchHitsPerConversation(const std::vector<Quarn::SearchQuery>& queries,
                                                std::vector<Quarn::ConversationHitCount>& counts) = 0;
};

std::shared_ptr<IHistoryStore> MakeChatHelperHistoryStore();

// Where the results go, on the user-interface thread.
class IHistoryResults {
public:
    virtual ~IHistoryResults() = default;
    // Newest first; total: the hits of the query the page was read with.
    virtual void ShowMessagePage(const Quarn::ChatMessageList& messages, int total) = 0;
    // tag: the count job's own (LoaderJob::tag).
    virtual void ShowSearchSessions(const std::vector<Quarn::ConversationHitCount>& counts, int tag) = 0;
};

class ShowMsgToWebThread : public Zelk::CBaseWnd {
public:
    // How long Stop waits for a running job by default.
    static constexpr win::DWORD kStopWaitMs = 2000;

    // Makes the hidden window on the calling (user-interface) thread.
    ShowMsgToWebThread(IHistoryResults* owner, std::shared_ptr<IHistoryStore> store);
    // Stops first.
    ~ShowMsgToWebThread() override;

    bool Start();
    // Replaces a job still waiting.
    void PostJob(LoaderJob job);
    // The owner is not called any more; the thread ends after the job in hand
    // and is waited for at most waitMs.
    void Stop(win::DWORD waitMs = kStopWaitMs);

    const wchar_t* GetWindowClassName() const override { return L"ShowMsgToWebThread"; }
    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    struct Shared;
    struct PageResult;
    static void Run(std::shared_ptr<Shared> shared);

    IHistoryResults* m_owner;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace DuiLib
