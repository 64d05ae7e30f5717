/*
 * Hands out one shared helper, created under a lock so that two simultaneous first callers get the
 * same object.
 */
#include "setting/ZelkSMSMessageHelper.h"

#include <mutex>

namespace Zelk {

ZelkSMSMessageHelperPtr ZelkSMSMessageHelper::GetInstance()
{
    static std::mutex creation;
    static ZelkSMSMessageHelperPtr instance;
    std::lock_guard<std::mutex> lock(creation);
    if (!instance)
        instance = new ZelkSMSMessageHelper();
    return instance;
}

} // namespace Zelk
