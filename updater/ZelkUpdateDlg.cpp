/*
 * Carries one client update from connection to running program as a chain of short steps on the
 * window's thread. m_state says which step is current: the connection, download and failure steps
 * look at it first, so a late or repeated signal does nothing. Signals and chunk answers drive the
 * steps up to the full package; after that single-shot timers do, which keeps the window painted
 * between looks at the clients. Connection and download failures end in Fail, a bad package in
 * Refuse, and installation failures in InstallFailed, with RollBack before it once the program
 * folder has been switched.
 */
#include "ZelkUpdateDlg.h"

#include "ClientLock.h"
#include "ZelkRouterCallback.h"

#include "base/SetAside.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <win/MessageWindow.h>

#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <glog/logging.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace Zelk {

namespace {

// The texts are UTF-8 bytes and have to go through QString::fromUtf8, as SetState does.
const char kWaiting[] = "等待下载...";
const char kDownloading[] = "正在下载...";
const char kDownloaded[] = "文件下载完毕！";
const char kCannotCreate[] = "文件创建失败！";
const char kDownloadFailed[] = "文件下载失败！";
const char kVerifying[] = "正在校验更新包...";
const char kInstalling[] = "正在安装新版本...";
const char kStarting[] = "正在启动新版本...";
const char kClientRunning[] = "客户端仍在运行，请退出后重新升级！";
const char kInstallFailed[] = "安装新版本失败！";
// Used both when the old client outlasts the wait and when a client starts during unpacking. Both
// come before the switch, so the old program is still in place when this is shown.
const char kStartFailed[] = "新版本启动失败，已恢复原版本！";
const char kRestoreFailed[] = "新版本启动失败，且无法恢复原版本，请重新安装客户端！";
const char kProgramName[] = "Zelk5";

} // namespace

