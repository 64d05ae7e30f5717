/*
 * Signs login data with RSA, turns passwords into hexadecimal MD5 or AES text and keeps a device
 * id in the registry. Binary results travel as raw bytes in std::string, and BytesToHex is the
 * shared last step for passwords and the data root hash. The cipher pair comes from
 * PasswordCipherSettings, which starts from built-in defaults and lets the settings file replace
 * the key and the IV independently. The functions keep no mutable state between calls; a failure
 * shows as a result code, false, or a short or empty string.
 */
#include "login/LoginCrypto.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <win/Registry.h>

#include <glog/logging.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace Zelk {

namespace {

const char kDefaultPasswordKey[] = "qqqqqqqqqqqqqqqq";
const char kDefaultPasswordIvHex[] = "5AAE2645CE2585819A0961E6746F382C";
const wchar_t kRegisterKey[] = L"SOFTWARE\\Brantel\\zelk50\\register\\";
const wchar_t kDeviceIdValue[] = L"deviceID";
// What the system's registry read accepted into its buffer.
constexpr size_t kDeviceIdReadLimit = 260;

// This and the deleters below let unique_ptr own OpenSSL objects, so an early return on a failed
// step still releases them.
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// A key file is never encrypted; refusing a password keeps OpenSSL from
// prompting on the terminal for one.
int NoPassword(char*, int, int, void*)
{
    return -1;
}

// Decodes into a local string, so out keeps its old value when a digit is bad or the length is
// odd. Empty input succeeds and gives empty output.
bool HexToBytes(const std::string& hex, std::string& out)
{
    if (hex.size() % 2 != 0)
        return false;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigitValue(hex[i]);
        const int lo = HexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // The first digit is the high half: "5A" gives 5 * 16 + 10 = 90, which is 0x5A.
        bytes += static_cast<char>(hi * 16 + lo);
    }
    out = bytes;
    return true;
}

std::string ToUpperAscii(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF, which a signed char above 127 would become.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Gives the 16 raw digest bytes, not text. A library failure gives an empty string, which the
// callers turn into empty hexadecimal text.
std::string Md5(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
        return std::string();
    return std::string(reinterpret_cast<const char*>(digest), len);
}

// The cipher text made so far; stops at the first failing step.
std::string AesCbcEncrypt(const std::string& text, const PasswordCipherSettings& cipher)
{
    std::string out;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // EVP_EncryptInit_ex takes bare pointers and reads 16 bytes from each, so both sizes are
    // checked first; a shorter string would be read past its end.
    if (!ctx || cipher.key.size() != 16 || cipher.iv.size() != 16 ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(cipher.key.data()),
                           reinterpret_cast<const unsigned char*>(cipher.iv.data())) != 1)
        return out;
    // Update can hold back a partial block and Final adds up to one block of padding, so 32 spare
    // bytes are enough for either call.
    std::vector<unsigned char> buf(text.size() + 32);
    int len = 0;
    if (EVP_EncryptUpdate(ctx.get(), buf.data(), &len, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) != 1)
        return out;
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(len));
    // Final writes from the start of buf again, which works because the bytes from Update are
    // already in out. Padding is always added: 5 bytes of text give 16 bytes of cipher text, and
    // 16 bytes give 32.
    if (EVP_EncryptFinal_ex(ctx.get(), buf.data(), &len) != 1)
        return out;
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(len));
    return out;
}

std::wstring RegisterKeyFor(const std::string& hash)
{
    return kRegisterKey + Utf8ToWide(hash);
}

} // namespace

void BytesToHex(const std::string& bytes, std::string& out)
{
    static const char digits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index before the table.
    // 0xAF gives 10 and 15, so "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
}

