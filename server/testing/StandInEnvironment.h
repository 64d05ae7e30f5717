#pragma once

#include <ZelkStandIn/Control.h>

#include <Ice/Ice.h>

#include <map>
#include <string>
#include <vector>

namespace ZelkStandIn {

// Starts the whole stand-in (test CA, server, glacier2router) in a fresh
// temporary data folder through server/standin.sh, and stops it again (the
// folder goes with it).
class StandInEnvironment
{
public:
    // extraRouterProperties, extraServerProperties: "Name=Value" lines
    // appended to the router's and the server's config. Tests keep a pool of
    // two device keys (StandIn.KeyPool=2) unless they set another: most sign
    // in one to three devices, and every RSA key made costs a tenth of a
    // second of processor time or more.
    // serverProgram: another server than this build's (a benchmark's
    // comparison).
    explicit StandInEnvironment(const std::string& extraRouterProperties = std::string(),
                                const std::string& extraServerProperties = std::string(),
                                const std::string& serverProgram = std::string());
    ~StandInEnvironment();
    StandInEnvironment(const StandInEnvironment&) = delete;
    StandInEnvironment& operator=(const StandInEnvironment&) = delete;

    bool Started() const { return m_started; }
    const std::string& Error() const { return m_error; }

    const std::string& Dir() const { return m_dir; }
    const std::string& Host() const { return m_host; }
    int RouterPort() const { return m_routerPort; }
    const std::string& CaFile() const { return m_caFile; }
    const std::string& InstanceName() const { return m_instance; }

    // A value of standin.env ("ZELK_STANDIN_TRACKER", ...); empty when absent.
    std::string Value(const std::string& name) const
    {
        auto it = m_env.find(name);
        return it == m_env.end() ? std::string() : it->second;
    }

    // The test-only control interface of the server.
    ControlPrx Control() const { return m_control; }
    // The details of the requests of one operation ("GroupMessage.createGroup")
    // the server recorded, oldest first.
    std::vector<std::string> Received(const std::string& operation) const
    {
        std::vector<std::string> out;
        for (const CallRecord& r : m_control->received())
            if (r.operation == operation)
                out.push_back(r.detail);
        return out;
    }

    // Stops the stand-in and starts it again on the same data folder, the
    // router at the same port; with kill, the server is killed (SIGKILL)
    // first, in the middle of whatever it does. Clients connect anew.
    bool Restart(bool kill);
    int ServerPid() const;

    // Runs server/standin.sh with command on folder (this stand-in's own by
    // default); its exit code.
    int Script(const std::string& command, const std::string& folder = std::string());

private:
    bool Start();

    bool m_started = false;
    std::string m_error;
    std::string m_dir;
    std::string m_host;
    int m_routerPort = 0;
    std::string m_caFile;
    std::string m_instance;
    std::string m_routerProperties;
    std::string m_serverProperties;
    std::string m_serverProgram;
    Ice::CommunicatorPtr m_communicator;
    ControlPrx m_control;
    std::map<std::string, std::string> m_env;
};

// The login signature the command connection carries: raw RSA with the device
// key over the PKCS#1 type-1 padded SHA-1 of data, as lower-case hex.
std::string SignForTest(const std::string& privateKeyPem, const std::string& data);

} // namespace ZelkStandIn
