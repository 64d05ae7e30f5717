#include "PasswordCipher.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace ZelkStandIn {

namespace {

bool HexToBytes(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

PasswordCipher PasswordCipher::Defaults()
{
    PasswordCipher c;
    c.key = "qqqqqqqqqqqqqqqq";
    HexToBytes("5A3C9E17B2D46F0881E7C3A59D2B6F40", c.iv);
    return c;
}

bool PasswordCipher::Decrypt(const std::string& hexText, std::string& plain) const
{
    std::string cipherText;
    if (hexText.empty() || !HexToBytes(hexText, cipherText) || key.size() != 16 || iv.size() != 16)
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                                   reinterpret_cast<const unsigned char*>(key.data()),
                                   reinterpret_cast<const unsigned char*>(iv.data())) != 1)
        return false;
    std::vector<unsigned char> buf(cipherText.size() + 32);
    int len = 0;
    int total = 0;
    if (EVP_DecryptUpdate(ctx.get(), buf.data(), &len, reinterpret_cast<const unsigned char*>(cipherText.data()),
                          static_cast<int>(cipherText.size())) != 1)
        return false;
    total = len;
    if (EVP_DecryptFinal_ex(ctx.get(), buf.data() + total, &len) != 1)
        return false;
    total += len;
    plain.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(total));
    return true;
}

} // namespace ZelkStandIn
