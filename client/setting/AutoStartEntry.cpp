/*
 * Turns starting with the desktop session on or off by creating or deleting one .desktop file. The
 * constructor settles name, program and folder as UTF-8, and EntryPath joins name and folder into
 * the file's path. An empty path means that no entry is possible, which IsOn reports as off and
 * Set as a failure. No state is cached: Set asks IsOn, which reads the file again, and writes or
 * deletes only when the answer differs from what is wanted.
 */
#include "setting/AutoStartEntry.h"

#include "common/StringHelper.h"

#include <glog/logging.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace DuiLib {

namespace {

// A relative XDG_CONFIG_HOME is passed over and HOME is used instead. With neither the result is
// empty, which EntryPath turns into no path.
std::string DefaultFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.config/autostart" : std::string();
}

// A file name of its own: no folder steps, no hidden file.
bool UsableName(const std::string& name)
{
    if (name.empty() || name[0] == '.')
        return false;
    for (const char c : name) {
        // The cast keeps bytes of UTF-8 letters, negative where char is signed, from counting as
        // control characters. A line feed in the name would also break the Name= line of the
        // entry.
        if (c == '/' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

bool MakeFolders(const std::string& path)
{
    // Starts at 1 so that the leading slash is not a step of its own: /a/b makes /a, then /a/b.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string step = path.substr(0, pos);
            if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    // EEXIST is also the answer when a plain file has that name, so the last step is checked to be
    // a folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CAutoStartEntry::CAutoStartEntry(const std::wstring& name, const std::wstring& program, const std::wstring& folder)
    : m_name(Zelk::WideToUtf8(name)), m_program(Zelk::WideToUtf8(program)),
      m_folder(folder.empty() ? DefaultFolder() : Zelk::WideToUtf8(folder))
{
}

std::string CAutoStartEntry::EntryPath() const
{
    if (!UsableName(m_name) || m_folder.empty())
        return std::string();
    return m_folder + "/" + m_name + ".desktop";
}

std::string CAutoStartEntry::ExecLine(const std::string& program)
{
    if (program.empty() || program[0] != '/')
        return std::string();
    // Inside the quotes ", `, $ and \ are escaped with a backslash; then the
    // value's own escaping doubles every backslash, and % is the field-code
    // mark. A line break cannot be written at all.
    std::string quoted = "\"";
    // The path /a$b is written as "/a\\$b" with its quotes, one backslash becomes four, and 50%
    // becomes 50%%.
    for (const char c : program) {
        if (c == '\n' || c == '\r')
            return std::string();
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        else if (c == '\\')
            quoted += "\\\\\\";
        if (c == '%')
            quoted += "%%";
        else
            quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool CAutoStartEntry::IsOn() const
{
    const std::string path = EntryPath();
    if (path.empty())
        return false;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // A bare "Exec=" has size 5 and starts nothing, so it does not count as on.
        if (line.rfind("Exec=", 0) == 0 && line.size() > 5)
            return true;
    }
    return false;
}

bool CAutoStartEntry::Set(bool on)
{
    const std::string path = EntryPath();
    if (path.empty()) {
        LOG(ERROR) << "[CAutoStartEntry]==>no usable entry name or folder";
        return false;
    }
    const bool present = IsOn();
    if (on == present)
        return true;
    if (!on)
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    const std::string exec = ExecLine(m_program);
    // ExecLine is tested first, so a path that cannot be written leaves no new folders behind.
    if (exec.empty() || !MakeFolders(m_folder)) {
        LOG(ERROR) << "[CAutoStartEntry]==>the entry cannot be written";
        return false;
    }
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << m_name << "\n"
          << "Exec=" << exec << "\n"
          << "X-GNOME-Autostart-enabled=true\n";
    // Written beside and renamed, so a session starting now never reads half
    // an entry.
    const std::string temp = path + ".tmp";
    {
        // The block closes the file before the rename, and the flush brings write errors to light
        // while the entry's real path is still untouched.
        std::ofstream out(temp, std::ios::trunc);
        out << entry.str();
        if (!out.flush())
            return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace DuiLib
