// Replacing the program folder with a new one, all at once.
//
// The new program is unpacked into a folder beside the old one (same parent,
// so the same file system). The switch moves the old folder's data folder
// "Zelk Files" (settings, and by default the data root) into the new one,
// records the new version in its settings and then exchanges the two folders
// in one rename: at no moment is the program folder half old, half new. The
// old program stays beside until the new one has started (Commit removes it)
// or failed (Rollback puts everything back). Folders of runs that ended in
// between are cleared by the next run. From Prepare to the end of a switch
// both folders are locked (flock): clients with data roots of their own share
// one program folder, so another updater may start meanwhile, and it neither
// clears nor switches a folder under way. User-interface thread.
#pragma once

#include <string>

namespace Zelk {

class CProgramFolderSwitch {
public:
    static const char* const kDataFolder;

    explicit CProgramFolderSwitch(const std::string& programDir);
    // Removes a new folder that never became the program folder, unless the
    // data folder could not leave it again.
    ~CProgramFolderSwitch();
    CProgramFolderSwitch(const CProgramFolderSwitch&) = delete;
    CProgramFolderSwitch& operator=(const CProgramFolderSwitch&) = delete;

    // Makes the empty folder the new program is unpacked into; false while
    // another switch of the same program folder is under way.
    bool Prepare(std::string* error);
    const std::string& NewFolder() const { return m_side; }

    // Makes the unpacked folder the program folder, with the old data folder
    // and version recorded in its settings ([Config] ZelkVersion).
    bool Switch(const std::string& version, std::string* error);
    // After a failed start: the old program folder and its data folder as
    // they were before the switch; the new program is removed.
    bool Rollback(std::string* error);
    // After the new program started: the old one is removed.
    void Commit();

    // Folders of earlier runs beside the program folder: a data folder found
    // in one while the program folder has none goes back first. Nothing is
    // touched while a switch of the folder is under way.
    static void RemoveLeftovers(const std::string& programDir);

private:
    enum State { kIdle, kPrepared, kSwitched, kFinished };

    void Unlock();

    std::string m_program;
    std::string m_side; // the new folder before the switch, the old one after it
    State m_state = kIdle;
    bool m_dataMoved = false;
    bool m_hadSettings = false;
    std::string m_oldSettings;
    // The program folder and the new one, whichever name each has.
    int m_programLock = -1;
    int m_sideLock = -1;
};

} // namespace Zelk
