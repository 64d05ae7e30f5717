#include "main/session_label/RecentListModel.h"

#include "main/session_label/SessionKey.h"

#include "common/PeerText.h"
#include "common/StringHelper.h"

#include <algorithm>
#include <cwctype>
#include <ctime>
#include <numeric>

namespace Zelk {

namespace {

const wchar_t kNodePrefix[] = L"RecentContactsTreefix_";

std::wstring Trim(const std::wstring& text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), [](wchar_t c) { return std::iswspace(c); });
    const auto last = std::find_if_not(text.rbegin(), text.rend(), [](wchar_t c) { return std::iswspace(c); }).base();
    return first < last ? std::wstring(first, last) : std::wstring();
}

std::wstring TagKey(int type, int key) { return std::to_wstring(type) + L"_" + std::to_wstring(key); }

bool SameCaseless(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

std::wstring TwoDigits(int value)
{
    wchar_t text[8];
    swprintf(text, 8, L"%.2d", value);
    return text;
}

} // namespace

std::wstring FormatRecentTime(int64_t t, int64_t now)
{
    if (t <= 0)
        return std::wstring();
    const time_t at = static_cast<time_t>(t);
    const time_t today = static_cast<time_t>(now);
    std::tm when{};
    std::tm current{};
    localtime_r(&at, &when);
    localtime_r(&today, &current);
    const int year = when.tm_year + 1900;
    const int month = when.tm_mon + 1;
    if (when.tm_year == current.tm_year && when.tm_mon == current.tm_mon) {
        if (when.tm_mday == current.tm_mday) {
            const int h = when.tm_hour;
            const wchar_t* part = h <= 5 ? L"凌晨" : h <= 11 ? L"早上" : h <= 13 ? L"中午" : h <= 17 ? L"下午" : L"晚上";
            return part + TwoDigits(h) + L":" + TwoDigits(when.tm_min);
        }
        // Only the day of the month counts: the last day of the previous
        // month shows as a date.
        if (when.tm_mday + 1 == current.tm_mday)
            return L"昨天";
    }
    if (when.tm_year == current.tm_year)
        return std::to_wstring(month) + L"月" + std::to_wstring(when.tm_mday) + L"日";
    return std::to_wstring(year) + L"年" + std::to_wstring(month) + L"月" + std::to_wstring(when.tm_mday) + L"日";
}

UnreadBadge MakeUnreadBadge(int count)
{
    UnreadBadge badge;
    if (count <= 0)
        return badge; // a negative difference is nothing unread, not "99+"
    badge.visible = true;
    if (count <= 99) {
        badge.text = std::to_wstring(count);
        badge.width = 16;
    } else {
        badge.text = L"99+";
        badge.width = 36;
    }
    return badge;
}

int64_t RecentActivityTime(const Quarn::SESSION_INFO& record)
{
    return std::max(record.lastMsgTime, record.draftTime);
}

int CompareRecentItems(const Quarn::SESSION_INFO& a, const Quarn::SESSION_INFO& b)
{
    if (b.setTopTime > a.setTopTime)
        return 1;
    if (a.setTopTime != b.setTopTime)
        return 0;
    return RecentActivityTime(a) < RecentActivityTime(b) ? 1 : 0;
}

RecentListModel::RecentListModel(Sources sources) : m_sources(std::move(sources)) {}

int64_t RecentListModel::Now() const
{
    return m_sources.now ? m_sources.now() : static_cast<int64_t>(std::time(nullptr));
}

std::wstring RecentListModel::NodeName(int type, int key, bool ownPhone)
{
    return std::wstring(kNodePrefix) + (ownPhone ? L"A" : L"") + std::to_wstring(type) + L"_" + std::to_wstring(key);
}

