#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ZelkStandIn {

struct DeviceCredentials
{
    std::string privateKeyPem;
    std::string certificatePem;
};

// Where device keys made ahead are kept, so a restarted server starts with
// its pool full. Ids are the store's own.
class DeviceKeyStore
{
public:
    virtual ~DeviceKeyStore() = default;
    virtual std::vector<std::pair<long long, std::string>> LoadKeys() = 0;
    virtual long long AddKey(const std::string& pem) = 0;
    virtual void RemoveKey(long long id) = 0;
};

// The test CA that signs the client certificates handed out by registerDevice,
// and the checks the stand-in makes on what a device presents later.
class DeviceCa
{
public:
    // Loads the CA certificate and key (PEM files made at start-up).
    DeviceCa(const std::string& caCertFile, const std::string& caKeyFile);
    ~DeviceCa();
    DeviceCa(const DeviceCa&) = delete;
    DeviceCa& operator=(const DeviceCa&) = delete;

    // A fresh RSA key and a client certificate for it, signed by the CA. The
    // key comes from the ready pool: with a pool, a registration that finds
    // it empty waits for its makers rather than making a key on the request
    // thread; without one (size 0) the key is made on the spot.
    DeviceCredentials Issue(int deviceRegId) const;

    // Keeps up to size fresh keys ready, made by background threads; keys in
    // the store are taken first, and new ones are put there.
    void StartKeyPool(size_t size, int threads, DeviceKeyStore* store = nullptr);
    // Keys ready now.
    size_t ReadyKeys() const;

    // True when the PEM certificate was signed by this CA.
    bool IsIssuedByUs(const std::string& certificatePem) const;

    // Checks a login signature: a raw RSA private-key operation over the
    // PKCS#1 type-1 padded SHA-1 digest of data, as lower-case hex.
    static bool VerifyLoginSignature(const std::string& certificatePem, const std::string& data,
                                     const std::string& signatureHex);

    // Makes a self-signed CA certificate and key (PEM files), e.g. a second,
    // foreign CA for tests.
    static void CreateCa(const std::string& certFile, const std::string& keyFile, const std::string& commonName);

    // Compares two PEM certificates by their DER bytes (whitespace differs).
    static bool SameCertificate(const std::string& a, const std::string& b);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace ZelkStandIn
