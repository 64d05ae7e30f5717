#include "apps/ZelkAppManagerCallBack.h"

#include "ZelkRequestRoad.h"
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

// The answers settle and report on the Ice client thread that delivered
// them: the chain's next request starts there, and the app list's listeners
// hand their window work over themselves. A refused or empty answer ends the
// chain without a word.
void ZelkAppManagerCallBack::queryAppCategoryCB(const QueryAppCategoryResponse& response)
{
    AnswerRequest(
        ReportThread::kIceClient,
        [&] {
            if (response.retCode != 0)
                return RequestOutcome::Quiet();
            ZelkAppManagerHelperPtr helper = ZelkAppManagerHelper::GetInstance();
            if (!response.categoryList.empty() && helper->SaveAppCategories(response.categoryList))
                helper->SetDataVersion(kAppDataVersionCategories, LargestUpdate(response.categoryList));
            return RequestOutcome::Answered();
        },
        [](const RequestOutcome&) { ZelkAppManagerHelper::GetInstance()->ReqAppList(); });
}

void ZelkAppManagerCallBack::getUserAppListCB(const GetAppListResponse& response)
{
    std::vector<int> inUse;
    AnswerRequest(
        ReportThread::kIceClient,
        [&] {
            if (response.retCode != 0 || response.appList.empty())
                return RequestOutcome::Quiet();
            ZelkAppManagerHelperPtr helper = ZelkAppManagerHelper::GetInstance();
            const bool saved = helper->SaveAppVersions(response.appList);
            for (const AppVersion& version : response.appList)
                if (version.app_state == kAppStateInUse)
                    inUse.push_back(version.app_id);
            // Apps in use are listed only with their details: the stamp
            // waits for them, or the next sync would not name these apps.
            if (saved && inUse.empty())
                helper->SetDataVersion(kAppDataVersionAppList, LargestUpdate(response.appList));
            else if (saved)
                helper->HoldAppListStamp(LargestUpdate(response.appList));
            return RequestOutcome::Answered();
        },
        [&](const RequestOutcome&) {
            ZelkAppManagerHelperPtr helper = ZelkAppManagerHelper::GetInstance();
            if (!inUse.empty())
                helper->ReqAppInfo(inUse);
            else
                helper->SignalAppInfoList(AppInfoSeq(), true);
        });
}

void ZelkAppManagerCallBack::queryAppInfoCB(const QueryAppInfoResponse& response)
{
    AnswerRequest(
        ReportThread::kIceClient,
        [&] {
            if (response.retCode != 0 || response.appList.empty())
                return RequestOutcome::Quiet();
            ZelkAppManagerHelperPtr helper = ZelkAppManagerHelper::GetInstance();
            if (helper->SaveAppInfos(response.appList))
                helper->StoreHeldAppListStamp();
            return RequestOutcome::Answered();
        },
        [&](const RequestOutcome&) { ZelkAppManagerHelper::GetInstance()->SignalAppInfoList(response.appList, true); });
}

// The logo's receiver judges the answer's code itself.
void ZelkAppManagerCallBack::getAppLogoCB(const GetAppLogoResponse& response, const AppManagerCookiePtr& cookie)
{
    AnswerRequest(
        ReportThread::kIceClient, [] { return RequestOutcome::Answered(); },
        [&](const RequestOutcome&) { ZelkAppManagerHelper::GetInstance()->SignalAppLogo(cookie->appId, response); });
}

void ZelkAppManagerCallBack::getAppLogoFailure(const Ice::Exception& ex, const AppManagerCookiePtr& cookie)
{
    AnswerFailure(ReportThread::kIceClient, ex, [&](const RequestOutcome&) {
        Ice::getProcessLogger()->error("getAppLogoFailure==>appId:" + std::to_string(cookie->appId));
    });
}

void ZelkAppManagerCallBack::ignoreFailure(const Ice::Exception&) {}

// Handed to the launcher on the Ice client thread, as it expects; it judges
// the answer's code itself.
void ZelkSsoCallBack::getSsoTokenCB(const GetSsoTokenResponse& response)
{
    AnswerRequest(
        ReportThread::kIceClient, [&] { return m_launcher ? RequestOutcome::Answered() : RequestOutcome::Quiet(); },
        [&](const RequestOutcome&) { m_launcher->GetSsoTokenS2C(m_first, m_second, response); });
}

} // namespace Zelk
