// Store files as a power loss or a disk error leaves them, and the damaged
// copies the stores keep aside ("<file>.damaged-<date>").
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace zelktest {

// Damages a file in place in one of several repeatable ways and finds the copies set aside beside
// it. InflictDamage works out the spot from the file's current size and leaves the noise to
// OverwriteFile. FileBytes reads a whole file, giving an empty string when it cannot be opened.
enum class StoreDamage { None, TruncatedToHalf, MiddleOverwritten, HeaderOverwritten };

inline const char* DamageName(StoreDamage damage)
{
    switch (damage) {
    case StoreDamage::None: return "intact";
    case StoreDamage::TruncatedToHalf: return "truncated to half";
    case StoreDamage::MiddleOverwritten: return "8 KiB overwritten in the middle";
    case StoreDamage::HeaderOverwritten: return "header overwritten";
    }
    return "";
}

inline std::string FileBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function type.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// count bytes of noise at offset at (the same noise on every run).
inline void OverwriteFile(const std::string& file, std::uintmax_t at, size_t count)
{
    std::mt19937 random(7);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    // Opening for reading as well keeps the existing bytes; out alone would empty the file.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void InflictDamage(StoreDamage damage, const std::string& file)
{
    // Throws when the file is missing, even for None.
    const std::uintmax_t size = std::filesystem::file_size(file);
    switch (damage) {
    case StoreDamage::None: break;
    case StoreDamage::TruncatedToHalf: std::filesystem::resize_file(file, size / 2); break;
    // 20,000 bytes are hit from 5,904 up to 14,096; a file under 8,192 is overwritten from 0 and
    // grows to 8,192.
    case StoreDamage::MiddleOverwritten: OverwriteFile(file, size / 2 > 4096 ? size / 2 - 4096 : 0, 8192); break;
    case StoreDamage::HeaderOverwritten: OverwriteFile(file, 0, 100); break;
    }
}

// The damaged copies of file kept beside it.
inline std::vector<std::string> SetAsideCopies(const std::string& file)
{
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    const std::string prefix = fs::path(file).filename().string() + ".damaged-";
    std::error_code ec;
    // With ec, a folder that cannot be opened gives an empty list instead of throwing.
    for (const auto& entry : fs::directory_iterator(fs::path(file).parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        // Skips names containing "-journal", so "a.damaged-1-journal" does not count beside
        // "a.damaged-1".
        if (name.compare(0, prefix.size(), prefix) == 0 && name.find("-journal") == std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

} // namespace zelktest
