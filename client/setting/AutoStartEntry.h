// Start with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop, ~/.config when unset) that
// runs the program. The program's path is quoted in the entry's Exec line, so
// blanks and the entry format's special characters in it stay one argument.
#pragma once

#include <string>

namespace DuiLib {

class CAutoStartEntry {
public:
    // name: the entry's file name without ".desktop" (the branding file's
    // auto-start name); program: the full path of the program to start.
    // folder: where entries live; empty for the desktop's own.
    CAutoStartEntry(const std::wstring& name, const std::wstring& program, const std::wstring& folder = L"");

    // Whether the entry is there and starts something.
    bool IsOn() const;
    // Writes or removes the entry when that changes anything; false when it
    // could not be done (no usable name, a path an entry cannot hold, a
    // folder that cannot be written).
    bool Set(bool on);

    std::string EntryPath() const;
    // The Exec value that starts program with no arguments; empty for a
    // path an entry cannot hold.
    static std::string ExecLine(const std::string& program);

private:
    std::string m_name;
    std::string m_program;
    std::string m_folder;
};

} // namespace DuiLib
