// The stand-in server: a development and test tool that serves the login path
// behind a real glacier2router. server/standin.sh starts and stops it.
#include "BroadcastMessageI.h"
#include "ControlI.h"
#include "DepartmentManagerI.h"
#include "DeviceManagerI.h"
#include "GroupMessageI.h"
#include "Locator.h"
#include "MessageSessionI.h"
#include "NotImplementedI.h"
#include "P2PMessageI.h"
#include "Sessions.h"
#include "StandInState.h"
#include "SystemRouterI.h"
#include "SystemStatI.h"
#include "UserManagerI.h"
#include "VersionManagerI.h"

#include <Ice/Ice.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {

// Prints a loopback TCP port that is free right now (for the router's config).
int PrintFreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("free port");
        return 1;
    }
    std::cout << ntohs(addr.sin_port) << std::endl;
    close(fd);
    return 0;
}

// The CtrlCHandler runs its callback on its own thread, not in the handler.
std::shared_ptr<ZelkStandIn::StandInState> g_state;
Ice::CommunicatorPtr g_communicator;

void OnTerminate(int)
{
    if (g_state)
        g_state->Release();
    if (g_communicator)
        g_communicator->shutdown();
}

int PortOf(const Ice::ObjectAdapterPtr& adapter)
{
    for (const Ice::EndpointPtr& ep : adapter->getEndpoints()) {
        Ice::EndpointInfoPtr info = ep->getInfo();
        Ice::IPEndpointInfoPtr ip = Ice::IPEndpointInfoPtr::dynamicCast(info);
        if (ip)
            return ip->port;
    }
    return 0;
}

const char* const kServedLater[][2] = {
    {"Zelk.SmsMessage.ID", "SMSMessage"},         {"Zelk.AppManager.ID", "AppManager"},
    {"Zelk.AppMessage.ID", "AppMessageManager"},  {"Zelk.ResourceTransfer.ID", "ResourceTransfer"}};

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--free-port") == 0)
        return PrintFreePort();

    try {
        Ice::CtrlCHandler ctrlC;
        Ice::CommunicatorHolder holder(argc, argv);
        Ice::CommunicatorPtr communicator = holder.communicator();
        Ice::PropertiesPtr props = communicator->getProperties();
        auto state = std::make_shared<ZelkStandIn::StandInState>(props);

        if (props->getProperty("StandIn.Services.Endpoints").empty())
            props->setProperty("StandIn.Services.Endpoints", "tcp -h 127.0.0.1");
        if (props->getProperty("StandIn.Control.Endpoints").empty())
            props->setProperty("StandIn.Control.Endpoints", "tcp -h 127.0.0.1");
        // The control adapter keeps its own threads so it can release
        // dispatches that wait while answering is off.
        props->setProperty("StandIn.Control.ThreadPool.Size", "2");

        Ice::ObjectAdapterPtr services = communicator->createObjectAdapter("StandIn.Services");
        services->add(new ZelkStandIn::SystemRouterI(state), Ice::stringToIdentity("Zelk.SystemRouter.ID"));
        services->add(new ZelkStandIn::DeviceManagerI(state), Ice::stringToIdentity("Zelk.DeviceManager.ID"));
        services->add(new ZelkStandIn::UserManagerI(state), Ice::stringToIdentity("Zelk.UserManager.ID"));
        services->add(new ZelkStandIn::VersionManagerI(state), Ice::stringToIdentity("Zelk.VersionManager.ID"));
        services->add(new ZelkStandIn::SystemStatI(state), Ice::stringToIdentity("Zelk.SystemStat.ID"));
        services->add(new ZelkStandIn::MessageSessionI(state), Ice::stringToIdentity("Zelk.MessageSession.ID"));
        services->add(new ZelkStandIn::P2PMessageI(state), Ice::stringToIdentity("Zelk.P2PMessage.ID"));
        services->add(new ZelkStandIn::GroupMessageI(state), Ice::stringToIdentity("Zelk.GroupMessage.ID"));
        services->add(new ZelkStandIn::BroadcastMessageI(state), Ice::stringToIdentity("Zelk.BroadcastMessage.ID"));
        services->add(new ZelkStandIn::DepartmentManagerI(state), Ice::stringToIdentity("Zelk.DepartmentManager.ID"));
        for (auto& later : kServedLater)
            services->add(new ZelkStandIn::NotImplementedI(state, later[1]), Ice::stringToIdentity(later[0]));
        services->add(new ZelkStandIn::PasswordSessionManagerI(state), Ice::stringToIdentity("StandIn.SessionManager"));
        services->add(new ZelkStandIn::CertificateSessionManagerI(state), Ice::stringToIdentity("StandIn.SSLSessionManager"));
        services->add(new ZelkStandIn::PasswordVerifierI(state), Ice::stringToIdentity("StandIn.PermissionsVerifier"));
        services->add(new ZelkStandIn::CertificateVerifierI(state), Ice::stringToIdentity("StandIn.SSLPermissionsVerifier"));
        services->add(new ZelkStandIn::LocatorI(services), Ice::stringToIdentity("StandIn.Locator"));

        Ice::ObjectAdapterPtr control = communicator->createObjectAdapter("StandIn.Control");
        control->add(new ZelkStandIn::ControlI(state), Ice::stringToIdentity("StandIn.Control"));

        services->activate();
        control->activate();

        std::string portFile = props->getProperty("StandIn.PortFile");
        if (!portFile.empty()) {
            // Written whole under a temporary name: the script polls for it.
            std::string tmp = portFile + ".tmp";
            {
                std::ofstream out(tmp);
                out << "SERVICES_PORT=" << PortOf(services) << "\n"
                    << "CONTROL_PORT=" << PortOf(control) << "\n";
            }
            std::rename(tmp.c_str(), portFile.c_str());
        }

        g_state = state;
        g_communicator = communicator;
        ctrlC.setCallback(OnTerminate);
        communicator->waitForShutdown();
        ctrlC.setCallback(nullptr);
        state->Release();
        g_state.reset();
        g_communicator = 0;
    } catch (const std::exception& ex) {
        std::cerr << "zelk_standin_server: " << ex.what() << std::endl;
        return 1;
    }
    return 0;
}
