#include "login/ZelkVersionManagerCallback.h"

#include "ZelkRequestRoad.h"
#include "base/SetAside.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "main/WinMessageBox.h"

#include <ZelkSlice/UpdateRecordCodec.h>

#include <glog/logging.h>
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <cerrno>
#include <mutex>
#include <sstream>

namespace Zelk {

const char* const ZelkVersionManagerCallback::kUpdaterProgram = "ZelkUpdate";
const char* const ZelkVersionManagerCallback::kDfsUpdateProgram = "ZelkDfsUpdate";
const char* const ZelkVersionManagerCallback::kHttpUpdateProgram = "ZelkHttpUpdate";

namespace {

constexpr int kNothingToUpdate = 106;

const char kStartFailedText[] = "启动升级程序失败，请联系管理员";

// ---- the program's own launcher ----------------------------------------------

class SystemLauncher : public UpdateLauncher {
public:
    int ShowMessageBox(const std::string& title, const std::string& text, const std::string& okText,
                       const std::string& cancelText, int style) override
    {
        // The client's own box, over the window the user is working in.
        const int answer =
            DuiLib::ShowWinMessageBox(DuiLib::GetActiveWindow(), Utf8ToWide(title).c_str(), Utf8ToWide(text).c_str(),
                                      Utf8ToWide(okText).c_str(), Utf8ToWide(cancelText).c_str(), style);
        return answer == DuiLib::IDOK ? 1 : 2;
    }

    bool StartProgram(const std::string& program, const std::string& descriptionFile, int& error) override
    {
        errno = 0;
        if (win::StartProcess(program, std::vector<std::string>(1, descriptionFile), false))
            return true;
        error = errno;
        return false;
    }

