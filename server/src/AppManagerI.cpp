/*
 * Answers signed-in clients from the work-app catalogue, which it reads and does not change. The
 * four methods take the same path: record the call, wait while the state holds calls back, check
 * the ticket, then build the answer. A refusal is told in retCode with no rows or logo filled in,
 * while 0 with an empty list is a normal answer. Two methods filter rows by stamp, the other two
 * look apps up by id.
 */
#include "AppManagerI.h"

#include "ServiceCommon.h"

#include <string>

namespace ZelkStandIn {

namespace {

// An app id the catalogue does not hold.
const int kNoSuchApp = 404;

} // namespace

Zelk::QueryAppCategoryResponse AppManagerI::queryAppCategory(const Zelk::QueryAppCategoryRequest& req,
                                                             const Ice::Current& current)
{
    m_state->Record("AppManager.queryAppCategory", current.ctx,
                    "userId=" + std::to_string(req.userId) + " corpId=" + std::to_string(req.corpId) +
                        " lastUpdate=" + std::to_string(req.lastUpdate));
    // The call is recorded before the wait and the ticket is checked after it, so a held or
    // refused call is still on record and the ticket counts as it stands when the wait ends.
    m_state->WaitWhileHeld();
    Zelk::QueryAppCategoryResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.corpId != DemoCorp::kCorpId) {
        resp.retCode = kNotAllowed;
        return resp;
    }
    resp.retCode = 0;
    // The comparison is strict: for a lastUpdate of 5 a row stamped 5 stays out and one stamped 6
    // goes in, so a client that sends its highest stamp gets just the newer rows.
    for (const auto& category : m_catalogue->categories)
        if (category.s_last_update > req.lastUpdate)
            resp.categoryList.push_back(category);
    return resp;
}

Zelk::GetAppListResponse AppManagerI::getUserAppList(const Zelk::GetAppListRequest& req, const Ice::Current& current)
{
    m_state->Record("AppManager.getUserAppList", current.ctx,
                    "userId=" + std::to_string(req.userId) + " lastUpdate=" + std::to_string(req.lastUpdate));
    m_state->WaitWhileHeld();
    Zelk::GetAppListResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    for (const auto& version : m_catalogue->versions)
        if (version.s_last_update > req.lastUpdate)
            resp.appList.push_back(version);
    return resp;
}

Zelk::QueryAppInfoResponse AppManagerI::queryAppInfo(const Zelk::QueryAppInfoRequest& req, const Ice::Current& current)
{
    m_state->Record("AppManager.queryAppInfo", current.ctx,
                    "userId=" + std::to_string(req.userId) + " apps=" + std::to_string(req.appIds.size()));
    m_state->WaitWhileHeld();
    Zelk::QueryAppInfoResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // Checked before the loops below, because the search for repeated ids grows with the square of
    // the list's length.
    if (req.appIds.size() > kUserIdsMax) {
        resp.retCode = kTooLarge;
        return resp;
    }
    resp.retCode = 0;
    // Unknown ids are passed over; each app once, in the order asked.
    for (size_t i = 0; i < req.appIds.size(); ++i) {
        // Looks back over the ids before i: for 7, 9, 7 the third finds the first, so the reply
        // holds 7 and 9.
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j)
            seen = req.appIds[j] == req.appIds[i];
        const Zelk::AppInfo* app = m_catalogue->Find(req.appIds[i]);
        if (app && !seen)
            resp.appList.push_back(*app);
    }
    return resp;
}

Zelk::GetAppLogoResponse AppManagerI::getAppLogo(const Zelk::GetAppLogoRequest& req, const Ice::Current& current)
{
    m_state->Record("AppManager.getAppLogo", current.ctx,
                    "userId=" + std::to_string(req.userId) + " appId=" + std::to_string(req.appId));
    m_state->WaitWhileHeld();
    Zelk::GetAppLogoResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // An unknown id has to stop here, or it would get the shared logo below as if the app existed.
    if (!m_catalogue->Find(req.appId)) {
        resp.retCode = kNoSuchApp;
        return resp;
    }
    resp.retCode = 0;
    std::vector<unsigned char> own;
    // Without pages, or when the app has no logo file of its own, control falls through to the
    // catalogue's logo.
    if (m_pages && m_pages->LogoOf(req.appId, own)) {
        resp.logo.assign(own.begin(), own.end());
        return resp;
    }
    const auto& logo = AppCatalogue::Logo();
    resp.logo.assign(logo.begin(), logo.end());
    return resp;
}

} // namespace ZelkStandIn
