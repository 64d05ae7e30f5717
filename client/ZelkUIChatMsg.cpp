/*
 * Keeps one clock reading behind a mutex in a single shared helper, so one thread can store it
 * while another reads it.
 */
#include "ZelkUIChatMsg.h"

#include <mutex>

namespace Zelk {

ZelkChatMsgHelperPtr ZelkChatMsgHelper::GetInstance()
{
    static std::mutex creation;
    static ZelkChatMsgHelperPtr instance;
    std::lock_guard<std::mutex> lock(creation);
    if (!instance)
        instance = new ZelkChatMsgHelper();
    return instance;
}

bool ZelkChatMsgHelper::SetLastMsgClock(int clock)
{
    // Zero is accepted; -1 returns false and leaves the earlier reading in place.
    if (clock < 0)
        return false;
    IceUtil::Mutex::Lock lock(m_mutex);
    m_lastMsgClock = clock;
    return true;
}

int ZelkChatMsgHelper::GetLastMsgClock() const
{
    IceUtil::Mutex::Lock lock(m_mutex);
    return m_lastMsgClock;
}

} // namespace Zelk
