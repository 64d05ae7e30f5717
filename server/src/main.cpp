// The stand-in server: a development and test tool that serves the login path
// behind a real glacier2router. server/standin.sh starts and stops it.
#include "AppFileServer.h"
#include "AppManagerI.h"
#include "AppMessageManagerI.h"
#include "AppPages.h"
#include "BroadcastMessageI.h"
#include "ControlI.h"
#include "DepartmentManagerI.h"
#include "DeviceManagerI.h"
#include "DemoAvatars.h"
#include "FileStore.h"
#include "GroupMessageI.h"
#include "Locator.h"
#include "MessageSessionI.h"
#include "NotImplementedI.h"
#include "SMSMessageI.h"
#include "P2PMessageI.h"
#include "ResourceTransferI.h"
#include "ServiceCommon.h"
#include "Sessions.h"
#include "StoreFaultGuard.h"
#include "StandInState.h"
#include "SystemRouterI.h"
#include "SystemStatI.h"
#include "Tracker.h"
#include "UserManagerI.h"
#include "VersionManagerI.h"

#include <Ice/Ice.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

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

// Every service answers a failure of the database with a result code, not
// with the database's own text.
Ice::ObjectPtr Guarded(const Ice::ObjectPtr& servant)
{
    return new ZelkStandIn::StoreFaultGuard(servant);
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

} // namespace

