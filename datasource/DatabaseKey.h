// The key every database of the library is opened with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Quarn {

// Section, key and default of the setting in "Zelk Files/ZelkConfig.ini" of the
// program folder. The default is the key existing databases were written with.
extern const wchar_t kDatabaseKeySection[];
extern const wchar_t kDatabaseKeyName[];
extern const wchar_t kDefaultDatabaseKey[];

// The "Zelk Files" folder of the program folder, without a trailing '/': the
// installation settings and, unless they name another, the data root
// (Zelk::InstallFilesFolder, which ZELK_FILES_DIR and ZELK_FILES_DIR_FOR
// steer).
std::wstring InstallFilesDir();

// Path of "ZelkConfig.ini" in InstallFilesDir().
std::wstring InstallSettingsFile();

// The bytes handed to the codec: the key text as UTF-16LE, cut to as many bytes
// as the text has characters (files written so far depend on exactly this).
std::string DatabaseKeyBytes();

// What the library hands the codec for the database file at path (empty for
// a database without a file): the key the codec derives from
// DatabaseKeyBytes() and the file's salt, with that salt, as x'<key><salt>'.
// The file is the one the codec writes when given the key bytes; a new file
// gets a fresh random salt as the codec would give it.
std::string DatabaseKeySpec(const std::string& path);

// The keys of the database files at paths derived on threads, one each, so
// that the files' opening, which would derive them, finds them (or waits for
// the rest of a derivation under way). A file that does not exist yet gets
// its salt chosen now, and is made with it.
void PrepareDatabaseKeys(const std::vector<std::string>& paths);

// Up to count keys derived on threads for database files not made yet whose
// paths are not known yet, each with a random salt of its own: the next new
// files (and files prepared above) take those salts, each once, instead of
// fresh ones. Adds only what is missing to count.
void PrepareSpareDatabaseKeys(size_t count);

// How many of those salts wait for a file.
size_t SpareDatabaseKeyCount();

// PBKDF2 with HMAC-SHA1 (RFC 8018): the codec's key derivation.
std::string Pbkdf2HmacSha1(const std::string& secret, const std::string& salt, int rounds, size_t length);

} // namespace Quarn
