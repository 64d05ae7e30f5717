/*
 * Issues RSA client certificates to devices under a CA read from two PEM files, and checks
 * certificates and login signatures that come back. Maker threads generate RSA keys ahead into a
 * pool, optionally mirrored in a key store so that they survive a restart, and issuing a
 * certificate takes one key out of that pool. One mutex and one condition variable join both
 * sides: takers wait for a key, makers wait for the pool to run low. The pool has to be started
 * before keys are ready ahead; without makers, a certificate's key is generated on the calling
 * thread. Destruction stops the makers and joins them.
 */
#include "DeviceCa.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace ZelkStandIn {

namespace {

// These deleters tie each OpenSSL object to a unique_ptr, so the early returns and throws below
// release whatever was built so far.
struct BioDeleter { void operator()(BIO* b) const { BIO_free(b); } };
struct PkeyDeleter { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct X509Deleter { void operator()(X509* x) const { X509_free(x); } };
struct PkeyCtxDeleter { void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); } };
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

std::string ReadFile(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot read " + path);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

// Gives null when the text holds no readable certificate, so callers test the result. The BIO
// reads pem in place without copying it, so pem has to stay alive until the parse is done.
X509Ptr ParseCert(const std::string& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The pointer from BIO_get_mem_data belongs to the BIO, so the bytes are copied into a string
// before the caller frees it.
std::string BioText(BIO* bio)
{
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(len));
}

// The key as the client receives it (traditional RSA PEM).
std::string PemOf(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return BioText(bio.get());
}

PkeyPtr ParseKey(const std::string& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return PkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Fails on empty text, an odd length or a character that is not a hex digit. With "abc" the buffer
// gets 3 / 2 = 1 byte, but the odd length refuses it first. The last length check catches a NUL
// inside the string, which ends c_str() early and leaves fewer bytes than expected. On failure the
// content of out means nothing.
bool HexToBytes(const std::string& hex, std::vector<unsigned char>& out)
{
    out.assign(hex.size() / 2, 0);
    size_t len = 0;
    return hex.size() % 2 == 0 && !hex.empty() &&
           OPENSSL_hexstr2buf_ex(out.data(), out.size(), &len, hex.c_str(), '\0') == 1 && len == out.size();
}

} // namespace

namespace {

// Called by OpenSSL while it searches primes: a stopping pool gives up its
// key at once instead of holding up the server's shutdown.
int KeepGenerating(EVP_PKEY_CTX* ctx);

// Makes a 2048-bit RSA key, or gives null on failure. With a pool the search can be broken off
// through KeepGenerating; with a null pool no callback is set and it runs to its end.
PkeyPtr GenerateKey(DeviceCa::Impl* pool)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) <= 0)
        return PkeyPtr();
    if (pool) {
        EVP_PKEY_CTX_set_app_data(ctx.get(), pool);
        EVP_PKEY_CTX_set_cb(ctx.get(), KeepGenerating);
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) <= 0)
        return PkeyPtr();
    return PkeyPtr(key);
}

} // namespace

struct DeviceCa::Impl
{
    X509Ptr caCert;
    PkeyPtr caKey;

    struct ReadyKey
    {
        // Zero means the key is not in the store, so there is nothing to remove when it is taken.
        long long storeId = 0;
        PkeyPtr key;
    };
    // Guards ready, filling and makerCount; poolCv waits on it for takers and makers alike.
    mutable std::mutex poolMutex;
    std::condition_variable poolCv;
    std::deque<ReadyKey> ready;
    size_t poolSize = 0;
    int makerCount = 0;
    // Not owned. The makers use it until they are joined in the destructor, so it must outlive
    // this object; null keeps the keys in memory only.
    DeviceKeyStore* store = nullptr;
    // Atomic because KeepGenerating reads it in the middle of a key search, without the mutex.
    std::atomic<bool> stopping{false};
    std::vector<std::thread> makers;

    // Hands out the oldest ready key, which then belongs to the caller alone. Gives null when the
    // pool is stopping and empty, or when generating on the spot fails.
    PkeyPtr TakeKey()
    {
        ReadyKey taken;
        {
            std::unique_lock<std::mutex> lock(poolMutex);
            if (makerCount == 0 && ready.empty())
                return GenerateKey(nullptr);
            // The makers fill the pool; a request thread never makes a key.
            poolCv.wait(lock, [this] { return !ready.empty() || stopping; });
            if (ready.empty())
                return PkeyPtr();
            taken = std::move(ready.front());
            ready.pop_front();
            // Wakes the makers to look at the lower level. Takers sleep on the same variable, so
            // notify_one could wake the wrong kind of thread.
            poolCv.notify_all();
        }
        // The stored copy goes before the key is used, so a restart does not load it and give it
        // to a second device. This runs after the mutex is released, so other takers need not wait
        // for the store.
        if (store && taken.storeId)
            store->RemoveKey(taken.storeId);
        return std::move(taken.key);
    }

