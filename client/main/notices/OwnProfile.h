// The own avatar in the head control, the own user-information notice and
// the module bars of the corporation's tab rules (IMainOwnProfile). Module
// icons are downloaded once and then read from the message store's
// association of address and file.
#pragma once

#include "FileTransferNotify.h"
#include "TransferInfo.h"
#include "main/MainFrameParts.h"
#include "main/notices/ModuleBars.h"
#include "main/tray/NoticeContext.h"

#include <ZelkDataSource/IZelkImmsgDB.h>
#include <ZelkDataSource/IZelkShareData.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace DuiLib {

class COwnProfile : public IMainOwnProfile, public Zelk::FileTransferNotify {
public:
    struct Services {
        // Starts a resource download; the transfer id, 0 or below when it
        // did not start.
        std::function<int(const Zelk::TransferInfo&)> downloadRes;
        // Asks for a user's head icon again.
        std::function<void(int userId)> requestUserIcon;
        // Hands the parsed tab rules to the work launcher.
        std::function<void(const TabModuleMap&)> setTabModules;
        // The MD5 of a file (empty when it cannot be read).
        std::function<std::string(const std::wstring&)> fileMd5;
        // The file downloaded before for an icon address (the message
        // store's association), and storing a new one.
        std::function<std::string(const std::string& uri)> storedIconFile;
        std::function<void(const std::string& uri, const std::string& path)> storeIconFile;
    };

    COwnProfile(std::shared_ptr<INoticeContext> context, Quarn::IZelkImmsgDB* immsgDB,
                Quarn::IZelkShareData* shareData);
    // Services left empty keep the ones the profile has.
    void SetServices(Services services);

    void LoadOwnAvatar(CPaintManagerUI& pm) override;
    void OnUserIconChanged(CPaintManagerUI& pm, int userId, bool changed) override;
    void OnUserInfo(CPaintManagerUI& pm, const Zelk::RosterCookie& cookie) override;
    // The own record's answers, and any other one while another person's
    // icon is asked for again on it (requestUserIcon).
    bool ConcernsUserInfo(const Zelk::RosterCookie& cookie) const override;
    void OnUserConfig(CPaintManagerUI& pm) override;
    // Rebuilds the bars from the rules' text (OnUserConfig with the setting).
    void BuildModuleBars(CPaintManagerUI& pm, const std::string& rules);

    // A finished icon download (user-interface thread).
    void OnIconDownloaded(CPaintManagerUI& pm, int transferId, const std::string& localPath, const std::string& uri);
    // The transfer layer's notices; any thread. The results are handed to
    // the user-interface thread while the main window's paint manager lives.
    void SetPaintManager(CPaintManagerUI* pm, std::weak_ptr<bool> alive);
    void OnPreTransfer(const int32_t&, const std::string&, const int32_t&, const int32_t&, const int64_t&,
                       const int64_t&) override
    {
    }
    void OnTransfering(const int32_t&, const std::string&, const int32_t&, const int32_t&, const int64_t&,
                       const int64_t&, const double&) override
    {
    }
    void OnPostTransfer(const int32_t& key, const std::string& localPath, const std::string& transferKey,
                        const int32_t& type, const int32_t& direction, const int64_t& fileSize,
                        const int64_t& position, const std::string& uri, const int32_t& errorCode,
                        const std::string& errorText) override;

    std::wstring GetOwnAvatarPath() const override { return m_avatarPath; }
    size_t PendingDownloads() const { return m_downloads.size(); }

private:
    void RefreshOwnAvatar(CPaintManagerUI& pm);
    void ShowAvatar(CPaintManagerUI& pm, const std::wstring& path);
    std::wstring ModuleIcon(const std::wstring& controlName, const std::string& iconUrl);

    std::shared_ptr<INoticeContext> m_context;
    Quarn::IZelkImmsgDB* m_immsgDB;
    Quarn::IZelkShareData* m_shareData;
    Services m_services;
    std::wstring m_avatarPath;
    std::string m_avatarMd5;
    std::map<int, std::wstring> m_downloads;
    std::mutex m_uiLock;
    // requestUserIcon is set: read by the answers' threads.
    std::atomic<bool> m_asksUserIcons{false};
    CPaintManagerUI* m_pm = nullptr;
    std::weak_ptr<bool> m_pmAlive;
};

} // namespace DuiLib
