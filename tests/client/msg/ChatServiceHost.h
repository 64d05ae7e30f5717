// The chat service fake served on a loopback adapter of its own
// communicator, the chat helper's proxies pointed at it, and the reply
// time-out queue on the current time source (a test's VirtualTime decides
// when a reply runs out). Stop undoes it in the order the answers need:
// held requests are answered, the helper lets go of the adapter, then the
// communicator and the queue end.
#pragma once

#include "ChatServiceFake.h"
#include "TestTimers.h"

#include "ZelkTimeoutHelper.h"
#include "ZelkUIChatMsg.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <Ice/Ice.h>

#include <map>
#include <string>

namespace ZelkTest {

class ChatServiceHost {
public:
    explicit ChatServiceHost(const std::map<std::string, std::string>& properties = {})
    {
        ZelkIceLib::IniLogger(); // Ice's process logger writes to the program log
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        init.properties->setProperty("Ice.ThreadPool.Server.Size", "8");
        init.properties->setProperty("Ice.Warn.Dispatch", "0");
        for (const auto& property : properties)
            init.properties->setProperty(property.first, property.second);
        communicator = Ice::initialize(init);
        adapter = communicator->createObjectAdapterWithEndpoints("Chat", "tcp -h 127.0.0.1");
        service = new ChatServiceFake(communicator);
        adapter->addDefaultServant(service, "");
        adapter->activate();
        ConnectHelper();
        queue = new Zelk::ZelkTimeoutQueque([] { return Zelk::TimeoutTimerPtr(new TimeSourceTimer()); });
        queue->Start();
        Zelk::ZelkTimeoutQueque::SetInstanceForTesting(queue);
    }

    // Points the chat helper's requests at the service (again).
    void ConnectHelper()
    {
        Ice::ObjectAdapterPtr served = adapter;
        Zelk::ZelkChatMsgHelper::SetProxySourceForTesting(
            [served](const std::string& identity) { return served->createProxy(Ice::stringToIdentity(identity)); });
    }

    void Stop()
    {
        service->Release();
        Zelk::ZelkChatMsgHelper::SetProxySourceForTesting(nullptr);
        communicator->destroy();
        queue->Stop();
        Zelk::ZelkTimeoutQueque::SetInstanceForTesting(nullptr);
    }

    Ice::CommunicatorPtr communicator;
    Ice::ObjectAdapterPtr adapter;
    ChatServiceFakePtr service;
    Zelk::ZelkTimeoutQuequePtr queue;
};

} // namespace ZelkTest