int SignLoginData(const std::string& keyPem, const std::string& data, std::string& out)
{
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    {
        // The BIO only reads from keyPem's memory without copying it, and it is freed as soon as
        // the key is parsed.
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
        if (bio)
            key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassword, nullptr));
    }
    // The block built below is an RSA layout, so a key of another type is reported like an
    // unreadable one.
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA"))
        return kSignNoKey;

    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);

    const int k = EVP_PKEY_get_size(key.get());
    // Two lead bytes, at least one 0xFF, the separator and the digest.
    if (k < SHA_DIGEST_LENGTH + 4)
        return kSignFailed;
    // Filling with 0xFF first leaves only the fixed parts to write. For a 2048-bit key k is 256:
    // 00 01, then 0xFF at 2 to 234, 00 at 235 and the digest at 236 to 255.
    std::vector<unsigned char> block(static_cast<size_t>(k), 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[static_cast<size_t>(k - SHA_DIGEST_LENGTH - 1)] = 0x00;
    std::copy(digest, digest + SHA_DIGEST_LENGTH, block.end() - SHA_DIGEST_LENGTH);

    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    std::vector<unsigned char> sig(static_cast<size_t>(k));
    size_t sigLen = sig.size();
    // RSA_NO_PADDING makes the library take the block as it stands, so its size must equal the
    // modulus size. The leading zero byte keeps its value below the modulus.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
        EVP_PKEY_sign(ctx.get(), sig.data(), &sigLen, block.data(), block.size()) <= 0 || sigLen == 0)
        return kSignFailed;
    out.append(reinterpret_cast<const char*>(sig.data()), sigLen);
    return kSignOk;
}

PasswordCipherSettings PasswordCipherSettings::Defaults()
{
    PasswordCipherSettings s;
    s.key = kDefaultPasswordKey;
    // The result needs no check: the constant has 32 valid digits and so gives the 16 bytes the
    // cipher requires.
    HexToBytes(kDefaultPasswordIvHex, s.iv);
    return s;
}

PasswordCipherSettings PasswordCipherSettings::Load(const std::wstring& settingsFile)
{
    PasswordCipherSettings s = Defaults();
    std::string value;
    if (ReadIniValue(settingsFile, "Config", "PasswordKey", value)) {
        if (value.size() == 16)
            s.key = value;
        else
            LOG(WARNING) << "PasswordKey must have 16 characters; the default is used";
    }
    if (ReadIniValue(settingsFile, "Config", "PasswordIV", value)) {
        std::string iv;
        // HexToBytes accepts any even length, so the test for 32 digits is what guarantees a
        // 16-byte IV.
        if (value.size() == 32 && HexToBytes(value, iv))
            s.iv = iv;
        else
            LOG(WARNING) << "PasswordIV must have 32 hexadecimal digits; the default is used";
    }
    return s;
}

std::wstring PasswordCipherSettings::DefaultSettingsFile()
{
    return GetExeDir(true) + L"Zelk Files/ZelkConfig.ini";
}

// MD5 gives 32 digits. AES gives 32 digits for a text of up to 15 bytes and 64 for 16 to 31 bytes,
// because the padding fills up whole blocks.
std::string EncryptPasswordText(const std::string& text, int mode, const PasswordCipherSettings& cipher)
{
    std::string bytes;
    if (mode == kPasswordMd5)
        bytes = Md5(text);
    else if (mode == kPasswordAes)
        bytes = AesCbcEncrypt(text, cipher);
    else
        return text;
    std::string hex;
    BytesToHex(bytes, hex);
    return ToUpperAscii(hex);
}

std::string DataRootHash(const std::string& dataRoot)
{
    std::string hex;
    BytesToHex(Md5(dataRoot), hex);
    // Sixteen digits cover the first 8 of the 16 digest bytes. If Md5 failed, hex is empty and
    // substr from 0 still returns an empty string.
    return hex.substr(0, 16);
}

// When the registry read fails, id is left alone; when the stored value is empty, id is cleared
// and the result is false as well.
bool ReadDeviceIdFromRegistry(const std::string& hash, std::string& id)
{
    std::string bytes;
    if (!win::RegGetValue(RegisterKeyFor(hash), kDeviceIdValue, &bytes))
        return false;
    if (bytes.size() > kDeviceIdReadLimit)
        bytes.resize(kDeviceIdReadLimit);
    // An empty value would make an empty device id: count it as absent.
    id = bytes.substr(0, bytes.find('\0'));
    return !id.empty();
}

bool WriteDeviceIdToRegistry(const std::string& hash, const std::string& id)
{
    // The zero byte is built by count, since appending the literal "\0" would add nothing.
    // ReadDeviceIdFromRegistry cuts the value at this byte.
    return win::RegSetValue(RegisterKeyFor(hash), kDeviceIdValue, id + std::string(1, '\0'));
}

} // namespace Zelk
