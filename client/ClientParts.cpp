#include "ClientParts.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "main/MainFrameParts.h"
#include "main/notices/MainHotKeys.h"
#include "main/notices/MainSessionNotices.h"
#include "main/notices/OwnProfile.h"
#include "main/session_label/SessionManager.h"
#include "main/tray/MainTray.h"

#include <ZelkDataSource/DataSourceLoader.h>

namespace Zelk {

namespace {

// The tray icon, the session notices, the hot keys and the own profile.
void InstallTrayAndNotices(DuiLib::MainFrameParts& parts)
{
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(WideToUtf8(GetExeDir(true)));
    Quarn::IZelkConfigDB* config = nullptr;
    Quarn::IZelkImmsgDB* immsg = nullptr;
    Quarn::IZelkShareData* share = nullptr;
    Quarn::QueryDataSource(query, Quarn::IID_IZelkConfigDB, config);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkImmsgDB, immsg);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, share);
    const std::shared_ptr<DuiLib::INoticeContext> context = DuiLib::MakeClientNoticeContext();
    auto notices = std::make_shared<DuiLib::CMainSessionNotices>(context,
                                                                 DuiLib::CMainSessionNotices::Stores{config, immsg});
    parts.notices = notices;
    parts.makeTray = [context, notices](DuiLib::CPaintManagerUI& pm, DuiLib::HWND) {
        auto icon = std::make_shared<DuiLib::CTrayIcon>(&pm, context);
        notices->SetTray(icon);
        return std::unique_ptr<DuiLib::IMainTray>(new DuiLib::CMainTray(icon));
    };
    parts.hotKeys = std::make_shared<DuiLib::CMainHotKeys>(config);
    parts.profile = std::make_shared<DuiLib::COwnProfile>(context, immsg, share);
}

} // namespace

void InstallClientParts()
{
    DuiLib::MainFrameParts frameParts;
    Zelk::SessionManagerParts sessionParts;

    InstallTrayAndNotices(frameParts);

    DuiLib::SetMainFrameParts(std::move(frameParts));
    DuiLib::CSessionManager::InstallParts(sessionParts);
}

} // namespace Zelk
