/*
 * Sends server events to the callbacks of connected devices without waiting for their answers.
 * Most Push functions wrap one Ice call and copies of its arguments in a Sender and give it to
 * PushToAll, which waits for a running transaction to commit, picks the receivers and starts a
 * PushOutcome for each. The outcome hears whether the call failed and arranges the next try.
 * PushPresence goes its own way, at once and without retries. The state's mutex guards the
 * sessions, devices and drop counts, and is released before a call goes out.
 */
#include "Push.h"

#include <functional>
#include <iostream>
#include <memory>

namespace ZelkStandIn {

namespace {

class PushOutcome;
// A counted handle: the running Ice call and a waiting retry each keep their outcome alive through
// it.
typedef IceUtil::Handle<PushOutcome> PushOutcomePtr;
// Sends one push. It is kept for the tries after a failure, which run after
// the pushing request has returned, so it holds copies of what it sends.
typedef std::function<void(const Zelk::DeviceCallbackPrx&, const PushOutcomePtr&)> Sender;

// Whether the receiver is still registered by a session: one whose
// connection has gone is not tried again.
bool StillRegistered(StandInState& state, const Zelk::DeviceCallbackPrx& cb)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    // Ice compares proxies with their options, so cb has to be the proxy as registered, not the
    // copy with a timeout that PushProxy makes.
    for (auto& s : state.sessions)
        for (auto& registered : s.second.callbacks)
            if (registered == cb)
                return true;
    return false;
}

// Completes one push. A push the receiver fails to take is tried again a
// few times, a while apart; the receiver stays registered either way, so one
// failure never cuts a device off from later pushes, and what was pushed is
// stored for the device's next synchronisation in any case.
class PushOutcome : public IceUtil::Shared
{
public:
    // attempt is 0 for the first sending. With pushRetries at 3, attempts 0 to 2 are followed by
    // another and attempt 3 is the last, four sendings in all.
    PushOutcome(const StandInStatePtr& state, const Zelk::DeviceCallbackPrx& cb, const char* what, int userId,
                Sender send, int attempt = 0)
        : m_state(state), m_cb(cb), m_what(what), m_userId(userId), m_send(std::move(send)), m_attempt(attempt) {}

    // The object must already be held by a PushOutcomePtr: passing this on makes a temporary
    // handle, which would otherwise delete the object when it goes. An exception thrown while the
    // call is being started is treated like a failure reported later.
    void Start()
    {
        try {
            StandInStatePtr state = m_state.lock();
            if (!state)
                return;
            m_send(PushProxy(*state, m_cb), this);
        } catch (const Ice::Exception& ex) {
            Failed(ex);
        }
    }

    // Success needs no action; Ice's callback wants a method for it all the same.
    void Done() {}

