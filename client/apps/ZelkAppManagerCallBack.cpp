#include "apps/ZelkAppManagerCallBack.h"

#include "apps/ZelkAppManagerHelper.h"

#include <Ice/Initialize.h>
#include <Ice/Logger.h>

#include <algorithm>

namespace Zelk {

namespace {

// The request stamps are the largest ones received, so the server answers
// with what changed since.
template <class Seq>
int64_t LargestUpdate(const Seq& list)
{
    int64_t largest = 0;
    for (const auto& item : list)
        largest = std::max<int64_t>(largest, item.s_last_update);
    return largest;
}

} // namespace

void ZelkAppManagerCallBack::queryAppCategoryCB(const QueryAppCategoryResponse& response)
{
    if (response.retCode != 0)
        return;
    ZelkAppManagerHelperPtr helper = ZelkAppManagerHelper::GetInstance();
    if (!response.categoryList.empty() && helper->SaveAppCategories(response.categoryList))
        helper->SetDataVersion(kAppDataVersionCategories, LargestUpdate(response.categoryList));
    helper->ReqAppList();
}

void ZelkAppManagerCallBack::getUserAppListCB(const GetAppListResponse& response)
{
    if (response.retCode != 0 || response.appList.empty())
        return;
    ZelkAppManagerHelperPtr helper = ZelkAppManagerHelper::GetInstance();
    if (helper->SaveAppVersions(response.appList))
        helper->SetDataVersion(kAppDataVersionAppList, LargestUpdate(response.appList));
    std::vector<int> inUse;
    for (const AppVersion& version : response.appList)
        if (version.app_state == kAppStateInUse)
            inUse.push_back(version.app_id);
    if (!inUse.empty())
        helper->ReqAppInfo(inUse);
    else
        helper->SignalAppInfoList(AppInfoSeq(), true);
}

void ZelkAppManagerCallBack::queryAppInfoCB(const QueryAppInfoResponse& response)
{
    if (response.retCode != 0 || response.appList.empty())
        return;
    ZelkAppManagerHelperPtr helper = ZelkAppManagerHelper::GetInstance();
    helper->SaveAppInfos(response.appList);
    helper->SignalAppInfoList(response.appList, true);
}

void ZelkAppManagerCallBack::getAppLogoCB(const GetAppLogoResponse& response, const AppManagerCookiePtr& cookie)
{
    ZelkAppManagerHelper::GetInstance()->SignalAppLogo(cookie->appId, response);
}

void ZelkAppManagerCallBack::getAppLogoFailure(const Ice::Exception&, const AppManagerCookiePtr& cookie)
{
    Ice::getProcessLogger()->error("getAppLogoFailure==>appId:" + std::to_string(cookie->appId));
}

void ZelkAppManagerCallBack::ignoreFailure(const Ice::Exception&) {}

void ZelkSsoCallBack::getSsoTokenCB(const GetSsoTokenResponse& response)
{
    if (m_launcher)
        m_launcher->GetSsoTokenS2C(m_first, m_second, response);
}

} // namespace Zelk
