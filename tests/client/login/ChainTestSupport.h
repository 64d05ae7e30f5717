// Pieces shared by the login-chain tests: a recorder of a coordinator's
// signals, a fake update launcher and a wait that keeps serving the
// user-interface thread.
#pragma once

#include "login/ZelkVersionManagerCallback.h"

#include <EventWait.h>
#include <ZelkIce/CoordinatorProxy.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ZelkTest {

// How long a wait for something that must happen may last. Only a failing
// test waits this long: tests run side by side, on CI on two cores, and a
// busy machine must never fail a test that would pass.
constexpr int kWaitMs = 90000;

// Serves the user-interface thread until done() holds, at most ms, then
// handles what that left queued.
inline bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs)
{
    if (!zelktest::WaitUntil(done, ms))
        return false;
    zelktest::Pump(5);
    return true;
}

// Every signal of a coordinator as a text: "Success", "Error:310",
// "Disconnect", "Handle", "PingTimout", "UpdateCorpInfo", "InvalidDevice:201",
// "SetCallback", "DeviceState:1".
class CoordinatorEvents : public sigslot::has_slots<> {
public:
    explicit CoordinatorEvents(const ZelkIceLib::CoordinatorProxyPtr& coordinator = nullptr)
    {
        if (coordinator)
            Attach(coordinator);
    }
    // Signals come on Ice threads: leave them before the members a slot
    // writes are gone (the base leaves them only after).
    ~CoordinatorEvents() override { disconnect_all(); }

    void Attach(const ZelkIceLib::CoordinatorProxyPtr& coordinator)
    {
        ZelkIceLib::SignalNotify* s = coordinator->GetSingalObserver();
        s->SignalSuccess.connect(this, &CoordinatorEvents::OnSuccess);
        s->SignalError.connect(this, &CoordinatorEvents::OnError);
        s->SignalDisconnect.connect(this, &CoordinatorEvents::OnDisconnect);
        s->SignalHandle.connect(this, &CoordinatorEvents::OnHandle);
        s->SignalPingTimout.connect(this, &CoordinatorEvents::OnPingTimout);
        s->SignalUpdateCorpInfo.connect(this, &CoordinatorEvents::OnUpdateCorpInfo);
        s->SignalInvalidDevice.connect(this, &CoordinatorEvents::OnInvalidDevice);
        s->SignalSetCallback.connect(this, &CoordinatorEvents::OnSetCallback);
        s->SignalDeviceState.connect(this, &CoordinatorEvents::OnDeviceState);
    }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    size_t Count(const std::string& event)
    {
        size_t n = 0;
        for (const std::string& e : Events())
            n += e == event;
        return n;
    }
    bool WaitFor(const std::string& event, size_t count = 1)
    {
        return WaitUntil([&] { return Count(event) >= count; });
    }
    Zelk::CZelkError LastError()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastError;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
    }
    void OnSuccess(const ZelkIceLib::CoordinatorProxyPtr&) { Add("Success"); }
    void OnError(const ZelkIceLib::CoordinatorProxyPtr&, const Zelk::CZelkError& e)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastError = e;
        }
        Add("Error:" + std::to_string(e.code));
    }
    void OnDisconnect(const ZelkIceLib::CoordinatorProxyPtr&) { Add("Disconnect"); }
    void OnHandle(const ZelkIceLib::CoordinatorProxyPtr&) { Add("Handle"); }
    void OnPingTimout(const ZelkIceLib::CoordinatorProxyPtr&) { Add("PingTimout"); }
    void OnUpdateCorpInfo(const ZelkIceLib::CoordinatorProxyPtr&) { Add("UpdateCorpInfo"); }
    void OnInvalidDevice(const ZelkIceLib::CoordinatorProxyPtr&, const Zelk::CZelkError& e)
    {
        Add("InvalidDevice:" + std::to_string(e.code));
    }
    void OnSetCallback(const ZelkIceLib::CoordinatorProxyPtr&) { Add("SetCallback"); }
    void OnDeviceState(const ZelkIceLib::CoordinatorProxyPtr&, bool ok) { Add(ok ? "DeviceState:1" : "DeviceState:0"); }

    std::mutex m_mutex;
    std::vector<std::string> m_events;
    Zelk::CZelkError m_lastError;
};

// Answers every box with a preset result and records what the launch did;
// the client is never really ended.
class FakeLauncher : public Zelk::UpdateLauncher {
public:
    FakeLauncher() { Zelk::UpdateLauncher::SetForTesting(this); }
    ~FakeLauncher() override { Zelk::UpdateLauncher::SetForTesting(nullptr); }

    int ShowMessageBox(const std::string& title, const std::string& text, const std::string&,
                       const std::string& cancelText, int style) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        boxes.push_back(title + "|" + text + "|" + cancelText);
        styles.push_back(style);
        boxOnUiThread = boxOnUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        return boxResult;
    }
    bool StartProgram(const std::string& program, const std::string& file, int& error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        programs.push_back(program);
        files.push_back(file);
        error = startError;
        return startResult;
    }
    void EndClient(int code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        endCodes.push_back(code);
        endOnUiThread = endOnUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    int boxResult = 1;
    bool startResult = true;
    int startError = 0;

    std::mutex m_mutex;
    std::vector<std::string> boxes;
    std::vector<int> styles;
    std::vector<std::string> programs;
    std::vector<std::string> files;
    std::vector<int> endCodes;
    bool boxOnUiThread = true;
    bool endOnUiThread = true;
};

// A loopback port nobody listens at (free when asked).
inline int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace ZelkTest
