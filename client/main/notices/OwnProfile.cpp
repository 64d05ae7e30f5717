/*
 * Shows the own user's avatar in the head control and rebuilds the bars of web modules from the
 * tab rules. A module icon comes from the stored file of its address, or else a download starts
 * and its control name is noted in m_downloads under the transfer id. The finished transfer enters
 * through OnPostTransfer on any thread, is posted to the user-interface thread and ends in
 * OnIconDownloaded, which stores the file and sets the icon. The lock covers just the paint
 * manager and its life flag, so m_downloads belongs to the user-interface thread.
 */
#include "main/notices/OwnProfile.h"

#include "ZelkUIRoster.h"
#include "common/FileDigest.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "login/LoginCookie.h"
#include "main/CustomControls.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"

#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <glog/logging.h>

namespace DuiLib {

namespace {

const wchar_t kDefaultAvatar[] = L"main/image/default_avatar.png";

} // namespace

// The three file services get working defaults here. The other three stay empty until SetServices,
// which is why their callers test them first. Without a message store the lookup gives an empty
// path, which ModuleIcon takes as an icon not yet downloaded.
COwnProfile::COwnProfile(std::shared_ptr<INoticeContext> context, Quarn::IZelkImmsgDB* immsgDB,
                         Quarn::IZelkShareData* shareData)
    : m_context(std::move(context)), m_immsgDB(immsgDB), m_shareData(shareData)
{
    m_services.fileMd5 = [](const std::wstring& path) { return Zelk::FileMd5Hex(path.c_str()); };
    m_services.storedIconFile = [this](const std::string& uri) {
        return m_immsgDB && m_context ? m_immsgDB->GetImageAssociated(m_context->OwnUserId(), uri) : std::string();
    };
    m_services.storeIconFile = [this](const std::string& uri, const std::string& path) {
        if (m_immsgDB && m_context)
            m_immsgDB->SetImageAssociated(m_context->OwnUserId(), uri, path);
    };
}

void COwnProfile::SetServices(Services services)
{
    auto keep = [](auto& mine, auto& given) {
        if (given)
            mine = std::move(given);
    };
    keep(m_services.downloadRes, services.downloadRes);
    keep(m_services.requestUserIcon, services.requestUserIcon);
    keep(m_services.setTabModules, services.setTabModules);
    keep(m_services.fileMd5, services.fileMd5);
    keep(m_services.storedIconFile, services.storedIconFile);
    keep(m_services.storeIconFile, services.storeIconFile);
    // Read from the merged services, not from the argument: a callable kept from an earlier call
    // counts too, and a given one has just been moved out.
    m_asksUserIcons = static_cast<bool>(m_services.requestUserIcon);
}

void COwnProfile::ShowAvatar(CPaintManagerUI& pm, const std::wstring& path)
{
    auto* icon = dynamic_cast<CStatusIconUI*>(pm.FindControl(L"st_myicon"));
    if (!icon)
        return;
    // Until the own picture is downloaded the head shows the default one; so
    // does a file that holds no picture (what a broken download left).
    if (path.empty() || !win::FileExists(path) || !icon->SetIconFile(path))
        icon->SetIconFile(CPaintManagerUI::GetResourcePath() + kDefaultAvatar);
}

// Draws without comparing and sets the digest that RefreshOwnAvatar later compares with. An
// unreadable file leaves an empty digest, so the first readable picture differs from it and is
// drawn.
void COwnProfile::LoadOwnAvatar(CPaintManagerUI& pm)
{
    if (!m_context)
        return;
    m_avatarPath = m_context->GetSessionIcon(0, m_context->OwnUserId());
    ShowAvatar(pm, m_avatarPath);
    m_avatarMd5 = m_services.fileMd5(m_avatarPath);
}

// Compares the content of the files, not their paths. On equal digests m_avatarPath keeps naming
// the file that was drawn.
void COwnProfile::RefreshOwnAvatar(CPaintManagerUI& pm)
{
    if (!m_context)
        return;
    const std::wstring path = m_context->GetSessionIcon(0, m_context->OwnUserId());
    const std::string md5 = m_services.fileMd5(path);
    // The same picture under a new file is not drawn again.
    if (md5 == m_avatarMd5)
        return;
    m_avatarMd5 = md5;
    m_avatarPath = path;
    ShowAvatar(pm, path);
}

void COwnProfile::OnUserIconChanged(CPaintManagerUI& pm, int userId, bool changed)
{
    if (changed && m_context && userId == m_context->OwnUserId())
        RefreshOwnAvatar(pm);
}

// An answer about another person leads at most to a request for that person's icon. One about the
// own user refreshes the avatar whatever its kind; the departments are announced for the own-user
// kind alone.
void COwnProfile::OnUserInfo(CPaintManagerUI& pm, const Zelk::RosterCookie& cookie)
{
    if (!m_context)
        return;
    const int ownId = m_context->OwnUserId();
    if (cookie.id != ownId) {
        if (m_services.requestUserIcon)
            m_services.requestUserIcon(cookie.id);
        return;
    }
    if (cookie.kind == Zelk::kRosterCookieOwnUser) {
        Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
        std::vector<int> departments;
        if (roster->GetVisibleDepartmentIds(departments))
            roster->SignalDepartmentIds(departments);
        int own = 0;
        if (roster->GetPersonDepartmentId(ownId, own))
            roster->SignalSelfDepartment(own);
    }
    RefreshOwnAvatar(pm);
    Quarn::PersonIcon icon;
    if (m_context->GetOwnPersonIcon(icon) && !icon.icon_url.empty()) {
        const std::wstring path = Zelk::Utf8ToWide(icon.path);
        if (win::FileExists(path) && win::FileExists(path + L"_small") && m_services.requestUserIcon)
            m_services.requestUserIcon(ownId);
    }
}

// Uses the atomic flag because m_services must not be read on an answer's thread while SetServices
// assigns it. Without an icon request OnUserInfo would do nothing for another person, so such an
// answer is declined here.
bool COwnProfile::ConcernsUserInfo(const Zelk::RosterCookie& cookie) const
{
    return m_context && (m_asksUserIcons || cookie.id == m_context->OwnUserId());
}

// A missing setting leaves the bars as they stand. A setting that cannot be parsed gives no rules,
// so the bars are cleared and stay empty.
void COwnProfile::OnUserConfig(CPaintManagerUI& pm)
{
    std::string rules;
    if (!m_context || !m_context->GetConfigString("zelk_tabs_4_pc", rules))
        return;
    BuildModuleBars(pm, rules);
}

// Returns what can be shown at once; an empty result makes BuildModuleBars use its default
// picture. The download runs on behind it and reaches the control by its name.
std::wstring COwnProfile::ModuleIcon(const std::wstring& controlName, const std::string& iconUrl)
{
    if (iconUrl.empty())
        return std::wstring();
    const std::wstring stored = Zelk::Utf8ToWide(m_services.storedIconFile(iconUrl));
    // The association can outlive its file, so a file that is gone from the disk is fetched again.
    if (!stored.empty() && win::FileExists(stored))
        return stored;
    if (!m_services.downloadRes) {
        LOG(INFO) << "[COwnProfile]==>no transfer front for a module icon";
        return stored;
    }
    // A fresh GUID is both transfer key and file name, so two downloads of the same address do not
    // write to one file. The name is appended directly to the folder, which therefore has to end
    // in a separator.
    const std::string name = Zelk::CreateGuidString();
    const std::string folder = m_shareData ? Zelk::WideToUtf8(m_shareData->GetImageCacheDir()) : std::string();
    Zelk::TransferInfo info;
    info.transferKey = name;
    info.type = Zelk::kTransferFile;
    info.direction = Zelk::kTransferDownload;
    info.localPath = folder + name;
    info.uri = iconUrl;
    info.observer = this;
    const int id = m_services.downloadRes(info);
    // The id is known only after the start. A finish reported meanwhile by another thread is
    // queued for the user-interface thread, so it finds this entry already written.
    if (id > 0)
        m_downloads[id] = controlName;
    return stored;
}

void COwnProfile::BuildModuleBars(CPaintManagerUI& pm, const std::string& text)
{
    CModuleBars bars(pm);
    // m_downloads is kept across a rebuild. Control names depend on the rule's type and key alone,
    // so an icon asked for before the rebuild still finds the new control.
    bars.Clear();
    const std::vector<ParsedTabRule> rules = ParseTabRules(text);
    for (const ParsedTabRule& rule : rules) {
        const std::wstring key = Zelk::Utf8ToWide(rule.key);
        const TabModule& m = rule.module;
        // This name is the link between a download and its control: key "7" gives "InlinePage_7"
        // for type 1 and "Xaro_7" for type 2.
        const std::wstring control = (m.type == 1 ? L"InlinePage_" : L"Xaro_") + key;
        std::wstring icon = ModuleIcon(control, Zelk::WideToUtf8(m.iconUrl));
        if (m.type == 1) {
            if (icon.empty())
                icon = L"main/image/main_inlinepage_default.png";
            bars.AddInlinePageOption(key, icon, m.labelZhCN, m.moduleUrl);
        } else {
            if (icon.empty())
                icon = L"main/image/main_xaro_default.png";
            bars.AddXaroButton(key, icon, m.labelZhCN, m.moduleUrl);
        }
    }
    // An empty map is handed over as well, so the launcher also learns that the last rule is gone.
    if (m_services.setTabModules)
        m_services.setTabModules(TabModulesOf(rules));
}

void COwnProfile::OnIconDownloaded(CPaintManagerUI& pm, int transferId, const std::string& localPath,
                                   const std::string& uri)
{
    // Stored before the id is looked up, so even a download that no control waits for spares a
    // later one.
    m_services.storeIconFile(uri, localPath);
    auto it = m_downloads.find(transferId);
    if (it == m_downloads.end())
        return;
    CModuleBars(pm).SetIconOf(it->second, Zelk::Utf8ToWide(localPath));
    m_downloads.erase(it);
}

void COwnProfile::SetPaintManager(CPaintManagerUI* pm, std::weak_ptr<bool> alive)
{
    // Pointer and life flag change under one lock, so OnPostTransfer cannot pair a new manager
    // with the flag of an old one.
    std::lock_guard<std::mutex> lock(m_uiLock);
    m_pm = pm;
    m_pmAlive = std::move(alive);
}

void COwnProfile::OnPostTransfer(const int32_t& key, const std::string& localPath, const std::string&,
                                 const int32_t&, const int32_t&, const int64_t&, const int64_t&,
                                 const std::string& uri, const int32_t& errorCode, const std::string& errorText)
{
    const bool failed = errorCode != 0 || !errorText.empty();
    CPaintManagerUI* pm = nullptr;
    std::weak_ptr<bool> alive;
    {
        // Held only for the copy, not while posting. The raw pointer is used later on the
        // user-interface thread, and only while the copied flag says that the manager lives.
        std::lock_guard<std::mutex> lock(m_uiLock);
        pm = m_pm;
        alive = m_pmAlive;
    }
    if (!pm)
        return;
    const int id = key;
    // A failed fetch is forgotten: the next rebuild of the bars fetches the
    // icon again under a new id.
    if (failed)
        win::PostToUiWhileAlive(alive, [this, id] { m_downloads.erase(id); });
    else
        win::PostToUiWhileAlive(alive, [this, pm, id, localPath, uri] { OnIconDownloaded(*pm, id, localPath, uri); });
}

} // namespace DuiLib
