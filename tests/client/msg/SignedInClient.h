// One signed-in client in this process: its own data root, the login chain
// played through the real router and stand-in, the push servant registered,
// and the account's message store opened behind the chat helper. Incoming
// messages are written to that store as they arrive (the incoming routing
// of the session manager does that in the program).
#pragma once

#include "ZelkUIChatMsg.h"
#include "login/DeviceSessionSignals.h"
#include "login/KeepHeart.h"

#include "HeadlessDriver.h"
#include "LoginTestSupport.h"
#include "ZelkImmsgDB.h"
#include "ZelkLoginDB.h"
#include "ZelkShareData.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace ZelkTest {

// Monotonic nanoseconds, comparable between processes of one machine.
inline long long MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The conversation an incoming message belongs to, seen from its receiver.
inline Zelk::ChatMsgKey IncomingKey(const Zelk::SessionMessage& msg, int ownUserId)
{
    Zelk::ChatMsgKey key;
    key.msgType = msg.sessionType;
    if (msg.sessionType == 0)
        key.typeId = msg.sender == ownUserId ? msg.receiver : msg.sender;
    else
        key.typeId = msg.receiver;
    return key;
}

inline Quarn::ChatMessage Received(const Zelk::SessionMessage& msg)
{
    Quarn::ChatMessage row;
    static_cast<Zelk::SessionMessage&>(row) = msg;
    row.msg_idx = msg.msgIndex;
    row.msg_gid = std::to_string(msg.msgID);
    row.read_status = 1;
    row.msg_status = 2;
    return row;
}

class SignedInClient : public sigslot::has_slots<> {
public:
    // Called on the push servant's thread after a pushed message was stored.
    std::function<void(const Zelk::SessionMessage&, bool stored, long long atNs)> onStored;

    SignedInClient(const std::string& host, int port, const std::string& caFile) : m_host(host), m_port(port)
    {
        // The connections and the keep-alive's window live as long as the process.
        static std::once_flag once;
        std::call_once(once, [] {
            ZelkIceLib::IniLogger();
            Index()->Init();
            Active()->Init();
            Command()->Init();
            Zelk::KeepHeartHelper::GetInstance()->Create();
            Zelk::UserPresenceManager::GetInstance();
        });
        ZelkIceLib::SetRouterCaFile(caFile);
        m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str());
        m_context = new Zelk::LoginUnities(&m_share, &m_login, Zelk::PasswordCipherSettings::Defaults());
        Zelk::LoginUnities::SetInstanceForTesting(m_context);
        m_queue = new Zelk::ZelkTimeoutQueque();
        m_queue->Start();
        Zelk::ZelkTimeoutQueque::SetInstanceForTesting(m_queue);
        m_helper = new Zelk::ZelkChatMsgHelper(&m_immsg);
        Zelk::ZelkChatMsgHelper::SetInstanceForTesting(m_helper);
        Zelk::DeviceSessionSignals::GetInstance().SignalUserMsg.connect(this, &SignedInClient::OnUserMsg);
    }

    ~SignedInClient() override
    {
        Zelk::DeviceSessionSignals::GetInstance().SignalUserMsg.disconnect(this);
        m_driver.reset();
        Command()->Close();
        Active()->Close();
        Index()->Close();
        PumpUi();
        m_queue->Stop();
        m_immsg.CloseDB();
        Zelk::ZelkTimeoutQueque::SetInstanceForTesting(nullptr);
        Zelk::ZelkChatMsgHelper::SetInstanceForTesting(nullptr);
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
    }

    // Runs the login chain and opens the account's message store.
    bool SignIn(const std::string& account, std::string& failure)
    {
        m_driver.reset(new HeadlessDriver(m_host, m_port, &m_share));
        if (!m_driver->Login(account, "123456") || !m_driver->WaitFor("command:Handle:3")) {
            failure = "login: " + ::testing::PrintToString(m_driver->Events());
            return false;
        }
        if (!m_helper->OpenDB(Quarn::WideToUtf8(m_share.GetImmsgDbPath()))) {
            failure = "message store did not open";
            return false;
        }
        return true;
    }

    int UserId() const { return m_context->GetUserId(); }
    Zelk::ZelkChatMsgHelperPtr Helper() const { return m_helper; }
    Zelk::ZelkTimeoutQuequePtr Queue() const { return m_queue; }
    Zelk::LoginUnitiesPtr Context() const { return m_context; }
    Quarn::CZelkShareData& Share() { return m_share; }
    // The account's message store (sessions and messages).
    Quarn::CZelkImmsgDB& Immsg() { return m_immsg; }

    // The header every request begins with.
    template <class Request>
    void FillHeader(Request& request)
    {
        request.deviceRegId = m_context->GetDeviceRegId();
        request.userId = m_context->GetUserId();
        request.loginTicket = m_context->GetLoginTicket();
    }

private:
    void OnUserMsg(const Zelk::_tagUserMsg&, const Zelk::SessionMessage& msg, int)
    {
        Quarn::ChatMessage row = Received(msg);
        const bool stored = m_helper->SaveMessage(IncomingKey(msg, UserId()), row);
        const long long at = MonotonicNs();
        if (onStored)
            onStored(msg, stored, at);
    }

    std::string m_host;
    int m_port;
    ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    Quarn::CZelkImmsgDB m_immsg;
    Zelk::LoginUnitiesPtr m_context;
    Zelk::ZelkTimeoutQuequePtr m_queue;
    Zelk::ZelkChatMsgHelperPtr m_helper;
    std::unique_ptr<HeadlessDriver> m_driver;
};

} // namespace ZelkTest