    // Reached from Start or, once the call is under way, from Ice. The next try is a new outcome
    // with the attempt number raised by one, so this one is finished here.
    void Failed(const Ice::Exception& ex)
    {
        StandInStatePtr state = m_state.lock();
        if (!state)
            return;
        const bool again = m_attempt < state->pushRetries && StillRegistered(*state, m_cb);
        std::cerr << "push " << m_what << " to user " << m_userId << " failed (" << ex.ice_id() << ")"
                  << (again ? "; tried again later" : "; given up, the device finds it at its next synchronisation")
                  << std::endl;
        if (!again)
            return;
        std::weak_ptr<StandInState> weak = m_state;
        PushOutcomePtr retry = new PushOutcome(state, m_cb, m_what, m_userId, m_send, m_attempt + 1);
        // The device may disconnect during the wait, so its registration is checked again just
        // before sending. The weak pointer covers a state that is gone by then.
        state->Later([weak, retry] {
            if (StandInStatePtr alive = weak.lock())
                if (StillRegistered(*alive, retry->m_cb))
                    retry->Start();
        });
    }

private:
    // Weak, so that a call under way or a waiting retry does not keep the whole state alive.
    std::weak_ptr<StandInState> m_state;
    Zelk::DeviceCallbackPrx m_cb;
    // Not copied: it must outlive the retries, which the string literals passed by the Push
    // functions do.
    const char* m_what;
    int m_userId;
    Sender m_send;
    int m_attempt;
};

// The callbacks to push to, or none when this push is to be dropped.
std::vector<Zelk::DeviceCallbackPrx> Targets(StandInState& state, int userId, int exceptDevice)
{
    {
        // Held for this block only: CallbacksOfUser locks the same mutex, which is not recursive,
        // and would hang if it were still held.
        std::lock_guard<std::mutex> lock(state.mutex);
        auto drop = state.pushesToDrop.find(userId);
        if (drop != state.pushesToDrop.end()) {
            // Counted per push to the user, not per device. With a count of 2 the first push
            // leaves 1, the second brings it to 0 and removes the entry, and the third is sent.
            if (--drop->second <= 0)
                state.pushesToDrop.erase(drop);
            return {};
        }
    }
    return CallbacksOfUser(state, userId, exceptDevice);
}

// Pushes to every device of the user. Inside a transaction the push leaves
// once it has committed (a client never hears of what was not stored), and
// the count is then 0.
int PushToAll(const StandInStatePtr& state, int userId, int exceptDevice, const char* what, Sender send)
{
    // Captures by value because it may run after this function has returned. The receivers are
    // chosen when it runs, so a device that signs in before the commit is included. The result
    // counts the receivers tried, not those reached.
    auto push = [state, userId, exceptDevice, what, send] {
        std::vector<Zelk::DeviceCallbackPrx> targets = Targets(*state, userId, exceptDevice);
        for (auto& cb : targets) {
            PushOutcomePtr outcome = new PushOutcome(state, cb, what, userId, send);
            outcome->Start();
        }
        return static_cast<int>(targets.size());
    };
    if (state->db.HeldByThisThread()) {
        state->db.AfterCommit([push] { push(); });
        return 0;
    }
    return push();
}

} // namespace

// A copy of the proxy whose calls give up after pushTimeout in milliseconds, so a receiver that
// hangs ends as a failure; the registered proxy is unchanged. uncheckedCast makes no remote call,
// so nothing waits here.
Zelk::DeviceCallbackPrx PushProxy(const StandInState& state, const Zelk::DeviceCallbackPrx& cb)
{
    return Zelk::DeviceCallbackPrx::uncheckedCast(
        cb->ice_invocationTimeout(static_cast<int>(state.pushTimeout.count())));
}

std::vector<Zelk::DeviceCallbackPrx> CallbacksOfUser(StandInState& state, int userId, int exceptDevice)
{
    std::vector<Zelk::DeviceCallbackPrx> out;
    // Without this, devices whose record holds user 0 would match.
    if (userId == 0)
        return out;
    std::lock_guard<std::mutex> lock(state.mutex);
    for (auto& s : state.sessions) {
        // Sessions without a device are skipped, so an exceptDevice of 0 leaves no device out.
        int device = s.second.deviceRegId;
        if (device == 0 || device == exceptDevice)
            continue;
        // The device's record, not the session, says whose it is. A session can have several
        // callbacks, and each is returned.
        auto d = state.devices.find(device);
        if (d != state.devices.end() && d->second.userId == userId)
            out.insert(out.end(), s.second.callbacks.begin(), s.second.callbacks.end());
    }
    return out;
}

int PushUserMsg(const StandInStatePtr& state, int userId, int exceptDevice, const Zelk::SessionMessage& msg)
{
    return PushToAll(state, userId, exceptDevice, "notifyUserMsg",
                     [msg](const Zelk::DeviceCallbackPrx& cb, const PushOutcomePtr& outcome) {
                         // Returns without waiting for the device; Ice later calls Done or Failed
                         // on the outcome, which the callback object holds.
                         cb->begin_notifyUserMsg(msg, Zelk::newCallback_DeviceCallback_notifyUserMsg(
                                                          outcome, &PushOutcome::Done, &PushOutcome::Failed));
                     });
}

