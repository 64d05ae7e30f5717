#include "VersionManagerI.h"

#include "ServiceCommon.h"

namespace ZelkStandIn {

Zelk::CheckVersionResponse VersionManagerI::checkVersion(const Zelk::CheckVersionRequest& req, const Ice::Current& current)
{
    m_state->Record("VersionManager.checkVersion", current.ctx, "clientVersion=" + req.clientVersion);
    m_state->WaitWhileHeld();
    Zelk::CheckVersionResponse resp;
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

Zelk::DownloadPackageResponse VersionManagerI::downloadPackage(const Zelk::DownloadPackageRequest&, const Ice::Current&)
{
    throw NotImplemented("VersionManager.downloadPackage");
}

} // namespace ZelkStandIn
