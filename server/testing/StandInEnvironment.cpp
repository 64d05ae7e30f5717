#include "StandInEnvironment.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <signal.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace ZelkStandIn {

namespace {

std::map<std::string, std::string> ReadEnvFile(const std::string& path)
{
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

} // namespace

StandInEnvironment::StandInEnvironment(const std::string& extraRouterProperties,
                                       const std::string& extraServerProperties, const std::string& serverProgram)
    : m_routerProperties(extraRouterProperties),
      m_serverProperties("StandIn.KeyPool=2\n" + extraServerProperties),
      m_serverProgram(serverProgram.empty() ? ZELK_STANDIN_SERVER_BIN : serverProgram)
{
    char templ[] = "/tmp/zelk-standin-XXXXXX";
    if (!mkdtemp(templ)) {
        m_error = "cannot make a temporary folder";
        return;
    }
    m_dir = templ;
    m_started = Start();
}

bool StandInEnvironment::Start()
{
    std::string previous = getenv("ZELK_STANDIN_ROUTER_PROPS") ? getenv("ZELK_STANDIN_ROUTER_PROPS") : "";
    std::string previousServer = getenv("ZELK_STANDIN_SERVER_PROPS") ? getenv("ZELK_STANDIN_SERVER_PROPS") : "";
    setenv("ZELK_STANDIN_ROUTER_PROPS", m_routerProperties.c_str(), 1);
    setenv("ZELK_STANDIN_SERVER_PROPS", m_serverProperties.c_str(), 1);
    // The router's port is free when picked and taken only later: a program
    // beside this one may take it first (the script then fails the start, the
    // router having ended). A start that failed is tried again, the first
    // start and a restart alike; a restart asks for its old port first.
    int rc = -1;
    for (int attempt = 0; attempt < 3 && rc != 0; ++attempt) {
        if (attempt > 0)
            Script("stop");
        rc = Script("start");
    }
    setenv("ZELK_STANDIN_ROUTER_PROPS", previous.c_str(), 1);
    setenv("ZELK_STANDIN_SERVER_PROPS", previousServer.c_str(), 1);
    if (rc != 0) {
        m_error = "standin.sh start failed (" + std::to_string(rc) + "), see " + m_dir;
        return false;
    }
    std::map<std::string, std::string> env = ReadEnvFile(m_dir + "/standin.env");
    m_env = env;
    m_host = env["ZELK_STANDIN_HOST"];
    m_routerPort = std::atoi(env["ZELK_STANDIN_ROUTER_PORT"].c_str());
    m_caFile = env["ZELK_STANDIN_CA"];
    m_instance = env["ZELK_STANDIN_INSTANCE"];
    try {
        if (!m_communicator)
            m_communicator = Ice::initialize();
        // A call the stand-in never answers fails the test instead of holding
        // it until the test's own time limit: two minutes is far more than
        // any control call takes on a loaded machine.
        m_control = ControlPrx::uncheckedCast(
            m_communicator->stringToProxy(env["ZELK_STANDIN_CONTROL"])->ice_invocationTimeout(120000));
        m_control->ice_ping();
        return true;
    } catch (const Ice::Exception& ex) {
        m_error = std::string("control interface unreachable: ") + ex.what();
        return false;
    }
}

int StandInEnvironment::ServerPid() const
{
    std::ifstream in(m_dir + "/server.pid");
    int pid = 0;
    in >> pid;
    return pid;
}

bool StandInEnvironment::Restart(bool kill)
{
    if (kill) {
        const int pid = ServerPid();
        if (pid <= 0 || ::kill(pid, SIGKILL) != 0) {
            m_error = "no server to kill";
            return false;
        }
        // Gone once the system has reaped it; bounded, a killed process goes
        // at once.
        for (int i = 0; i < 2000 && ::kill(pid, 0) == 0; ++i)
            usleep(5000);
    }
    if (Script("stop") != 0) {
        m_error = "standin.sh stop failed";
        return false;
    }
    m_started = Start();
    return m_started;
}

StandInEnvironment::~StandInEnvironment()
{
    if (m_communicator)
        m_communicator->destroy();
    if (!m_dir.empty()) {
        Script("stop");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

int StandInEnvironment::Script(const std::string& command, const std::string& folder)
{
    std::string script = ZELK_STANDIN_SCRIPT;
    std::vector<std::string> args = {"/bin/bash", script, command, folder.empty() ? m_dir : folder};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("ZELK_STANDIN_SERVER=", 0) != 0 && entry.rfind("ZELK_STANDIN_WATCH_PID=", 0) != 0 &&
            entry.rfind("ZELK_STANDIN_PORT=", 0) != 0)
            envStrings.push_back(entry);
    }
    envStrings.push_back("ZELK_STANDIN_SERVER=" + m_serverProgram);
    envStrings.push_back("ZELK_STANDIN_WATCH_PID=" + std::to_string(getpid()));
    // Tests run side by side: each takes any free router port, never the
    // stable one people use; a restart takes the same one again.
    envStrings.push_back("ZELK_STANDIN_PORT=" + std::to_string(m_routerPort));
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The script's listing of the environment is for people, not for tests.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SignForTest(const std::string& privateKeyPem, const std::string& data)
{
    BIO* bio = BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key)
        return std::string();
    size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));
    std::vector<unsigned char> block(k, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[k - 21] = 0x00;
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &block[k - 20]);
    std::vector<unsigned char> sig(k);
    size_t sigLen = sig.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = ctx && EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
              EVP_PKEY_sign(ctx, sig.data(), &sigLen, block.data(), block.size()) > 0;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < sigLen; ++i) {
        hex += digits[sig[i] >> 4];
        hex += digits[sig[i] & 15];
    }
    return hex;
}

} // namespace ZelkStandIn
