/*
 * Answers three read-only lookups about the one corporation held in the shared state. Each call is
 * recorded, waits while the state is held, checks its request and then fills the response under
 * the state's mutex. A refusal is an ordinary response with a non-zero retCode, not an exception.
 */
#include "SystemRouterI.h"

#include "ServiceCommon.h"

namespace ZelkStandIn {

Zelk::GetCorpInfoNewResponse SystemRouterI::getCorpInfoNew(const Zelk::GetCorpInfoNewRequest& req, const Ice::Current& current)
{
    m_state->Record("SystemRouter.getCorpInfoNew", current.ctx, req.text);
    // Comes before the mutex is taken, so a waiting call does not itself lock the others out of
    // the state.
    m_state->WaitWhileHeld();
    Zelk::GetCorpInfoNewResponse resp;
    if (!TextsWithin(kFreeTextMax, {&req.text})) {
        resp.retCode = kTooLarge;
        return resp;
    }
    resp.retCode = 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    resp.corp = m_state->corp.corpInfo;
    return resp;
}

Zelk::GetCorpUrlResponse SystemRouterI::getCorpUrlNew(const Zelk::GetCorpUrlRequest& req, const Ice::Current& current)
{
    m_state->Record("SystemRouter.getCorpUrlNew", current.ctx, "corpID=" + std::to_string(req.corpID));
    m_state->WaitWhileHeld();
    Zelk::GetCorpUrlResponse resp;
    if (!TextsWithin(kFreeTextMax, {&req.text})) {
        resp.retCode = kTooLarge;
        return resp;
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // There is only one corporation to answer for; with another id the response carries just the
    // refusal code.
    if (req.corpID != DemoCorp::kCorpId) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    // Version and list are read under the same lock, so they belong together.
    resp.corpUrlVersion = m_state->corp.corpInfo.corpUrlVersion;
    resp.urlList = m_state->corp.corpUrls;
    return resp;
}

Zelk::GetSystemConfigResponse SystemRouterI::getSystemConfig(const Zelk::GetSystemConfigRequest& req, const Ice::Current& current)
{
    m_state->Record("SystemRouter.getSystemConfig", current.ctx, "corpID=" + std::to_string(req.corpID));
    m_state->WaitWhileHeld();
    Zelk::GetSystemConfigResponse resp;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (req.corpID != DemoCorp::kCorpId) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    resp.corpConfigVersion = m_state->corp.corpInfo.corpConfigVersion;
    resp.configList = m_state->corp.corpConfig;
    return resp;
}

} // namespace ZelkStandIn
