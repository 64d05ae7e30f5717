// The update description file as the updater takes it over from the client:
// which files it accepts, reading and decoding the record, and deleting it.
//
// A description carries the device's connection context and the paths of its
// certificate and key, and it names the folder the updater replaces; so the
// updater takes one only from the Update folder of the data root it names,
// written by this user and readable by nobody else, and only when it names
// the program folder the updater itself belongs to. The file is held open
// from the checks to its deletion. User-interface thread.
#pragma once

#include <ZelkSlice/ZelkUpdate.h>

#include <string>

namespace Zelk {

class CUpdateDescriptionFile {
public:
    enum Result {
        kOpened,
        kNoPath,           // nothing on the command line
        kMissing,          // no file at the path
        kCannotOpen,       // the file cannot be opened or read
        kNotInUpdateFolder, // no ".dat" name in a folder "Update" of the data root it names
        kUnsafe,           // not a plain file of this user that only he may read and write
        kUndecodable,      // the bytes hold no record
        kOtherProgram,     // it names another program folder than the updater's
        kBadVersion,       // the version text is not of the form v%u.%u.%u.%u
    };

    CUpdateDescriptionFile() = default;
    ~CUpdateDescriptionFile();
    CUpdateDescriptionFile(const CUpdateDescriptionFile&) = delete;
    CUpdateDescriptionFile& operator=(const CUpdateDescriptionFile&) = delete;

    // Checks, opens, reads and decodes the file at path; programDir is the
    // updater's own folder. A file refused after it was found to be this
    // user's description in the Update folder is deleted at once (it is of
    // no further use and carries the device's credentials); any other stays.
    Result Open(const std::string& path, const std::string& programDir);

    const UpgradeDescription& Record() const { return m_record; }
    const std::string& Path() const { return m_path; }

    // Closes and deletes the file, and forgets the record's context.
    void Delete();

    // The user's message for a result other than kOpened.
    static std::string Message(Result result);
    // "v" and four decimal numbers within 0..4294967295, separated by dots,
    // and nothing else.
    static bool IsVersionText(const std::string& version);

private:
    void Close();

    std::string m_path;
    int m_fd = -1;
    UpgradeDescription m_record;
};

} // namespace Zelk
