#include "login/KeepHeart.h"

#include "ZelkRequestRoad.h"

#include "login/LoginCookie.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <mutex>

namespace Zelk {

namespace {

std::mutex g_instanceMutex;
KeepHeartHelperPtr g_instance;

} // namespace

class KeepHeartHelper::Window : public CBaseWnd {
public:
    explicit Window(KeepHeartHelper* owner) : m_owner(owner) {}

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override
    {
        if ((msg == win::WM_TIMER && wParam == kTimerId) || msg == kSendMessage)
            return m_owner->HandleMessage(msg, wParam, lParam);
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    }

private:
    KeepHeartHelper* m_owner;
};

// The answer to one keep-alive request, with the heart it was sent under.
class KeepHeartHelper::Answer : public IceUtil::Shared {
public:
    Answer(const KeepHeartHelperPtr& helper, std::uint64_t heart) : m_helper(helper), m_heart(heart) {}

    void Answered(const KeepAliveResponse& response) { m_helper->keepAliveCB(response, m_heart); }
    void Failed(const Ice::Exception& ex) { m_helper->keepAliveFailureCB(ex, m_heart); }

private:
    KeepHeartHelperPtr m_helper;
    std::uint64_t m_heart;
};

// ---- CallbackTimoutNotify ------------------------------------------------------

CallbackTimoutNotify::CallbackTimoutNotify(const KeepHeartHelperPtr& helper) : m_helper(helper) {}

void CallbackTimoutNotify::timeoutNotify()
{
    LOG(INFO) << "CallbackTimoutNotify==>enter timeoutNotify";
    if (isValid())
        m_helper->OnTimeout();
    else
        LOG(ERROR) << "CallbackTimoutNotify==>it is invalid";
    LOG(INFO) << "CallbackTimoutNotify==>leave timeoutNotify";
}

bool CallbackTimoutNotify::isValid()
{
    return !m_invalid;
}

void CallbackTimoutNotify::setInvalid()
{
    m_invalid = true;
}

// ---- KeepHeartHelper --------------------------------------------------------------

KeepHeartHelperPtr KeepHeartHelper::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new KeepHeartHelper();
    return g_instance;
}

KeepHeartHelper::KeepHeartHelper() : m_window(new Window(this)) {}

KeepHeartHelper::~KeepHeartHelper() = default;

bool KeepHeartHelper::Create()
{
    if (m_window->GetHwnd())
        return true;
    return m_window->Create(nullptr, nullptr, L"KeepHeartHelper", win::WS_POPUP, win::WS_EX_CLIENTEDGE,
                            win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT,
                            nullptr) != nullptr;
}

bool KeepHeartHelper::Destroy()
{
    const win::HWND hwnd = m_window->GetHwnd();
    if (hwnd)
        win::DestroyWindow(hwnd);
    return true;
}

win::HWND KeepHeartHelper::GetHwnd() const
{
    return m_window->GetHwnd();
}

bool KeepHeartHelper::startCallbackHeart()
{
    m_beating = true;
    const bool ok = win::SetTimer(GetHwnd(), kTimerId, kPeriodMs) != 0;
    LOG(INFO) << "KeepHeartHelper: startCallbackHeart ret:" << (ok ? "true" : "false");
    return ok;
}

bool KeepHeartHelper::stopCallbackHeart()
{
    // The session this heart watched is given up: a reply time-out still
    // pending would expire after the reconnection and close the new
    // connections, and a tick already posted must not send on the old one;
    // nor may a late answer to its request (a failure, when its connection
    // is closed) close or acknowledge the next session.
    m_beating = false;
    ++m_heart;
    OnCheckState();
    const bool ok = win::KillTimer(GetHwnd(), kTimerId);
    LOG(INFO) << "KeepHeartHelper: stopCallbackHeart ret:" << (ok ? "true" : "false");
    return ok;
}

TimoutNotifyPtr KeepHeartHelper::TakePending()
{
    IceUtil::Mutex::Lock lock(m_mutex);
    TimoutNotifyPtr pending = m_pending;
    m_pending = nullptr;
    // Invalid before it leaves our hands: a time-out already posted to the
    // queue's window must find it withdrawn.
    if (pending)
        pending->setInvalid();
    return pending;
}

bool KeepHeartHelper::OnCheckState()
{
    const TimoutNotifyPtr pending = TakePending();
    if (!pending)
        return false;
    return ZelkTimeoutQueque::GetInstance()->Cancel(pending);
}

bool KeepHeartHelper::ArmReplyTimeout()
{
    OnCheckState();
    TimoutNotifyPtr notify = new CallbackTimoutNotify(this);
    {
        IceUtil::Mutex::Lock lock(m_mutex);
        m_pending = notify;
    }
    return ZelkTimeoutQueque::GetInstance()->Schedule(notify, kReplyTimeoutMs);
}

