// What every request helper does before it calls: the command connection's
// Glacier2 session and proxies made on it.
#pragma once

#include "login/LoginCookie.h"
#include "login/ZelkUserManagerCallback.h"

#include "common/StringHelper.h"

#include <Glacier2/SessionHelper.h>
#include <Ice/Ice.h>
#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkRoster.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <ZelkIce/CoordinatorProxy.h>

#include <glog/logging.h>

namespace Zelk {

class RequestSession {
public:
    // Raises Ice::ConnectionLostException while the command connection is down.
    RequestSession() : m_coordinator(ZelkIceLib::GetSingleCommandCoordinatorPrx())
    {
        if (m_coordinator)
            m_helper = m_coordinator->GetCacheSessionHelper();
        if (!m_helper)
            throw Ice::ConnectionLostException(__FILE__, __LINE__);
    }

    // Without a remote type check: the identities are the server's own.
    template <class Prx>
    Prx Proxy(const char* identity) const
    {
        return Prx::uncheckedCast(m_helper->communicator()->stringToProxy(identity));
    }

    const ZelkIceLib::CoordinatorProxyPtr& Coordinator() const { return m_coordinator; }

private:
    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
    Glacier2::SessionHelperPtr m_helper;
};

// The request header: who asks, read when the request is built.
template <class Request>
void FillRequestHeader(Request& request)
{
    LoginUnitiesPtr context = LoginUnities::GetInstance();
    request.deviceRegId = context->GetDeviceRegId();
    request.userId = context->GetUserId();
    request.loginTicket = context->GetLoginTicket();
}

// The roster store and the shared settings from the data-source library;
// either stays null when the library does not give it.
inline void BindRosterStores(const char* owner, Quarn::IZelkRoster*& rosterDB, Quarn::IZelkShareData*& shareData)
{
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource();
    Quarn::QueryDataSource(query, Quarn::IID_IZelkRoster, rosterDB);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, shareData);
    if (!rosterDB)
        LOG(ERROR) << "[" << owner << "]==>the roster store is not available";
}

// Opens the account's roster store where the shared settings place it.
inline bool OpenRosterStore(Quarn::IZelkRoster* rosterDB, Quarn::IZelkShareData* shareData)
{
    if (!rosterDB || !shareData)
        return false;
    return rosterDB->OpenDB(WideToAnsi(shareData->GetRosterDbPath()).c_str());
}

} // namespace Zelk
