// The main window's synchronisation of the session list: asks the server for
// the sessions changed since the stored time stamp, gathers the pages,
// removes the sessions the server marks deleted, stores the result, moves
// the time stamp on and reloads the recent list. User-interface thread only.
#pragma once

#include "ZelkUIChatMsg.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <cstdint>
#include <functional>
#include <set>

namespace DuiLib {

class CSessionManager;

// What the synchronisation reaches of the main window and the session tab.
class ISessionListHost {
public:
    virtual ~ISessionListHost() = default;
    // Asks for the sessions changed since lastTime; false when there is no
    // session manager (before sign-in).
    virtual bool RequestSessionList(int64_t lastTime) = 0;
    virtual void RemoveRecentItem(const Quarn::SESSION_INFO& record) = 0;
    virtual void RemoveTraySession(int type, int key) = 0;
    // The selected session; false when none is selected.
    virtual bool GetSelectedSession(int& type, int& key) = 0;
    // Clears the selection and shows the empty pane.
    virtual void ClearSelection() = 0;
    // Selects the session and opens it again.
    virtual void SelectSession(int type, int key) = 0;
    // Rebuilds the recent list and the tray box from the records.
    virtual void LoadSessionList(const Quarn::SessionInfoList& sessions) = 0;
};

class CSessionListSync {
public:
    // Data type of the session list's time stamp in the roster store.
    static constexpr int kSessionTableVer = 3;
    // The server's page; a page this full means more may follow.
    static constexpr size_t kFullPage = 200;

    typedef std::function<Quarn::IZelkImmsgDB*()> StoreSource;
    CSessionListSync(ISessionListHost& host, StoreSource store);

    // Starts a synchronisation from the stored time stamp.
    void GetSessionList();
    // One answer page (a copy, on the user-interface thread).
    void OnSessionList(const Zelk::GetSessionListResponse& response);
    // The second answer layout: nothing produces it.
    void OnSessionList2(const Zelk::SessionListReqUI& request, const Zelk::GetSessionListResponse2& response);

    bool InProgress() const { return m_asked >= 0; }

private:
    void Finish();
    void Reset();

    ISessionListHost& m_host;
    StoreSource m_store;
    Quarn::SessionInfoList m_gathered;
    std::set<int> m_gatheredIds;
    int64_t m_newest = 0;
    // The time the page in flight was asked from; -1 when none is.
    int64_t m_asked = -1;
};

// The host over the session manager; the tray and the list reload are the
// main window's.
class CSessionManagerListHost : public ISessionListHost {
public:
    CSessionManagerListHost(std::function<CSessionManager*()> manager, std::function<void(int, int)> removeTray,
                            std::function<void(const Quarn::SessionInfoList&)> loadList);
    bool RequestSessionList(int64_t lastTime) override;
    void RemoveRecentItem(const Quarn::SESSION_INFO& record) override;
    void RemoveTraySession(int type, int key) override;
    bool GetSelectedSession(int& type, int& key) override;
    void ClearSelection() override;
    void SelectSession(int type, int key) override;
    void LoadSessionList(const Quarn::SessionInfoList& sessions) override;

private:
    std::function<CSessionManager*()> m_manager;
    std::function<void(int, int)> m_removeTray;
    std::function<void(const Quarn::SessionInfoList&)> m_loadList;
};

} // namespace DuiLib
