/*
 * Checks a package in one pass and unpacks it in a second. Verify streams the container, copying
 * the payload to an unlinked scratch file while hashing it, then tests the signature over the
 * manifest and only after that relies on the manifest's digest, size and version. On kGood the
 * scratch descriptor becomes m_payload, the one source Unpack reads. Verify must therefore come
 * first, and the bytes unpacked are the bytes that were hashed, even if the file at path changes
 * in between.
 */
#include "UpdatePackage.h"

#include "common/OutsideJson.h"

#include <QByteArray>

#include <archive.h>
#include <archive_entry.h>
#include <glog/logging.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace Zelk {

const char* const CUpdatePackage::kDefaultPublicKey = "MCowBQYDK2VwAyEAGpKuPhE1Mm7XR7raTAPNht4rFRQR+l9PDISKs3bsPMI=";

namespace {

constexpr size_t kManifestMax = 4096;
constexpr size_t kSignatureMax = 1024;
constexpr size_t kBlock = 64 * 1024;

struct ArchiveReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteFree>;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string ErrorText(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

std::unique_ptr<EVP_PKEY, PkeyFree> PublicKey(const std::string& base64)
{
    // Without the abort option Qt skips characters outside the alphabet, and a mistyped setting
    // could still decode to something.
    const QByteArray::FromBase64Result der = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(base64), QByteArray::AbortOnBase64DecodingErrors);
    if (!der || der.decoded.isEmpty())
        return nullptr;
    // d2i_PUBKEY moves the pointer it is given, so it gets a copy and not the array's own.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.decoded.constData());
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, der.decoded.size()));
    // A well-formed key of another kind, such as RSA, is refused like a broken one.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

bool SignatureGood(EVP_PKEY* key, const std::string& message, const std::string& signature)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, hence the null type, and needs the whole message in one
    // call, which is why the manifest is held in memory. Only 1 means a good signature; 0 and
    // negative values both count as bad.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Reads the current member whole, but gives up once it exceeds max, so a huge member cannot fill
// the memory. Exactly max bytes still pass; out may run over by less than one buffer before the
// check stops it.
bool ReadSmall(archive* a, size_t max, std::string& out)
{
    out.clear();
    char buffer[1024];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > max)
            return false;
    }
}

// Writes lower-case digits, so the byte 0xAF becomes "af". Verify compares the text exactly, and a
// manifest with upper-case digits would not match.
std::string Hex(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// An unnamed file in folder: gone with its last descriptor.
int AnonymousFile(const std::string& folder)
{
    std::string name = folder + "/.payload-XXXXXX";
    // mkstemp replaces the six X in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd >= 0) {
        ::unlink(buffer.data());
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
}

// Looks at whole parts between slashes: "a/../b" is refused, "a..b/c" is not. A name ending in a
// slash, as folders have, yields an empty last part and passes; substr allows a start equal to the
// size.
bool SafeEntryPath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

} // namespace

CUpdatePackage::~CUpdatePackage()
{
    if (m_payload >= 0)
        ::close(m_payload);
}

