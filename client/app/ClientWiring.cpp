/*
 * Bridges the session notices to the session tab through two adapters that are handed out only as
 * interfaces. The recent-list adapter keeps no pointer: each call asks for the current recent
 * sessions again, so it can be made before a session tab exists and used across a change of tabs.
 * The synchronisation adapter builds a list host from the caller's functions, runs the
 * synchronisation over it and forwards the requests and the server's answers.
 */
#include "ClientWiring.h"

#include "main/session_label/IRecentSessions.h"
#include "main/session_label/SessionListSync.h"
#include "main/session_label/SessionManager.h"
#include "main/session_label/SessionTab.h"
#include "main/tray/TrayIcon.h"

namespace Zelk {

namespace {

class NoticeRecentList : public DuiLib::INoticeRecentList {
public:
    bool FindRecentNode(int type, int key) override
    {
        // Filled only because the lookup demands it; the answer is just whether the item was
        // found.
        Quarn::SESSION_INFO record;
        IRecentSessions* recent = GetRecentSessions();
        return recent && recent->FindRecentItem(type, key, record);
    }

    bool GetRecentItem(int type, int key, Quarn::SESSION_INFO& record, std::wstring& title,
                       std::wstring& context) override
    {
        IRecentSessions* recent = GetRecentSessions();
        // The title and context are read only for an item that was found, so on false both stay as
        // the caller passed them.
        if (!recent || !recent->FindRecentItem(type, key, record))
            return false;
        title = recent->GetRecentItemTitle(type, key);
        context = recent->GetRecentItemContext(type, key);
        return true;
    }

    bool GetSessionDraftInfo(int type, int key, DuiLib::NoticeTagInfo& info) override
    {
        IRecentSessions* recent = GetRecentSessions();
        RecentTagInfo tag;
        if (!recent || !recent->GetSessionDraftInfo(type, key, tag))
            return false;
        // Copied only after a successful lookup, so a false return leaves info unchanged. The
        // flags become plain booleans: any value other than 0 counts as set.
        info.atFlag = tag.atFlag != 0;
        info.hasDraft = tag.hasDraft != 0;
        info.atSummary = tag.atSummary;
        info.draftText = tag.draftText;
        info.summary = tag.summary;
        return true;
    }

    // The notices write records they already read from the store: nothing
    // is stored again, and a group's pane title stays.
    void UpdateRecentItem(const Quarn::SESSION_INFO& record, bool ownDevice) override
    {
        if (IRecentSessions* recent = GetRecentSessions())
            recent->UpdateRecentItem(record, false, ownDevice, true);
    }

    void SortRecentItem(int type, int key) override
    {
        if (IRecentSessions* recent = GetRecentSessions())
            recent->SortRecentItem(type, key, false, false);
    }

    void SortRecentChildren() override
    {
        if (IRecentSessions* recent = GetRecentSessions())
            recent->SortRecentList();
    }

    void OpenSession(int type, int key, bool ownDevice) override
    {
        if (IRecentSessions* recent = GetRecentSessions())
            recent->OpenSession(type, key, ownDevice);
    }
};

// The synchronisation owns its host; both live as long as the notices hold them.
class ClientSessionListSync : public DuiLib::ISessionListSync {
public:
    // manager is passed to the host without a move because the store lookup below captures it as
    // well; loadList has a single user and can be moved.
    ClientSessionListSync(std::function<DuiLib::CSessionManager*()> manager, std::weak_ptr<DuiLib::CTrayIcon> tray,
                          std::function<void(const Quarn::SessionInfoList&)> loadList)
        : m_host(
              manager,
              [tray](int type, int key) {
                  // The weak pointer keeps this object from holding the icon alive; once the icon
                  // is gone, the removal is skipped.
                  if (const std::shared_ptr<DuiLib::CTrayIcon> icon = tray.lock())
                      icon->RemoveTraySession(type, key);
              },
              std::move(loadList)),
          m_sync(m_host, [manager]() -> Quarn::IZelkImmsgDB* {
              // Looked up when the store is asked for, not at construction. An empty function or
              // an absent manager yields a null store.
              DuiLib::CSessionManager* current = manager ? manager() : nullptr;
              return current ? current->GetImmsgDB() : nullptr;
          })
    {
    }

    void GetSessionList() override { m_sync.GetSessionList(); }
    void OnSessionList(const GetSessionListResponse& response) override { m_sync.OnSessionList(response); }
    void OnSessionList2(const SessionListReqUI& request, const GetSessionListResponse2& response) override
    {
        m_sync.OnSessionList2(request, response);
    }

private:
    // Must stay declared before m_sync, which is constructed with it: members are built in this
    // order and destroyed in reverse, so the host exists for the whole life of the
    // synchronisation.
    DuiLib::CSessionManagerListHost m_host;
    DuiLib::CSessionListSync m_sync;
};

} // namespace

std::shared_ptr<DuiLib::INoticeRecentList> MakeNoticeRecentList() { return std::make_shared<NoticeRecentList>(); }

DuiLib::CSessionManager* SessionManagerOf(DuiLib::CPaintManagerUI* pm)
{
    DuiLib::CSessionTab* tab = DuiLib::CSessionTab::ForPaintManager(pm);
    // The tab knows its owner by a more general type, so an owner of another class gives null,
    // just like a missing tab.
    return tab ? dynamic_cast<DuiLib::CSessionManager*>(tab->Owner()) : nullptr;
}

std::shared_ptr<DuiLib::ISessionListSync> MakeSessionListSync(
    std::function<DuiLib::CSessionManager*()> manager, std::weak_ptr<DuiLib::CTrayIcon> tray,
    std::function<void(const Quarn::SessionInfoList&)> loadList)
{
    return std::make_shared<ClientSessionListSync>(std::move(manager), std::move(tray), std::move(loadList));
}

} // namespace Zelk
