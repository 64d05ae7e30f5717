// The updater program's run: takes the description file named on the command
// line, shows the download window and deletes the file when the window has
// closed. One updater per data root runs at a time. User-interface thread.
#pragma once

#include "ZelkUpdateDlg.h"

#include <string>

namespace Zelk {

class CZelkUpdateApp {
public:
    CZelkUpdateApp() = default;
    virtual ~CZelkUpdateApp() = default;

    // The whole run for the command-line tail; returns the exit code: 0 when
    // the new client runs, 1 otherwise.
    int InitInstance(const std::string& commandTail);
    // Ends the connection library.
    void ExitInstance();

    // The updater's own settings: "Zelk Files/ZelkConfig.ini" of the program
    // folder, [Update] PublicKey (the release key when absent).
    static std::string PublicKeySetting(const std::string& programDir);

protected:
    // A modal error box with the caption "版本升级".
    virtual void ShowError(const std::string& text);
    // Runs the download window modally; returns whether it ended Finished.
    virtual bool RunDialog(CZelkUpdateDlg& dialog);
    // Logging into the data root's log folders, once the description is
    // accepted.
    virtual void StartLog(const std::string& dataRoot);

    // Where the description must name as its program folder; the updater's own.
    virtual std::string ProgramDir() const;
    virtual CZelkUpdateDlg::Options DialogOptions(const std::string& programDir) const;
    virtual ZelkIceLib::CoordinatorProxyPtr Coordinator() const;
};

} // namespace Zelk
