/*
 * Runs three producer and consumer queues, each with its own thread and hidden window. Push adds
 * an item and wakes the thread, which pops one item at a time through PopFrom and pauses between
 * items. The two download workers post each item to their window, whose HandleMessage starts the
 * download, while the save worker writes the icon itself and posts only the result. Each Stop sets
 * m_quit and then pushes an empty item, so that a thread blocked on an empty queue wakes and
 * leaves; it does not join the thread.
 */
#include "ResTransferWorkers.h"

#include "FileTransferNotify.h"
#include "ZelkRequestRoad.h"
#include "ZelkResTransfer.h"
#include "ZelkResourceTransferCallback.h"
#include "ZelkUIRoster.h"
#include "main/PictureFiles.h"

#include <win/MessageWindow.h>

#include <Ice/Ice.h>
#include <QString>

#include <glog/logging.h>

#include <memory>

namespace Zelk {

namespace {

void CreateWorkerWindow(CBaseWnd& wnd, const wchar_t* title)
{
    wnd.Create(nullptr, nullptr, title, win::WS_POPUP, win::WS_EX_CLIENTEDGE, win::CW_USEDEFAULT,
               win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr);
}

// Blocking pop of every worker: waits without limit for the queue to fill.
template <class T>
T PopFrom(IceUtil::Mutex& mutex, std::deque<T>& queue, win::Event& wake)
{
    // The queue is checked again after every wake, so a signal left over from an item already
    // taken costs one more round and never yields a missing item. The mutex is released before the
    // wait, or no Push could get in.
    for (;;) {
        {
            IceUtil::Mutex::Lock lock(mutex);
            if (!queue.empty()) {
                T item = queue.front();
                queue.pop_front();
                return item;
            }
        }
        wake.Wait(win::INFINITE);
    }
}

} // namespace

// ---- pictures -----------------------------------------------------------------------------------------

DownloadPictureThread::DownloadPictureThread()
{
    CreateWorkerWindow(*this, L"DownloadPictureThread");
}

DownloadPictureThread::~DownloadPictureThread() = default;

void DownloadPictureThread::Push(const TransferInfo& info)
{
    IceUtil::Mutex::Lock lock(m_mutex);
    // Signalling only on the step from empty to filled is enough, since the worker waits only
    // after it saw the queue empty. Setting the event before push_back is harmless: the worker
    // cannot look into the queue until this lock is released.
    if (m_queue.empty())
        m_wake.Set();
    m_queue.push_back(info);
}

void DownloadPictureThread::Stop()
{
    // Set before the push, so that the worker finds m_quit true when it pops the empty item and
    // does not post it. Items still queued are abandoned. A worker in its pause notices only when
    // the 200 ms are over.
    m_quit = true;
    Push(TransferInfo());
}

TransferInfo DownloadPictureThread::WaitPop()
{
    return PopFrom(m_mutex, m_queue, m_wake);
}

void DownloadPictureThread::run()
{
    while (!m_quit) {
        TransferInfo info = WaitPop();
        if (m_quit)
            return;
        // A heap copy travels with the message; HandleMessage takes it back into a unique_ptr,
        // which frees it on each way out.
        win::PostOwned(GetHwnd(), kStartMessage, 0, std::make_unique<TransferInfo>(info));
        if (!m_quit)
            win::Sleep(kPaceMs);
    }
}

win::LRESULT DownloadPictureThread::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    if (msg != kStartMessage)
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    std::unique_ptr<TransferInfo> info(reinterpret_cast<TransferInfo*>(lParam));
    ZelkResTransferPtr path = ZelkResTransfer::GetInstance();
    // Cancelled before its turn: dropped without a word.
    if (!info || !path->HasTransferTask(info->tid))
        return 0;
    // A download that cannot start is still reported to the observer, as code -2 with a text
    // saying the transfer timed out, so the requester is not left waiting.
    if (!path->StartQueuedDownload(*info) && info->observer)
        info->observer->OnPostTransfer(info->tid, info->localPath, info->transferKey, info->type, info->direction, 0,
                                       0, std::string(), -2, "传输超时");
    return 0;
}

// ---- head-icon downloads ------------------------------------------------------------------------------

DownloadIconThread::DownloadIconThread()
{
    CreateWorkerWindow(*this, L"DownloadIconThread");
}

DownloadIconThread::~DownloadIconThread() = default;

void DownloadIconThread::Push(int userId)
{
    IceUtil::Mutex::Lock lock(m_mutex);
    // Only waiting users are compared: one whose request was already popped can be queued again.
    // The scan is linear in the queue's length.
    for (int queued : m_queue)
        if (queued == userId)
            return;
    if (m_queue.empty())
        m_wake.Set();
    m_queue.push_back(userId);
}

void DownloadIconThread::Stop()
{
    m_quit = true;
    // Cuts short the 500 ms pause in run, so the worker need not wait it out before it sees
    // m_quit.
    m_pace.Set();
    Push(0);
}

int DownloadIconThread::WaitPopRequest()
{
    return PopFrom(m_mutex, m_queue, m_wake);
}

