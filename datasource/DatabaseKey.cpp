#include "DatabaseKey.h"

#include "DataSourceHelpers.h"
#include "IniFile.h"

#include <common/SystemHelper.h>

#include <nettle/pbkdf2.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <future>
#include <mutex>
#include <system_error>
#include <vector>

namespace Quarn {

namespace {

// The codec's settings for a database keyed with text: PBKDF2-HMAC-SHA1 over
// the text and the file's first 16 bytes (its salt), 64,000 rounds, a 256-bit
// key. The codec derives its page HMAC key from this key itself.
constexpr int kKdfRounds = 64000;
constexpr size_t kKeyLength = 32;
constexpr size_t kSaltLength = 16;

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string RandomSalt()
{
    std::string salt(kSaltLength, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&salt[0]), static_cast<int>(salt.size())) != 1)
        return std::string();
    return salt;
}

std::string FileSalt(const std::string& path)
{
    std::string salt(kSaltLength, '\0');
    if (path.empty())
        return std::string();
    std::ifstream in(path, std::ios::binary);
    if (in.read(&salt[0], static_cast<std::streamsize>(salt.size())))
        return salt;
    return std::string();
}

// Salts chosen ahead for files that did not exist yet, by path: their keys
// were derived before the file was made. Each is given out once.
std::mutex g_saltMutex;
std::map<std::string, std::string> g_chosenSalts;

// Random salts whose keys were derived ahead for files whose paths were not
// known yet (the stores of an account the server has not named): the next new
// files take them, each once. Under g_saltMutex.
std::vector<std::string> g_spareSalts;

// A spare salt, or a fresh random one. The caller holds g_saltMutex.
std::string SpareOrRandomSalt()
{
    if (g_spareSalts.empty())
        return RandomSalt();
    std::string salt = std::move(g_spareSalts.back());
    g_spareSalts.pop_back();
    return salt;
}

// The file's salt; for a file that is new (or shorter than a salt), one chosen
// ahead for it, a spare one or a fresh random one, as the codec makes; empty
// when no random bytes could be had.
std::string SaltOf(const std::string& path)
{
    std::string salt = FileSalt(path);
    if (!salt.empty())
        return salt;
    std::lock_guard<std::mutex> lock(g_saltMutex);
    auto chosen = g_chosenSalts.find(path);
    if (chosen != g_chosenSalts.end()) {
        salt = std::move(chosen->second);
        g_chosenSalts.erase(chosen);
        return salt;
    }
    return SpareOrRandomSalt();
}

// Derived keys by key bytes and salt. A process opens the same few stores again
// and again (each window, worker and test its own connection); the key bytes
// the keys come from are in the program and its settings anyway. A key being
// derived (ahead, on a thread of its own) is waited for, not derived twice.
std::mutex g_keyMutex;
std::map<std::string, std::shared_future<std::string>> g_derived;

std::shared_future<std::string> DerivedKeyFuture(const std::string& keyBytes, const std::string& salt, bool ahead)
{
    const std::string id = salt + keyBytes;
    std::lock_guard<std::mutex> lock(g_keyMutex);
    auto it = g_derived.find(id);
    if (it != g_derived.end())
        return it->second;
    const auto derive = [keyBytes, salt] { return Pbkdf2HmacSha1(keyBytes, salt, kKdfRounds, kKeyLength); };
    std::shared_future<std::string> key;
    if (ahead) {
        try {
            key = std::async(std::launch::async, derive).share();
        } catch (const std::system_error&) {
            // No thread to be had: the opening derives it.
        }
    }
    if (!key.valid())
        key = std::async(std::launch::deferred, derive).share();
    g_derived.emplace(id, key);
    return key;
}

std::string DerivedKey(const std::string& keyBytes, const std::string& salt)
{
    return DerivedKeyFuture(keyBytes, salt, false).get();
}

} // namespace

const wchar_t kDatabaseKeySection[] = L"Config";
const wchar_t kDatabaseKeyName[] = L"DatabaseKey";
const wchar_t kDefaultDatabaseKey[] = L"Qx7hTa2LmWe9RpKd4JsZ";

std::wstring InstallFilesDir()
{
    return Zelk::InstallFilesFolder(GetExeDir(false));
}

std::wstring InstallSettingsFile()
{
    return InstallFilesDir() + L"/ZelkConfig.ini";
}

std::string DatabaseKeyBytes()
{
    std::wstring key = ProfileReadString(kDatabaseKeySection, kDatabaseKeyName,
                                         kDefaultDatabaseKey, InstallSettingsFile());
    if (key.empty())
        key = kDefaultDatabaseKey;
    std::string bytes = WideToUtf16LeBytes(key);
    bytes.resize(key.size());
    return bytes;
}

void PrepareDatabaseKeys(const std::vector<std::string>& paths)
{
    const std::string keyBytes = DatabaseKeyBytes();
    for (const std::string& path : paths) {
        std::string salt = FileSalt(path);
        if (salt.empty()) {
            std::lock_guard<std::mutex> lock(g_saltMutex);
            std::string& chosen = g_chosenSalts[path];
            if (chosen.empty())
                chosen = SpareOrRandomSalt();
            salt = chosen;
        }
        if (!salt.empty())
            DerivedKeyFuture(keyBytes, salt, true);
    }
}

void PrepareSpareDatabaseKeys(size_t count)
{
    std::vector<std::string> added;
    {
        std::lock_guard<std::mutex> lock(g_saltMutex);
        while (g_spareSalts.size() < count) {
            std::string salt = RandomSalt();
            if (salt.empty())
                break;
            g_spareSalts.push_back(salt);
            added.push_back(std::move(salt));
        }
    }
    if (added.empty())
        return;
    const std::string keyBytes = DatabaseKeyBytes();
    for (const std::string& salt : added)
        DerivedKeyFuture(keyBytes, salt, true);
}

size_t SpareDatabaseKeyCount()
{
    std::lock_guard<std::mutex> lock(g_saltMutex);
    return g_spareSalts.size();
}

std::string DatabaseKeySpec(const std::string& path)
{
    const std::string salt = SaltOf(path);
    if (salt.empty())
        return DatabaseKeyBytes(); // no random salt: the codec makes its own
    return "x'" + Hex(DerivedKey(DatabaseKeyBytes(), salt)) + Hex(salt) + "'";
}

// OpenSSL's PBKDF2 runs every round's HMAC through its provider layer and
// takes three times as long as nettle's, which keeps the HMAC states between
// rounds.
std::string Pbkdf2HmacSha1(const std::string& secret, const std::string& salt, int rounds, size_t length)
{
    if (rounds < 1)
        return std::string();
    std::string out(length, '\0');
    pbkdf2_hmac_sha1(secret.size(), reinterpret_cast<const uint8_t*>(secret.data()), static_cast<unsigned>(rounds),
                     salt.size(), reinterpret_cast<const uint8_t*>(salt.data()), length,
                     reinterpret_cast<uint8_t*>(&out[0]));
    return out;
}

} // namespace Quarn
