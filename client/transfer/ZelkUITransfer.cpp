/*
 * Sends each upload, download, pause, resume, cancel and head-icon request to one of two transfer
 * singletons, chosen by m_mode. Until Start has run, that is the resource path. The shared object
 * is also a hidden window: a silent TransferTask calls the sink set in the constructor, which
 * posts the task's key here, and HandleMessage turns the key into the observer's end report.
 */
#include "ZelkUITransfer.h"

#include "FileTransferNotify.h"
#include "TransferTask.h"
#include "ZelkDFSTransfer.h"
#include "ZelkResTransfer.h"
#include "login/LoginCookie.h"

#include <win/MessageWindow.h>


#include <glog/logging.h>

#include <mutex>

namespace Zelk {

namespace {

std::mutex g_instanceMutex;
ZelkUITransferPtr g_instance;

} // namespace

// The first call builds the object, and with it the window, so that call should come from the
// user-interface thread: a window's messages are handled on the thread that made it.
ZelkUITransferPtr ZelkUITransfer::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new ZelkUITransfer();
    return g_instance;
}

void ZelkUITransfer::ResetInstanceForTesting()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // Drops only this reference; callers that still hold a handle keep the old object alive. If it
    // was the last one, the destructor runs here, under the lock.
    g_instance = nullptr;
}

ZelkUITransfer::ZelkUITransfer()
{
    Create(nullptr, nullptr, L"TransferTask", win::WS_POPUP, win::WS_EX_CLIENTEDGE, win::CW_USEDEFAULT,
           win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr);
    // The sink looks the object up when it fires and captures nothing, so it holds no reference
    // that would keep the object alive.
    TransferTask::SetTimeoutSink([](int32_t key) { ZelkUITransfer::GetInstance()->OnTransferTimeout(key); });
}

ZelkUITransfer::~ZelkUITransfer()
{
    TransferTask::SetTimeoutSink(nullptr);
}

bool ZelkUITransfer::Start()
{
    if (ZelkDFSTransfer::GetInstance()->Start()) {
        m_mode = kFileStore;
        LOG(INFO) << "apply dfs file server";
    } else {
        m_mode = kResourceServer;
        LOG(INFO) << "apply resource file server";
    }
    // Started in either mode; m_mode alone decides where requests go.
    ZelkResTransfer::GetInstance()->Start();
    return true;
}

bool ZelkUITransfer::Stop()
{
    ZelkResTransfer::GetInstance()->Stop();
    ZelkDFSTransfer::GetInstance()->Stop();
    return true;
}

int ZelkUITransfer::SendFileLimitMb()
{
    int megabytes = 1024;
    // Without a login context the preset 1024 is the answer.
    if (const LoginUnitiesPtr context = LoginUnities::GetInstance())
        context->GetConfigInt("zelk_perm_send_file_max_size", megabytes);
    return megabytes;
}

UploadCheck ZelkUITransfer::CheckUpload(const TransferInfo& info)
{
    // The qualifier is needed: inside the class, the one-argument member hides the free function
    // of the same name.
    return Zelk::CheckUpload(info, SendFileLimitMb());
}

int32_t ZelkUITransfer::ReqUploadRes(const TransferInfo& info, UploadCheck* refused)
{
    const UploadCheck check = CheckUpload(info);
    if (check.Refused()) {
        LOG(ERROR) << "[ZelkUITransfer]==>file over the send limit [limit=" << check.limitMb << "M]";
        // Written on refusal only; when the upload goes ahead, the caller's struct is left as it
        // was.
        if (refused)
            *refused = check;
        return 0;
    }
    if (m_mode == kFileStore)
        return ZelkDFSTransfer::GetInstance()->ReqBeginQuickUpload(info);
    return ZelkResTransfer::GetInstance()->ReqUploadRes(info);
}

// The file store path takes no queued flag, so queued matters in resource mode only.
int32_t ZelkUITransfer::ReqDownloadResEx(const TransferInfo& info, const bool& queued)
{
    if (m_mode == kFileStore)
        return ZelkDFSTransfer::GetInstance()->ReqDownloadRes(info, 0);
    return ZelkResTransfer::GetInstance()->ReqDownloadRes(info, queued);
}

int32_t ZelkUITransfer::ReqDownloadRes(const TransferInfo& info)
{
    return ReqDownloadResEx(info, false);
}

// As with pause, cancel and HasTransferTask, the key is looked up only in the path that m_mode
// names now.
int32_t ZelkUITransfer::ResumeTransferRes(const int32_t& key)
{
    if (m_mode == kFileStore)
        return ZelkDFSTransfer::GetInstance()->ResumeTransferRes(key);
    return ZelkResTransfer::GetInstance()->ResumeTransferRes(key);
}

bool ZelkUITransfer::PauseTransferRes(const int32_t& key)
{
    if (m_mode == kFileStore)
        return ZelkDFSTransfer::GetInstance()->PauseTransferRes(key);
    return ZelkResTransfer::GetInstance()->PauseTransferRes(key);
}

bool ZelkUITransfer::CancelTransferRes(const int32_t& key, const bool& deleteFile)
{
    if (m_mode == kFileStore)
        return ZelkDFSTransfer::GetInstance()->CancelTransferRes(key, deleteFile, true);
    return ZelkResTransfer::GetInstance()->StopTransferTask(key, deleteFile, true);
}

bool ZelkUITransfer::HasTransferTask(const int32_t& key)
{
    if (m_mode == kFileStore)
        return ZelkDFSTransfer::GetInstance()->HasTransferTask(key);
    return ZelkResTransfer::GetInstance()->HasTransferTask(key);
}

bool ZelkUITransfer::ReqDownloadUserIcon(const int32_t& userId, const bool& queued)
{
    if (m_mode == kFileStore)
        return ZelkDFSTransfer::GetInstance()->ReqDownloadUserIcon(userId);
    return ZelkResTransfer::GetInstance()->ReqDownloadUserIcon(userId, queued);
}

bool ZelkUITransfer::ReqUploadUserIcon(const int32_t& userId, const std::wstring& path)
{
    if (m_mode == kFileStore)
        return ZelkDFSTransfer::GetInstance()->ReqUploadUserIcon(userId, path);
    return ZelkResTransfer::GetInstance()->ReqUploadUserIcon(userId, path);
}

bool ZelkUITransfer::OnTransferTimeout(const int32_t& key)
{
    // Posted, not called directly, so the observer runs later from the message loop and not inside
    // the task's own timer handler. The key survives the trip through LPARAM, negative values
    // included.
    return win::PostMessage(GetHwnd(), UM_TRANSFER_TIMEOUT, 0, static_cast<win::LPARAM>(key));
}

win::LRESULT ZelkUITransfer::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    if (msg != UM_TRANSFER_TIMEOUT)
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    const int32_t key = static_cast<int32_t>(lParam);
    TransferTaskPtr task;
    // The task may have gone or been paused between the post and this moment; then the time-out is
    // dropped without a report.
    if (!ZelkResTransfer::GetInstance()->FindTask(key, task) || !task->info.observer ||
        task->info.state == kTransferPaused)
        return 0;
    LOG(ERROR) << "[ZelkResourceTransfer]==>传输超时";
    const TransferInfo& info = task->info;
    // The local task handle keeps the record behind info alive during the call, even if the
    // observer cancels the transfer. Size and position are reported as 0, whatever had moved by
    // then.
    info.observer->OnPostTransfer(key, info.localPath, info.transferKey, info.type, info.direction, 0, 0,
                                  std::string(), -2, "传输超时");
    return 0;
}

} // namespace Zelk