    void EndClient(int code) override
    {
        // The orderly end: pushes are ignored from here on, the logs are on
        // disk, and the start-up code closes the stores when the loop ends.
        LoginUnities::GetInstance()->SetExitMode(1);
        google::FlushLogFiles(google::GLOG_INFO);
        win::PostQuitMessage(code);
    }
};

std::mutex g_launcherMutex;
UpdateLauncher* g_testLauncher = nullptr;

// Whether an offer is being made: its box waits for the user, its update
// program is being started. User-interface thread.
bool g_offering = false;

std::string Describe(const IceUtil::Exception& ex)
{
    std::ostringstream os;
    os << ex;
    return os.str();
}

std::string GetExeDirUtf8()
{
    return WideToUtf8(GetExeDir(true));
}

std::string InstallPath()
{
    return WideToUtf8(GetExeDir(false));
}

} // namespace

UpdateLauncher& UpdateLauncher::Current()
{
    static SystemLauncher system;
    std::lock_guard<std::mutex> lock(g_launcherMutex);
    return g_testLauncher ? *g_testLauncher : system;
}

void UpdateLauncher::SetForTesting(UpdateLauncher* launcher)
{
    std::lock_guard<std::mutex> lock(g_launcherMutex);
    g_testLauncher = launcher;
}

// ---- the answer ----------------------------------------------------------------------

// The answer settles and reports on the Ice client thread that delivered it,
// where the login chain goes on; the boxes it shows are handed to the
// user-interface thread.
void ZelkVersionManagerCallback::checkVersionCB(const CheckVersionResponse& response, const LoginLocalCookiePtr& cookie)
{
    bool current = false;
    AnswerRequest(
        ReportThread::kIceClient,
        [&]() -> RequestOutcome {
            // "Nothing to update" is the server's own way of saying the client
            // is current: a check the user asked for hears so either way.
            if (response.retCode == kNothingToUpdate) {
                current = true;
                return RequestOutcome::Answered();
            }
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            LoginUnitiesPtr context = LoginUnities::GetInstance();
            if (LoginUnities::CompareVersion(context->GetClientVersion(), response.versionInfo.version) != 1) {
                current = true;
                return RequestOutcome::Answered();
            }
            context->SetCurrentVersion(response.versionInfo.version);
            return RequestOutcome::Answered();
        },
        [&](const RequestOutcome& outcome) {
            if (!outcome.ok()) {
                ReportFailure(outcome, cookie);
            } else if (current) {
                TellUpToDate(cookie);
                Continue(cookie);
            } else {
                ZelkVersionManagerCallbackPtr self(this);
                if (!win::PostToUi([self, response, cookie] { self->OfferUpdate(response, cookie); }))
                    LOG(ERROR) << "ZelkVersionManagerCallback==>checkVersionCB: no user-interface thread to ask";
            }
        });
}

void ZelkVersionManagerCallback::checkVersionFailureCB(const Ice::Exception& ex, const LoginLocalCookiePtr& cookie)
{
    AnswerFailure(ReportThread::kIceClient, ex,
                  [&](const RequestOutcome& outcome) { ReportFailure(outcome, cookie); });
}

void ZelkVersionManagerCallback::ReportFailure(const RequestOutcome& outcome, const LoginLocalCookiePtr& cookie)
{
    m_logger->error("[ZelkVersionManager]==>" + outcome.Describe());
    if (cookie && !cookie->flag)
        m_coordinator->GetSingalObserver()->SignalError(m_coordinator, outcome.Error());
}

void ZelkVersionManagerCallback::TellUpToDate(const LoginLocalCookiePtr& cookie)
{
    if (!cookie || cookie->data != 1 || !cookie->flag)
        return;
    // Boxes belong to the user-interface thread, not to Ice's.
    win::PostToUi([] {
        UpdateLauncher::Current().ShowMessageBox("版本升级", "当前已是最新版本", "确定", "", DuiLib::kMessageBoxNotice);
    });
}

void ZelkVersionManagerCallback::Continue(const LoginLocalCookiePtr& cookie)
{
    // Only a check that is part of the login sequence moves it on.
    if (cookie && !cookie->flag)
        m_coordinator->GetSingalObserver()->SignalHandle(m_coordinator);
}

void ZelkVersionManagerCallback::OfferUpdate(const CheckVersionResponse& response, const LoginLocalCookiePtr& cookie)
{
    UpdateLauncher& launcher = UpdateLauncher::Current();
    const ClientVersionInfo& info = response.versionInfo;
    // One offer at a time. Its box waits for the user in a loop of its own,
    // where the check after every reconnection would open one more box on
    // top of it, and each of them would start an update program again.
    if (g_offering) {
        LOG(INFO) << "ZelkVersionManagerCallback==>" << info.version << " is being offered already";
        Continue(cookie);
        return;
    }
    struct Offering {
        Offering() { g_offering = true; }
        ~Offering() { g_offering = false; }
    } offering;
    const bool forced = !info.forceUpdate.empty() && StringToInt(info.forceUpdate) > 0;
    if (forced) {
        m_coordinator->Close();
        if (launcher.ShowMessageBox("提示", "系统检测到有最新版本,请点击确定更新,点击关闭将退出客户端程序", "确定", "",
                                    0) != 1) {
            launcher.EndClient(0);
            return;
        }
    } else if (launcher.ShowMessageBox("提示", "发现有新版本" + info.version + "，是否立即下载并更新?", "确定",
                                       "取消", 1) != 1) {
        Continue(cookie);
        return;
    }

    LOG(INFO) << "ZelkVersionManagerCallback==>checkVersionCB packageURL = " << info.packageUrl;
    bool started = false;
    switch (ChooseUpdatePath(info.packageUrl, LoginUnities::GetInstance()->HasDfsServer() != 0)) {
    case UpdatePath::Refused:
        LOG(ERROR) << "ZelkVersionManagerCallback==>checkVersionCB refuses a package over plain HTTP: "
                   << info.packageUrl;
        break;
    case UpdatePath::Http:
        LOG(INFO) << "ZelkVersionManagerCallback==>checkVersionCB call RunHttpUpdate";
        started = RunHttpUpdate(response);
        break;
    case UpdatePath::Dfs:
        LOG(INFO) << "ZelkVersionManagerCallback==>checkVersionCB call RunDfsUpdate";
        started = RunDfsUpdate(response);
        break;
    case UpdatePath::Router:
        LOG(INFO) << "ZelkVersionManagerCallback==>checkVersionCB call RunUpdate";
        started = RunUpdate(response);
        break;
    }
    if (started) {
        launcher.EndClient(0);
        return;
    }
    // The client keeps running: it has not been replaced by anything.
    launcher.ShowMessageBox("提示", kStartFailedText, "确定", "取消", 0);
    if (!forced) {
        Continue(cookie);
    } else if (cookie && !cookie->flag) {
        // The server insists on the new version: the login cannot go on.
        m_coordinator->GetSingalObserver()->SignalError(
            m_coordinator, CZelkError(CZelkError::FromClient, -1, kStartFailedText));
    }
}

// ---- writing the description and starting a program ---------------------------------

ZelkVersionManagerCallback::UpdatePath ZelkVersionManagerCallback::ChooseUpdatePath(const std::string& packageUrl,
                                                                                    bool hasDfsServer)
{
    // Both prefixes are compared with case, as the server writes them.
    if (packageUrl.compare(0, 7, "http://") == 0)
        return UpdatePath::Refused;
    if (packageUrl.compare(0, 8, "https://") == 0)
        return UpdatePath::Http;
    return hasDfsServer ? UpdatePath::Dfs : UpdatePath::Router;
}

bool ZelkVersionManagerCallback::WriteUpdateFile(const Ice::ByteSeq& bytes, std::string& path)
{
    const std::string dir = LoginUnities::GetInstance()->GetDataRootPath() + "/Update";
    // A file where the folder belongs would fail every update to come (and
    // every sign-in, when the server insists on the update): it goes aside.
    SetAsideNonFolder(dir, "[ZelkVersionManager]");
    // A missing folder shows up as a failed write.
    win::CreateDirectories(Utf8ToWide(dir));
    const std::string file = dir + "/" + CreateGuidString() + ".dat";
    if (!WriteOwnerOnlyFile(Utf8ToWide(file).c_str(), bytes.size(), bytes.data()))
        return false;
    path = file;
    return true;
}

bool ZelkVersionManagerCallback::Launch(const std::string& program, const std::string& file, const char* failure)
{
    int error = 0;
    if (UpdateLauncher::Current().StartProgram(program, file, error))
        return true;
    std::ostringstream os;
    if (failure)
        os << failure << "Last Error Code = " << error << ",path=" << program << ",descriptfile=" << file;
    else
        os << "[RunExe]==>failed to launch " << program << " " << file << " lasterror:" << error;
    if (failure)
        LOG(ERROR) << os.str();
    else
        m_logger->error(os.str());
    return false;
}

bool ZelkVersionManagerCallback::RunUpdate(const CheckVersionResponse& response)
{
    try {
        LoginUnitiesPtr context = LoginUnities::GetInstance();
        GetCorpInfoNewResponse info;
        GetCorpUrlResponse urls;
        GetSystemConfigResponse config;
        context->LoadCorpCache(info, urls, config);
        CorpUrlSeq routers;
        if (!LoginUnities::CollectRouterServers(urls, routers))
            return false;
        const CorpUrl& router = routers.front();
        std::string keyPath, certPath, regId;
        if (!context->LoadDeviceRegistration(keyPath, certPath, regId)) {
            keyPath.clear();
            certPath.clear();
        }
        UpgradeDescription record;
        record.version = response.versionInfo;
        record.routerIdentity.name = "router";
        record.routerIdentity.category = router.instanceName;
        record.host = router.serverIP;
        record.port = router.port;
        record.context = m_coordinator->getConnectContext();
        record.certFile = certPath;
        record.keyFile = keyPath;
        record.dataRoot = context->GetDataRootPath();
        record.installPath = InstallPath();
        std::string file;
        if (!WriteUpdateFile(UpdateRecordCodec::Encode(record), file))
            return false;
        return Launch(GetExeDirUtf8() + kUpdaterProgram, file, nullptr);
    } catch (const IceUtil::Exception& ex) {
        m_logger->error("[RunUpdate]==>" + Describe(ex));
        return false;
    }
}

bool ZelkVersionManagerCallback::RunDfsUpdate(const CheckVersionResponse& response)
{
    DfsServerList list;
    if (!LoginUnities::GetInstance()->GetDfsServerAddr(list)) {
        LOG(ERROR) << "can not find dfs server";
        return false;
    }
    Ice::ByteSeq bytes;
    try {
        DfsClientUpdateInfo record;
        record.version = response.versionInfo;
        record.dfsServer.token = list.token;
        for (const DfsServer& server : list.servers) {
            DfsServerAddr addr;
            addr.host = server.host;
            addr.port = server.port;
            record.dfsServer.servers.push_back(addr);
        }
        record.installPath = InstallPath();
        bytes = UpdateRecordCodec::Encode(record);
    } catch (const IceUtil::Exception& ex) {
        LOG(ERROR) << "sequence DfsClientUpdateInfo object failed:" << Describe(ex);
        return false;
    }
    std::string file;
    if (!WriteUpdateFile(bytes, file))
        return false;
    return Launch(GetExeDirUtf8() + kDfsUpdateProgram, file, "launch ZelkDfsUpdate failed!");
}

bool ZelkVersionManagerCallback::RunHttpUpdate(const CheckVersionResponse& response)
{
    Ice::ByteSeq bytes;
    try {
        HttpClientUpdateInfo record;
        record.version = response.versionInfo;
        record.dataRoot = LoginUnities::GetInstance()->GetDataRootPath();
        record.installPath = InstallPath();
        bytes = UpdateRecordCodec::Encode(record);
    } catch (const IceUtil::Exception& ex) {
        LOG(ERROR) << "sequence HttpClientUpdateInfo object failed:" << Describe(ex);
        return false;
    }
    std::string file;
    if (!WriteUpdateFile(bytes, file))
        return false;
    return Launch(GetExeDirUtf8() + kHttpUpdateProgram, file, "launch ZelkHttpUpdate failed!");
}

} // namespace Zelk
