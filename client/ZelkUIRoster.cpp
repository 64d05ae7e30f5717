/*
 * Keeps one shared roster helper that queries the server for a person and writes persons to the
 * local store. The store pointer is obtained at construction and used for the writes; the server
 * query does not touch it. One mutex guards the shared handle for both the getter and the test
 * replacement.
 */
#include "ZelkUIRoster.h"

#include "login/LoginCookie.h"

#include <Glacier2/SessionHelper.h>
#include <ZelkIce/CoordinatorProxy.h>


#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkRoster.h>

#include <glog/logging.h>

#include <mutex>

namespace Zelk {

namespace {

std::mutex g_rosterMutex;
ZelkRosterPtr g_roster;

} // namespace

ZelkRosterPtr ZelkRoster::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_rosterMutex);
    if (!g_roster)
        g_roster = new ZelkRoster();
    return g_roster;
}

// A null handle makes the next GetInstance build a regular helper again. Callers still holding the
// previous handle keep that object alive through its reference count.
void ZelkRoster::SetInstanceForTesting(const ZelkRosterPtr& instance)
{
    std::lock_guard<std::mutex> lock(g_rosterMutex);
    g_roster = instance;
}

ZelkRoster::ZelkRoster()
{
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource();
    Quarn::QueryDataSource(query, Quarn::IID_IZelkRoster, m_rosterDB);
    // A missing store does not stop construction: SavePersonList then returns false, while server
    // queries still work.
    if (!m_rosterDB)
        LOG(ERROR) << "[ZelkRoster]==>the roster store is not available";
}

bool ZelkRoster::QueryUserInfoSync(int userId, QueryUserInfoResponse& response)
{
    Glacier2::SessionHelperPtr helper = ZelkIceLib::GetSingleCommandCoordinatorPrx()->GetCacheSessionHelper();
    if (!helper)
        throw Ice::ConnectionLostException(__FILE__, __LINE__);
    LoginUnitiesPtr context = LoginUnities::GetInstance();
    QueryUserInfoRequest request;
    request.deviceRegId = context->GetDeviceRegId();
    request.userId = context->GetUserId();
    request.loginTicket = context->GetLoginTicket();
    request.userIds.push_back(userId);
    request.mode = 2;
    // The unchecked cast makes no remote call, so queryUserInfo is the first use of this proxy
    // that can fail on the network.
    UserManagerPrx manager = UserManagerPrx::uncheckedCast(helper->communicator()->stringToProxy("Zelk.UserManager.ID"));
    response = manager->queryUserInfo(request);
    return true;
}

bool ZelkRoster::SavePersonList(const UserSummarySeq& persons, const UserDetailInfoSeq& details)
{
    return m_rosterDB && m_rosterDB->SavePersonList(persons, details);
}

} // namespace Zelk
