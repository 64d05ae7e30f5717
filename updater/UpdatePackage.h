// A downloaded client package: its checks and its unpacking.
//
// A package is a tar container of three members, in this order:
//   manifest        JSON {"version": "v5.0.0.2", "sha256": "<64 hex digits>",
//                   "size": <bytes>} of the payload;
//   manifest.sig    the Ed25519 signature of the manifest's bytes, made with
//                   the update key;
//   payload.tar.gz  the program folder, as tools/update/make-package.sh packs it.
// Nothing of the payload is unpacked before the signature is found good with
// the public key the updater carries and the payload's digest, size and
// version match the manifest. User-interface thread (it blocks while it reads).
#pragma once

#include <string>

namespace Zelk {

class CUpdatePackage {
public:
    enum Verdict {
        kGood,
        kNoKey,        // the public key setting holds no Ed25519 key
        kNotAPackage,  // no container of the three members
        kBadSignature, // the manifest was not signed with the update key
        kBadDigest,    // the payload is not the one the manifest names
        kOtherVersion, // a good package, but of another version than offered
        kCannotStore,  // the payload could not be written aside to be checked
    };

    // The release key, used when the settings name none (base 64 of the DER
    // form, as "openssl pkey -pubout -outform DER" writes it).
    static const char* const kDefaultPublicKey;

    CUpdatePackage() = default;
    ~CUpdatePackage();
    CUpdatePackage(const CUpdatePackage&) = delete;
    CUpdatePackage& operator=(const CUpdatePackage&) = delete;

    // Reads the package at path; the payload is kept in an unnamed file in
    // scratchDir until this object goes.
    Verdict Verify(const std::string& path, const std::string& version, const std::string& publicKeyBase64,
                   const std::string& scratchDir);

    // Unpacks the verified payload into the existing folder target. Entries
    // with absolute paths or ".." are refused, as is writing through links.
    bool Unpack(const std::string& target, std::string* error) const;

    // The user's message for a verdict other than kGood.
    static std::string Message(Verdict verdict);

private:
    int m_payload = -1;
};

// Writes all size bytes to fd, through interruptions and short writes.
bool WriteAll(int fd, const void* bytes, size_t size);

} // namespace Zelk
