#include "main/contacts_list/contactslist/MemberListModel.h"

#include "common/StringHelper.h"

#include <algorithm>
#include <iterator>

namespace Zelk {

namespace {

// Negative: a first; positive: b first; 0: this rule cannot tell.
int OnlineFirst(const PersonOrderKeys& a, const PersonOrderKeys& b)
{
    return a.offline == b.offline ? 0 : (a.offline ? 1 : -1);
}

int LargerOrderFirst(const PersonOrderKeys& a, const PersonOrderKeys& b)
{
    return a.order == b.order ? 0 : (a.order > b.order ? -1 : 1);
}

// The folded texts byte by byte (as unsigned bytes), the shorter first when
// one begins the other.
int CompareFolded(std::string_view a, std::string_view b) { return a.compare(b); }

int ByName(const PersonOrderKeys& a, const PersonOrderKeys& b) { return CompareFolded(a.name, b.name); }

int BySortKey(const PersonOrderKeys& a, const PersonOrderKeys& b) { return CompareFolded(a.sortKey, b.sortKey); }

// The first eight bytes of a text as one word, the first byte highest, a
// shorter text padded with zeros: words that differ order as the texts do
// byte by byte (CompareFolded); equal words tell nothing.
uint64_t PackedHead(std::string_view text)
{
    uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i)
        head = head << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return head;
}

typedef int (*Rule)(const PersonOrderKeys&, const PersonOrderKeys&);

const std::vector<Rule>& RulesOf(int mode)
{
    static const std::vector<Rule> modes[] = {
        {},
        {OnlineFirst, LargerOrderFirst, ByName},
        {LargerOrderFirst, OnlineFirst, BySortKey},
        {LargerOrderFirst, BySortKey},
        {OnlineFirst, BySortKey},
        {BySortKey},
    };
    return modes[mode >= 1 && mode <= 5 ? mode : 0];
}

} // namespace

std::string FoldForOrder(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool PersonBefore(const PersonOrderKeys& a, const PersonOrderKeys& b, int mode)
{
    for (Rule rule : RulesOf(mode))
        if (const int d = rule(a, b))
            return d < 0;
    return false;
}

bool OrderReadsInitials(int mode) { return mode >= 2 && mode <= 5; }

void CMemberListModel::Reset(int departmentId, int mode)
{
    m_departmentId = departmentId;
    m_mode = mode;
    m_arrivals = 0;
    m_entries.clear();
    m_order.clear();
    m_byId.clear();
}

bool CMemberListModel::Before(uint32_t a, uint32_t b) const
{
    // The mode's rules on the packed keys Assign sorts by: its number rules
    // in one word, then its text, then the arrival.
    const MemberEntry& ea = m_entries[a];
    const MemberEntry& eb = m_entries[b];
    const uint64_t ra = RankOf(ea);
    const uint64_t rb = RankOf(eb);
    if (ra != rb)
        return ra < rb;
    if (m_mode >= 1 && m_mode <= 5)
        if (const int d = CompareFolded(ea.orderText, eb.orderText))
            return d < 0;
    return ea.arrival < eb.arrival;
}

void CMemberListModel::Fill(MemberEntry& entry, MemberRecord&& record)
{
    entry.id = record.id;
    entry.order = record.order;
    entry.name = std::move(record.name);
    entry.sortKey = OrderReadsInitials(m_mode) ? GetPinyinInitials(entry.name.c_str()) : std::string();
    entry.orderText = FoldForOrder(OrderReadsInitials(m_mode) ? entry.sortKey : entry.name);
    entry.status = record.status;
    entry.offlineInOrder = record.status == kMemberOffline;
}

void CMemberListModel::Assign(std::vector<MemberRecord> members)
{
    Reset(m_departmentId, m_mode);
    m_entries.resize(members.size());
    m_byId.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        Fill(m_entries[i], std::move(members[i]));
        m_entries[i].arrival = m_arrivals++;
        m_byId.emplace_back(m_entries[i].id, static_cast<uint32_t>(i));
    }
    // A person named twice by the store keeps his first row. The store
    // gives a department's persons by id already: they are not sorted again.
    auto byIdBefore = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(m_byId.begin(), m_byId.end(), byIdBefore))
        std::stable_sort(m_byId.begin(), m_byId.end(), byIdBefore);
    m_byId.erase(std::unique(m_byId.begin(), m_byId.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 m_byId.end());
    // The whole department is ordered once, on keys packed side by side:
    // the mode's number rules in one word, then its text and the arrival,
    // which put the persons as Before() does without reading the entries
    // through their rules at every comparison.
    // The texts' first bytes after the part all of them share are packed in
    // a word too (names of one department often begin alike): most
    // comparisons end on the words, and only texts whose words are equal are
    // compared byte by byte from there.
    struct Placing {
        uint64_t rank;
        uint64_t head;
        std::string_view text;
        uint32_t arrival;
        uint32_t entry;
    };
    const bool readsText = m_mode >= 1 && m_mode <= 5;
    std::vector<Placing> placings;
    placings.reserve(m_byId.size());
    size_t shared = std::string_view::npos;
    std::string_view first;
    for (const auto& byId : m_byId) {
        const MemberEntry& e = m_entries[byId.second];
        const std::string_view text = readsText ? std::string_view(e.orderText) : std::string_view();
        if (shared == std::string_view::npos) {
            first = text;
            shared = text.size();
        } else {
            size_t same = 0;
            const size_t bound = std::min(shared, text.size());
            while (same < bound && first[same] == text[same])
                ++same;
            shared = same;
        }
        placings.push_back(Placing{RankOf(e), 0, text, e.arrival, byId.second});
    }
    for (Placing& p : placings) {
        p.text.remove_prefix(shared == std::string_view::npos ? 0 : shared);
        p.head = PackedHead(p.text);
    }
    std::sort(placings.begin(), placings.end(), [](const Placing& a, const Placing& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.head != b.head)
            return a.head < b.head;
        if (const int d = CompareFolded(a.text, b.text))
            return d < 0;
        return a.arrival < b.arrival;
    });
    m_order.reserve(placings.size());
    for (const Placing& p : placings)
        m_order.push_back(p.entry);
}

