// Every way the client can die of an error ends the same way: a dump file in
// the data root's "Dump" folder, then exit code 1.
//
// There is no minidump format here: the dump is text (what happened, the
// time and the backtrace of the failing thread). SIGINT and SIGTERM are not
// crashes on Linux but stop requests; start-up handles them.
#pragma once

#include <string>

class CCrashHandler {
public:
    // Whether the constructor loads what a backtrace needs (the unwinder,
    // which allocates: not to be done first inside a signal handler) or the
    // program has PrepareBacktraces run elsewhere, on a thread of the start.
    // A crash before that still dumps: its handler loads the unwinder itself.
    enum class Backtraces { kPrepareNow, kPreparedElsewhere };

    // Finds the dump folder by itself: it runs before anything else exists.
    explicit CCrashHandler(Backtraces backtraces = Backtraces::kPrepareNow);
    // The same for the program folder given (ends with '/').
    explicit CCrashHandler(const std::string& programDir, Backtraces backtraces = Backtraces::kPrepareNow);
    virtual ~CCrashHandler();

    // Loads the unwinder; any thread, any number of times.
    static void PrepareBacktraces();

    // Allocation failure, SIGABRT.
    void SetProcessHandlers();
    // std::terminate (pure virtual calls end there too), SIGFPE, SIGILL,
    // SIGSEGV, SIGBUS; on an alternate stack, so a stack overflow still dumps.
    void SetThreadHandlers();

    // The data root as the installation settings give it ("ZelkConfig.ini"
    // in the program folder's Zelk::InstallFilesFolder, [Config] PathType,
    // UserPath, UserPath2): the data source's, so the lock and the log of a
    // second client with a data root of its own are its own too.
    static std::string FindDataRoot(const std::string& programDir);
    // "YYYYMMDDhhmmmmm.dmp": year, month, day, hour, minute, milliseconds.
    static std::string DumpFileName(int year, int month, int day, int hour, int minute, int millis);
};

// Writes the dump for reason (a short text) into the installed dump folder;
// false when the file could not be written. Safe to call from a signal handler.
bool WriteMiniDump(const char* reason);
