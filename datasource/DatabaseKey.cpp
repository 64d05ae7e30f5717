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
#include <mutex>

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

// The file's salt; a fresh random one for a file that is new (or shorter
// than a salt), as the codec makes; empty when no random bytes could be had.
std::string SaltOf(const std::string& path)
{
    std::string salt(kSaltLength, '\0');
    if (!path.empty()) {
        std::ifstream in(path, std::ios::binary);
        if (in.read(&salt[0], static_cast<std::streamsize>(salt.size())))
            return salt;
    }
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&salt[0]), static_cast<int>(salt.size())) != 1)
        return std::string();
    return salt;
}

// Derived keys by key bytes and salt. A process opens the same few stores again
// and again (each window, worker and test its own connection); the key bytes
// the keys come from are in the program and its settings anyway.
std::string DerivedKey(const std::string& keyBytes, const std::string& salt)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> derived;
    const std::string id = salt + keyBytes;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = derived.find(id);
        if (it != derived.end())
            return it->second;
    }
    std::string key = Pbkdf2HmacSha1(keyBytes, salt, kKdfRounds, kKeyLength);
    std::lock_guard<std::mutex> lock(mutex);
    derived.emplace(id, key);
    return key;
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