    // Whether the makers are filling the pool up. They start once it is down
    // to a quarter (or empty): during a burst of registrations the pool
    // serves it, and making keys does not compete with serving it.
    bool filling = true;

    // Call with poolMutex held. With poolSize 8 the makers start at 1 ready key (below 8 / 4 = 2)
    // and go on to 8; at 2 to 7 keys the answer depends on filling. With poolSize 3 the quarter
    // rounds down to 0, so max makes them start when the pool is empty.
    bool NeedsKeys() const
    {
        return ready.size() < std::max<size_t>(1, poolSize / 4) || (filling && ready.size() < poolSize);
    }

    // The store's id of a key put there; 0 when the store refused it (its
    // disk full, say): the key then serves from memory only, and a restart
    // makes another. A maker that let the failure through would end the
    // whole server.
    long long KeepKey(EVP_PKEY& key)
    {
        try {
            return store->AddKey(PemOf(&key));
        } catch (const std::exception& ex) {
            std::cerr << "zelk_standin_server: a device key made ahead is kept in memory only: " << ex.what()
                      << std::endl;
            return 0;
        }
    }

    void MakeKeys()
    {
        std::unique_lock<std::mutex> lock(poolMutex);
        for (;;) {
            poolCv.wait(lock, [this] { return stopping || NeedsKeys(); });
            if (stopping)
                return;
            // Remembers that a refill has begun; otherwise it would end as soon as the pool is
            // back at a quarter.
            filling = true;
            // Generating and storing a key is slow, so both happen unlocked and takers can go on
            // emptying the pool. Several makers may pass the check together: with poolSize 8, 7
            // keys ready and 3 makers, the pool can end at 10.
            lock.unlock();
            ReadyKey made;
            made.key = GenerateKey(this);
            if (made.key && store)
                made.storeId = KeepKey(*made.key);
            lock.lock();
            // A null key comes from a failure or from a stop during the search; the next turn of
            // the loop sees stopping and ends the thread.
            if (made.key) {
                ready.push_back(std::move(made));
                filling = ready.size() < poolSize;
                poolCv.notify_all();
            }
        }
    }
};

namespace {

// Returning 0 makes OpenSSL abandon the key, and GenerateKey then gives null. The app data is the
// Impl pointer that GenerateKey set together with this callback, so the cast must match that type.
int KeepGenerating(EVP_PKEY_CTX* ctx)
{
    auto* pool = static_cast<DeviceCa::Impl*>(EVP_PKEY_CTX_get_app_data(ctx));
    return pool->stopping ? 0 : 1;
}

} // namespace

DeviceCa::DeviceCa(const std::string& caCertFile, const std::string& caKeyFile) : m_impl(new Impl)
{
    m_impl->caCert = ParseCert(ReadFile(caCertFile));
    std::string keyPem = ReadFile(caKeyFile);
    BioPtr bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    m_impl->caKey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!m_impl->caCert || !m_impl->caKey)
        throw std::runtime_error("cannot load the test CA from " + caCertFile + " / " + caKeyFile);
}

DeviceCa::~DeviceCa()
{
    {
        // Set under the mutex so that a thread between testing its condition and falling asleep
        // cannot miss the wake-up. The lock is released before the joins, because the makers need
        // it to finish.
        std::lock_guard<std::mutex> lock(m_impl->poolMutex);
        m_impl->stopping = true;
        m_impl->poolCv.notify_all();
    }
    for (std::thread& t : m_impl->makers)
        t.join();
}

void DeviceCa::StartKeyPool(size_t size, int threads, DeviceKeyStore* store)
{
    std::lock_guard<std::mutex> lock(m_impl->poolMutex);
    m_impl->poolSize = size;
    m_impl->store = store;
    if (store) {
        // Kept keys are loaded before any maker starts, so they count towards the pool's level.
        // One that no longer parses is dropped from the store too.
        for (auto& kept : store->LoadKeys()) {
            Impl::ReadyKey ready;
            ready.storeId = kept.first;
            ready.key = ParseKey(kept.second);
            if (ready.key)
                m_impl->ready.push_back(std::move(ready));
            else
                store->RemoveKey(kept.first);
        }
    }
    // With size 0 no maker runs: kept keys are used up first, then TakeKey generates each key
    // itself. The makers block on the mutex held here until all of them are counted.
    for (int i = 0; size > 0 && i < threads; ++i) {
        m_impl->makers.emplace_back([this] { m_impl->MakeKeys(); });
        ++m_impl->makerCount;
    }
}

size_t DeviceCa::ReadyKeys() const
{
    std::lock_guard<std::mutex> lock(m_impl->poolMutex);
    return m_impl->ready.size();
}

