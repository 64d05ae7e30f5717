/*
 * Runs one update from the command line to the exit code. InitInstance has the description file
 * checked, takes the lock of its data root, clears what earlier runs left, and then lets the
 * dialog do the update. The order matters: the record supplies the data root for the log and the
 * lock, and clearing may start only under the lock. The description is deleted on both ways out
 * after it was accepted, and the result is 0 only when the dialog ended in its Finished state.
 */
#include "ZelkUpdateApp.h"

#include "ProgramFolderSwitch.h"
#include "UpdateDescriptionFile.h"

#include "base/LogFolders.h"
#include "base/SetAside.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <QMessageBox>

#include <glog/logging.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace Zelk {

namespace {

const char kCaption[] = "版本升级";
const char kAlreadyRunning[] = "升级程序已在运行！";

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Held for the whole run: one updater per data root.
class UpdaterLock {
public:
    explicit UpdaterLock(const std::string& updateFolder)
    {
        const std::string path = updateFolder + "/.ZelkUpdate.lock";
        m_fd = Open(path);
        // What the open refused and is no file (a folder, a link, which the
        // lock never follows) no updater can hold: it goes aside, or every
        // run would take it for an updater already running.
        if (m_fd < 0 && SetAsideNonFile(path, false, "[CZelkUpdateApp]"))
            m_fd = Open(path);
        // Does not wait: a second updater learns at once that the lock is taken. The lock belongs
        // to the open descriptor, so it also ends when the process dies, and a lock file left on
        // disk blocks nobody.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~UpdaterLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    static int Open(const std::string& path)
    {
        // O_CLOEXEC keeps the descriptor out of programs started from here; one that inherited it
        // would hold the lock after the updater has gone.
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }

    int m_fd = -1;
};

// What failed runs left in the Update folder: description files (they carry
// the device's credentials) and packages.
void RemoveUpdateLeftovers(const std::string& folder, const std::string& keep)
{
    std::error_code error;
    // With the error code a folder that cannot be read gives an empty loop instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const bool description = EndsWith(name, ".dat");
        // Both ends must match: "zelk1.pkg" counts as a package, "other.pkg" stays.
        const bool package = name.compare(0, 4, "zelk") == 0 && EndsWith(name, ".pkg");
        if ((!description && !package) || entry.path().string() == keep || !entry.is_regular_file(error))
            continue;
        LOG(INFO) << "[CZelkUpdateApp]==>removing the leftover " << entry.path().string();
        fs::remove(entry.path(), error);
    }
}

} // namespace

int CZelkUpdateApp::InitInstance(const std::string& commandTail)
{
    const std::string path = TrimString(commandTail);
    CUpdateDescriptionFile file;
    const CUpdateDescriptionFile::Result opened = file.Open(path, ProgramDir());
    if (opened != CUpdateDescriptionFile::kOpened) {
        LOG(ERROR) << "[CZelkUpdateApp]==>description file \"" << path << "\" refused ("
                   << static_cast<int>(opened) << ")";
        // A record that does not decode ends the run without a word.
        if (opened != CUpdateDescriptionFile::kUndecodable)
            ShowError(CUpdateDescriptionFile::Message(opened));
        return 1;
    }
    const UpgradeDescription& record = file.Record();
    const std::string updateFolder = record.dataRoot + "/Update";
    // The data root is known only from the record, so the log folders cannot be set up before Open
    // has accepted the file; a refusal is logged before this point.
    StartLog(record.dataRoot);
    LOG(INFO) << "[CZelkUpdateApp]==>updating " << record.installPath << " to " << record.version.version;

    UpdaterLock lock(updateFolder);
    if (!lock.Held()) {
        file.Delete();
        ShowError(kAlreadyRunning);
        return 1;
    }
    // Needs the lock: without it the files of an updater still at work in the same folder could be
    // removed.
    RemoveUpdateLeftovers(updateFolder, path);
    CProgramFolderSwitch::RemoveLeftovers(record.installPath);

    const ZelkIceLib::CoordinatorProxyPtr coordinator = Coordinator();
    coordinator->Init();
    bool finished = false;
    {
        CZelkUpdateDlg dialog(record, coordinator, DialogOptions(ProgramDir()));
        finished = RunDialog(dialog);
    }
    file.Delete();
    LOG(INFO) << "[CZelkUpdateApp]==>" << (finished ? "updated" : "not updated");
    return finished ? 0 : 1;
}

void CZelkUpdateApp::ExitInstance()
{
    Coordinator()->Exit();
}

std::string CZelkUpdateApp::PublicKeySetting(const std::string& programDir)
{
    std::string key;
    // Read from the program folder's data folder, not from the record's data root. The built-in
    // key stands in only for an absent or empty value; a malformed one is returned as it is, and
    // Verify answers it with kNoKey.
    const std::wstring settings = Utf8ToWide(programDir + "/" + CProgramFolderSwitch::kDataFolder + "/ZelkConfig.ini");
    if (ReadIniValue(settings, "Update", "PublicKey", key) && !key.empty())
        return key;
    return CUpdatePackage::kDefaultPublicKey;
}

void CZelkUpdateApp::ShowError(const std::string& text)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(kCaption), QString::fromStdString(text));
}

bool CZelkUpdateApp::RunDialog(CZelkUpdateDlg& dialog)
{
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // Blocks until the window closes. The outcome is taken from the dialog's state and not from
    // exec's return value, so closing the window early counts as not updated.
    dialog.exec();
    return dialog.GetState() == CZelkUpdateDlg::State::Finished;
}

void CZelkUpdateApp::StartLog(const std::string& dataRoot)
{
    InstallLogFolders(dataRoot, "ZelkUpdate");
}

std::string CZelkUpdateApp::ProgramDir() const
{
    // Open compares this folder with the record's installPath, so an updater replaces only the
    // program it belongs to.
    return WideToUtf8(GetExeDir(false));
}

CZelkUpdateDlg::Options CZelkUpdateApp::DialogOptions(const std::string& programDir) const
{
    CZelkUpdateDlg::Options options;
    options.publicKey = PublicKeySetting(programDir);
    return options;
}

ZelkIceLib::CoordinatorProxyPtr CZelkUpdateApp::Coordinator() const
{
    return ZelkIceLib::GetSingleIndexCoordinatorPrx();
}

} // namespace Zelk
