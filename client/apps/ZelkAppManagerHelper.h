// The work-app catalogue: keeps the account's apps store in step with the
// server (categories, then the user's app list, then the details of the apps
// in state 0), fronts that store for the windows, and fetches app logos one
// by one through a paced worker.
#pragma once

#include <ZelkDataSource/IZelkAppManager.h>
#include <ZelkSlice/ZelkService.h>

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>
#include <sigslot/sigslot.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn {
class IZelkShareData;
} // namespace Quarn

namespace Zelk {

class DownloadAppLogoThread;
class ISsoTokenReceiver;

// Data-version types of the apps store.
enum AppDataVersionType {
    kAppDataVersionCategories = 4,
    kAppDataVersionAppList = 5,
};

// The catalogue shows only apps whose version row has this state.
constexpr int kAppStateInUse = 0;
// Apps of this type are listed under their category.
constexpr int kAppTypeWorkApp = 4;

class ZelkAppManagerHelper;
typedef IceUtil::Handle<ZelkAppManagerHelper> ZelkAppManagerHelperPtr;

class ZelkAppManagerHelper : public IceUtil::Shared {
public:
    // Created on the first call and kept for the process.
    static ZelkAppManagerHelperPtr GetInstance();
    // Replaces the process-wide helper (tests); null makes the next
    // GetInstance create the usual one.
    static void SetInstanceForTesting(const ZelkAppManagerHelperPtr& instance);
    // A helper over the given stores (null: none).
    ZelkAppManagerHelper(Quarn::IZelkAppManager* appStore, Quarn::IZelkShareData* shareData);
    ~ZelkAppManagerHelper() override;

    // Opens the apps store and starts the logo worker; both are tried, true
    // when both succeed. Call on the user-interface thread.
    bool Start();
    bool Stop();
    // The store's file, for what it tells beside the store's operations.
    Quarn::IZelkStoreFile* StoreFile() const { return m_appStore; }
    bool StartLogoThread();
    bool StopLogoThread();
    // False when the logo worker is not running.
    bool QueueAppLogoDownload(int appId);

    // ---- requests: true when the asynchronous call was started ----
    bool ReqAppCategory();
    bool ReqAppList();
    bool ReqAppInfo(const std::vector<int>& appIds);
    bool ReqAppLogo(int appId);
    // The launcher's single sign-on token for one app: the answer reaches the
    // receiver with the code and the URL given here.
    static bool ReqSsoToken(std::shared_ptr<ISsoTokenReceiver> receiver, const std::string& code,
                            const std::string& url);

    // ---- facade over the apps store ----
    bool GetAppCategoryList(AppCategorySeq& list);
    // The work apps of a category that have a version row in state 0, in the
    // store's order (priority, highest first).
    bool GetCategoryApps(int categoryId, AppInfoSeq& apps);
    bool GetAppInfoListByType(int appType, const std::string& subType, AppInfoSeq& list);
    bool GetAppInfo(int appId, AppInfo& app);
    bool GetAppInfoByCode(const std::string& appCode, AppInfo& app);
    bool SaveAppTip(const Quarn::AppTip& tip);
    bool DeleteAppTip(int appType, int appId);
    bool GetAppTipList(std::vector<Quarn::AppTip>& list);
    // The app's alert counts; both stay 0 when the app has no alert row.
    bool GetAppAlert(int appId, int& alertReceive, int& alertAcquire);
    // A negative count keeps the stored one (0 for a new row).
    bool SetAppAlert(int appId, int alertReceive, int alertAcquire);
    // Each returns the result of the last write: true for an empty list of
    // categories or versions, false for an empty list of apps.
    bool SaveAppCategories(const AppCategorySeq& list);
    bool SaveAppVersions(const AppVersionSeq& list);
    bool SaveAppInfos(const AppInfoSeq& list);
    bool SetDataVersion(int type, int64_t timestamp);
    // The app list's stamp once the details of its apps in use are stored:
    // held while they are asked for, stored by the answer that saves them.
    // A list whose details never came is asked for again at the next sync.
    void HoldAppListStamp(int64_t timestamp);
    void StoreHeldAppListStamp();
    // 0 when none is stored.
    int64_t GetDataVersion(int type);

    // The new catalogue (always true); emitted on an Ice thread.
    sigslot::signal2<const AppInfoSeq&, const bool&> SignalAppInfoList;
    // A logo answer whatever its result code; emitted on an Ice thread.
    sigslot::signal2<const int&, const GetAppLogoResponse&> SignalAppLogo;
    // An app's unread count, emitted by the launcher's badge handler.
    sigslot::signal2<const int&, const int&> SignalAppTipCount;

private:
    ZelkAppManagerHelper();

    Quarn::IZelkShareData* m_shareData = nullptr;
    Quarn::IZelkAppManager* m_appStore = nullptr;
    std::mutex m_logoMutex;
    std::unique_ptr<DownloadAppLogoThread> m_logoThread;
    std::mutex m_stampMutex;
    int64_t m_heldAppListStamp = -1;
};

} // namespace Zelk