void DownloadIconThread::run()
{
    while (!m_quit) {
        const int userId = WaitPopRequest();
        if (m_quit)
            return;
        // The user id fits in lParam, so nothing has to be freed. If posting fails, the request is
        // logged and not queued again.
        if (!win::PostMessage(GetHwnd(), WM_REQ_DOWNLOAD_ICON, 0, static_cast<win::LPARAM>(userId)))
            LOG(ERROR) << "PostMessage(WM_REQ_DOWNLOAD_ICON) failed! ErrorCode:" << errno << ",userId" << userId;
        if (!m_quit)
            m_pace.Wait(kPaceMs);
    }
}

win::LRESULT DownloadIconThread::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    if (msg != WM_REQ_DOWNLOAD_ICON)
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    ZelkResTransfer::GetInstance()->DownloadUserIconDirect(static_cast<int32_t>(lParam));
    return 0;
}

// ---- saving head icons --------------------------------------------------------------------------------

SaveIconThread::SaveIconThread()
{
    CreateWorkerWindow(*this, L"SaveIconThread::SaveIconThread");
}

SaveIconThread::~SaveIconThread() = default;

void SaveIconThread::Push(const SaveIconRequest& request, bool urgent)
{
    // For example, 4000 bytes that are not urgent are saved here on the caller's thread, while
    // 5120 bytes, or any size marked urgent, go to the queue. The direct way needs a cookie,
    // because SaveIcon reads it without a check.
    if (!urgent && request.data.size() < kQueueFrom) {
        SaveIcon(request, this);
        return;
    }
    IceUtil::Mutex::Lock lock(m_mutex);
    if (m_queue.empty())
        m_wake.Set();
    m_queue.push_back(request);
}

void SaveIconThread::Stop()
{
    m_quit = true;
    m_pace.Set();
    // Marked urgent because an empty request has 0 bytes and would otherwise go straight to
    // SaveIcon with a null cookie instead of waking the worker.
    Push(SaveIconRequest(), true);
}

SaveIconRequest SaveIconThread::WaitPop()
{
    return PopFrom(m_mutex, m_queue, m_wake);
}

void SaveIconThread::run()
{
    while (!m_quit) {
        SaveIconRequest request = WaitPop();
        if (m_quit)
            return;
        // A request without cookie or data is skipped, and without a pause, as no work was done
        // for it.
        if (request.cookie && !request.data.empty()) {
            SaveIcon(request, this);
            if (!m_quit)
                m_pace.Wait(kPaceMs);
        }
    }
}

void SaveIconThread::SaveIcon(const SaveIconRequest& request, SaveIconThread* owner)
{
    const int userId = request.cookie->userId;
    Ice::getProcessLogger()->trace("file", "[SaveIconThread]==>开始保存头像,userid:" + std::to_string(userId) +
                                               ",size:" + std::to_string(request.data.size()));
    ZelkRosterPtr roster = ZelkRoster::GetInstance();
    Quarn::PersonIcon icon;
    // With no roster entry there is nothing to update: the icon is not written and no result is
    // reported.
    if (!roster->GetPersonIcon(userId, icon))
        return;
    // Without an owner this is never true, so such a save cannot be interrupted by a Stop.
    const auto quitting = [owner] { return owner && owner->m_quit; };
    // A worker that is told to quit drops the icon without a word.
    const RequestOutcome outcome = SettleAnswer([&]() -> RequestOutcome {
        if (quitting())
            return RequestOutcome::Quiet();
        const std::wstring& path = request.cookie->iconPath;
        // Data above 524288 bytes is given a width of 512: 600000 bytes pass 512, exactly 524288
        // still pass 0.
        const int width = request.data.size() > 524288 ? 512 : 0;
        if (!DuiLib::ScaleImageData(request.data.data(), request.data.size(), path, width, 0, 50))
            return RequestOutcome::Local(23001, "保存bmp文件失败");
        // Asked again between the two writing steps, so a quit during the scaling skips the
        // variants, the roster entry and the signal.
        if (quitting())
            return RequestOutcome::Quiet();
        if (!DuiLib::WriteHeadVariants(request.data.data(), request.data.size(), path))
            return RequestOutcome::Local(23001, "生成离线头像失败");
        // The roster is written last, so it records the path only after the icon and its variants
        // were written.
        icon.path = QString::fromStdWString(path).toStdString();
        if (!roster->SavePersonIcon(icon))
            return RequestOutcome::Local(23001, "保存用户头像失败");
        Ice::getProcessLogger()->trace("file", "[SaveIconThread]==>userID:" + std::to_string(userId) +
                                                   "保存头像结束，通知上层");
        return RequestOutcome::Answered();
    });
    if (outcome.kind() == RequestOutcome::kQuiet)
        return;
    if (!outcome.ok())
        Ice::getProcessLogger()->trace("file", "[SaveIconThread]==>" + outcome.Describe());
    const bool saved = outcome.ok();
    // With a window the result crosses to the window's thread as user id and 1 or 0, and
    // HandleMessage emits the signal there.
    if (owner && owner->GetHwnd())
        win::PostMessage(owner->GetHwnd(), kSavedMessage, static_cast<win::WPARAM>(userId), saved ? 1 : 0);
    else
        roster->SignalUserIconChanged(userId, saved);
}

win::LRESULT SaveIconThread::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    if (msg != kSavedMessage)
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    ZelkRoster::GetInstance()->SignalUserIconChanged(static_cast<int>(wParam), lParam > 0);
    return 0;
}

} // namespace Zelk