DeviceCredentials DeviceCa::Issue(int deviceRegId) const
{
    PkeyPtr key = m_impl->TakeKey();
    X509Ptr cert(X509_new());
    if (!key || !cert)
        throw std::runtime_error("key generation failed");

    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit, so 0xff becomes 0x7f: the serial stays positive and its encoding fits in
    // 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starts an hour back, so a device or server whose clock runs slightly behind still accepts
    // the new certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());

    X509_NAME* name = X509_get_subject_name(cert.get());
    std::string cn = "zelk-device-" + std::to_string(deviceRegId);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // The issuer must equal the CA's subject name, since X509_check_issued in IsIssuedByUs
    // compares the two.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(m_impl->caCert.get()));

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, m_impl->caCert.get(), cert.get(), nullptr, nullptr, 0);
    const char* exts[][2] = {{"basicConstraints", "critical,CA:FALSE"},
                             {"keyUsage", "critical,digitalSignature,keyEncipherment"},
                             {"extendedKeyUsage", "clientAuth"}};
    for (auto& e : exts) {
        X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
        if (ext) {
            // X509_add_ext stores a copy, so ext is still ours to free. Extensions have to be in
            // place before X509_sign, whose signature covers them.
            X509_add_ext(cert.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    if (X509_sign(cert.get(), m_impl->caKey.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("certificate signing failed");

    DeviceCredentials out;
    out.privateKeyPem = PemOf(key.get());
    BioPtr certBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certBio.get(), cert.get());
    out.certificatePem = BioText(certBio.get());
    return out;
}

bool DeviceCa::IsIssuedByUs(const std::string& certificatePem) const
{
    X509Ptr cert = ParseCert(certificatePem);
    if (!cert)
        return false;
    // A get0 call lends the key, which stays owned by the certificate; putting it in a PkeyPtr
    // would free it twice.
    EVP_PKEY* caPub = X509_get0_pubkey(m_impl->caCert.get());
    return X509_check_issued(m_impl->caCert.get(), cert.get()) == X509_V_OK && X509_verify(cert.get(), caPub) == 1;
}

// The signature is expected over the bare 20-byte SHA-1 digest in PKCS#1 padding, without the
// usual DigestInfo header. That is why the signed block is recovered and compared by hand: an
// ordinary digest verification expects the header. For a 2048-bit key the signature is 256 bytes,
// so signatureHex must have 512 characters.
bool DeviceCa::VerifyLoginSignature(const std::string& certificatePem, const std::string& data,
                                    const std::string& signatureHex)
{
    X509Ptr cert = ParseCert(certificatePem);
    if (!cert)
        return false;
    EVP_PKEY* pub = X509_get0_pubkey(cert.get());
    // A signature is exactly as long as the key: anything else is refused
    // before it is parsed.
    std::vector<unsigned char> sig;
    if (!pub || signatureHex.size() != 2 * static_cast<size_t>(EVP_PKEY_get_size(pub)) || !HexToBytes(signatureHex, sig))
        return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub, nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return false;
    std::vector<unsigned char> recovered(static_cast<size_t>(EVP_PKEY_get_size(pub)));
    // Goes in as the buffer's capacity and comes back as the recovered length. A block with a
    // SHA-1 DigestInfo would give 35 bytes and fail the length test below.
    size_t len = recovered.size();
    if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &len, sig.data(), sig.size()) <= 0)
        return false;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return len == SHA_DIGEST_LENGTH && std::equal(digest, digest + SHA_DIGEST_LENGTH, recovered.begin());
}

// Writes a self-signed CA, valid for two days, in the two-file form the constructor loads.
// Existing files are overwritten, and the certificate is written first, so it is already there if
// the key file cannot be opened.
void DeviceCa::CreateCa(const std::string& certFile, const std::string& keyFile, const std::string& commonName)
{
    // A P-256 key, as the stand-in's own CA has (made at once).
    PkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert)
        throw std::runtime_error("key generation failed");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // Self-signed: the issuer is its own subject, and the certificate stands as both issuer and
    // subject in the extension context below.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    const char* exts[][2] = {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,keyCertSign,cRLSign"}};
    for (auto& e : exts) {
        X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
        if (ext) {
            X509_add_ext(cert.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("certificate signing failed");
    FILE* f = std::fopen(certFile.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + certFile);
    PEM_write_X509(f, cert.get());
    std::fclose(f);
    f = std::fopen(keyFile.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + keyFile);
    PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// Compares the parsed certificates, so differences in PEM line breaks or surrounding text do not
// matter. Text that does not parse is equal to nothing, not even to itself.
bool DeviceCa::SameCertificate(const std::string& a, const std::string& b)
{
    X509Ptr ca = ParseCert(a);
    X509Ptr cb = ParseCert(b);
    return ca && cb && X509_cmp(ca.get(), cb.get()) == 0;
}

} // namespace ZelkStandIn
