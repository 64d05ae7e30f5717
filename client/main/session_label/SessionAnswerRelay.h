// The answer object of the session manager's own MessageSession and
// BroadcastMessage calls. An answer may come after the session manager is
// gone, so the object holds only its life token: the answer is copied and
// handed to the user-interface thread, where it reaches the session manager
// only while that is still alive.
#pragma once

#include "main/session_label/SessionManager.h"

#include "msg/ZelkBroadcastMessageCallback.h"
#include "msg/ZelkMessageSessionCallback.h"

#include <win/MessageWindow.h>

#include <functional>
#include <memory>

namespace Zelk {

class SessionAnswerForwarder : public ISessionAnswers {
public:
    SessionAnswerForwarder(DuiLib::CSessionManager* manager, std::weak_ptr<bool> alive)
        : m_manager(manager), m_alive(std::move(alive))
    {
    }
    ~SessionAnswerForwarder() override = default;

    void GetSessionInfoS2C(const GetSessionInfoResponse& response, int purpose) override
    {
        Forward([response, purpose](DuiLib::CSessionManager& m) { m.GetSessionInfoS2C(response, purpose); });
    }
    void SetTopSessionS2C(const SetTopSessionResponse& response, int type, int key) override
    {
        Forward([response, type, key](DuiLib::CSessionManager& m) { m.SetTopSessionS2C(response, type, key); });
    }
    void CancelTopSessionS2C(const CancelTopSessionResponse& response, int type, int key) override
    {
        Forward([response, type, key](DuiLib::CSessionManager& m) { m.CancelTopSessionS2C(response, type, key); });
    }
    void SwitchMessageOffS2C(const SwitchMessageOffResponse& response, int type, int key) override
    {
        Forward([response, type, key](DuiLib::CSessionManager& m) { m.SwitchMessageOffS2C(response, type, key); });
    }
    void SwitchMessageOnS2C(const SwitchMessageOnResponse& response, int type, int key) override
    {
        Forward([response, type, key](DuiLib::CSessionManager& m) { m.SwitchMessageOnS2C(response, type, key); });
    }
    void SendedBroadMsg(const SendBroadcastResponse& response, int type, int key, const std::string& textId) override
    {
        Forward([response, type, key, textId](DuiLib::CSessionManager& m) {
            m.SendedBroadMsg(response, type, key, textId);
        });
    }
    void ReadAlreadyMsgS2C(int readIndex, int type, int key) override
    {
        Forward([readIndex, type, key](DuiLib::CSessionManager& m) { m.ReadAlreadyMsgS2C(readIndex, type, key); });
    }

private:
    void Forward(std::function<void(DuiLib::CSessionManager&)> work)
    {
        DuiLib::CSessionManager* manager = m_manager;
        win::PostToUiWhileAlive(m_alive, [manager, work] { work(*manager); });
    }

    DuiLib::CSessionManager* m_manager;
    std::weak_ptr<bool> m_alive;
};

// Made before the answer object's base, which keeps a pointer to it.
struct SessionAnswerForwarderHolder {
    explicit SessionAnswerForwarderHolder(DuiLib::CSessionManager* manager)
        : forwarder(manager, manager->AliveToken())
    {
    }
    SessionAnswerForwarder forwarder;
};

// The MessageSession answer object that forwards to the session manager.
class SessionAnswerRelay : private SessionAnswerForwarderHolder, public ZelkMessageSessionCallback {
public:
    SessionAnswerRelay(DuiLib::CSessionManager* manager, int context1, int context2, int context3)
        : SessionAnswerForwarderHolder(manager),
          ZelkMessageSessionCallback(&forwarder, context1, context2, context3)
    {
    }
};

// The BroadcastMessage answer object that forwards to the session manager.
class BroadcastAnswerRelay : private SessionAnswerForwarderHolder, public ZelkBroadcastMessageCallback {
public:
    BroadcastAnswerRelay(DuiLib::CSessionManager* manager, int context1, int context2, const std::string& textId)
        : SessionAnswerForwarderHolder(manager),
          ZelkBroadcastMessageCallback(&forwarder, context1, context2, textId)
    {
    }
};

} // namespace Zelk
