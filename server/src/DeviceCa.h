#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ZelkStandIn {

struct DeviceCredentials
{
    std::string privateKeyPem;
    std::string certificatePem;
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
    // key comes from the ready pool when there is one, so a burst of
    // registrations does not wait for key generation.
    DeviceCredentials Issue(int deviceRegId) const;

    // Keeps up to size fresh keys ready, made by background threads.
    void StartKeyPool(size_t size, int threads);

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
