/*
 * Keeps one atomic, non-owning pointer per receiver kind for the whole process, so a registration
 * on one thread is visible in full to a getter on another without a lock.
 */
#include "login/PushReceivers.h"

#include <atomic>

namespace Zelk {

namespace {

std::atomic<IResTransferPushReceiver*> g_resTransfer{nullptr};
std::atomic<IChatPushReceiver*> g_chat{nullptr};

} // namespace

void PushReceivers::RegisterResTransfer(IResTransferPushReceiver* receiver)
{
    g_resTransfer.store(receiver);
}

void PushReceivers::RegisterChat(IChatPushReceiver* receiver)
{
    g_chat.store(receiver);
}

IResTransferPushReceiver* PushReceivers::ResTransfer()
{
    return g_resTransfer.load();
}

IChatPushReceiver* PushReceivers::Chat()
{
    return g_chat.load();
}

} // namespace Zelk
