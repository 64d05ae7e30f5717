#include "ZelkResTransfer.h"

#include <glog/logging.h>

#include <mutex>

namespace Zelk {

ZelkResTransferPtr ZelkResTransfer::GetInstance()
{
    static std::mutex creation;
    static ZelkResTransferPtr instance;
    std::lock_guard<std::mutex> lock(creation);
    if (!instance)
        instance = new ZelkResTransfer();
    return instance;
}

void ZelkResTransfer::OnResTransResult(const ResTransResult& result)
{
    // No transfer task runs over the server yet, so no result can be ours.
    LOG(INFO) << "[ZelkResTransfer]==>OnResTransResult: no task [taskId=" << result.taskId
              << "] [code=" << result.code << "]";
}

} // namespace Zelk
