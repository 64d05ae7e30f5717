// The client's adapters between parts that were built apart: the session
// notices reach the recent list and the session-list synchronisation of the
// signed-in main window through them.
#pragma once

#include "main/notices/NoticeParts.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <duilib/UIlib.h>

#include <functional>
#include <memory>

namespace DuiLib {
class CSessionManager;
class CTrayIcon;
} // namespace DuiLib

namespace Zelk {

// The notices' recent list over Zelk::GetRecentSessions(); every call does
// nothing while there is no session tab.
std::shared_ptr<DuiLib::INoticeRecentList> MakeNoticeRecentList();

// The session manager of the main window on pm (the owner of its session
// tab), or null.
DuiLib::CSessionManager* SessionManagerOf(DuiLib::CPaintManagerUI* pm);

// The session-list synchronisation of a main window: the requests go through
// its session manager, deleted sessions leave the tray, the records go to the
// session manager's message store and the gathered list is handed to loadList.
std::shared_ptr<DuiLib::ISessionListSync> MakeSessionListSync(
    std::function<DuiLib::CSessionManager*()> manager, std::weak_ptr<DuiLib::CTrayIcon> tray,
    std::function<void(const Quarn::SessionInfoList&)> loadList);

} // namespace Zelk
