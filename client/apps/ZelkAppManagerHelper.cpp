/*
 * Sends the catalogue, logo and sign-on requests and passes reads and writes on to the apps store.
 * A request method fills a request, creates a fresh callback object and begins an Ice call inside
 * IssueRequest, so the answer arrives later in that object and not in the method that asked. The
 * category and app-list requests carry the stamp read back from the store, which ties the two
 * halves together. Start opens the database and the logo worker, Stop ends both. One mutex guards
 * the worker pointer and another the held app-list stamp.
 */
#include "apps/ZelkAppManagerHelper.h"

#include "ZelkRequestCommon.h"
#include "ZelkRequestRoad.h"
#include "apps/DownloadAppLogoThread.h"
#include "apps/ZelkAppManagerCallBack.h"

#include "common/StringHelper.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <glog/logging.h>

#include <functional>
#include <utility>

namespace Zelk {

namespace {

// Held for the first creation as well as for the test replacement, so two threads calling
// GetInstance at once cannot each build a helper.
std::mutex g_instanceMutex;
ZelkAppManagerHelperPtr g_instance;

AppManagerPrx AppManagerProxy()
{
    // The proxy is taken from the request session for each call and not kept, so the helper, which
    // lives as long as the process, holds none from an earlier session.
    return RequestSession().Proxy<AppManagerPrx>("Zelk.AppManager.ID");
}

// Runs one request's steps; an Ice failure on the way is logged and makes
// the request count as not started.
bool Issue(const char* prefix, const std::function<void()>& start)
{
    return IssueRequest(std::string("[ZelkAppManagerHelper]==>") + prefix, start);
}

// Save is called for every item, even after one has failed, and each call overwrites the result:
// writes that give false, true end as true. emptyResult is what remains when the loop never runs.
template <class Seq, class Save>
bool SaveEach(const Seq& list, bool emptyResult, Save save)
{
    bool result = emptyResult;
    for (const auto& item : list)
        result = save(item);
    return result;
}

} // namespace

ZelkAppManagerHelperPtr ZelkAppManagerHelper::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new ZelkAppManagerHelper();
    // The caller gets a counted handle of its own, so a helper it is using survives a later
    // SetInstanceForTesting.
    return g_instance;
}

void ZelkAppManagerHelper::SetInstanceForTesting(const ZelkAppManagerHelperPtr& instance)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance = instance;
}

ZelkAppManagerHelper::ZelkAppManagerHelper()
{
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource();
    Quarn::QueryDataSource(query, Quarn::IID_IZelkAppManager, m_appStore);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, m_shareData);
    // The helper is still built without a store. The facade methods test m_appStore on each call
    // and report failure, so callers need no check of their own.
    if (!m_appStore)
        LOG(ERROR) << "[ZelkAppManagerHelper]==>the apps store is not available";
}

// The helper never deletes these two objects; whoever passes them in must keep them alive for as
// long as the helper is used.
ZelkAppManagerHelper::ZelkAppManagerHelper(Quarn::IZelkAppManager* appStore, Quarn::IZelkShareData* shareData)
    : m_shareData(shareData), m_appStore(appStore)
{
}

ZelkAppManagerHelper::~ZelkAppManagerHelper()
{
    // The worker's callback holds a bare this pointer and no handle, so it does not keep the
    // helper alive and has to be ended before the members are destroyed.
    StopLogoThread();
}

// ---- lifetime ------------------------------------------------------------------

bool ZelkAppManagerHelper::Start()
{
    // The order of the tests matters: the path is read from m_shareData only once both pointers
    // are known to be set.
    const bool opened =
        m_appStore && m_shareData && m_appStore->OpenDB(WideToAnsi(m_shareData->GetAppManagerDbPath()).c_str());
    // A statement of its own, because writing it behind the && would skip the worker whenever the
    // database failed to open.
    const bool started = StartLogoThread();
    return opened && started;
}

// True in every case, also when no worker ran or there is no store, so the result says nothing
// about whether something was open.
bool ZelkAppManagerHelper::Stop()
{
    StopLogoThread();
    if (m_appStore)
        m_appStore->CloseDB();
    return true;
}

bool ZelkAppManagerHelper::StartLogoThread()
{
    std::lock_guard<std::mutex> lock(m_logoMutex);
    // A second start keeps the running worker and counts as success, so Start may be called again
    // without losing queued logos.
    if (m_logoThread)
        return true;
    // The worker outlives no helper: the helper stops it before it goes.
    std::unique_ptr<DownloadAppLogoThread> worker(
        new DownloadAppLogoThread([this](int appId) { ReqAppLogo(appId); }));
    // On failure the local pointer frees the worker and m_logoThread stays null, so
    // QueueAppLogoDownload keeps returning false and a later start can try afresh.
    if (!worker->Created() || !worker->Start())
        return false;
    m_logoThread = std::move(worker);
    return true;
}

