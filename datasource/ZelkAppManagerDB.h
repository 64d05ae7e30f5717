// The apps store: one keyed SQLite file per account; every operation runs under
// the store's own lock and reads or writes the file, nothing is cached.
#pragma once

#include "CritSec.h"
#include "DbBase.h"

#include <ZelkDataSource/IZelkAppManager.h>

#include <functional>

namespace Quarn {

// Nothing but the connection outlives a call: each operation compiles and drops its own statement.
// A statement that cannot be compiled or run shows as a false result, not as an exception.
class ZelkAppManagerDB : public IZelkAppManager {
public:
    ZelkAppManagerDB() = default;
    // Not copyable, because the object owns one connection together with the lock that guards it.
    ZelkAppManagerDB(const ZelkAppManagerDB&) = delete;
    ZelkAppManagerDB& operator=(const ZelkAppManagerDB&) = delete;
    ~ZelkAppManagerDB() override;

    bool OpenDB(const char* path) override;
    bool CloseDB() override;
    std::string TakeSetAsideFile() override { return m_db.TakeSetAsideFile(); }
    void SetDamageHandler(std::function<void()> handler) override { m_db.SetDamageHandler(std::move(handler)); }
    bool SaveAppCategory(const Zelk::AppCategory& category) override;
    // Like the other list getters, adds to the list it is given; a caller that wants only the
    // stored rows passes an empty one.
    bool GetAppCategoryList(Zelk::AppCategorySeq& list) override;
    bool IsAppCategoryExist(int categoryId) override;
    bool SaveAppVersion(const Zelk::AppVersion& version) override;
    bool DeleteAppList(const std::vector<int>& appIds) override;
    bool GetAppVersionList(Zelk::AppVersionSeq& list) override;
    bool SaveAppInfo(const Zelk::AppInfo& app) override;
    bool GetAppInfoByCode(const std::string& appCode, Zelk::AppInfo& app) override;
    bool GetAppInfoListByType(int appType, const std::string& subType, Zelk::AppInfoSeq& list) override;
    bool GetAppInfoListByCategory(int categoryId, Zelk::AppInfoSeq& list) override;
    bool GetAppInfo(int appId, Zelk::AppInfo& app) override;
    bool SetDataVersion(int type, int64_t time) override;
    bool GetDataVersion(int type, int64_t& time) override;
    bool SaveAppTip(const AppTip& tip) override;
    bool DeleteAppTip(int appType, int appId) override;
    bool GetAppTipList(std::vector<AppTip>& list) override;
    bool SetAppAlert(int appId, int alertReceive, int alertAcquire) override;
    bool GetAppAlert(int appId, int& alertReceive, int& alertAcquire) override;

private:
    // Takes no lock of its own, so callers hold m_lock. A null text means that sql has a single
    // placeholder.
    bool ReadAppInfoList(const char* sql, Zelk::AppInfoSeq& list, int value, const std::string* text);

    CDBBase m_db;
    // Must let one thread enter twice, as SetAppAlert calls GetAppAlert while holding it.
    CCritSec m_lock;
};

} // namespace Quarn
