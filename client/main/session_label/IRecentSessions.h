// The recent-session list and session opening as the rest of the client
// reaches them: the main window's session notices (opening a session, loading
// the stored list) and the session-list synchronisation (merging the server's
// records, removing deleted sessions, keeping the selection across a reload).
//
// The session tab implements it and registers itself while it lives; callers
// take it from GetRecentSessions() and do nothing when it is null (before
// sign-in, or in a client built without the session tab).
// User-interface thread only.
#pragma once

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <cstdint>
#include <string>

namespace Zelk {

// The list's side record of one session: its mention and draft state and the
// summary line last written for it. It outlives the session's node.
struct RecentTagInfo {
    int atFlag = 0;
    int hasDraft = 0;
    std::wstring atSummary;
    std::wstring draftText;
    std::wstring summary;
    int64_t draftTime = 0;
    struct AtMsg {
        int atMsgID = 0;
        std::wstring atText;
    } atMsg;
};

class IRecentSessions {
public:
    virtual ~IRecentSessions() = default;

    // Writes the record into its session's node, adding the node when there
    // is none; save also stores the record in the message store. ownDevice
    // marks the own-device session; keepTitle leaves the pane title of a
    // group alone. Nothing is shown for the own-device session while the
    // corporation hides it. An update older than the shown record is refused
    // for the node but still stored with save.
    virtual void UpdateRecentItem(const Quarn::SESSION_INFO& record, bool save, bool ownDevice, bool keepTitle) = 0;
    // Moves the session's node to its place in the order (pinned first, then
    // newest activity); force moves it even where the user asked the list to
    // hold still.
    virtual void SortRecentItem(int type, int key, bool force, bool scroll) = 0;
    // Sorts the whole list (after a list was loaded).
    virtual void SortRecentList() = 0;

    // The record shown in the session's node; false when it has no node.
    virtual bool FindRecentItem(int type, int key, Quarn::SESSION_INFO& record) = 0;
    // The node of a server record (the key rule, pseudo-sessions included).
    virtual bool FindRecentItemForInfo(const Quarn::SESSION_INFO& record, int& type, int& key) = 0;
    // Removes the node of a record the server reports deleted; false when the
    // session has no node.
    virtual bool RemoveRecentItem(const Quarn::SESSION_INFO& record) = 0;
    virtual std::wstring GetRecentItemTitle(int type, int key) = 0;
    // The summary line shown under the title.
    virtual std::wstring GetRecentItemContext(int type, int key) = 0;
    // The session's side record; false when it has none.
    virtual bool GetSessionDraftInfo(int type, int key, RecentTagInfo& info) = 0;

    // The selected node's session; false when none is selected.
    virtual bool GetSelectedItem(int& type, int& key) = 0;
    // Clears the selection and shows the empty pane.
    virtual void ClearSelection() = 0;
    // Selects the record's node and opens its session; nothing without a node.
    virtual void SelectRecentItem(const Quarn::SESSION_INFO& record) = 0;
    // Makes the session current: marks it read, shows its chat window, fills
    // the pane title and selects its node. A session without a node only
    // becomes the current one (add the node first with UpdateRecentItem).
    virtual void OpenSession(int type, int key, bool ownDevice) = 0;
};

// The live session tab's list, or null.
IRecentSessions* GetRecentSessions();
// The session tab registers itself (null when it goes away).
void SetRecentSessions(IRecentSessions* sessions);

} // namespace Zelk