bool ZelkAppManagerHelper::StopLogoThread()
{
    // The worker is moved out under the lock but stopped after it is released, so a stop that
    // takes time does not block QueueAppLogoDownload. Callers arriving meanwhile find a null
    // pointer and get false; a second stop finds nothing to do.
    std::unique_ptr<DownloadAppLogoThread> worker;
    {
        std::lock_guard<std::mutex> lock(m_logoMutex);
        worker = std::move(m_logoThread);
    }
    if (worker)
        worker->Stop();
    return true;
}

bool ZelkAppManagerHelper::QueueAppLogoDownload(int appId)
{
    // Held over both the test and the Push, so StopLogoThread cannot take the worker away between
    // them.
    std::lock_guard<std::mutex> lock(m_logoMutex);
    if (!m_logoThread)
        return false;
    m_logoThread->Push(appId);
    return true;
}

// ---- requests ------------------------------------------------------------------

bool ZelkAppManagerHelper::ReqAppCategory()
{
    return Issue("ReqAppCategory:", [this] {
        QueryAppCategoryRequest request;
        FillRequestHeader(request);
        request.corpId = LoginUnities::GetInstance()->GetCorpId();
        // GetDataVersion gives 0 when no stamp is stored or the read fails, so the request is sent
        // in that case too.
        request.lastUpdate = GetDataVersion(kAppDataVersionCategories);
        ZelkAppManagerCallBackPtr answer = new ZelkAppManagerCallBack();
        AppManagerProxy()->begin_queryAppCategory(
            request, newCallback_AppManager_queryAppCategory(answer, &ZelkAppManagerCallBack::queryAppCategoryCB,
                                                             &ZelkAppManagerCallBack::ignoreFailure));
    });
}

bool ZelkAppManagerHelper::ReqAppList()
{
    return Issue("ReqAppList:", [this] {
        GetAppListRequest request;
        FillRequestHeader(request);
        request.lastUpdate = GetDataVersion(kAppDataVersionAppList);
        ZelkAppManagerCallBackPtr answer = new ZelkAppManagerCallBack();
        AppManagerProxy()->begin_getUserAppList(
            request, newCallback_AppManager_getUserAppList(answer, &ZelkAppManagerCallBack::getUserAppListCB,
                                                           &ZelkAppManagerCallBack::ignoreFailure));
    });
}

bool ZelkAppManagerHelper::ReqAppInfo(const std::vector<int>& appIds)
{
    // The list is captured by reference, which relies on IssueRequest running the steps before it
    // returns; deferring them would leave a dangling reference.
    return Issue("ReqAppInfo:", [&appIds] {
        QueryAppInfoRequest request;
        FillRequestHeader(request);
        request.appIds = appIds;
        ZelkAppManagerCallBackPtr answer = new ZelkAppManagerCallBack();
        AppManagerProxy()->begin_queryAppInfo(
            request, newCallback_AppManager_queryAppInfo(answer, &ZelkAppManagerCallBack::queryAppInfoCB,
                                                         &ZelkAppManagerCallBack::ignoreFailure));
    });
}

bool ZelkAppManagerHelper::ReqAppLogo(int appId)
{
    return Issue("ReqAppLogo failed:", [appId] {
        GetAppLogoRequest request;
        FillRequestHeader(request);
        request.appId = appId;
        ZelkAppManagerCallBackPtr answer = new ZelkAppManagerCallBack();
        // An Ice exception does not tell which app was asked for, so the id travels in the cookie,
        // which Ice hands to the answer and to the failure method alike.
        AppManagerCookiePtr cookie = new AppManagerCookie(appId);
        AppManagerProxy()->begin_getAppLogo(
            request,
            newCallback_AppManager_getAppLogo(answer, &ZelkAppManagerCallBack::getAppLogoCB,
                                              &ZelkAppManagerCallBack::getAppLogoFailure),
            cookie);
    });
}

bool ZelkAppManagerHelper::ReqSsoToken(std::shared_ptr<ISsoTokenReceiver> receiver, const std::string& code,
                                       const std::string& url)
{
    return IssueRequest("[OnSignalHandle]==>", [&] {
        GetSsoTokenRequest request;
        FillRequestHeader(request);
        request.tokenFlag = 0;
        request.domains = {"*"};
        // The receiver is moved into the answer object, which also copies both texts. Nothing the
        // Ice call needs later refers to this function's arguments.
        ZelkSsoCallBackPtr answer = new ZelkSsoCallBack(std::move(receiver), code, url);
        RequestSession()
            .Proxy<UserManagerPrx>("Zelk.UserManager.ID")
            ->begin_getSsoToken(request, newCallback_UserManager_getSsoToken(answer, &ZelkSsoCallBack::getSsoTokenCB,
                                                                             &ZelkSsoCallBack::getSsoTokenFailure));
    });
}

