/*
 * Creates the one shared group helper on first use, under a lock that serialises concurrent first
 * callers.
 */
#include "ZelkUIGroup.h"

#include <mutex>

namespace Zelk {

ZelkGroupPtr ZelkGroup::GetInstance()
{
    static std::mutex creation;
    static ZelkGroupPtr instance;
    std::lock_guard<std::mutex> lock(creation);
    if (!instance)
        instance = new ZelkGroup();
    return instance;
}

} // namespace Zelk
