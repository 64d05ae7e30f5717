/*
 * Keeps whole package files in memory and copies out byte ranges. The map holds shared pointers to
 * constant strings, so the lock covers only the lookup or swap, and a Read under way keeps its
 * bytes when Load replaces or withdraws the package.
 */
#include "UpdatePackages.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ZelkStandIn {

bool UpdatePackages::Load(int packageId, const std::string& path)
{
    std::shared_ptr<const std::string> bytes;
    if (!path.empty()) {
        std::ifstream in(path, std::ios::binary);
        if (in)
            bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                                        std::istreambuf_iterator<char>());
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bytes)
        m_packages[packageId] = bytes;
    else
        m_packages.erase(packageId);
    return bytes || path.empty();
}

UpdatePackages::Result UpdatePackages::Read(int packageId, int begin, int end, Ice::ByteSeq& out) const
{
    std::shared_ptr<const std::string> bytes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_packages.find(packageId);
        if (it == m_packages.end())
            return kUnknownPackage;
        bytes = it->second;
    }
    const long long size = static_cast<long long>(bytes->size());
    if (begin < 0 || begin > size || static_cast<long long>(end) < static_cast<long long>(begin) - 1)
        return kBadRange;
    // Measures the range as asked, before the cut: 0 to 65536 is 65537 bytes and refused even for
    // a tiny package.
    if (static_cast<long long>(end) - begin + 1 > kRangeMax)
        return kRangeTooLong;
    // With 100 bytes, 90 to 200 is cut to 90 to 99, and a begin of 100 yields an empty answer.
    const long long last = std::min<long long>(end, size - 1);
    out.assign(bytes->begin() + begin, bytes->begin() + (last + 1));
    return kServed;
}

} // namespace ZelkStandIn