CZelkUpdateDlg::CZelkUpdateDlg(const UpgradeDescription& description,
                               const ZelkIceLib::CoordinatorProxyPtr& coordinator, const Options& options,
                               QWidget* parent)
    : QDialog(parent), m_description(description), m_coordinator(coordinator), m_options(options),
      m_alive(std::make_shared<bool>(true))
{
    setWindowTitle(QString::fromUtf8("更新包下载"));
    setWindowIcon(QIcon(QString::fromStdWString(GetExeDir(true) + L"Res/zelk.png")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_label = new QLabel(QString::fromUtf8("文件信息："), this);
    m_label->setWordWrap(true);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(8);
    layout->addWidget(m_label);
    layout->addWidget(m_progress);
    setFixedSize(326, 88);

    ZelkIceLib::SignalNotify* observer = m_coordinator->GetSingalObserver();
    // These slots are called on Ice threads, so they touch no widget and no state; they post a
    // closure and return.
    observer->SignalSuccess.connect(this, &CZelkUpdateDlg::OnSignalConnected);
    observer->SignalError.connect(this, &CZelkUpdateDlg::OnSignalError);
    observer->SignalDisconnect.connect(this, &CZelkUpdateDlg::OnSignalDisconnect);
    // The coordinator reports these refusals of the session on signals of
    // their own; left unheard, the window would wait for ever.
    observer->SignalInvalidDevice.connect(this, &CZelkUpdateDlg::OnSignalError);
    observer->SignalUpdateCorpInfo.connect(this, &CZelkUpdateDlg::OnSignalDisconnect);
    // Has to follow the creation of m_label, which SetState writes to.
    SetState(State::Waiting, kWaiting);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    QTimer::singleShot(m_options.connectDelayMs, this, [this] { Connect(); });
}

CZelkUpdateDlg::~CZelkUpdateDlg()
{
    Cleanup();
}

std::string CZelkUpdateDlg::StatusText() const
{
    return m_label->text().toStdString();
}

int CZelkUpdateDlg::Progress() const
{
    return m_progress->value();
}

std::string CZelkUpdateDlg::PackagePath() const
{
    // Built from the description at every call, so that opening, checking and deleting all name
    // the same file.
    return m_description.dataRoot + "/Update/zelk" + m_description.version.version + ".pkg";
}

void CZelkUpdateDlg::SetState(State state, const char* text)
{
    m_state = state;
    m_label->setText(QString::fromUtf8(text));
}

// ---- connection ------------------------------------------------------------------

void CZelkUpdateDlg::Connect()
{
    if (m_state != State::Waiting)
        return;
    // Set before the call, because StartDownload ignores a success that finds any other state. The
    // label keeps the waiting text until the download starts.
    m_state = State::Connecting;
    Ice::PropertiesPtr properties = ZelkIceLib::CoordinatorProxy::createProperties();
    properties->setProperty("IceSSL.CertFile", m_description.certFile);
    properties->setProperty("IceSSL.KeyFile", m_description.keyFile);
    const Ice::Context context = m_description.context;
    // False means that the attempt did not even start. How a started attempt ends is learned from
    // the signals connected in the constructor.
    if (!m_coordinator->Connect(m_description.host, m_description.port, m_description.routerIdentity, "", "", true,
                                context, properties))
        Fail("the connection could not be started");
}

void CZelkUpdateDlg::OnSignalConnected(const ZelkIceLib::CoordinatorProxyPtr&)
{
    std::weak_ptr<bool> alive = m_alive;
    win::PostToUiWhileAlive(alive, [this] { StartDownload(); });
}

void CZelkUpdateDlg::OnSignalError(const ZelkIceLib::CoordinatorProxyPtr&, const CZelkError& error)
{
    // The text is copied into the closure, since the error is a reference that need not outlive
    // the signal call.
    win::PostToUiWhileAlive(m_alive, [this, text = error.text] { Fail("connection error: " + text); });
}

void CZelkUpdateDlg::OnSignalDisconnect(const ZelkIceLib::CoordinatorProxyPtr&)
{
    win::PostToUiWhileAlive(m_alive, [this] { Fail("disconnected or refused"); });
}

// ---- download ----------------------------------------------------------------------

void CZelkUpdateDlg::StartDownload()
{
    // A second success signal finds the state already past Connecting and cannot truncate a
    // package that is being written.
    if (m_state != State::Connecting)
        return;
    m_label->setText(QString::fromUtf8(kDownloading));
    const std::string folder = m_description.dataRoot + "/Update";
    win::CreateDirectories(Utf8ToWide(folder));
    m_package = OpenPackageFile();
    // What the open refused and is no file (a folder, a link, which the
    // package is never written through) would refuse this version's download
    // on every run: it goes aside.
    if (m_package < 0 && SetAsideNonFile(PackagePath(), false, "[CZelkUpdateDlg]"))
        m_package = OpenPackageFile();
    // Does not go through Fail: the user gets a text of its own, and there is no open file to
    // remove.
    if (m_package < 0) {
        LOG(ERROR) << "[CZelkUpdateDlg::StartDownload]==>cannot create " << PackagePath();
        SetState(State::CannotCreate, kCannotCreate);
        return;
    }
    m_state = State::Downloading;
    m_received = 0;
    // Ranges are half-open here. A package of 20000 bytes is asked for as 0 to 8192, 8192 to 16384
    // and 16384 to 20000.
    RequestChunk(0, std::min(m_description.version.packageSize, kChunkSize));
}

int CZelkUpdateDlg::OpenPackageFile() const
{
    // O_TRUNC drops what an earlier run left under this name, so the content starts at byte 0.
    // O_NOFOLLOW makes the open fail when the name itself is a symbolic link. The mode 0600 counts
    // just when the file is created.
    return ::open(PackagePath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void CZelkUpdateDlg::RequestChunk(int first, int endExclusive)
{
    Glacier2::SessionHelperPtr helper = m_coordinator->GetCacheSessionHelper();
    if (!helper) {
        Fail("no session");
        return;
    }
    try {
        // A server that holds the request behind a router that still answers
        // the heartbeats would keep the download waiting for ever.
        VersionManagerPrx manager = VersionManagerPrx::uncheckedCast(
            helper->communicator()->stringToProxy("Zelk.VersionManager.ID")->ice_invocationTimeout(
                m_options.chunkTimeoutMs));
        DownloadPackageRequest request;
        request.packageId = m_description.version.packageId;
        request.begin = first;
        // The request names its last byte inclusively: the first chunk of 8192 bytes goes out as
        // begin 0, end 8191.
        request.end = endExclusive - 1;
        ZelkRouterCallbackPtr callback = new ZelkRouterCallback(m_coordinator, this, m_alive);
        // Returns without waiting for the answer, which comes back later through OnChunk or
        // OnChunkFailed. The catch below covers what is thrown while the request is being set up
        // and sent.
        manager->begin_downloadPackage(request, newCallback_VersionManager_downloadPackage(
                                                    callback, &ZelkRouterCallback::downloadPackageCB,
                                                    &ZelkRouterCallback::downloadPackageFailureCB));
    } catch (const Ice::Exception& ex) {
        Fail(ex.ice_id());
    }
}

void CZelkUpdateDlg::OnChunk(const DownloadPackageResponse& response)
{
    // An answer that arrives after a failure is dropped here, before it can touch the closed file.
    if (m_state != State::Downloading)
        return;
    const int size = m_description.version.packageSize;
    if (response.retCode != 0) {
        Fail("the server answered " + std::to_string(response.retCode));
        return;
    }
    // An empty answer would ask for the same range again and again.
    if ((response.data.empty() && m_received < size) ||
        response.data.size() > static_cast<size_t>(INT_MAX - m_received)) {
        // The upper bound keeps m_received plus the answer's size within int, which the cast and
        // the addition below rely on.
        Fail("an answer of " + std::to_string(response.data.size()) + " bytes at " + std::to_string(m_received));
        return;
    }
    // No offset is passed: the bytes land in the right place because the next chunk is requested
    // after this one has been written.
    if (!WriteAll(m_package, response.data.data(), response.data.size())) {
        Fail("cannot write " + PackagePath());
        return;
    }
    m_received += static_cast<int>(response.data.size());
    if (m_received < size) {
        // With 8192 of 20000 bytes received this is 40.96, shown as 40. Multiplying by 100.0 keeps
        // the product out of int, where it would overflow for packages above some 21 MB.
        m_progress->setValue(static_cast<int>(m_received * 100.0 / size));
        // The next range starts at what was really received, so an answer shorter than requested
        // is continued and leaves no gap.
        RequestChunk(m_received, m_received + std::min(size - m_received, kChunkSize));
    } else {
        Finish();
    }
}

void CZelkUpdateDlg::OnChunkFailed(const std::string& reason)
{
    Fail(reason);
}

void CZelkUpdateDlg::Fail(const std::string& reason)
{
    // Failures count up to the end of the download. A connection lost while the package is being
    // checked or installed changes nothing, as the server is no longer needed then, and a second
    // report after the first failure is ignored.
    if (m_state != State::Waiting && m_state != State::Connecting && m_state != State::Downloading)
        return;
    LOG(ERROR) << "[CZelkUpdateDlg]==>download failed: " << reason;
    SetState(State::Failed, kDownloadFailed);
    m_progress->setValue(0);
    // Also runs when no file was opened, for example after a refused connection; the result of the
    // unlink is not looked at.
    DeletePackageFile();
}

void CZelkUpdateDlg::ClosePackageFile()
{
    if (m_package >= 0) {
        ::close(m_package);
        // Marks the descriptor as closed, so that a later call cannot close a number the process
        // has since reused for something else.
        m_package = -1;
    }
}

void CZelkUpdateDlg::DeletePackageFile()
{
    ClosePackageFile();
    ::unlink(PackagePath().c_str());
}

// ---- checking and installing ----------------------------------------------------------

void CZelkUpdateDlg::Finish()
{
    m_label->setText(QString::fromUtf8(kDownloaded));
    m_progress->setValue(100);
    ClosePackageFile();
    // From here on done() refuses to close the window and Fail no longer acts.
    SetState(State::Verifying, kVerifying);
    // The label is drawn before the check holds the thread.
    QTimer::singleShot(0, this, [this] {
        // Kept as a member because Unpack needs it later, after the wait for the old client.
        m_verified = std::make_unique<CUpdatePackage>();
        const CUpdatePackage::Verdict verdict = m_verified->Verify(
            PackagePath(), m_description.version.version, m_options.publicKey, m_description.dataRoot + "/Update");
        // Goes whatever the verdict is. Unpack therefore has to work from what m_verified holds,
        // not from this path.
        DeletePackageFile();
        if (verdict != CUpdatePackage::kGood) {
            m_verified.reset();
            Refuse(CUpdatePackage::Message(verdict));
            return;
        }
        SetState(State::Installing, kInstalling);
        WaitForOldClient(0);
    });
}

void CZelkUpdateDlg::Refuse(const std::string& text)
{
    LOG(ERROR) << "[CZelkUpdateDlg]==>package refused: " << text;
    m_state = State::Refused;
    m_label->setText(QString::fromStdString(text));
    m_progress->setValue(0);
}

void CZelkUpdateDlg::WaitForOldClient(int waitedMs)
{
    // A client still running on the data root would turn the new one away.
    if (CClientLock::Holders(CClientLock::PathOf(m_description.dataRoot)).empty()) {
        // The lock is looked at before the time, so a client that ends just before the last look
        // still lets the installation go on.
        Install();
    } else if (waitedMs >= m_options.clientEndWaitMs) {
        InstallFailed(kClientRunning);
    } else {
        // waitedMs adds up the requested delays, not clock time. With the default 100 and 30000
        // the looks come at 0, 100, 200 and so on, and the one at 30000 gives up.
        QTimer::singleShot(m_options.pollMs, this, [this, waitedMs] { WaitForOldClient(waitedMs + m_options.pollMs); });
    }
}

void CZelkUpdateDlg::Install()
{
    std::string error;
    m_switch = std::make_unique<CProgramFolderSwitch>(m_description.installPath);
    // Unpack runs only if Prepare succeeded. The new program goes into a folder of its own, so up
    // to Switch a failure leaves the installed program as it was.
    const bool unpacked = m_switch->Prepare(&error) && m_verified->Unpack(m_switch->NewFolder(), &error);
    m_verified.reset();
    // A client the user started while the new program was being unpacked
    // runs the old one: the folder is not switched from under it, nor would
    // the new client, which hands over to it, count as started.
    if (unpacked && !CClientLock::Holders(CClientLock::PathOf(m_description.dataRoot)).empty()) {
        LOG(ERROR) << "[CZelkUpdateDlg::Install]==>a client started on the data root meanwhile";
        m_switch.reset();
        InstallFailed(kClientRunning);
        return;
    }
    if (!unpacked || !m_switch->Switch(m_description.version.version, &error)) {
        LOG(ERROR) << "[CZelkUpdateDlg::Install]==>" << error;
        m_switch.reset();
        InstallFailed(kInstallFailed);
        return;
    }
    // The same path as before the switch, but it now leads to the new program.
    const std::string program = m_description.installPath + "/" + kProgramName;
    m_newClient = std::make_unique<win::Process>();
    if (!m_newClient->Start(program, {})) {
        LOG(ERROR) << "[CZelkUpdateDlg::Install]==>cannot start " << program;
        // The folder has already been switched, so from here on a failure has to put the old
        // program back and not merely report itself.
        RollBack();
        return;
    }
    LOG(INFO) << "[CZelkUpdateDlg::Install]==>started the new client " << program << " as process "
              << m_newClient->Pid();
    SetState(State::Starting, kStarting);
    WaitForNewClient(0);
}

void CZelkUpdateDlg::WaitForNewClient(int waitedMs)
{
    // The old client had ended before the switch, so a client that holds
    // the data root now runs the new program: the one started here, or one
    // the user started meanwhile, to which the one started here hands over
    // before it ends. Putting the old program back would pull the folder
    // away from under a running client.
    const std::vector<pid_t> holders = CClientLock::Holders(CClientLock::PathOf(m_description.dataRoot));
    if (!holders.empty()) {
        // Success means that the data root's lock is held, not merely that a process was started.
        // Until this point m_switch is kept so that RollBack can still use it.
        m_switch->Commit();
        LOG(INFO) << "[CZelkUpdateDlg]==>the new client runs: " << m_description.version.version << " as process "
                  << holders.front();
        // Has to come before accept(), which ends in done(): in the state Starting that call would
        // return without closing the window.
        m_state = State::Finished;
        accept();
        return;
    }
    if (m_newClient->Wait(0)) {
        LOG(ERROR) << "[CZelkUpdateDlg]==>the new client ended with " << m_newClient->ExitCode();
    } else if (waitedMs >= m_options.startWaitMs) {
        LOG(ERROR) << "[CZelkUpdateDlg]==>the new client did not take its data root in time";
        // Ended before RollBack, because this process was started from the folder that is about to
        // be replaced.
        m_newClient->Terminate(1);
    } else {
        QTimer::singleShot(m_options.pollMs, this, [this, waitedMs] { WaitForNewClient(waitedMs + m_options.pollMs); });
        return;
    }
    // Reached when the started client ended or ran out of time, in both cases with nobody holding
    // the data root at this look.
    RollBack();
}

void CZelkUpdateDlg::RollBack()
{
    std::string error;
    if (m_switch->Rollback(&error)) {
        InstallFailed(kStartFailed);
        return;
    }
    LOG(ERROR) << "[CZelkUpdateDlg]==>the old program is not back: " << error;
    // The state is InstallFailed whether or not the old program is back; the difference shows in
    // the text and the log.
    InstallFailed(kRestoreFailed);
}

void CZelkUpdateDlg::InstallFailed(const char* text)
{
    // Leaving Installing or Starting also makes the window closable again.
    SetState(State::InstallFailed, text);
    m_progress->setValue(0);
}

// ---- closing ---------------------------------------------------------------------------

void CZelkUpdateDlg::done(int result)
{
    // Escape and the close button end up here too, through QDialog's reject(). Closing now would
    // drop the timers that carry the installation on, possibly between the switch and its commit
    // or rollback.
    if (m_state == State::Verifying || m_state == State::Installing || m_state == State::Starting)
        return;
    Cleanup();
    QDialog::done(result);
}

void CZelkUpdateDlg::keyPressEvent(QKeyEvent* event)
{
    // No buttons: Enter closes the window like Escape does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Gives Accepted in whatever state the window closes, so the result code does not tell
        // whether the update worked; the state Finished does.
        done(QDialog::Accepted);
        return;
    }
    QDialog::keyPressEvent(event);
}

void CZelkUpdateDlg::Cleanup()
{
    // Reached from done() and again from the destructor, which also covers a dialog destroyed
    // without having been closed.
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    *m_alive = false;
    // Disconnected before Close, so that a signal raised by the closing itself no longer reaches
    // this object.
    ZelkIceLib::SignalNotify* observer = m_coordinator->GetSingalObserver();
    observer->SignalSuccess.disconnect(this);
    observer->SignalError.disconnect(this);
    observer->SignalDisconnect.disconnect(this);
    observer->SignalInvalidDevice.disconnect(this);
    observer->SignalUpdateCorpInfo.disconnect(this);
    m_coordinator->Close(false);
    // A package that was not installed is of no use to a later run.
    if (m_package >= 0 || m_state == State::Downloading)
        DeletePackageFile();
}

} // namespace Zelk
