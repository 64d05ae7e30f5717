/*
 * Builds the key and IV from settings and uses them to decrypt hexadecimal AES-128-CBC text
 * through OpenSSL. FromSettings fills in built-in values where a setting has the wrong form.
 * Decrypt checks both sizes again, since the fields are public and OpenSSL reads 16 bytes from
 * each without knowing their length.
 */
#include "PasswordCipher.h"

#include "ServiceCommon.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace ZelkStandIn {

namespace {

// Lets unique_ptr free the context on the early returns too.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

PasswordCipher PasswordCipher::FromSettings(const std::string& key, const std::string& ivHex)
{
    PasswordCipher c;
    c.key = key.size() == 16 ? key : "qqqqqqqqqqqqqqqq";
    if (ivHex.size() != 32 || !FromHex(ivHex, c.iv))
        FromHex("5A3C9E17B2D46F0881E7C3A59D2B6F40", c.iv);
    return c;
}

bool PasswordCipher::Decrypt(const std::string& hexText, std::string& plain) const
{
    std::string cipherText;
    if (hexText.empty() || !FromHex(hexText, cipherText) || key.size() != 16 || iv.size() != 16)
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                                   reinterpret_cast<const unsigned char*>(key.data()),
                                   reinterpret_cast<const unsigned char*>(iv.data())) != 1)
        return false;
    // OpenSSL may write up to one 16-byte block more than it was given, hence the extra room.
    std::vector<unsigned char> buf(cipherText.size() + 32);
    int len = 0;
    int total = 0;
    if (EVP_DecryptUpdate(ctx.get(), buf.data(), &len, reinterpret_cast<const unsigned char*>(cipherText.data()),
                          static_cast<int>(cipherText.size())) != 1)
        return false;
    total = len;
    // This step checks the padding and fails on an incomplete last block; plain stays untouched
    // until it has succeeded.
    if (EVP_DecryptFinal_ex(ctx.get(), buf.data() + total, &len) != 1)
        return false;
    total += len;
    plain.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(total));
    return true;
}

} // namespace ZelkStandIn
