#include "DatabaseKey.h"

#include "DataSourceHelpers.h"
#include "IniFile.h"

// The one-block SHA-1 calls below are what makes the derivation cheap; OpenSSL
// keeps them, marked as old.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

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

std::wstring InstallSettingsFile()
{
    return GetExeDir(true) + L"Zelk Files/ZelkConfig.ini";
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

// OpenSSL's own PBKDF2 runs every round's HMAC through its provider layer and
// takes three times as long. Here the inner and outer HMAC states are hashed
// once and each round adds one block to copies of them.
std::string Pbkdf2HmacSha1(const std::string& secret, const std::string& salt, int rounds, size_t length)
{
    unsigned char block[SHA_CBLOCK] = {0};
    if (secret.size() > sizeof block)
        SHA1(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), block);
    else
        std::memcpy(block, secret.data(), secret.size());
    unsigned char pad[SHA_CBLOCK];
    SHA_CTX inner, outer;
    for (size_t i = 0; i < sizeof pad; ++i)
        pad[i] = block[i] ^ 0x36;
    SHA1_Init(&inner);
    SHA1_Update(&inner, pad, sizeof pad);
    for (size_t i = 0; i < sizeof pad; ++i)
        pad[i] = block[i] ^ 0x5c;
    SHA1_Init(&outer);
    SHA1_Update(&outer, pad, sizeof pad);

    std::string out;
    for (uint32_t index = 1; out.size() < length; ++index) {
        const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                          static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
        unsigned char u[SHA_DIGEST_LENGTH];
        SHA_CTX ctx = inner;
        SHA1_Update(&ctx, salt.data(), salt.size());
        SHA1_Update(&ctx, counter, sizeof counter);
        SHA1_Final(u, &ctx);
        ctx = outer;
        SHA1_Update(&ctx, u, sizeof u);
        SHA1_Final(u, &ctx);
        unsigned char t[SHA_DIGEST_LENGTH];
        std::memcpy(t, u, sizeof t);
        for (int round = 1; round < rounds; ++round) {
            ctx = inner;
            SHA1_Update(&ctx, u, sizeof u);
            SHA1_Final(u, &ctx);
            ctx = outer;
            SHA1_Update(&ctx, u, sizeof u);
            SHA1_Final(u, &ctx);
            for (size_t k = 0; k < sizeof t; ++k)
                t[k] ^= u[k];
        }
        out.append(reinterpret_cast<const char*>(t), std::min(sizeof t, length - out.size()));
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    return out;
}

} // namespace Quarn
