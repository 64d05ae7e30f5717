// What the session notices reach of the session pane and of the session-list
// synchronisation, each through a narrow interface that its owner installs
// (CMainSessionNotices::SetRecentList, SetSessionListSync). Absent, the
// notices log what they would have asked.
#pragma once

#include "ZelkUIChatMsg.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <string>

namespace DuiLib {

// The recent list's side record of a session (mention, draft, summaries).
struct NoticeTagInfo {
    bool atFlag = false;
    bool hasDraft = false;
    std::wstring atSummary;
    std::wstring draftText;
    std::wstring summary;
};

// The recent-session list of the session pane.
class INoticeRecentList {
public:
    virtual ~INoticeRecentList() = default;
    virtual bool FindRecentNode(int type, int key) = 0;
    // A copy of the node's record, its title and its summary line; false
    // without a node.
    virtual bool GetRecentItem(int type, int key, Quarn::SESSION_INFO& record, std::wstring& title,
                               std::wstring& context) = 0;
    // False when the session has no side record.
    virtual bool GetSessionDraftInfo(int type, int key, NoticeTagInfo& info) = 0;
    // Writes the record into its node, making the node when there is none.
    virtual void UpdateRecentItem(const Quarn::SESSION_INFO& record, bool ownDevice) = 0;
    // Moves the session's node to its sorted place.
    virtual void SortRecentItem(int type, int key) = 0;
    // Sorts every node of the list.
    virtual void SortRecentChildren() = 0;
    // Makes the session current in the session pane.
    virtual void OpenSession(int type, int key, bool ownDevice) = 0;
};

// The session-list synchronisation with the server.
class ISessionListSync {
public:
    virtual ~ISessionListSync() = default;
    virtual void GetSessionList() = 0;
    virtual void OnSessionList(const Zelk::GetSessionListResponse& response) = 0;
    virtual void OnSessionList2(const Zelk::SessionListReqUI& request,
                                const Zelk::GetSessionListResponse2& response) = 0;
};

} // namespace DuiLib