bool KeepHeartHelper::reqCallback()
{
    LOG(INFO) << "enter reqCallback";
    // Armed before the request leaves: the answer or the checkState push can
    // arrive on an Ice thread before this thread would get to arm it, and a
    // time-out armed after its answer would close a healthy session.
    ArmReplyTimeout();
    // Nothing goes out when the request cannot be made (also without a
    // session), so nothing is awaited; the next tick tries again.
    const bool sent = IssueRequest(
        "reqCallback==>keep alive exception:",
        [&] {
            ZelkIceLib::CoordinatorProxyPtr command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
            Glacier2::SessionHelperPtr helper = command->GetCacheSessionHelper();
            DeviceManagerPrx manager =
                DeviceManagerPrx::uncheckedCast(helper->communicator()->stringToProxy("Zelk.DeviceManager.ID"));
            KeepAliveRequest request;
            request.deviceRegId = LoginUnities::GetInstance()->GetDeviceRegId();
            Ice::Context context;
            context["callback"] = "1";
            IceUtil::Handle<Answer> answer = new Answer(this, m_heart.load());
            manager->begin_keepAlive(request, context,
                                     newCallback_DeviceManager_keepAlive(answer, &Answer::Answered, &Answer::Failed));
        },
        [this](const RequestOutcome&) { OnCheckState(); });
    if (!sent)
        return false;
    LOG(INFO) << "leave reqCallback";
    return true;
}

// The answers report on the Ice client thread that delivered them, as the
// keep-alive's own state is kept (the pending notify serves both threads);
// giving the session up is handed to the user-interface thread by OnTimeout.
void KeepHeartHelper::keepAliveCB(const KeepAliveResponse& response, std::uint64_t heart)
{
    LOG(INFO) << "KeepHeartHelper: enter keepAliveCB";
    KeepHeartHelperPtr self(this);
    AnswerRequest(
        ReportThread::kIceClient, [&] { return RequestOutcome::FromRetCode(response.retCode); },
        [self, heart](const RequestOutcome& outcome) {
            if (!outcome.ok()) {
                LOG(ERROR) << "KeepHeartHelper: keepAliveCB retCode: " << outcome.code();
                self->GiveUp(heart);
                return;
            }
            // What the next session awaits is not this answer's.
            if (heart == self->m_heart.load())
                self->OnCheckState();
            LOG(INFO) << "KeepHeartHelper: leave keepAliveCB";
        });
}

void KeepHeartHelper::keepAliveFailureCB(const Ice::Exception& ex, std::uint64_t heart)
{
    KeepHeartHelperPtr self(this);
    AnswerFailure(ReportThread::kIceClient, ex, [self, heart](const RequestOutcome& outcome) {
        LOG(ERROR) << "KeepHeartHelper: enter keepAliveFailureCB exception: " << outcome.Describe();
        self->GiveUp(heart);
        LOG(ERROR) << "KeepHeartHelper: leave keepAliveFailureCB";
    });
}

void KeepHeartHelper::GiveUp(std::uint64_t heart)
{
    // Compared again on the user-interface thread: the heart may be stopped
    // (and the session replaced) while this is on its way there.
    if (!win::IsUiThread()) {
        KeepHeartHelperPtr self = this;
        win::PostToUi([self, heart] { self->GiveUp(heart); });
        return;
    }
    if (heart != m_heart.load()) {
        LOG(INFO) << "KeepHeartHelper: the answer of a session given up is dropped";
        return;
    }
    OnTimeout();
}

bool KeepHeartHelper::OnTimeout()
{
    // The timer belongs to the window's thread: answers arrive on Ice threads.
    if (!win::IsUiThread()) {
        KeepHeartHelperPtr self = this;
        win::PostToUi([self] { self->OnTimeout(); });
        return true;
    }
    // The session is given up: a reply time-out still pending would otherwise
    // expire after the reconnection and close the new connections.
    const TimoutNotifyPtr pending = TakePending();
    if (pending)
        ZelkTimeoutQueque::GetInstance()->Cancel(pending);
    stopCallbackHeart();
    CloseConnections();
    return true;
}

void KeepHeartHelper::CloseConnections()
{
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->Close();
    ZelkIceLib::GetSingleActiveCoordinatorPrx()->Close();
    ZelkIceLib::GetSingleIndexCoordinatorPrx()->Close();
}

win::LRESULT KeepHeartHelper::HandleMessage(win::UINT msg, win::WPARAM, win::LPARAM)
{
    if (msg == win::WM_TIMER)
        win::PostMessage(GetHwnd(), kSendMessage, 0, 0);
    else if (msg == kSendMessage && m_beating)
        reqCallback();
    return 0;
}

} // namespace Zelk
