// The account's local copy of the work-app catalogue: categories, apps, their
// version state, the sync stamps sent with the next request, unread app tips
// and the user's alert settings. The database path is in the ANSI code page;
// texts are UTF-8.
#pragma once

#include <ZelkDataSource/IZelkStoreFile.h>
#include <ZelkSlice/ZelkTypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn {

// An app's unread notice for the user.
struct AppTip {
    int32_t app_type = 0;
    int32_t app_id = 0;
    int32_t msg_count = 0;
    std::string last_msg_url;
    std::string last_msg_title;
    std::string last_msg_content;
};

class IZelkAppManager : public IZelkStoreFile {
public:
    virtual ~IZelkAppManager() = default;

    virtual bool OpenDB(const char* path) = 0;
    virtual bool CloseDB() = 0;
    virtual bool SaveAppCategory(const Zelk::AppCategory& category) = 0;
    // Appends, highest priority first.
    virtual bool GetAppCategoryList(Zelk::AppCategorySeq& list) = 0;
    virtual bool IsAppCategoryExist(int categoryId) = 0;
    virtual bool SaveAppVersion(const Zelk::AppVersion& version) = 0;
    virtual bool DeleteAppList(const std::vector<int>& appIds) = 0;
    // Versions of the apps in state 0.
    virtual bool GetAppVersionList(Zelk::AppVersionSeq& list) = 0;
    virtual bool SaveAppInfo(const Zelk::AppInfo& app) = 0;
    virtual bool GetAppInfoByCode(const std::string& appCode, Zelk::AppInfo& app) = 0;
    // An empty sub type matches every sub type.
    virtual bool GetAppInfoListByType(int appType, const std::string& subType, Zelk::AppInfoSeq& list) = 0;
    virtual bool GetAppInfoListByCategory(int categoryId, Zelk::AppInfoSeq& list) = 0;
    virtual bool GetAppInfo(int appId, Zelk::AppInfo& app) = 0;
    // Type 4 is the category list's stamp.
    virtual bool SetDataVersion(int type, int64_t time) = 0;
    virtual bool GetDataVersion(int type, int64_t& time) = 0;
    virtual bool SaveAppTip(const AppTip& tip) = 0;
    virtual bool DeleteAppTip(int appType, int appId) = 0;
    virtual bool GetAppTipList(std::vector<AppTip>& list) = 0;
    // A negative value keeps the stored one.
    virtual bool SetAppAlert(int appId, int alertReceive, int alertAcquire) = 0;
    virtual bool GetAppAlert(int appId, int& alertReceive, int& alertAcquire) = 0;
};

} // namespace Quarn
