/*
 * Tells a client whether another version is on offer and hands out update packages in byte ranges.
 * Both calls record themselves in the shared state, wait while answering is held and check text
 * lengths before they take the state's mutex. A version check needs no session, while a download
 * looks up the caller's device first.
 */
#include "VersionManagerI.h"

#include "ServiceCommon.h"

namespace ZelkStandIn {

namespace {

// Unknown, as for sessions, peers and groups.
constexpr int kUnknownPackage = 611;

} // namespace

Zelk::CheckVersionResponse VersionManagerI::checkVersion(const Zelk::CheckVersionRequest& req, const Ice::Current& current)
{
    m_state->Record("VersionManager.checkVersion", current.ctx, "clientVersion=" + req.clientVersion);
    m_state->WaitWhileHeld();
    Zelk::CheckVersionResponse resp;
    // Both answers without an offer zero the package numbers by hand, so the reply doesn't depend
    // on how the struct starts out.
    if (!TextsWithin(kNameTextMax, {&req.clientVersion})) {
        resp.retCode = kTooLarge;
        resp.versionInfo.packageId = 0;
        resp.versionInfo.packageSize = 0;
        return resp;
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->offeredVersion.version.empty() || m_state->offeredVersion.version == req.clientVersion) {
        resp.retCode = kNothingChanged;
        resp.versionInfo.packageId = 0;
        resp.versionInfo.packageSize = 0;
        return resp;
    }
    resp.retCode = 0;
    resp.versionInfo = m_state->offeredVersion;
    return resp;
}

Zelk::DownloadPackageResponse VersionManagerI::downloadPackage(const Zelk::DownloadPackageRequest& req,
                                                               const Ice::Current& current)
{
    m_state->Record("VersionManager.downloadPackage", current.ctx,
                    "packageId=" + std::to_string(req.packageId) + " begin=" + std::to_string(req.begin) +
                        " end=" + std::to_string(req.end));
    m_state->WaitWhileHeld();
    Zelk::DownloadPackageResponse resp;
    resp.retCode = 0;
    if (!TextsWithin(kFreeTextMax, {&req.text})) {
        resp.retCode = kTooLarge;
        return resp;
    }
    // The updater signs in no user: its device's command session is enough.
    {
        // The lock ends with this block, so reading the package doesn't hold up other users of the
        // state.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const SessionEntry* session = m_state->CallerSession(current);
        // A caller without a session gets end() too, and so the same refusal as an unknown device.
        auto device = session ? m_state->devices.find(session->deviceRegId) : m_state->devices.end();
        if (device == m_state->devices.end() || device->second.invalid) {
            resp.retCode = kNotAllowed;
            return resp;
        }
    }
    switch (m_state->packages.Read(req.packageId, req.begin, req.end, resp.data)) {
    case UpdatePackages::kServed:
        break;
    case UpdatePackages::kUnknownPackage:
        resp.retCode = kUnknownPackage;
        break;
    case UpdatePackages::kBadRange:
        resp.retCode = kBadRequest;
        break;
    case UpdatePackages::kRangeTooLong:
        resp.retCode = kTooLarge;
        break;
    }
    return resp;
}

} // namespace ZelkStandIn
