#include "login/LoginCookie.h"
#include "login/LoginCrypto.h"

#include "LoginTestSupport.h"
#include "ZelkShareData.h"

#include <win/Registry.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <vector>

using namespace Zelk;

namespace {

std::string Hex(const std::string& bytes)
{
    std::string out;
    BytesToHex(bytes, out);
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct KeyPair {
    std::string privatePem;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

KeyPair MakeKey(int bits)
{
    KeyPair pair;
    pair.key.reset(EVP_RSA_gen(static_cast<unsigned>(bits)));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), pair.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    pair.privatePem.assign(data, static_cast<size_t>(len));
    return pair;
}

// The public-key operation without padding: the block the signer built.
std::string RecoverBlock(EVP_PKEY* key, const std::string& signature)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
    std::vector<unsigned char> out(signature.size());
    size_t len = out.size();
    if (EVP_PKEY_verify_recover_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
        EVP_PKEY_verify_recover(ctx.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size()) <= 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(out.data()), len);
}

} // namespace

TEST(LoginCrypto, BytesToHexAppendsLowerCase)
{
    std::string out = "x";
    BytesToHex(std::string("\x00\x9f\xff", 3), out);
    EXPECT_EQ(out, "x009fff");
}

// Vectors made with the openssl command-line tool and md5sum, not with this code.
TEST(LoginCrypto, PasswordEncryptionVectors)
{
    PasswordCipherSettings other;
    other.key = "kkkkkkkkkkkkkkkk";
    other.iv = Unhex("000102030405060708090A0B0C0D0E0F");
    const PasswordCipherSettings defaults = PasswordCipherSettings::Defaults();

    const struct {
        std::string text;
        int mode;
        const PasswordCipherSettings* cipher;
        std::string expected;
    } cases[] = {
        {"123456", kPasswordMd5, &defaults, "E10ADC3949BA59ABBE56E057F20F883E"},
        {"", kPasswordMd5, &defaults, "D41D8CD98F00B204E9800998ECF8427E"},
        {"123456", kPasswordAes, &defaults, "379F19C272D66DBB4D031A273B5ADF31"},
        // An empty password still makes one padding block.
        {"", kPasswordAes, &defaults, "961E1214C22350EDE0519DA4D29067D0"},
        // 16 characters need a whole extra block; 15 fit in one.
        {"abcdefghijklmnop", kPasswordAes, &defaults,
         "E081BACECF138F7F76B4DB7C9798C32EB6D72CCB79D0D692F7E9139A506526BC"},
        {"abcdefghijklmno", kPasswordAes, &defaults, "0E1A733AD4ECC88ED106CF63F29C8789"},
        {"123456", kPasswordAes, &other, "7ADCCFE58DE86819D62BA741A44B9D52"},
        {"plain", 2, &defaults, "plain"},
        {"plain", -1, &defaults, "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncryptPasswordText(c.text, c.mode, *c.cipher), c.expected) << c.text << " mode " << c.mode;
}

TEST(LoginCrypto, CipherSettingsFromTheSettingsFile)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath("ZelkConfig.ini").toStdString();
    const std::wstring wfile(file.begin(), file.end());
    const PasswordCipherSettings defaults = PasswordCipherSettings::Defaults();
    EXPECT_EQ(defaults.key, "qqqqqqqqqqqqqqqq");
    EXPECT_EQ(Hex(defaults.iv), "5a3c9e17b2d46f0881e7c3a59d2b6f40");

    const struct {
        std::string text;
        std::string key;
        std::string ivHex;
    } cases[] = {
        {"", defaults.key, Hex(defaults.iv)},
        {"[Config]\nPasswordKey = kkkkkkkkkkkkkkkk\npasswordiv=000102030405060708090a0b0c0d0e0f\n", "kkkkkkkkkkkkkkkk",
         "000102030405060708090a0b0c0d0e0f"},
        // Another section's values are not ours.
        {"[Other]\nPasswordKey=kkkkkkkkkkkkkkkk\n", defaults.key, Hex(defaults.iv)},
        // Malformed values keep the defaults rather than break every login.
        {"[Config]\nPasswordKey=short\nPasswordIV=00zz\n", defaults.key, Hex(defaults.iv)},
    };
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.text;
        const PasswordCipherSettings loaded = PasswordCipherSettings::Load(wfile);
        EXPECT_EQ(loaded.key, c.key) << c.text;
        EXPECT_EQ(Hex(loaded.iv), c.ivHex) << c.text;
    }
    EXPECT_EQ(PasswordCipherSettings::Load(L"/nonexistent/ZelkConfig.ini").key, defaults.key);
}