uint64_t CMemberListModel::RankOf(const MemberEntry& e) const
{
    // The larger weight first: its bits turned so that it ranks lower.
    const uint64_t weight = ~(static_cast<uint32_t>(e.order) ^ 0x80000000u);
    const uint64_t offline = e.offlineInOrder ? 1 : 0;
    switch (m_mode) {
    case 1: return offline << 32 | weight;
    case 2: return weight << 1 | offline;
    case 3: return weight;
    case 4: return offline;
    default: return 0;
    }
}

int CMemberListModel::EntryOf(int id) const
{
    auto it = std::lower_bound(m_byId.begin(), m_byId.end(), id,
                               [](const std::pair<int, uint32_t>& e, int key) { return e.first < key; });
    return it != m_byId.end() && it->first == id ? static_cast<int>(it->second) : -1;
}

const MemberEntry* CMemberListModel::Find(int id) const
{
    const int entry = EntryOf(id);
    return entry < 0 ? nullptr : &m_entries[static_cast<size_t>(entry)];
}

int CMemberListModel::PlaceOf(int id) const
{
    const int entry = EntryOf(id);
    if (entry < 0)
        return -1;
    const uint32_t e = static_cast<uint32_t>(entry);
    auto it = std::lower_bound(m_order.begin(), m_order.end(), e, [this](uint32_t a, uint32_t b) { return Before(a, b); });
    return it != m_order.end() && *it == e ? static_cast<int>(it - m_order.begin()) : -1;
}

void CMemberListModel::Unplace(uint32_t entry)
{
    auto it = std::lower_bound(m_order.begin(), m_order.end(), entry,
                               [this](uint32_t a, uint32_t b) { return Before(a, b); });
    if (it != m_order.end() && *it == entry)
        m_order.erase(it);
}

