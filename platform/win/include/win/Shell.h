// Folders, files and processes.
//
// Paths are wide text (UTF-8 on disk). Processes start from an argument
// vector: no shell ever sees the arguments.
#pragma once

#include <win/WinTypes.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace win {

// The running program's folder, without a trailing '/'.
std::wstring GetProgramDir();
std::wstring GetTempDir();
std::wstring GetDocumentsDir();
std::wstring GetHomeDir();

// With parents; true when the folder exists afterwards.
bool CreateDirectories(const std::wstring& path);
// One level; false when the parent is missing or the path exists.
bool CreateDirectory(const std::wstring& path);
// True when nothing is left at path (also when nothing was there).
bool RemoveRecursively(const std::wstring& path);
bool MoveFile(const std::wstring& from, const std::wstring& to, bool overwrite);
bool CopyFile(const std::wstring& from, const std::wstring& to, bool overwrite);
bool DeleteFile(const std::wstring& path);
bool FileExists(const std::wstring& path);
bool DirExists(const std::wstring& path);

struct ProcessResult {
    bool started = false;
    bool ended = false;
    int exitCode = -1;
};

// A program name without '/' is looked up in PATH. With wait, *exitCode gets the
// child's exit code (128 + signal when killed). Without wait the child is
// reaped in the background.
bool StartProcess(const std::string& program, const std::vector<std::string>& args, bool wait,
                  int* exitCode = nullptr);

class Process {
public:
    Process() = default;
    ~Process(); // reaps a child that has ended; a running child keeps running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& args);
    // True when the child has ended (within ms; INFINITE waits without limit).
    bool Wait(DWORD ms);
    // Kills the child; its exit code becomes code.
    bool Terminate(int code);
    int ExitCode() const { return m_result.exitCode; }
    pid_t Pid() const { return m_pid; }
    const ProcessResult& Result() const { return m_result; }

private:
    bool Reap(bool block);

    pid_t m_pid = -1;
    ProcessResult m_result;
    bool m_terminated = false;
    int m_terminateCode = 0;
};

// What the desktop's opener (xdg-open) made of a hand-off, told once on the
// user-interface thread. Opened: it ended successfully, or it still runs
// after kOpenerAnswerMs, which means a program has taken the file (without a
// desktop session xdg-open runs the program itself and ends with it).
// Failed: it could not start or it ended with an error (3: no program for
// it, 4: the program failed). Nothing blocks while it decides.
using OpenerDone = std::function<void(bool opened)>;
constexpr std::uint32_t kOpenerAnswerMs = 5000;
void OpenWithDefaultApp(const std::string& urlOrPath, OpenerDone done);

} // namespace win