int main(int argc, char* argv[])
{
    try {
        Ice::CtrlCHandler ctrlC;
        Ice::CommunicatorHolder holder(argc, argv);
        Ice::CommunicatorPtr communicator = holder.communicator();
        Ice::PropertiesPtr props = communicator->getProperties();
        auto state = std::make_shared<ZelkStandIn::StandInState>(props);
        // Device keys are made ahead, off the request threads, and kept in the
        // database: a burst of first sign-ins takes them from the pool.
        state->ca->StartKeyPool(static_cast<size_t>(props->getPropertyAsIntWithDefault("StandIn.KeyPool", 128)),
                                props->getPropertyAsIntWithDefault("StandIn.KeyPoolThreads", 2), &state->accounts);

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
        // The apps' files, pages and sign-on are served over HTTP on a
        // loopback port of their own.
        ZelkStandIn::AppFileServer appFiles;
        if (!appFiles.Start(props->getPropertyAsInt("StandIn.AppFilesPort")))
            throw std::runtime_error("app file server: no loopback port");
        const std::string appBase = "http://127.0.0.1:" + std::to_string(appFiles.Port());
        const long long started = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
        auto catalogue = std::make_shared<const ZelkStandIn::AppCatalogue>(appBase, started);
        auto signOn = std::make_shared<ZelkStandIn::AppSignOn>(appBase);
        std::shared_ptr<const ZelkStandIn::AppPages> pages = ZelkStandIn::MakeAppPages(state, catalogue, signOn, props);
        appFiles.Serve(catalogue, pages);
        // The file store: storage servers started by standin.sh, the tracker
        // here. Without storage servers the client uses the resource
        // transfer over the server.
        std::vector<std::string> storageUrls;
        {
            std::istringstream list(props->getProperty("StandIn.Storage.Servers"));
            for (std::string url; list >> url;)
                storageUrls.push_back(url);
        }
        // Reservations of unfinished uploads last a day by default: long
        // enough to resume one after a restart.
        const long long reservationSeconds =
            std::max(1, props->getPropertyAsIntWithDefault("StandIn.Storage.ReservationSeconds", 24 * 3600));
        auto fileStore = std::make_shared<ZelkStandIn::FileStore>(
            state->db, storageUrls, props->getProperty("StandIn.Storage.Secret"),
            props->getPropertyAsIntWithDefault("StandIn.Storage.UrlSeconds", 300),
            [state] { return state->WallSeconds(); }, reservationSeconds);
        // No upload larger than the corporation lets its users send, and no
        // user past his quota.
        int64_t maxFileMB = props->getPropertyAsIntWithDefault("StandIn.Storage.MaxFileMB", 8192);
        const int sendLimitMB = state->corp.SendFileLimitMB();
        if (sendLimitMB > 0 && sendLimitMB < maxFileMB)
            maxFileMB = sendLimitMB;
        const int64_t maxFileSize = maxFileMB * 1024 * 1024;
        const int64_t quota =
            static_cast<int64_t>(props->getPropertyAsIntWithDefault("StandIn.Storage.QuotaMB", 10240)) * 1024 * 1024;
        ZelkStandIn::Tracker tracker(fileStore, maxFileSize, quota);
        if (fileStore->Enabled()) {
            if (props->getProperty("StandIn.Storage.Secret").size() < 16)
                throw std::runtime_error("file store: StandIn.Storage.Secret is missing or short");
            if (!tracker.Start())
                throw std::runtime_error("tracker: no loopback port");
            fileStore->StartHashing();
            fileStore->StartSweeping(std::chrono::seconds(std::min(600LL, std::max(1LL, reservationSeconds / 4))));
            if (props->getPropertyAsIntWithDefault("StandIn.Storage.Listed", 1)) {
                Zelk::CorpUrl trackerUrl;
                trackerUrl.serverID = 2;
                trackerUrl.serverType = 1; // a file-store tracker
                trackerUrl.priority = 1;
                trackerUrl.serverProtocol = 0;
                trackerUrl.serverIP = "127.0.0.1";
                trackerUrl.port = tracker.Port();
                trackerUrl.lastUpdate = state->corp.corpInfo.corpUrlVersion;
                state->corp.corpUrls.push_back(trackerUrl);
            }
        }
        // The demo accounts' pictures, drawn once into the file store (the
        // run script asks for them; tests do not).
        if (fileStore->Enabled() && props->getPropertyAsIntWithDefault("StandIn.DemoAvatars", 0))
            ZelkStandIn::StoreDemoAvatars(*state, *fileStore, ZelkStandIn::DemoCorp::kAccountCount);
        services->add(new ZelkStandIn::UserManagerI(state, fileStore, signOn), Ice::stringToIdentity("Zelk.UserManager.ID"));
        if (fileStore->Enabled()) {
            // Uploads collect in the data folder (which is this server's
            // alone) unless another scratch folder is set.
            const std::string dataDir = props->getProperty("StandIn.DataDir");
            std::string scratch = props->getProperty("StandIn.Storage.Scratch");
            const bool own = scratch.empty() && !dataDir.empty();
            if (own)
                scratch = dataDir + "/uploads";
            else if (scratch.empty())
                scratch = "/tmp";
            ZelkStandIn::ResTransferLimits limits;
            limits.tasksPerUser = static_cast<size_t>(
                std::max(1, props->getPropertyAsIntWithDefault("StandIn.Storage.TasksPerUser", 64)));
            limits.idle = std::chrono::seconds(
                std::max(1, props->getPropertyAsIntWithDefault("StandIn.Storage.TaskIdleSeconds", 1800)));
            limits.quota = quota;
            services->add(new ZelkStandIn::ResourceTransferI(state, fileStore, maxFileSize, limits, scratch, own),
                          Ice::stringToIdentity("Zelk.ResourceTransfer.ID"));
        } else {
            services->add(new ZelkStandIn::NotImplementedI(state, "ResourceTransfer"),
                          Ice::stringToIdentity("Zelk.ResourceTransfer.ID"));
        }
        services->add(new ZelkStandIn::VersionManagerI(state), Ice::stringToIdentity("Zelk.VersionManager.ID"));
        services->add(new ZelkStandIn::SystemStatI(state), Ice::stringToIdentity("Zelk.SystemStat.ID"));
        services->add(new ZelkStandIn::MessageSessionI(state), Ice::stringToIdentity("Zelk.MessageSession.ID"));
        services->add(new ZelkStandIn::P2PMessageI(state), Ice::stringToIdentity("Zelk.P2PMessage.ID"));
        services->add(new ZelkStandIn::GroupMessageI(state), Ice::stringToIdentity("Zelk.GroupMessage.ID"));
        services->add(new ZelkStandIn::BroadcastMessageI(state), Ice::stringToIdentity("Zelk.BroadcastMessage.ID"));
        services->add(new ZelkStandIn::DepartmentManagerI(state), Ice::stringToIdentity("Zelk.DepartmentManager.ID"));
        services->add(new ZelkStandIn::AppManagerI(state, catalogue, pages),
                      Ice::stringToIdentity("Zelk.AppManager.ID"));
        auto badges = std::make_shared<ZelkStandIn::AppBadges>(catalogue, state->db);
        services->add(new ZelkStandIn::AppMessageManagerI(state, catalogue, badges),
                      Ice::stringToIdentity("Zelk.AppMessage.ID"));
        services->add(new ZelkStandIn::SMSMessageI(state), Ice::stringToIdentity("Zelk.SmsMessage.ID"));
        services->add(new ZelkStandIn::PasswordSessionManagerI(state), Ice::stringToIdentity("StandIn.SessionManager"));
        services->add(new ZelkStandIn::CertificateSessionManagerI(state), Ice::stringToIdentity("StandIn.SSLSessionManager"));
        services->add(new ZelkStandIn::PasswordVerifierI(state), Ice::stringToIdentity("StandIn.PermissionsVerifier"));
        services->add(new ZelkStandIn::CertificateVerifierI(state), Ice::stringToIdentity("StandIn.SSLPermissionsVerifier"));
        services->add(new ZelkStandIn::LocatorI(services), Ice::stringToIdentity("StandIn.Locator"));
        for (const char* identity : ZelkStandIn::kServiceIdentities) {
            const Ice::Identity id = Ice::stringToIdentity(identity);
            if (Ice::ObjectPtr servant = services->find(id)) {
                services->remove(id);
                services->add(Guarded(servant), id);
            }
        }

        Ice::ObjectAdapterPtr control = communicator->createObjectAdapter("StandIn.Control");
        auto notices = std::make_shared<ZelkStandIn::AppNotices>(state, catalogue, badges);
        control->add(new ZelkStandIn::ControlI(state, notices, fileStore), Ice::stringToIdentity("StandIn.Control"));

        services->activate();
        control->activate();

        std::string portFile = props->getProperty("StandIn.PortFile");
        if (!portFile.empty()) {
            // Written whole under a temporary name: the script polls for it.
            std::string tmp = portFile + ".tmp";
            {
                std::ofstream out(tmp);
                out << "SERVICES_PORT=" << PortOf(services) << "\n"
                    << "CONTROL_PORT=" << PortOf(control) << "\n"
                    << "APP_FILES_PORT=" << appFiles.Port() << "\n"
                    << "TRACKER_PORT=" << tracker.Port() << "\n";
            }
            std::rename(tmp.c_str(), portFile.c_str());
        }

        g_state = state;
        g_communicator = communicator;
        ctrlC.setCallback(OnTerminate);
        communicator->waitForShutdown();
        ctrlC.setCallback(nullptr);
        tracker.Stop();
        state->Release();
        g_state.reset();
        g_communicator = 0;
    } catch (const std::exception& ex) {
        std::cerr << "zelk_standin_server: " << ex.what() << std::endl;
        return 1;
    }
    return 0;
}