// ---- store facade --------------------------------------------------------------

bool ZelkAppManagerHelper::GetAppCategoryList(AppCategorySeq& list)
{
    return m_appStore && m_appStore->GetAppCategoryList(list);
}

bool ZelkAppManagerHelper::GetCategoryApps(int categoryId, AppInfoSeq& apps)
{
    // Matching apps are appended to the caller's list, which is not cleared here. With versions
    // for apps 3 and 5 and a category holding 3, 4 and 5, app 4 is left out, and 3 and 5 are added
    // if they are work apps. True with nothing added means that none matched.
    if (!m_appStore)
        return false;
    AppVersionSeq versions;
    if (!m_appStore->GetAppVersionList(versions))
        return false;
    AppInfoSeq inCategory;
    if (!m_appStore->GetAppInfoListByCategory(categoryId, inCategory))
        return false;
    for (const AppInfo& app : inCategory) {
        for (const AppVersion& version : versions) {
            if (version.app_id != app.app_id)
                continue;
            if (app.app_type == kAppTypeWorkApp)
                apps.push_back(app);
            // The first version row decides; without the break an app with two rows would be
            // listed twice.
            break;
        }
    }
    return true;
}

bool ZelkAppManagerHelper::GetAppInfoListByType(int appType, const std::string& subType, AppInfoSeq& list)
{
    return m_appStore && m_appStore->GetAppInfoListByType(appType, subType, list);
}

bool ZelkAppManagerHelper::GetAppInfo(int appId, AppInfo& app)
{
    return m_appStore && m_appStore->GetAppInfo(appId, app);
}

bool ZelkAppManagerHelper::GetAppInfoByCode(const std::string& appCode, AppInfo& app)
{
    return m_appStore && m_appStore->GetAppInfoByCode(appCode, app);
}

bool ZelkAppManagerHelper::SaveAppTip(const Quarn::AppTip& tip)
{
    return m_appStore && m_appStore->SaveAppTip(tip);
}

bool ZelkAppManagerHelper::DeleteAppTip(int appType, int appId)
{
    return m_appStore && m_appStore->DeleteAppTip(appType, appId);
}

bool ZelkAppManagerHelper::GetAppTipList(std::vector<Quarn::AppTip>& list)
{
    return m_appStore && m_appStore->GetAppTipList(list);
}

bool ZelkAppManagerHelper::GetAppAlert(int appId, int& alertReceive, int& alertAcquire)
{
    // Set before the store is tested, so the caller reads zeros even when there is no store.
    alertReceive = 0;
    alertAcquire = 0;
    return m_appStore && m_appStore->GetAppAlert(appId, alertReceive, alertAcquire);
}

bool ZelkAppManagerHelper::SetAppAlert(int appId, int alertReceive, int alertAcquire)
{
    return m_appStore && m_appStore->SetAppAlert(appId, alertReceive, alertAcquire);
}

bool ZelkAppManagerHelper::SaveAppCategories(const AppCategorySeq& list)
{
    return m_appStore &&
           SaveEach(list, true, [this](const AppCategory& item) { return m_appStore->SaveAppCategory(item); });
}

bool ZelkAppManagerHelper::SaveAppVersions(const AppVersionSeq& list)
{
    return m_appStore &&
           SaveEach(list, true, [this](const AppVersion& item) { return m_appStore->SaveAppVersion(item); });
}

bool ZelkAppManagerHelper::SaveAppInfos(const AppInfoSeq& list)
{
    return m_appStore && SaveEach(list, false, [this](const AppInfo& item) { return m_appStore->SaveAppInfo(item); });
}

bool ZelkAppManagerHelper::SetDataVersion(int type, int64_t timestamp)
{
    return m_appStore && m_appStore->SetDataVersion(type, timestamp);
}

void ZelkAppManagerHelper::HoldAppListStamp(int64_t timestamp)
{
    // Only one stamp is held: a newer list replaces the stamp of one whose details have not been
    // stored yet.
    std::lock_guard<std::mutex> lock(m_stampMutex);
    m_heldAppListStamp = timestamp;
}

void ZelkAppManagerHelper::StoreHeldAppListStamp()
{
    int64_t stamp = -1;
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        // The swap takes the stamp and leaves -1 in one step, so it is written once: after a hold
        // of 500 the first call stores 500 and a second finds -1 and writes nothing. The database
        // write happens outside the lock.
        std::swap(stamp, m_heldAppListStamp);
    }
    if (stamp >= 0)
        SetDataVersion(kAppDataVersionAppList, stamp);
}

int64_t ZelkAppManagerHelper::GetDataVersion(int type)
{
    int64_t stamp = 0;
    // A failed read returns a plain 0 and ignores whatever the store may have put into stamp.
    if (!m_appStore || !m_appStore->GetDataVersion(type, stamp))
        return 0;
    return stamp;
}

} // namespace Zelk
