/*
 * Replaces a program folder by another in one rename, with a way back. Prepare locks the program
 * folder and makes an empty folder beside it; what that folder holds when Switch runs becomes the
 * program. Switch moves the data folder over, records the version in its settings and exchanges
 * the two names, after which Commit deletes the old program or Rollback restores it. m_state
 * enforces this order, and two folder locks keep other switches out until the end. RemoveLeftovers
 * clears up after a run that was cut short.
 */
#include "ProgramFolderSwitch.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <glog/logging.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace Zelk {

const char* const CProgramFolderSwitch::kDataFolder = "Zelk Files";

namespace {

const char kSettingsFile[] = "ZelkConfig.ini";

// "/opt/zelk//" becomes "/opt/zelk", while "/" stays. With a slash left at the end, BaseOf would
// return an empty name and ParentOf the folder itself.
std::string Trimmed(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// "/opt/zelk" gives "/opt", "/zelk" gives "/", and a bare "zelk" gives ".".
std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Beside the program folder "/opt/zelk": "/opt/.zelk.update-XXXXXX".
std::string SidePrefix(const std::string& program)
{
    // Prepare names its folder with this and RemoveLeftovers searches by it, so both must keep
    // using the same form.
    return "." + BaseOf(program) + ".update-";
}

// lstat, so a link to a folder does not count as one.
bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The data folder, or a link standing for it (the data kept on another
// disk): either goes with the program as it is, never followed.
bool IsDataFolder(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
}

// A failure is only logged; what remains keeps its name, so a later RemoveLeftovers can find it.
// Links inside are removed without touching what they point to.
void RemoveTree(const std::string& path)
{
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        LOG(ERROR) << "[CProgramFolderSwitch]==>cannot remove " << path << ": " << error.message();
}

// Swaps the two names atomically: path a exists at every moment, as the old folder or the new one.
// Both must exist and be on one file system.
bool Exchange(const std::string& a, const std::string& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// The folder at path, locked for a switch; -1 when it cannot be opened or
// another switch holds it.
int LockFolder(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise hold the
    // lock on after Unlock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads errno, so it must be called before anything else that can change it.
std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

CProgramFolderSwitch::CProgramFolderSwitch(const std::string& programDir) : m_program(Trimmed(programDir)) {}

CProgramFolderSwitch::~CProgramFolderSwitch()
{
    // Only an unused side folder is deleted. After a Switch with neither Commit nor Rollback, the
    // new program stays in place and the old one waits for RemoveLeftovers.
    if (m_state == kPrepared)
        RemoveTree(m_side);
    Unlock();
}

void CProgramFolderSwitch::Unlock()
{
    for (int* fd : {&m_programLock, &m_sideLock}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

bool CProgramFolderSwitch::Prepare(std::string* error)
{
    if (m_state != kIdle || m_program.empty() || m_program == "/" || !IsFolder(m_program)) {
        if (error)
            *error = "no program folder " + m_program;
        return false;
    }
    m_programLock = LockFolder(m_program);
    if (m_programLock < 0) {
        if (error)
            *error = SystemError("another update is installing into " + m_program);
        return false;
    }
    std::string pattern = ParentOf(m_program) + "/" + SidePrefix(m_program) + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        if (error)
            *error = SystemError("cannot make a folder beside " + m_program);
        Unlock();
        return false;
    }
    // From here the destructor removes the folder and releases the program lock, also when locking
    // the side folder fails below.
    m_side = buffer.data();
    m_state = kPrepared;
    // Its name becomes the program folder's at the switch.
    m_sideLock = LockFolder(m_side);
    if (m_sideLock < 0) {
        if (error)
            *error = SystemError("cannot lock " + m_side);
        return false;
    }
    return true;
}

bool CProgramFolderSwitch::Switch(const std::string& version, std::string* error)
{
    auto fail = [error](const std::string& text) {
        if (error)
            *error = text;
        LOG(ERROR) << "[CProgramFolderSwitch::Switch]==>" << text;
        return false;
    };
    if (m_state != kPrepared)
        return fail("nothing prepared");
    struct stat program;
    // mkdtemp makes the folder with mode 0700, which would shut other users out of the program. A
    // program folder of mode 040755 gives 040755 & 07777 = 0755.
    if (::stat(m_program.c_str(), &program) != 0 || ::chmod(m_side.c_str(), program.st_mode & 07777) != 0)
        return fail(SystemError("cannot give the new folder the program folder's rights"));

    const std::string oldData = m_program + "/" + kDataFolder;
    const std::string newData = m_side + "/" + kDataFolder;
    // The data goes over before the exchange, so the new program has it as soon as it bears the
    // program's name.
    if (IsDataFolder(oldData)) {
        if (::rename(oldData.c_str(), newData.c_str()) != 0)
            return fail(SystemError("cannot move " + oldData));
        m_dataMoved = true;
    } else if (!IsFolder(newData) && ::mkdir(newData.c_str(), 0755) != 0) {
        return fail(SystemError("cannot make " + newData));
    }
    const std::wstring settings = Utf8ToWide(newData + "/" + kSettingsFile);
    // Kept in memory so that a failed switch or a Rollback can put the settings back, or delete
    // the file if there was none.
    m_hadSettings = ::access(WideToUtf8(settings).c_str(), F_OK) == 0;
    m_oldSettings = m_hadSettings ? ReadFileToString(settings.c_str()) : std::string();
    // The exchange comes last and only once the version is written; until then the old program
    // still has its name.
    if (!WriteIniValue(settings, "Config", "ZelkVersion", version) || !Exchange(m_side, m_program)) {
        // Built before the undo steps below, which can overwrite errno.
        const std::string text = SystemError("cannot switch " + m_program);
        if (m_hadSettings)
            WriteFileData(false, settings.c_str(), m_oldSettings.size(), m_oldSettings.data());
        else
            ::unlink(WideToUtf8(settings).c_str());
        if (m_dataMoved && ::rename(newData.c_str(), oldData.c_str()) != 0) {
            LOG(ERROR) << "[CProgramFolderSwitch::Switch]==>" << SystemError("cannot move back " + newData);
            // The data folder stays with the new program, which is therefore
            // not removed: the next run's clearing brings it home.
            m_state = kFinished;
            Unlock();
        }
        m_dataMoved = false;
        return fail(text);
    }
    // The names are exchanged but the locks are not: they belong to the open folders, so
    // m_sideLock now guards the folder at m_program.
    m_state = kSwitched;
    LOG(INFO) << "[CProgramFolderSwitch::Switch]==>" << m_program << " is " << version << ", the old program in "
              << m_side;
    return true;
}

bool CProgramFolderSwitch::Rollback(std::string* error)
{
    if (m_state != kSwitched) {
        if (error)
            *error = "nothing switched";
        return false;
    }
    // On failure the state stays kSwitched, so Rollback can be tried again.
    if (!Exchange(m_program, m_side)) {
        if (error)
            *error = SystemError("cannot switch back " + m_program);
        LOG(ERROR) << "[CProgramFolderSwitch::Rollback]==>cannot switch back " << m_program;
        return false;
    }
    // m_side holds the new program again, with the data folder.
    const std::string newData = m_side + "/" + kDataFolder;
    // Restored while the data folder is still under m_side, so the old program gets it back with
    // its own version in it.
    const std::wstring settings = Utf8ToWide(newData + "/" + kSettingsFile);
    if (m_hadSettings)
        WriteFileData(false, settings.c_str(), m_oldSettings.size(), m_oldSettings.data());
    else
        ::unlink(WideToUtf8(settings).c_str());
    bool ok = true;
    if (m_dataMoved && ::rename(newData.c_str(), (m_program + "/" + kDataFolder).c_str()) != 0) {
        if (error)
            *error = SystemError("cannot move back " + newData);
        LOG(ERROR) << "[CProgramFolderSwitch::Rollback]==>cannot move back " << newData;
        ok = false;
    }
    // A data folder that could not go back stays with the new program until
    // the next run's clearing brings it home.
    if (ok)
        RemoveTree(m_side);
    m_state = kFinished;
    Unlock();
    return ok;
}

void CProgramFolderSwitch::Commit()
{
    if (m_state != kSwitched)
        return;
    // m_side names the old program here, and Switch has already moved its data folder out.
    RemoveTree(m_side);
    m_state = kFinished;
    Unlock();
}

// A run cut short before the exchange leaves the data folder in the side folder, and one cut short
// after it leaves the old program there. The first is moved home, then either folder is deleted.
void CProgramFolderSwitch::RemoveLeftovers(const std::string& programDir)
{
    const std::string program = Trimmed(programDir);
    const std::string prefix = SidePrefix(program);
    // Held until the clearing is done; a switch under way holds it already.
    const int lock = LockFolder(program);
    if (lock < 0) {
        LOG(INFO) << "[CProgramFolderSwitch::RemoveLeftovers]==>" << program << " is being switched";
        return;
    }
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(ParentOf(program), error)) {
        const std::string name = entry.path().filename().string();
        // Exactly six characters must follow the prefix, as mkdtemp fills in: for "zelk" the
        // prefix has 13, so only names of 19 match.
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() != prefix.size() + 6 ||
            !IsFolder(entry.path().string()))
            continue;
        const std::string data = entry.path().string() + "/" + kDataFolder;
        const std::string home = program + "/" + kDataFolder;
        if (IsDataFolder(data)) {
            // Never thrown away: it goes home, or stays where it is when home
            // already has one.
            if (IsDataFolder(home) || ::rename(data.c_str(), home.c_str()) != 0) {
                LOG(ERROR) << "[CProgramFolderSwitch::RemoveLeftovers]==>left alone: " << data;
                continue;
            }
        }
        LOG(INFO) << "[CProgramFolderSwitch::RemoveLeftovers]==>removing " << entry.path().string();
        RemoveTree(entry.path().string());
    }
    ::close(lock);
}

} // namespace Zelk