bool RecentListModel::ParseNodeName(const std::wstring& name, int& type, int& key)
{
    const size_t last = name.rfind(L'_');
    if (last == std::wstring::npos || last == 0)
        return false;
    const size_t before = name.rfind(L'_', last - 1);
    if (before == std::wstring::npos)
        return false;
    std::wstring typeText = name.substr(before + 1, last - before - 1);
    if (!typeText.empty() && typeText[0] == L'A')
        typeText.erase(0, 1);
    try {
        type = std::stoi(typeText);
        key = std::stoi(name.substr(last + 1));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

int RecentListModel::SessionKey(const Quarn::SESSION_INFO& record) const
{
    return GetSessionKey(record, m_sources.ownUserId);
}

std::wstring RecentListModel::SessionTitle(const Quarn::SESSION_INFO& record) const
{
    const std::wstring typeName = Utf8ToWide(record.typeName);
    switch (record.sessionType) {
    case kSessionBroadcast: return L"广播消息";
    case kSessionSms: return L"短信";
    case kSessionP2P: break;
    default: return typeName;
    }
    if (record.typeID == record.creater)
        return L"我的手机";
    if (record.typeID == m_sources.ownUserId)
        return Utf8ToWide(record.createrName);
    std::wstring name;
    if (m_sources.personName && m_sources.personName(record.typeID, name))
        return name;
    return typeName;
}

int RecentListModel::Find(int type, int key, bool* ownPhone) const
{
    if (ownPhone)
        *ownPhone = false;
    auto findName = [this](int t, int k, bool phone) {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const RecentEntry& e = m_entries[i];
            if (e.type == t && e.key == k && e.ownPhone == phone)
                return static_cast<int>(i);
        }
        return -1;
    };
    int index = findName(type, key, false);
    if (index < 0 && type == kSessionP2P && key == m_sources.ownUserId) {
        index = findName(type, key, true);
        if (index >= 0 && ownPhone)
            *ownPhone = true;
    }
    return index;
}

int RecentListModel::Add(int type, int key, bool ownPhone)
{
    for (const RecentEntry& e : m_entries) {
        if (e.type == type && e.key == key && e.ownPhone == ownPhone)
            return -1;
    }
    RecentEntry entry;
    entry.type = type;
    entry.key = key;
    entry.ownPhone = ownPhone;
    m_entries.push_back(entry);
    return static_cast<int>(m_entries.size() - 1);
}

void RecentListModel::Remove(size_t index)
{
    if (index < m_entries.size())
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
}

void RecentListModel::Move(size_t from, size_t to)
{
    if (from >= m_entries.size() || to >= m_entries.size() || from == to)
        return;
    RecentEntry entry = m_entries[from];
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(from));
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(to), entry);
}

size_t RecentListModel::SortPosition(size_t index) const
{
    const Quarn::SESSION_INFO& own = m_entries[index].record;
    const int64_t activity = RecentActivityTime(own);
    size_t i = 0;
    for (size_t n = 0; n < m_entries.size(); ++n) {
        if (n == index)
            continue;
        const Quarn::SESSION_INFO& other = m_entries[n].record;
        if (own.setTopTime > 0 && other.setTopTime <= own.setTopTime)
            break;
        // Among equals the node never climbs above its current place.
        if (other.setTopTime == 0 &&
            (RecentActivityTime(other) < activity || (RecentActivityTime(other) == activity && i >= index)))
            break;
        ++i;
    }
    return i;
}

std::vector<size_t> RecentListModel::SortedOrder() const
{
    std::vector<size_t> order(m_entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return CompareRecentItems(m_entries[b].record, m_entries[a].record) == 1;
    });
    return order;
}

void RecentListModel::ApplyOrder(const std::vector<size_t>& order)
{
    std::vector<RecentEntry> sorted;
    sorted.reserve(order.size());
    for (size_t i : order)
        sorted.push_back(m_entries[i]);
    m_entries.swap(sorted);
}

RecentTagInfo& RecentListModel::Tag(int type, int key) { return m_tags[TagKey(type, key)]; }

bool RecentListModel::GetTag(int type, int key, RecentTagInfo& tag) const
{
    const auto it = m_tags.find(TagKey(type, key));
    if (it == m_tags.end())
        return false;
    tag = it->second;
    return true;
}

void RecentListModel::SetDraft(int type, int key, const std::wstring& text)
{
    const auto it = m_tags.find(TagKey(type, key));
    const bool hasDraft = !text.empty();
    if (it == m_tags.end()) {
        RecentTagInfo& tag = Tag(type, key);
        tag.hasDraft = hasDraft;
        tag.draftText = text;
        tag.draftTime = Now();
        return;
    }
    RecentTagInfo& tag = it->second;
    if (!hasDraft)
        tag.draftTime = 0;
    else if (!SameCaseless(text, tag.draftText))
        tag.draftTime = Now();
    tag.hasDraft = hasDraft;
    tag.draftText = text;
}

