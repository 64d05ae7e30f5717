/*
 * Computes SHA-1 and MD5 digests through OpenSSL and formats them as hexadecimal text. The SHA-1
 * path opens the file, takes its size once, and lets that size choose between one sequential pass
 * and ten separate pieces; both ways feed one context through the same block loop. MD5 works on
 * bytes already in memory.
 */
#include "FileDigest.h"

#include "SystemHelper.h"

#include "FileHandle.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace Zelk {

namespace {

constexpr uint64_t kSampleThreshold = 0x6400000; // 100 MiB
constexpr uint64_t kPieceSize = 0xA00000;        // 10 MiB
constexpr int kBlockSize = 0x10000;              // 64 KiB
// Starts of the eight middle pieces as fractions of the size. At exactly 100 MiB the pieces begin
// at 0, 12, 23, 34 and so on to 89 and 90 MiB: the bytes from 10 to 12 MiB are skipped, while
// those from 90 to 99 MiB are hashed twice. Changing a ratio or the order changes the digests of
// large files.
constexpr double kPieceRatios[] = {0.12, 0.23, 0.34, 0.45, 0.56, 0.67, 0.78, 0.89};

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestPtr = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

std::string Hex(const unsigned char* bytes, unsigned int count, const char* format)
{
    std::string text;
    char pair[3];
    for (unsigned int i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, format, bytes[i]);
        text += pair;
    }
    return text;
}

// Adds up to limit bytes from the current position; stops early at the end
// of the file. False when a read or the digest fails, or when asked to stop.
bool DigestFrom(CFileHandle& file, EVP_MD_CTX* ctx, uint64_t limit, unsigned char* block,
                const std::function<bool()>& stopRequested)
{
    uint64_t done = 0;
    // A full piece takes at least 160 reads of 64 KiB, and stopRequested is asked before each. The
    // limit also keeps out bytes appended after the size was taken.
    while (done < limit) {
        if (stopRequested && stopRequested())
            return false;
        const uint64_t left = limit - done;
        const int want = left < static_cast<uint64_t>(kBlockSize) ? static_cast<int>(left) : kBlockSize;
        const int got = file.Read(block, want);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (EVP_DigestUpdate(ctx, block, static_cast<size_t>(got)) != 1)
            return false;
        done += static_cast<uint64_t>(got);
    }
    return true;
}

bool DigestFile(CFileHandle& file, EVP_MD_CTX* ctx, uint64_t size, const std::function<bool()>& stopRequested)
{
    unsigned char block[kBlockSize];
    if (size < kSampleThreshold)
        return DigestFrom(file, ctx, size, block, stopRequested);

    uint64_t offsets[10];
    offsets[0] = 0;
    for (int i = 0; i < 8; ++i)
        offsets[i + 1] = static_cast<uint64_t>(static_cast<double>(size) * kPieceRatios[i]);
    // Cannot wrap, as size is at least 100 MiB here.
    offsets[9] = size - kPieceSize;
    for (uint64_t offset : offsets) {
        if (!file.Seek(static_cast<int64_t>(offset), CFileHandle::kBegin))
            return false;
        if (!DigestFrom(file, ctx, kPieceSize, block, stopRequested))
            return false;
    }
    return true;
}

} // namespace

bool CalcFileSha1(const std::wstring& path, std::string& out)
{
    return CalcFileSha1(path, out, std::function<bool()>());
}

bool CalcFileSha1(const std::wstring& path, std::string& out, const std::function<bool()>& stopRequested)
{
    CFileHandle file;
    if (!file.Open(path, CFileHandle::kRead))
        return false;
    int64_t size = 0;
    if (!file.GetSize(size) || size < 0)
        return false;
    DigestPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1)
        return false;
    if (!DigestFile(file, ctx.get(), static_cast<uint64_t>(size), stopRequested))
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return false;
    file.Close();
    // Reached only when every step has succeeded, which is what keeps out untouched on failure.
    out += Hex(digest, length, "%02X");
    return true;
}

std::string StringMd5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return std::string();
    return Hex(digest, length, "%02x");
}

std::string FileMd5Hex(const wchar_t* path)
{
    const std::string content = ReadFileToString(path);
    // Passed on, empty content would give the MD5 of no data, which looks like a real digest.
    if (content.empty())
        return std::string();
    return StringMd5Hex(content);
}

} // namespace Zelk
