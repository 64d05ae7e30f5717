// The one entry point through which windows move files, pictures and head
// icons. After sign-in, Start decides once which path carries every transfer:
// the file store when it can be started, else the resource transfer over the
// server. It also turns a resource task's time-out into its end report.
//
// How a window uses it (user-interface thread):
//   TransferInfo info;                    // type 1 picture / 2 file,
//   info.localPath = "/path/file";        // direction 2 upload / 1 download,
//   info.type = 2; info.direction = 2;    // transferKey: the caller's own id
//   info.observer = this;                 // a FileTransferNotify
//   int32_t key = ZelkUITransfer::GetInstance()->ReqUploadRes(info);
//   // downloads set info.uri and call ReqDownloadRes (pictures: ReqDownloadResEx
//   // with queued true); 0 means refused. Reports arrive on the observer with
//   // this key; success is an empty errorText, and an upload's uri is then the
//   // stored file. Resume gives a new key; CancelTransferRes forgets the task.
//   // Head icons: ReqDownloadUserIcon / ReqUploadUserIcon, answered by
//   // ZelkRoster::SignalUserIconChanged / SignalIconUpload.
#pragma once

#include "TransferInfo.h"
#include "UploadCheck.h"
#include "base/BaseWnd.h"

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

#include <atomic>
#include <string>

namespace Zelk {

class ZelkUITransfer;
typedef IceUtil::Handle<ZelkUITransfer> ZelkUITransferPtr;

class ZelkUITransfer : public virtual IceUtil::Shared, public virtual CBaseWnd {
public:
    static constexpr win::UINT UM_TRANSFER_TIMEOUT = 2028;
    enum Mode { kResourceServer = 0, kFileStore = 1 };

    static ZelkUITransferPtr GetInstance();
    // For tests: forgets the process's object.
    static void ResetInstanceForTesting();

    ZelkUITransfer();
    ~ZelkUITransfer() override;

    bool Start();
    bool Stop();
    int Mode() const { return m_mode; }

    // The user's "zelk_perm_send_file_max_size", in MB (1024 when not set),
    // read anew each time: the corporation may change it while signed in.
    static int SendFileLimitMb();
    // Whether ReqUploadRes would refuse the upload, and why.
    static UploadCheck CheckUpload(const TransferInfo& info);
    // Chat files larger than the send limit are refused here, before anything
    // moves: 0 comes back and, when asked, why.
    int32_t ReqUploadRes(const TransferInfo& info, UploadCheck* refused = nullptr);
    int32_t ReqDownloadResEx(const TransferInfo& info, const bool& queued);
    int32_t ReqDownloadRes(const TransferInfo& info);
    int32_t ResumeTransferRes(const int32_t& key);
    bool PauseTransferRes(const int32_t& key);
    bool CancelTransferRes(const int32_t& key, const bool& deleteFile);
    bool HasTransferTask(const int32_t& key);
    bool ReqDownloadUserIcon(const int32_t& userId, const bool& queued);
    bool ReqUploadUserIcon(const int32_t& userId, const std::wstring& path);

    // A resource task's watchdog fired (its window's thread).
    bool OnTransferTimeout(const int32_t& key);

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    std::atomic<int> m_mode{kResourceServer};
};

} // namespace Zelk
