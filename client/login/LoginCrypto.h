// Login cryptography over OpenSSL's libcrypto: the login signature, the
// password encryption and the hexadecimal text both are sent as.
#pragma once

#include <cstdint>
#include <string>

namespace Zelk {

// Appends two lower-case hexadecimal digits per byte.
void BytesToHex(const std::string& bytes, std::string& out);

// Results of SignLoginData.
constexpr int kSignOk = 0;
constexpr int kSignNoKey = -1;
constexpr int kSignFailed = -2;

// Signs the SHA-1 of data with a PEM RSA private key (no password). The block
// is PKCS#1 v1.5 type-1 padding around the bare 20-byte digest, without the
// DigestInfo prefix, run through the raw private-key operation: the server
// recovers the digest with the device certificate's public key and compares it.
// The signature (modulus size bytes) is appended to out.
int SignLoginData(const std::string& keyPem, const std::string& data, std::string& out);

// The pair the password cipher runs with. The server decrypts with the same
// pair, so it is a deployment setting: "PasswordKey" (16 characters, used as
// bytes) and "PasswordIV" (32 hexadecimal digits) in section [Config] of
// "Zelk Files/ZelkConfig.ini" of the program folder.
struct PasswordCipherSettings {
    std::string key; // 16 bytes
    std::string iv;  // 16 bytes

    static PasswordCipherSettings Defaults();
    // Values that are missing or malformed keep their default (logged without
    // the value).
    static PasswordCipherSettings Load(const std::wstring& settingsFile);
    // "Zelk Files/ZelkConfig.ini" in the program folder.
    static std::wstring DefaultSettingsFile();
};

// Password modes of the corporation record's authType.
constexpr int kPasswordMd5 = 0;
constexpr int kPasswordAes = 1;

// Mode 0: upper-case hexadecimal MD5 of the text's bytes. Mode 1: upper-case
// hexadecimal AES-128-CBC cipher text with PKCS#7 padding. Any other mode: the
// text unchanged. A library failure midway gives the bytes made before it.
std::string EncryptPasswordText(const std::string& text, int mode, const PasswordCipherSettings& cipher);

// The first 16 lower-case hexadecimal digits of the MD5 of the data root's
// bytes: one stable tag per data root, the second half of the computer id and
// the name of its registry key.
std::string DataRootHash(const std::string& dataRoot);

// The device id kept in the per-user key/value store under
// "SOFTWARE\Brantel\zelk50\register\" + hash, value "deviceID" (the id's bytes
// and one zero byte), so the id survives a deleted data folder.
bool ReadDeviceIdFromRegistry(const std::string& hash, std::string& id);
bool WriteDeviceIdToRegistry(const std::string& hash, const std::string& id);

} // namespace Zelk