TEST(LoginCrypto, SignatureVerifiesWithThePublicKey)
{
    const KeyPair pair = MakeKey(1024);
    const std::string data = "17" "0123456789abcdef0123456789abcdef/0123456789abcdef";
    std::string sig = "";
    ASSERT_EQ(SignLoginData(pair.privatePem, data, sig), kSignOk);
    ASSERT_EQ(sig.size(), 128u);
    EXPECT_EQ(Hex(sig).size(), 256u);

    const std::string block = RecoverBlock(pair.key.get(), sig);
    ASSERT_EQ(block.size(), 128u);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    EXPECT_EQ(block.substr(0, 2), std::string("\x00\x01", 2));
    EXPECT_EQ(block.substr(2, 105), std::string(105, '\xFF'));
    EXPECT_EQ(block[107], '\0');
    EXPECT_EQ(block.substr(108), std::string(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH));

    // What the server checks: standard type-1 recovery gives the bare digest.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pair.key.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
    unsigned char recovered[256];
    size_t len = sizeof recovered;
    ASSERT_GT(EVP_PKEY_verify_recover_init(ctx.get()), 0);
    ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 0);
    ASSERT_GT(EVP_PKEY_verify_recover(ctx.get(), recovered, &len, reinterpret_cast<const unsigned char*>(sig.data()),
                                      sig.size()),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(recovered), len),
              std::string(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH));
}

TEST(LoginCrypto, SignatureFailures)
{
    std::string out;
    EXPECT_EQ(SignLoginData("", "data", out), kSignNoKey);
    EXPECT_EQ(SignLoginData("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n", "data", out),
              kSignNoKey);
    // A key of another kind is no RSA key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), ec.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* pem = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &pem);
    EXPECT_EQ(SignLoginData(std::string(pem, static_cast<size_t>(len)), "data", out), kSignNoKey);
    EXPECT_TRUE(out.empty());
}

class DeviceIdentity : public ::testing::Test {
protected:
    ZelkTest::ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
};

TEST_F(DeviceIdentity, ComputerIdIsStablePerDataRoot)
{
    LoginUnitiesPtr ctx = new LoginUnities(&m_share, nullptr, PasswordCipherSettings::Defaults());
    const std::string hash = DataRootHash(m_root.dataRoot());
    ASSERT_EQ(hash.size(), 16u);

    const std::string made = ctx->MakeComputerId();
    EXPECT_TRUE(std::regex_match(made, std::regex("[0-9a-f]{32}/[0-9a-f]{16}"))) << made;
    EXPECT_EQ(made.substr(33), hash);
    // Nothing is kept until the id is saved: a second one differs.
    EXPECT_NE(ctx->MakeComputerId(), made);

    ASSERT_TRUE(WriteDeviceIdToRegistry(hash, made));
    EXPECT_EQ(ctx->MakeComputerId(), made);
    EXPECT_EQ(ctx->MakeComputerId(), made);

    // Another data root has its own key and its own id.
    std::string other;
    EXPECT_FALSE(ReadDeviceIdFromRegistry(DataRootHash(m_root.dataRoot() + "2"), other));
    EXPECT_NE(DataRootHash(m_root.dataRoot() + "2"), hash);
}

TEST_F(DeviceIdentity, RegistryValueIsTheIdAndOneZeroByte)
{
    const std::string hash = "0123456789abcdef";
    const std::string id = std::string(32, 'a') + "/" + hash;
    ASSERT_TRUE(WriteDeviceIdToRegistry(hash, id));
    std::string raw;
    ASSERT_TRUE(win::RegGetValue(L"SOFTWARE\\Brantel\\zelk50\\register\\0123456789abcdef", L"deviceID", &raw));
    EXPECT_EQ(raw, id + std::string(1, '\0'));

    const struct {
        std::string stored;
        bool found;
        std::string id;
    } cases[] = {
        {id + std::string(1, '\0'), true, id},
        {std::string("abc\0def", 7), true, "abc"},
        // Read through a 260-byte buffer, as the system did.
        {std::string(300, 'x'), true, std::string(260, 'x')},
        {std::string(1, '\0'), false, ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(win::RegSetValue(L"SOFTWARE\\Brantel\\zelk50\\register\\" + std::wstring(L"fedcba9876543210"),
                                     L"deviceID", c.stored));
        std::string read;
        EXPECT_EQ(ReadDeviceIdFromRegistry("fedcba9876543210", read), c.found);
        if (c.found) {
            EXPECT_EQ(read, c.id);
        }
    }
}
