// The client packages VersionManager.downloadPackage serves, by package id.
// Tests name a package file through the control interface; its bytes are
// read once and kept in memory. Any thread; keeps its own lock.
#pragma once

#include <Ice/Ice.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ZelkStandIn {

class UpdatePackages
{
public:
    // The longest range one answer carries; the client asks for 8 KiB.
    static constexpr int kRangeMax = 64 * 1024;

    enum Result { kServed, kUnknownPackage, kBadRange, kRangeTooLong };

    // Serves the file's bytes as package id; an empty path withdraws the
    // package. False when the file cannot be read (the package is withdrawn).
    bool Load(int packageId, const std::string& path);

    // Bytes begin to end, both inclusive, cut at the package's end. A range
    // that starts before the package or past its end, or ends before it
    // starts (except the empty range [begin, begin - 1]), is a bad range.
    Result Read(int packageId, int begin, int end, Ice::ByteSeq& out) const;

private:
    mutable std::mutex m_mutex;
    std::map<int, std::shared_ptr<const std::string>> m_packages;
};

} // namespace ZelkStandIn
