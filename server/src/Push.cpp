#include "Push.h"

#include <iostream>
#include <memory>

namespace ZelkStandIn {

namespace {

// Completes one push; a failure forgets the callback, so later pushes do not
// try a client that is gone.
class PushOutcome : public IceUtil::Shared
{
public:
    PushOutcome(const StandInStatePtr& state, const Zelk::DeviceCallbackPrx& cb, const char* what, int userId)
        : m_state(state), m_cb(cb), m_what(what), m_userId(userId) {}

    void Done() {}

    void Failed(const Ice::Exception& ex)
    {
        std::cerr << "push " << m_what << " to user " << m_userId << " failed (" << ex.ice_id()
                  << "); callback dropped" << std::endl;
        StandInStatePtr state = m_state.lock();
        if (!state)
            return;
        std::lock_guard<std::mutex> lock(state->mutex);
        for (auto& s : state->sessions) {
            auto& cbs = s.second.callbacks;
            for (auto it = cbs.begin(); it != cbs.end();)
                it = (*it == m_cb) ? cbs.erase(it) : it + 1;
        }
    }

private:
    std::weak_ptr<StandInState> m_state;
    Zelk::DeviceCallbackPrx m_cb;
    const char* m_what;
    int m_userId;
};
typedef IceUtil::Handle<PushOutcome> PushOutcomePtr;

// The callbacks to push to, or none when this push is to be dropped.
std::vector<Zelk::DeviceCallbackPrx> Targets(StandInState& state, int userId, int exceptDevice)
{
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto drop = state.pushesToDrop.find(userId);
        if (drop != state.pushesToDrop.end()) {
            if (--drop->second <= 0)
                state.pushesToDrop.erase(drop);
            return {};
        }
    }
    return CallbacksOfUser(state, userId, exceptDevice);
}

template <class Send>
int PushToAll(const StandInStatePtr& state, int userId, int exceptDevice, const char* what, Send send)
{
    std::vector<Zelk::DeviceCallbackPrx> targets = Targets(*state, userId, exceptDevice);
    for (auto& cb : targets) {
        PushOutcomePtr outcome = new PushOutcome(state, cb, what, userId);
        try {
            send(cb, outcome);
        } catch (const Ice::Exception& ex) {
            outcome->Failed(ex);
        }
    }
    return static_cast<int>(targets.size());
}

} // namespace

std::vector<Zelk::DeviceCallbackPrx> CallbacksOfUser(StandInState& state, int userId, int exceptDevice)
{
    std::vector<Zelk::DeviceCallbackPrx> out;
    if (userId == 0)
        return out;
    std::lock_guard<std::mutex> lock(state.mutex);
    for (auto& s : state.sessions) {
        int device = s.second.deviceRegId;
        if (device == 0 || device == exceptDevice)
            continue;
        auto d = state.devices.find(device);
        if (d != state.devices.end() && d->second.userId == userId)
            out.insert(out.end(), s.second.callbacks.begin(), s.second.callbacks.end());
    }
    return out;
}

int PushUserMsg(const StandInStatePtr& state, int userId, int exceptDevice, const Zelk::SessionMessage& msg)
{
    return PushToAll(state, userId, exceptDevice, "notifyUserMsg",
                     [&](const Zelk::DeviceCallbackPrx& cb, const PushOutcomePtr& outcome) {
                         cb->begin_notifyUserMsg(msg, Zelk::newCallback_DeviceCallback_notifyUserMsg(
                                                          outcome, &PushOutcome::Done, &PushOutcome::Failed));
                     });
}

int PushSessionRead(const StandInStatePtr& state, int userId, int exceptDevice, int sessionId, int index)
{
    return PushToAll(state, userId, exceptDevice, "notifyOp7",
                     [&](const Zelk::DeviceCallbackPrx& cb, const PushOutcomePtr& outcome) {
                         cb->begin_notifyOp7(0, sessionId, index,
                                             Zelk::newCallback_DeviceCallback_notifyOp7(outcome, &PushOutcome::Done,
                                                                                        &PushOutcome::Failed));
                     });
}

int PushMsgState(const StandInStatePtr& state, int userId, int msgId, int msgState, int userNum, int sessionId)
{
    return PushToAll(state, userId, 0, "notifyMsgState",
                     [&](const Zelk::DeviceCallbackPrx& cb, const PushOutcomePtr& outcome) {
                         cb->begin_notifyMsgState(msgId, msgState, userNum, sessionId,
                                                  Zelk::newCallback_DeviceCallback_notifyMsgState(
                                                      outcome, &PushOutcome::Done, &PushOutcome::Failed));
                     });
}

int PushNotice(const StandInStatePtr& state, int userId, const std::string& type, const std::string& content)
{
    return PushToAll(state, userId, 0, "notifyOp10",
                     [&](const Zelk::DeviceCallbackPrx& cb, const PushOutcomePtr& outcome) {
                         cb->begin_notifyOp10(type, content,
                                              Zelk::newCallback_DeviceCallback_notifyOp10(
                                                  outcome, &PushOutcome::Done, &PushOutcome::Failed));
                     });
}

int PushResTransfer(const StandInStatePtr& state, int userId, const Zelk::ResTransResult& result)
{
    return PushToAll(state, userId, 0, "notifyResTransfer",
                     [&](const Zelk::DeviceCallbackPrx& cb, const PushOutcomePtr& outcome) {
                         cb->begin_notifyResTransfer(result, Zelk::newCallback_DeviceCallback_notifyResTransfer(
                                                                 outcome, &PushOutcome::Done, &PushOutcome::Failed));
                     });
}

void DropNextPushes(StandInState& state, int userId, int count)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    if (count <= 0)
        state.pushesToDrop.erase(userId);
    else
        state.pushesToDrop[userId] = count;
}

} // namespace ZelkStandIn