int PushAppBadge(const StandInStatePtr& state, int userId, int appId, int count)
{
    Zelk::AppMessage badge;
    badge.appId = appId;
    badge.count = count;
    return PushToAll(state, userId, 0, "notifyOp6",
                     [appId, badge](const Zelk::DeviceCallbackPrx& cb, const PushOutcomePtr& outcome) {
                         cb->begin_notifyOp6(appId, badge,
                                             Zelk::newCallback_DeviceCallback_notifyOp6(outcome, &PushOutcome::Done,
                                                                                        &PushOutcome::Failed));
                     });
}

int PushSessionRead(const StandInStatePtr& state, int userId, int exceptDevice, int sessionId, int index)
{
    return PushToAll(state, userId, exceptDevice, "notifyOp7",
                     [sessionId, index](const Zelk::DeviceCallbackPrx& cb, const PushOutcomePtr& outcome) {
                         cb->begin_notifyOp7(0, sessionId, index,
                                             Zelk::newCallback_DeviceCallback_notifyOp7(outcome, &PushOutcome::Done,
                                                                                        &PushOutcome::Failed));
                     });
}

int PushMsgState(const StandInStatePtr& state, int userId, int msgId, int msgState, int userNum, int sessionId)
{
    return PushToAll(state, userId, 0, "notifyMsgState",
                     [msgId, msgState, userNum, sessionId](const Zelk::DeviceCallbackPrx& cb,
                                                           const PushOutcomePtr& outcome) {
                         cb->begin_notifyMsgState(msgId, msgState, userNum, sessionId,
                                                  Zelk::newCallback_DeviceCallback_notifyMsgState(
                                                      outcome, &PushOutcome::Done, &PushOutcome::Failed));
                     });
}

int PushNotice(const StandInStatePtr& state, int userId, const std::string& type, const std::string& content)
{
    return PushToAll(state, userId, 0, "notifyOp10",
                     [type, content](const Zelk::DeviceCallbackPrx& cb, const PushOutcomePtr& outcome) {
                         cb->begin_notifyOp10(type, content,
                                              Zelk::newCallback_DeviceCallback_notifyOp10(
                                                  outcome, &PushOutcome::Done, &PushOutcome::Failed));
                     });
}

// Tells the signed-in sessions, whoever their user is, except those of the device concerned. It
// does not wait for a commit and ignores the drop counts. The result includes receivers whose call
// could not be started.
int PushPresence(const StandInStatePtr& state, int userId, int deviceRegId, int presence)
{
    std::vector<Zelk::DeviceCallbackPrx> watchers;
    {
        // The callbacks are copied under the lock and called after it, so sending does not hold up
        // other users of the sessions.
        std::lock_guard<std::mutex> lock(state->mutex);
        for (auto& s : state->sessions)
            if (s.second.deviceRegId != deviceRegId && s.second.userId != 0)
                watchers.insert(watchers.end(), s.second.callbacks.begin(), s.second.callbacks.end());
    }
    for (auto& cb : watchers) {
        try {
            // No outcome is attached, so a failure after the start goes unnoticed and is not tried
            // again.
            PushProxy(*state, cb)->begin_notifyUserState(userId, deviceRegId, 0, 0, presence);
        } catch (const Ice::Exception&) {
            // A receiver whose session just ended.
        }
    }
    return static_cast<int>(watchers.size());
}

int PushResTransfer(const StandInStatePtr& state, int userId, const Zelk::ResTransResult& result)
{
    return PushToAll(state, userId, 0, "notifyResTransfer",
                     [result](const Zelk::DeviceCallbackPrx& cb, const PushOutcomePtr& outcome) {
                         cb->begin_notifyResTransfer(result, Zelk::newCallback_DeviceCallback_notifyResTransfer(
                                                                 outcome, &PushOutcome::Done, &PushOutcome::Failed));
                     });
}

// Sets the number of coming pushes to the user that Targets swallows. A new count replaces what
// was left of the old one, and 0 or less ends the dropping.
void DropNextPushes(StandInState& state, int userId, int count)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    if (count <= 0)
        state.pushesToDrop.erase(userId);
    else
        state.pushesToDrop[userId] = count;
}

} // namespace ZelkStandIn
