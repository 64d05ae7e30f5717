// The persons of the department the contact list shows, as data: who they
// are, the presence each shows and their order by the corporation's person
// order. A department is read whole from the store and then follows the
// server's answer page by page: a page's persons take their places (new ones
// added, changed ones moved) and those who left go, without the department
// being read or sorted again. A presence change changes what a person shows,
// not where he stands. No widgets: the contact list builds the rows of the
// persons in view from it. User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zelk {

// Presence a person shows: -1 reachable on another device only, 0 online,
// 1 away, 2 busy, 3 offline or not known.
const int kMemberOffline = 3;

// What the person order reads of a person. The texts are folded
// (FoldForOrder) before they are compared: a sort folds each person once, not
// at every comparison.
struct PersonOrderKeys {
    bool offline = true;
    int order = 0;             // the weight: larger first
    std::string_view name;     // UTF-8, folded
    std::string_view sortKey;  // pinyin initials of the name, folded
};

// A text as the person order compares it: ASCII letters in lower case, every
// other byte as it is (what a comparison without regard to case sees).
std::string FoldForOrder(std::string_view text);

// True when a goes before b in the corporation's person order (mode 1 to 5
// of "zelk_perm_person_order"): 1 online first, then the weight, then the
// name; 2 the weight, online first, the initials; 3 the weight, the
// initials; 4 online first, the initials; 5 the initials. Names and initials
// compare without regard to case (their folded forms). Any other mode orders
// nothing.
bool PersonBefore(const PersonOrderKeys& a, const PersonOrderKeys& b, int mode);
// Whether the mode reads the initials (2 to 5).
bool OrderReadsInitials(int mode);

// A person as a department's membership row names him, with his presence.
struct MemberRecord {
    int id = 0;
    int order = 0;
    std::string name; // UTF-8
    int status = kMemberOffline;
};

struct MemberEntry {
    int id = 0;
    int order = 0;
    std::string name;
    // Initials of the name, only in the modes that read them.
    std::string sortKey;
    // The text the mode compares, folded: the name (mode 1) or the initials.
    std::string orderText;
    int status = kMemberOffline;
    // Whether he was offline when he took his place: the order keeps it.
    bool offlineInOrder = true;
    // When he came: what decides between persons the order cannot tell.
    uint32_t arrival = 0;
};

class CMemberListModel {
public:
    // The department shown (0: none) and the person order its persons stand in.
    void Reset(int departmentId, int mode);
    int DepartmentId() const { return m_departmentId; }
    int Mode() const { return m_mode; }

    // The department's persons, read whole: replaces those shown.
    void Assign(std::vector<MemberRecord> members);
    // A page of the server's answer: the persons answered take their places,
    // those gone leave. The ids of the persons whose place changed or who
    // left, in no particular order (a person's row there is out of date).
    std::vector<int> Merge(std::vector<MemberRecord> answered, const std::vector<int>& gone);
    // False when he is not shown.
    bool Remove(int id);
    // What he shows; his place stays. False when he is not shown.
    bool SetStatus(int id, int status);

    size_t Count() const { return m_order.size(); }
    // The person at a place of the order.
    const MemberEntry& At(size_t place) const { return m_entries[m_order[place]]; }
    // Null when he is not shown.
    const MemberEntry* Find(int id) const;
    // His place in the order; -1 when he is not shown.
    int PlaceOf(int id) const;

private:
    bool Before(uint32_t a, uint32_t b) const;
    // The number rules of the mode (online first, the weight) as one key:
    // the lower goes first; equal when they cannot tell.
    uint64_t RankOf(const MemberEntry& e) const;
    // The entry of a person shown; -1 when there is none.
    int EntryOf(int id) const;
    void Fill(MemberEntry& entry, MemberRecord&& record);
    // Takes the entry out of the order (found by its keys).
    void Unplace(uint32_t entry);

    int m_departmentId = 0;
    int m_mode = 1;
    uint32_t m_arrivals = 0;
    // Entries of persons who left stay here unreferenced until the next Assign.
    std::vector<MemberEntry> m_entries;
    std::vector<uint32_t> m_order;
    // (person id, entry) sorted by id.
    std::vector<std::pair<int, uint32_t>> m_byId;
};

} // namespace Zelk