namespace {

// Puts the sorted items in at their places, each place an index of the old
// elements (not decreasing) before which it goes: the elements after the
// first place move once, in blocks, not once for every item put in before
// them.
template <typename T>
void InsertAtPlaces(std::vector<T>& into, const std::vector<std::pair<size_t, T>>& items)
{
    if (items.empty())
        return;
    size_t end = into.size();
    into.resize(into.size() + items.size());
    for (size_t i = items.size(); i-- > 0;) {
        const size_t place = items[i].first;
        std::move_backward(into.begin() + static_cast<std::ptrdiff_t>(place),
                           into.begin() + static_cast<std::ptrdiff_t>(end),
                           into.begin() + static_cast<std::ptrdiff_t>(end + i + 1));
        into[place + i] = items[i].second;
        end = place;
    }
}

} // namespace

std::vector<int> CMemberListModel::Merge(std::vector<MemberRecord> answered, const std::vector<int>& gone)
{
    std::vector<int> changed;
    for (int id : gone)
        if (Remove(id))
            changed.push_back(id);
    // The persons answered leave their places first, then all of them take
    // their new ones in one pass through the order.
    std::vector<uint32_t> placing;
    placing.reserve(answered.size());
    // The persons the page brings first: (id, entry), found by id until they
    // join the others.
    std::vector<std::pair<int, uint32_t>> fresh;
    auto freshOf = [&fresh](int id) {
        for (const auto& f : fresh)
            if (f.first == id)
                return static_cast<int>(f.second);
        return -1;
    };
    for (MemberRecord& record : answered) {
        int known = EntryOf(record.id);
        const bool repeated = known < 0 && (known = freshOf(record.id)) >= 0;
        uint32_t entry = 0;
        if (known >= 0) {
            entry = static_cast<uint32_t>(known);
            // Named twice in one page: the later row wins.
            if (repeated || std::find(placing.begin(), placing.end(), entry) != placing.end())
                placing.erase(std::find(placing.begin(), placing.end(), entry));
            else
                Unplace(entry);
            const uint32_t arrival = m_entries[entry].arrival;
            Fill(m_entries[entry], std::move(record));
            m_entries[entry].arrival = arrival;
        } else {
            entry = static_cast<uint32_t>(m_entries.size());
            m_entries.emplace_back();
            Fill(m_entries.back(), std::move(record));
            m_entries.back().arrival = m_arrivals++;
            fresh.emplace_back(m_entries.back().id, entry);
        }
        placing.push_back(entry);
        changed.push_back(m_entries[entry].id);
    }
    // The new persons join the index by id in one pass.
    std::sort(fresh.begin(), fresh.end());
    std::vector<std::pair<size_t, std::pair<int, uint32_t>>> byId;
    byId.reserve(fresh.size());
    auto idFrom = m_byId.begin();
    for (const auto& f : fresh) {
        idFrom = std::lower_bound(idFrom, m_byId.end(), f.first,
                                  [](const std::pair<int, uint32_t>& e, int key) { return e.first < key; });
        byId.emplace_back(static_cast<size_t>(idFrom - m_byId.begin()), f);
    }
    InsertAtPlaces(m_byId, byId);
    if (placing.empty())
        return changed;
    // A page is a few dozen persons beside thousands: each is searched for
    // after the one before it and put in after those equal to him already
    // there (what a merge would give), all of them in one pass.
    auto before = [this](uint32_t a, uint32_t b) { return Before(a, b); };
    std::sort(placing.begin(), placing.end(), before);
    std::vector<std::pair<size_t, uint32_t>> places;
    places.reserve(placing.size());
    auto from = m_order.begin();
    for (const uint32_t entry : placing) {
        from = std::upper_bound(from, m_order.end(), entry, before);
        places.emplace_back(static_cast<size_t>(from - m_order.begin()), entry);
    }
    InsertAtPlaces(m_order, places);
    return changed;
}

bool CMemberListModel::Remove(int id)
{
    auto it = std::lower_bound(m_byId.begin(), m_byId.end(), id,
                               [](const std::pair<int, uint32_t>& e, int key) { return e.first < key; });
    if (it == m_byId.end() || it->first != id)
        return false;
    Unplace(it->second);
    m_byId.erase(it);
    return true;
}

bool CMemberListModel::SetStatus(int id, int status)
{
    const int entry = EntryOf(id);
    if (entry < 0)
        return false;
    m_entries[static_cast<size_t>(entry)].status = status;
    return true;
}

} // namespace Zelk