CUpdatePackage::Verdict CUpdatePackage::Verify(const std::string& path, const std::string& version,
                                               const std::string& publicKeyBase64, const std::string& scratchDir)
{
    // An earlier payload goes first, so after a failed Verify Unpack finds none rather than the
    // previous package's.
    if (m_payload >= 0) {
        ::close(m_payload);
        m_payload = -1;
    }
    const auto key = PublicKey(publicKeyBase64);
    if (!key)
        return kNoKey;

    ArchiveReader reader(archive_read_new());
    // Only plain tar is enabled for the container. The payload's own compression is left alone,
    // because the digest is taken over the packed bytes.
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), kBlock) != ARCHIVE_OK) {
        LOG(ERROR) << "[CUpdatePackage::Verify]==>cannot open " << path << ": " << ErrorText(reader.get());
        return kNotAPackage;
    }
    const int payload = AnonymousFile(scratchDir);
    if (payload < 0) {
        LOG(ERROR) << "[CUpdatePackage::Verify]==>no scratch file in " << scratchDir;
        return kCannotStore;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> digest(EVP_MD_CTX_new());
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    std::string manifest, signature;
    long long payloadSize = 0;
    int seen = 0; // one bit per member, in their order
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        const bool file = archive_entry_filetype(entry) == AE_IFREG;
        bool ok = false;
        // The order is enforced through seen, which goes 0, 1, 3, 7. A second manifest arrives
        // with seen at 1 or more, matches no branch and leaves ok false, as does any unknown name
        // or a member that is not a plain file.
        if (file && name == "manifest" && seen == 0) {
            ok = ReadSmall(reader.get(), kManifestMax, manifest);
            seen |= 1;
        } else if (file && name == "manifest.sig" && seen == 1) {
            ok = ReadSmall(reader.get(), kSignatureMax, signature);
            seen |= 2;
        } else if (file && name == "payload.tar.gz" && seen == 3) {
            std::vector<char> buffer(kBlock);
            la_ssize_t n;
            while ((n = archive_read_data(reader.get(), buffer.data(), buffer.size())) > 0) {
                EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(n));
                // A full disk says nothing about the package.
                if (!WriteAll(payload, buffer.data(), static_cast<size_t>(n))) {
                    LOG(ERROR) << "[CUpdatePackage::Verify]==>cannot write the payload aside in " << scratchDir
                               << ": " << std::strerror(errno);
                    ::close(payload);
                    return kCannotStore;
                }
                payloadSize += n;
            }
            // Zero is the member's regular end; a negative count is a read error.
            ok = n == 0;
            seen |= 4;
        }
        if (!ok) {
            LOG(ERROR) << "[CUpdatePackage::Verify]==>unexpected member \"" << name << "\" in " << path;
            ::close(payload);
            return kNotAPackage;
        }
    }
    // A container that ends early has fewer bits, for example 3 when the payload is absent. A
    // header read that ends in a warning or an error also lands here.
    if (status != ARCHIVE_EOF || seen != 7) {
        LOG(ERROR) << "[CUpdatePackage::Verify]==>not a package: " << path;
        ::close(payload);
        return kNotAPackage;
    }
    // This comes before the manifest is parsed: until the signature holds, its fields are only
    // claims.
    if (!SignatureGood(key.get(), manifest, signature)) {
        ::close(payload);
        return kBadSignature;
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int sumSize = 0;
    EVP_DigestFinal_ex(digest.get(), sum, &sumSize);
    Json::Value fields;
    // Starts at -1, which no payload size can equal.
    int64_t size = -1;
    if (!ParseJsonObject(manifest, fields) || !JsonToInt64(JsonMember(fields, "size"), size) ||
        MemberText(fields, "sha256") != Hex(sum, sumSize) || size != payloadSize) {
        ::close(payload);
        return kBadDigest;
    }
    // The comparison is exact, so a correctly signed package of an older release is refused when
    // another version was offered.
    if (MemberText(fields, "version") != version) {
        LOG(ERROR) << "[CUpdatePackage::Verify]==>the package holds " << MemberText(fields, "version")
                   << ", not the offered " << version;
        ::close(payload);
        return kOtherVersion;
    }
    // Ownership passes to the object only here; each earlier return closes the descriptor itself.
    m_payload = payload;
    return kGood;
}

bool CUpdatePackage::Unpack(const std::string& target, std::string* error) const
{
    auto fail = [error](const std::string& text) {
        if (error)
            *error = text;
        LOG(ERROR) << "[CUpdatePackage::Unpack]==>" << text;
        return false;
    };
    // Verify's writes left the offset at the end of the file. Rewinding also lets Unpack run more
    // than once.
    if (m_payload < 0 || ::lseek(m_payload, 0, SEEK_SET) != 0)
        return fail("no verified payload");
    ArchiveReader reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_fd(reader.get(), m_payload, kBlock) != ARCHIVE_OK)
        return fail(std::string("payload: ") + ErrorText(reader.get()));
    ArchiveWriter writer(archive_write_disk_new());
    // Permissions and times are restored, but not owners. The two SECURE flags make libarchive
    // itself refuse ".." and paths that lead through a link.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (!SafeEntryPath(name))
            return fail("refused entry " + name);
        // Entry names are relative, so they are placed under target explicitly and do not depend
        // on the working directory.
        archive_entry_set_pathname(entry, (target + "/" + name).c_str());
        // A hard link names another entry of the archive, so its target needs the same test and
        // the same prefix as the entry's own name.
        if (const char* link = archive_entry_hardlink(entry)) {
            if (!SafeEntryPath(link))
                return fail("refused link " + name);
            archive_entry_set_hardlink(entry, (target + "/" + link).c_str());
        }
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return fail(name + ": " + ErrorText(writer.get()));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r;
        // Each block carries its offset, so holes in sparse files are kept.
        while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return fail(name + ": " + ErrorText(writer.get()));
        }
        if (r != ARCHIVE_EOF)
            return fail(name + ": " + ErrorText(reader.get()));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return fail(name + ": " + ErrorText(writer.get()));
    }
    if (status != ARCHIVE_EOF)
        return fail(std::string("payload: ") + ErrorText(reader.get()));
    // libarchive sets the final permissions and times of folders when it closes, so a failure
    // there shows up only now.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return fail(std::string("payload: ") + ErrorText(writer.get()));
    return true;
}

std::string CUpdatePackage::Message(Verdict verdict)
{
    switch (verdict) {
    case kGood:
        return std::string();
    case kNoKey:
        return "升级公钥设置无效，无法校验更新包！";
    case kNotAPackage:
        return "更新包格式错误！";
    case kBadSignature:
        return "更新包签名无效！";
    case kBadDigest:
        return "更新包校验失败！";
    case kOtherVersion:
        return "更新包版本与升级版本不符！";
    case kCannotStore:
        return "无法写入更新包，请检查磁盘空间！";
    }
    return std::string();
}

bool WriteAll(int fd, const void* bytes, size_t size)
{
    const auto* data = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure; retrying it could loop for ever.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace Zelk
