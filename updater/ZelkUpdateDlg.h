// The updater's one window: connects through the router the description
// names, downloads the package in chunks of 8192 bytes with a progress bar,
// checks it, installs it in place of the program folder and starts the new
// client.
//
// Everything here runs on the user-interface thread. The coordinator's
// signals and the download answers arrive on Ice threads; they reach the
// dialog as closures posted to the user-interface thread, dropped once the
// dialog has closed. One chunk request is outstanding at any time.
#pragma once

#include "ProgramFolderSwitch.h"
#include "UpdatePackage.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>
#include <ZelkSlice/ZelkUpdate.h>
#include <sigslot/sigslot.h>
#include <win/Shell.h>

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QTimer;

namespace Zelk {

class CZelkUpdateDlg : public QDialog, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    static constexpr int kChunkSize = 8192;

    struct Options {
        std::string publicKey = CUpdatePackage::kDefaultPublicKey;
        int connectDelayMs = 1000; // from the dialog's start to the connection
        int chunkTimeoutMs = 60000; // for the answer to one chunk request
        int pollMs = 100;          // looks at the clients while installing
        int clientEndWaitMs = 30000; // for the old client to end before the switch
        int startWaitMs = 60000;   // for the new client to take its data root
    };

    enum class State {
        Waiting,      // the dialog is up, the connection not asked for yet
        Connecting,
        Downloading,
        CannotCreate, // no package file
        Failed,       // connection or download failed
        Verifying,
        Refused,      // the package is not a good one
        Installing,   // waiting for the old client to end, unpacking, switching
        Starting,     // waiting for the new client to start
        InstallFailed, // nothing changed (or everything put back)
        Finished,
    };

    CZelkUpdateDlg(const UpgradeDescription& description, const ZelkIceLib::CoordinatorProxyPtr& coordinator,
                   const Options& options, QWidget* parent = nullptr);
    ~CZelkUpdateDlg() override;

    State GetState() const { return m_state; }
    std::string StatusText() const;
    int Progress() const;
    // "<data root>/Update/zelk<version>.pkg".
    std::string PackagePath() const;

    // The answer objects' hand-over, on the user-interface thread.
    void OnChunk(const DownloadPackageResponse& response);
    void OnChunkFailed(const std::string& reason);

    // While the package is being installed the window stays.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnSignalConnected(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalError(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const CZelkError& error);
    void OnSignalDisconnect(const ZelkIceLib::CoordinatorProxyPtr& coordinator);

    void Connect();
    void StartDownload();
    int OpenPackageFile() const;
    void RequestChunk(int first, int endExclusive);
    void Fail(const std::string& reason);
    void Finish();
    void Refuse(const std::string& text);
    void WaitForOldClient(int waitedMs);
    void Install();
    void WaitForNewClient(int waitedMs);
    // After the new client failed: the old program back, and the user told
    // whether it is.
    void RollBack();
    void InstallFailed(const char* text);

    void SetState(State state, const char* text);
    void ClosePackageFile();
    void DeletePackageFile();
    void Cleanup();

    UpgradeDescription m_description;
    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
    Options m_options;
    std::shared_ptr<bool> m_alive;

    QLabel* m_label = nullptr;
    QProgressBar* m_progress = nullptr;
    State m_state = State::Waiting;
    int m_package = -1;
    int m_received = 0;
    bool m_cleanedUp = false;

    std::unique_ptr<CUpdatePackage> m_verified;
    std::unique_ptr<CProgramFolderSwitch> m_switch;
    std::unique_ptr<win::Process> m_newClient;
};

} // namespace Zelk
