// The keep-alive of the logged-in session: every 299995 ms the command
// connection sends keepAlive and expects its answer or the server's checkState
// push within 60000 ms; otherwise all three connections are closed, and their
// disconnection signals make the main window reconnect.
#pragma once

#include "ZelkTimeoutHelper.h"

#include <ZelkSlice/ZelkLogin.h>

#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Shared.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zelk {

class KeepHeartHelper;
typedef IceUtil::Handle<KeepHeartHelper> KeepHeartHelperPtr;

// The reply time-out of one keep-alive request.
class CallbackTimoutNotify : public TimoutNotify {
public:
    explicit CallbackTimoutNotify(const KeepHeartHelperPtr& helper);

    void timeoutNotify() override;
    bool isValid() override;
    void setInvalid() override;

private:
    KeepHeartHelperPtr m_helper;
    std::atomic<bool> m_invalid{false};
};

class KeepHeartHelper : public IceUtil::Shared {
public:
    static constexpr win::UINT_PTR kTimerId = 1;
    static constexpr win::UINT kPeriodMs = 299995;
    static constexpr int kReplyTimeoutMs = 60000;
    static constexpr win::UINT kSendMessage = win::WM_USER + 1;

    // Created on the first call, which comes from the user-interface thread.
    static KeepHeartHelperPtr GetInstance();

    KeepHeartHelper();
    ~KeepHeartHelper() override;

    // The hidden window, on the calling thread (the user-interface thread).
    bool Create();
    bool Destroy();
    win::HWND GetHwnd() const;

    bool startCallbackHeart();
    bool stopCallbackHeart();
    // The keep-alive was acknowledged (answer or checkState push): true when a
    // reply time-out was still pending and has been withdrawn.
    bool OnCheckState();

    // Sends one keepAlive on the command connection (user-interface thread).
    bool reqCallback();
    bool ArmReplyTimeout();
    // Answers, on Ice threads, to a request sent while the heart was the
    // given one (see m_heart).
    void keepAliveCB(const KeepAliveResponse& response, std::uint64_t heart);
    void keepAliveFailureCB(const Ice::Exception& ex, std::uint64_t heart);
    // Stops the keep-alive and closes the command, active and index
    // connections; from any thread, done on the user-interface thread.
    bool OnTimeout();

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);

private:
    class Window;
    class Answer;
    // OnTimeout for an answer: nothing when the heart it was sent under has
    // been stopped since (its session was given up already).
    void GiveUp(std::uint64_t heart);
    // Takes the pending notify away, marked invalid; null when there was none.
    TimoutNotifyPtr TakePending();
    void CloseConnections();

    IceUtil::Mutex m_mutex;
    TimoutNotifyPtr m_pending;
    // Set and read on the window's thread only.
    bool m_beating = false;
    // Counts the stops of the heart: an answer to a request sent before the
    // last stop belongs to a session given up, perhaps replaced by now.
    std::atomic<std::uint64_t> m_heart{0};
    std::unique_ptr<Window> m_window;
};

} // namespace Zelk
