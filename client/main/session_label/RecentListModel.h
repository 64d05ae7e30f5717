// The recent-session list without its widgets: which sessions have a node, in
// what order, the record last written into each node, the per-session side
// records (draft and mention state) and what each node shows (title, summary
// line, time, badge, marks). The tree control mirrors it node for node
// (RecentManager.h); tests drive it without drawing.
#pragma once

#include "main/session_label/IRecentSessions.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Zelk {

// Summary-line colours (ARGB): a mention or draft marker, and plain text.
constexpr uint32_t kRecentMarkedColour = 0xFFF1B342;
constexpr uint32_t kRecentPlainColour = 0xFF1A1A1A;

// "凌晨05:10" today, "昨天", "3月31日" this year, "2025年3月31日" before; t and
// now are seconds since 1970, compared as local dates.
std::wstring FormatRecentTime(int64_t t, int64_t now);

// The unread badge: empty and hidden for 0, the number (width 16) up to 99,
// "99+" (width 36) above.
struct UnreadBadge {
    std::wstring text;
    int width = 0;
    bool visible = false;
};
UnreadBadge MakeUnreadBadge(int count);

// The later of the last message and the draft.
int64_t RecentActivityTime(const Quarn::SESSION_INFO& record);
// The tree's sort order: 1 when a goes after b (b pinned later, or, with
// equal pin times, a's activity older), else 0.
int CompareRecentItems(const Quarn::SESSION_INFO& a, const Quarn::SESSION_INFO& b);

// What one node shows.
struct RecentNodeLook {
    std::wstring title;
    std::wstring line; // trimmed
    uint32_t lineColour = kRecentPlainColour;
    std::wstring timeText;
    UnreadBadge badge;
    bool pinned = false;
    bool msgOff = false;
};

struct RecentEntry {
    int type = 0;
    int key = 0;
    bool ownPhone = false;
    bool hasRecord = false;
    Quarn::SESSION_INFO record; // draftTime set by the list
};

class RecentListModel {
public:
    // What the list reads of the rest of the client; tests put in their own.
    struct Sources {
        int ownUserId = 0;
        std::function<int64_t()> now;                          // seconds since 1970
        std::function<bool(int userId, std::wstring& name)> personName; // the roster's name
        // The one-line summary of a last message.
        std::function<std::wstring(const Quarn::SESSION_INFO& record)> summary;
    };
    explicit RecentListModel(Sources sources);

    // "RecentContactsTreefix_<type>_<key>", with "A" before the type for the
    // own phone's node.
    static std::wstring NodeName(int type, int key, bool ownPhone);
    // Type and key back from a node name; false for a name of no node.
    static bool ParseNodeName(const std::wstring& name, int& type, int& key);
    // The key rule with the list's own user.
    int SessionKey(const Quarn::SESSION_INFO& record) const;
    std::wstring SessionTitle(const Quarn::SESSION_INFO& record) const;

    size_t Size() const { return m_entries.size(); }
    const RecentEntry& At(size_t index) const { return m_entries[index]; }
    // -1 when the session has no node. Type 0 with the own id as key finds
    // the plain node first, then the own phone's (ownPhone says which).
    int Find(int type, int key, bool* ownPhone = nullptr) const;
    // Appends a node; -1 when the session already has one.
    int Add(int type, int key, bool ownPhone);
    void Remove(size_t index);
    void Move(size_t from, size_t to);
    // Where the node belongs when moved alone: one walk over the others.
    size_t SortPosition(size_t index) const;
    // The order of SortAll (stable), as indexes into the current order.
    std::vector<size_t> SortedOrder() const;
    void ApplyOrder(const std::vector<size_t>& order);

    // Side records, by session.
    bool GetTag(int type, int key, RecentTagInfo& tag) const;
    void SetDraft(int type, int key, const std::wstring& text);
    void SetAtText(int type, int key, const std::wstring& text);
    void SetAtMsg(int type, int key, int atMsgID, const std::wstring& text);

    // Writes the record into the node and works out what the node shows;
    // false (nothing changes) when the record is of another session.
    // selected: the node is the selected one; mainVisible: the main window is shown.
    bool Write(size_t index, const Quarn::SESSION_INFO& info, const std::wstring& draft, bool selected,
               bool mainVisible, RecentNodeLook& look);
    // The summary line and time after the draft changed.
    void ShowDraft(size_t index, const std::wstring& draft, RecentNodeLook& look);

private:
    RecentTagInfo& Tag(int type, int key);
    int64_t Now() const;

    Sources m_sources;
    std::vector<RecentEntry> m_entries;
    std::map<std::wstring, RecentTagInfo> m_tags;
};

} // namespace Zelk