void RecentListModel::SetAtText(int type, int key, const std::wstring& text)
{
    RecentTagInfo& tag = Tag(type, key);
    tag.atFlag = !text.empty();
    tag.atSummary = text;
}

void RecentListModel::SetAtMsg(int type, int key, int atMsgID, const std::wstring& text)
{
    RecentTagInfo& tag = Tag(type, key);
    tag.atMsg.atMsgID = atMsgID;
    tag.atMsg.atText = text;
}

bool RecentListModel::Write(size_t index, const Quarn::SESSION_INFO& info, const std::wstring& draft, bool selected,
                            bool mainVisible, RecentNodeLook& look)
{
    if (index >= m_entries.size())
        return false;
    RecentEntry& entry = m_entries[index];
    const int key = SessionKey(info);
    if (entry.key != key || entry.type != info.sessionType)
        return false;
    // A name is peer text too (a group's is whatever its owner typed).
    look.title = Trim(RowText(SessionTitle(info)));

    std::wstring line = m_sources.summary ? m_sources.summary(info) : std::wstring();
    const bool shared = info.sessionType == kSessionGroup || info.sessionType == kSessionDiscuss ||
                        info.sessionType == kSessionBroadcast || info.sessionType == kSessionSms;
    if (shared && info.lastSender != -1 && info.lastSender != m_sources.ownUserId && info.contentType != 6)
        line = Utf8ToWide(info.senderName) + L": " + line;

    Tag(entry.type, key).summary = line;
    if (selected)
        SetAtText(entry.type, key, L"");
    else if (info.atState != 0)
        SetAtText(entry.type, key, line);
    if (info.atState != 0)
        SetAtMsg(entry.type, key, info.atMsgID, line);
    SetDraft(entry.type, key, draft);
    const RecentTagInfo& tag = Tag(entry.type, key);
    const int64_t draftTime = tag.hasDraft ? tag.draftTime : 0;

    if (tag.atFlag) {
        look.line = L"[有人@我]" + line;
        look.lineColour = kRecentMarkedColour;
    } else if (selected || !tag.hasDraft) {
        look.line = line;
        look.lineColour = kRecentPlainColour;
    } else {
        look.line = L"[草稿]" + tag.draftText;
        look.lineColour = kRecentMarkedColour;
    }
    look.line = Trim(RowText(look.line));
    look.msgOff = info.pMsgOffFlag == 0;
    look.pinned = info.setTopTime > 0;
    // What is in the open session's input is no draft yet (its line does not
    // show it): pinning the session, or any other change to its record,
    // leaves its time alone.
    look.timeText = FormatRecentTime(std::max(selected ? 0 : draftTime, info.lastMsgTime), Now());
    int unread = 0;
    if ((!mainVisible || !selected) && info.memberState != 1)
        unread = info.maxMessageIndex - info.userReadIndex;
    look.badge = MakeUnreadBadge(unread);

    entry.record = info;
    entry.record.draftTime = draftTime;
    entry.hasRecord = true;
    return true;
}

void RecentListModel::ShowDraft(size_t index, const std::wstring& draft, RecentNodeLook& look)
{
    if (index >= m_entries.size())
        return;
    RecentEntry& entry = m_entries[index];
    SetDraft(entry.type, entry.key, draft);
    const RecentTagInfo& tag = Tag(entry.type, entry.key);
    int64_t draftTime = 0;
    if (tag.atFlag) {
        look.line = L"[有人@我]" + tag.atSummary;
        look.lineColour = kRecentMarkedColour;
    } else if (tag.hasDraft) {
        look.line = L"[草稿]" + tag.draftText;
        look.lineColour = kRecentMarkedColour;
        draftTime = tag.draftTime;
    } else {
        look.line = tag.summary;
        look.lineColour = kRecentPlainColour;
    }
    look.line = Trim(RowText(look.line));
    look.timeText = FormatRecentTime(std::max(draftTime, entry.record.lastMsgTime), Now());
    entry.record.draftTime = draftTime;
}

} // namespace Zelk
