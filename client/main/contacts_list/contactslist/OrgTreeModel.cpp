/*
 * Keeps a contact tree of categories, departments, persons, groups, discussions and friends in
 * memory and tells an optional view what changes. A new node is made by NewNode and handed to
 * Attach, which gives it to its parent's child list (or the top list), offers it to the view and
 * then indexes it. Persons are looked up by id and other nodes by name; the name index views text
 * held inside the nodes, so Remove takes a whole subtree out of the indexes before destroying it.
 * Adding or updating a node does not put it in order: that happens when QuickSort is called on the
 * parent.
 */
#include "main/contacts_list/contactslist/OrgTreeModel.h"

#include "common/StringHelper.h"

#include <glog/logging.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Zelk {

namespace {

// Each prefix has its one underscore at the end, which NodeIdOfName relies on: it reads the number
// after the first underscore. The add and the find of one kind must use the same prefix, for the
// name is the key of the lookup.
const wchar_t kCategoryPrefix[] = L"CategoryTreePrefix_";
const wchar_t kGroupPrefix[] = L"GroupTreePrefix_";
const wchar_t kDiscussPrefix[] = L"DiscussTreePrefix_";
const wchar_t kFriendPrefix[] = L"FriendTreePrefix_";

std::wstring Prefixed(const wchar_t* prefix, int id) { return prefix + std::to_wstring(id); }

// A count of 5 gives "(5)"; zero and negative counts give an empty label.
std::wstring CountText(int count) { return count > 0 ? L"(" + std::to_wstring(count) + L")" : std::wstring(); }

// Departments may stand under another department or under the one category whose id is
// kCategoryStruct. A null parent is refused here, so callers need no check of their own.
bool IsDepartmentParent(const OrgNode* parent)
{
    return parent && (parent->kind == kNodeDepartment ||
                      (parent->kind == kNodeCategory && parent->categoryId == kCategoryStruct));
}

// The sort keys of one child, read once per sort and packed so that most
// comparisons are of numbers alone: the group (persons, departments, the
// rest), the keys of the person order (or a department's weight) in one
// word, the first eight bytes of the initials folded to lower case, then the
// rest of them, then where the child stood (which keeps equal children as
// they were).
struct SortEntry {
    // Compared as one number after the group: for order 1 the rank fills the high half and the
    // weight the low half, so the weight matters only between equal ranks.
    uint64_t keys;
    uint64_t prefix;
    uint32_t group; // 0 persons, 1 departments, 2 anything else
    // The child's place in the children list when the sort began. It settles ties and later tells
    // which pointer to move.
    uint32_t index;
    // The folded initials after the prefix, in the sort's one buffer.
    uint32_t restAt;
    // Zero when the initials fit in the eight bytes of the prefix.
    uint32_t restSize;
};

// Also sets the shifts in FoldInitials, which expect the prefix to be exactly this many bytes
// wide.
const size_t kPrefixBytes = sizeof(uint64_t);

// Lower presence ranks first, as an unsigned number of the same order.
uint64_t RankKey(int rank) { return static_cast<uint32_t>(rank) ^ 0x80000000u; }

// Larger weights first.
uint64_t WeightKey(uint32_t weight) { return ~weight; }

// The person order's keys before the initials: order 1 rank then weight, 2
// weight then rank, 3 the weight, 4 the rank, 5 none.
uint64_t PersonKeys(int order, int rank, uint32_t weight)
{
    // Rank 0 with weight 5 under order 1 gives 0x80000000 in the high half and 0xFFFFFFFA in the
    // low half. Weight 10 would give 0xFFFFFFF5 there, a smaller key, so it comes first. Both
    // halves are unsigned 32-bit values, so neither spills into the other.
    switch (order) {
    case 1: return RankKey(rank) << 32 | WeightKey(weight);
    case 2: return WeightKey(weight) << 32 | RankKey(rank);
    case 3: return WeightKey(weight);
    case 4: return RankKey(rank);
    default: return 0;
    }
}

// Each byte as the C library's case-blind comparison sees it, looked up
// once per sort rather than asked of the locale for every byte.
struct FoldTable {
    unsigned char folded[256];
    FoldTable()
    {
        // The values 0 to 255 are in the range std::tolower accepts; a negative char passed
        // directly would not be. The result follows the C locale in force when the table is built.
        for (int c = 0; c < 256; ++c)
            folded[c] = static_cast<unsigned char>(std::tolower(c));
    }
};

// The initials as the order compares them: each byte folded, up to the first
// zero; the entry's prefix holds the first eight of them, the first one
// highest, and the rest go to the end of rest (most initials have none).
void FoldInitials(const std::string& initials, const FoldTable& table, SortEntry& e, std::string& rest)
{
    e.prefix = 0;
    // An offset and not a pointer, because rest may reallocate while later entries append to it.
    e.restAt = static_cast<uint32_t>(rest.size());
    size_t n = 0;
    for (char c : initials) {
        if (c == '\0')
            break;
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
        const unsigned char folded = table.folded[static_cast<unsigned char>(c)];
        // The first byte is shifted by 56 bits, the second by 48, and so on: "ab" becomes
        // 0x6162000000000000. Unused low bytes stay zero, so "ab" sorts before "abc" just as the
        // strings would.
        if (n < kPrefixBytes)
            e.prefix |= static_cast<uint64_t>(folded) << (8 * (kPrefixBytes - 1 - n));
        else
            rest.push_back(static_cast<char>(folded));
        ++n;
    }
    e.restSize = static_cast<uint32_t>(rest.size()) - e.restAt;
}

} // namespace

int PresenceShown(bool known, int pcState, int otherState)
{
    if (!known)
        return kPresenceOffline;
    // An online otherState takes precedence over whatever pcState says; otherwise pcState is shown
    // as it is.
    return otherState == kPresenceOnline ? kPresenceMobileOnly : pcState;
}

// Unlike PresenceShown this gives a sort key: a person online in otherState gets 0, whatever
// pcState is, and smaller values come first in QuickSort.
int PresenceRank(bool known, int pcState, int otherState)
{
    if (!known)
        return kPresenceOffline;
    return otherState == kPresenceOnline ? 0 : pcState;
}

namespace {

// Decimal digits of value ending at end; returns where they start
// (std::to_wstring goes through swprintf: too slow for thousands of names).
wchar_t* DecimalBefore(wchar_t* end, int value)
{
    wchar_t* p = end;
    // Subtracting in unsigned arithmetic gives the right magnitude even for the smallest int,
    // whose negation would overflow as a signed value.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    // Digits come out last first, so they are written backwards from end. The body runs at least
    // once, which makes 0 come out as "0". The caller must leave room for 11 characters before
    // end, the longest being a minus sign and ten digits.
    do {
        *--p = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = L'-';
    return p;
}

} // namespace

std::wstring NodeName(int parentId, int id)
{
    // Spelled in place and made in one piece of its own size: a department
    // opened makes thousands of these at a time.
    wchar_t buffer[24];
    // 24 characters are enough: two numbers of at most 11 characters and the underscore make 23.
    // The text is built from the back, the id first, so parent 12 and id 345 give "12_345".
    wchar_t* const end = buffer + 24;
    wchar_t* start = DecimalBefore(end, id);
    *--start = L'_';
    start = DecimalBefore(start, parentId);
    return std::wstring(start, end);
}

int NodeIdOfName(const std::wstring& name)
{
    // "12_345" gives 345 and "GroupTreePrefix_7" gives 7. A name without an underscore gives 0,
    // which cannot be told from a real id of 0.
    const size_t underscore = name.find(L'_');
    if (underscore == std::wstring::npos)
        return 0;
    return static_cast<int>(std::wcstol(name.c_str() + underscore + 1, nullptr, 10));
}

COrgTreeModel::COrgTreeModel(OrgTreeSources sources) : m_sources(std::move(sources)) {}

COrgTreeModel::~COrgTreeModel() = default;

std::unique_ptr<OrgNode> COrgTreeModel::NewNode(OrgNodeKind kind, std::wstring name)
{
    std::unique_ptr<OrgNode> node(new OrgNode);
    node->kind = kind;
    node->name = std::move(name);
    return node;
}

namespace {

template <typename Map, typename Key>
void AddTo(Map& map, const Key& key, OrgNode* node)
{
    // The first node under a key sits in the entry itself and later ones in more, so a key with a
    // single node needs no list. Lookups by key return first, hence the earliest added of the
    // nodes still there.
    auto& list = map[key];
    if (!list.first)
        list.first = node;
    else
        list.more.push_back(node);
}

} // namespace

// Person nodes, thousands at a time, are found by their person; every
// other node by its name.
void COrgTreeModel::Index(OrgNode& node)
{
    // The person's id is read from the tag, so the tag must be filled in before the node is
    // attached.
    if (node.kind == kNodeEmployee)
        AddTo(m_persons, static_cast<int>(node.tag.iRealyID), &node);
    else
        AddTo(m_byName, std::wstring_view(node.name), &node);
}

// Must run while the node's name and tag still hold what Index saw, since both are used to find
// the entry again.
void COrgTreeModel::Unindex(OrgNode& node)
{
    // The entry when node was its first and others follow; else the end.
    auto drop = [&node](auto& map, const auto& key) {
        auto it = map.find(key);
        if (it == map.end())
            return it;
        NodeList& list = it->second;
        // The key does not view this node's name, so taking the node out of the list is enough and
        // no key has to be changed.
        if (list.first != &node) {
            list.more.erase(std::remove(list.more.begin(), list.more.end(), &node), list.more.end());
            return map.end();
        }
        if (list.more.empty()) {
            map.erase(it);
            return map.end();
        }
        // The oldest of the remaining nodes moves up, so later lookups by this key return it.
        list.first = list.more.front();
        list.more.erase(list.more.begin());
        return it;
    };
    if (node.kind == kNodeEmployee) {
        drop(m_persons, static_cast<int>(node.tag.iRealyID));
        return;
    }
    // The key views the first node's name: a new first lends it its own.
    auto named = drop(m_byName, std::wstring_view(node.name));
    if (named != m_byName.end()) {
        // A key cannot be changed while it sits in the map, so the entry is taken out, pointed at
        // the new first node's equal text and put back. Without this the key would view the name
        // of a node about to be destroyed.
        auto entry = m_byName.extract(named);
        entry.key() = entry.mapped().first->name;
        m_byName.insert(std::move(entry));
    }
}

OrgNode* COrgTreeModel::Attach(std::unique_ptr<OrgNode> node, OrgNode* parent)
{
    // The node lives on the heap behind a unique_ptr, so this pointer stays valid when the sibling
    // list grows or is reordered, until the node is removed.
    OrgNode* raw = node.get();
    raw->parent = parent;
    if (raw->kind == kNodeEmployee)
        m_personChanges->fetch_add(1, std::memory_order_release);
    auto& siblings = parent ? parent->children : m_top;
    siblings.push_back(std::move(node));
    // The view sees the node already linked to its parent but not yet findable by name or person.
    // If it refuses, pop_back destroys the node, and null goes back to the caller. This counts on
    // the new node still being the last sibling, so the view must not add or remove siblings
    // during the call.
    if (m_view && !m_view->OnNodeAdded(*raw)) {
        siblings.pop_back();
        return nullptr;
    }
    Index(*raw);
    return raw;
}

// Call this after the fields are written, so that the view reads the new values. A null node is
// ignored.
void COrgTreeModel::Changed(OrgNode* node)
{
    if (node && node->kind == kNodeEmployee)
        m_personChanges->fetch_add(1, std::memory_order_release);
    if (m_view && node)
        m_view->OnNodeChanged(*node);
}

void COrgTreeModel::ApplyMode(OrgNode& node, int mode)
{
    node.mode = mode;
    // Other modes leave the select and refresh flags as they were.
    node.modeApplied = mode >= 1 && mode <= 3;
    if (!node.modeApplied)
        return;
    // Mode 2 shows the select mark on departments and persons, mode 3 on persons alone, and mode 1
    // shows refresh on categories. The remaining node kinds take no mode, so their modeApplied is
    // set back to false.
    switch (node.kind) {
    case kNodeDepartment: node.showSelect = mode == 2; break;
    case kNodeEmployee: node.showSelect = mode != 1; break;
    case kNodeCategory: node.showRefresh = mode == 1; break;
    default: node.modeApplied = false; break;
    }
}

// A const method that still writes: results are kept per name in m_initials, so two people with
// the same name cost one conversion.
std::string COrgTreeModel::InitialsOf(const std::wstring& name) const
{
    auto it = m_initials.find(name);
    if (it != m_initials.end())
        return it->second;
    std::string initials = GetPinyinInitials(WideToAnsi(name).c_str());
    // The whole cache is dropped once it is full, which bounds its memory without tracking age.
    // Callers hold copies, so clearing it does not touch strings already returned.
    if (m_initials.size() >= kMaxInitials)
        m_initials.clear();
    m_initials.emplace(name, initials);
    return initials;
}

void COrgTreeModel::PresenceOf(int personId, bool& known, int& pc, int& other) const
{
    pc = other = kPresenceOffline;
    // Without a presence source the person counts as unknown. The values are reset below because a
    // source that fails may already have written to them.
    known = m_sources.presence && m_sources.presence(personId, pc, other);
    if (!known)
        pc = other = kPresenceOffline;
}

// ---- adding ---------------------------------------------------------------------------

OrgNode* COrgTreeModel::AddCategoryNode(int categoryId, const std::wstring& name, int count, int mode)
{
    auto node = NewNode(kNodeCategory, Prefixed(kCategoryPrefix, categoryId));
    node->categoryId = categoryId;
    node->text = name;
    node->count = CountText(count);
    node->expanded = true;
    ApplyMode(*node, mode);
    return Attach(std::move(node), nullptr);
}

OrgNode* COrgTreeModel::AddPictureNode(OrgNodeKind kind, OrgNode* parent, const std::wstring& name,
                                       const std::wstring& text, const std::wstring& avatar, int count)
{
    auto node = NewNode(kind, name);
    node->text = text;
    node->avatar = avatar;
    node->count = CountText(count);
    return Attach(std::move(node), parent);
}

// The node must not be null; the callers here look it up first. The caption and picture are
// replaced, while name, the lookup key, stays.
OrgNode* COrgTreeModel::UpdatePictureNode(OrgNode* node, const std::wstring& text, const std::wstring& avatar)
{
    node->text = text;
    node->avatar = avatar;
    Changed(node);
    return node;
}

OrgNode* COrgTreeModel::AddGroupNode(OrgNode* parent, int groupId, const std::wstring& name,
                                     const std::wstring& avatar, int count)
{
    return AddPictureNode(kNodeGroup, parent, Prefixed(kGroupPrefix, groupId), name, avatar, count);
}

OrgNode* COrgTreeModel::AddDiscussNode(OrgNode* parent, int discussId, const std::wstring& name,
                                       const std::wstring& avatar, int count)
{
    return AddPictureNode(kNodeDiscussion, parent, Prefixed(kDiscussPrefix, discussId), name, avatar, count);
}

OrgNode* COrgTreeModel::AddFriendNode(OrgNode* parent, int personId, const std::wstring& name, int presence,
                                      const std::wstring& avatar)
{
    auto node = NewNode(kNodeFriend, Prefixed(kFriendPrefix, personId));
    node->text = name;
    node->presence = presence;
    node->avatar = avatar;
    return Attach(std::move(node), parent);
}

OrgNode* COrgTreeModel::AddDepartNode(OrgNode* parent, uint32_t realId, uint32_t uID, const std::wstring& name,
                                      int count, uint32_t sortId, int mode)
{
    (void)count; // a department's member count is not shown
    if (!IsDepartmentParent(parent))
        return nullptr;
    // Two ids are in play: uID goes into the node's name and so decides how it is found, while
    // realId is carried only in the tag. Under a parent with node id 12, uID 345 gives "12_345".
    auto node = NewNode(kNodeDepartment, NodeName(GetNodeId(parent), static_cast<int>(uID)));
    node->hasTag = true;
    node->tag.iSortID = sortId;
    node->tag.iRealyID = realId;
    node->tag.name = name;
    node->text = name;
    ApplyMode(*node, mode);
    OrgNode* added = Attach(std::move(node), parent);
    if (added) {
        LOG(INFO) << "Call AddDepartNode Success! && uID:" << uID << " pTag->iRealyID:" << realId
                  << " pTag->iSortID:" << sortId << " pTag address:" << &added->tag;
        LOG(INFO) << "bool CContactsList::AddDepartNode(CTreeElementUI * pParentNode, UINT uRealyID, UINT uID, "
                     "LPCTSTR szDepartName, int nCount, UINT uSort, WPARAM wparam)==>[NodeID="
                  << WideToUtf8(added->name) << "][NodeName=" << WideToUtf8(name) << "][DepartID=" << realId << "]";
    }
    return added;
}

OrgNode* COrgTreeModel::AddCategoryMyDepartNode(uint32_t realId, uint32_t uID, const std::wstring& name, int count,
                                                uint32_t sortId, int mode)
{
    // A top-level department takes 0 as its parent id, so uID 345 is named "0_345" and
    // FindDepartNode(0, 345) finds it. Unlike AddDepartNode, this one shows its count.
    auto node = NewNode(kNodeDepartment, NodeName(0, static_cast<int>(uID)));
    node->ownDepartment = true;
    node->hasTag = true;
    node->tag.iSortID = sortId;
    node->tag.iRealyID = realId;
    node->tag.name = name;
    node->text = name;
    node->count = CountText(count);
    ApplyMode(*node, mode);
    OrgNode* added = Attach(std::move(node), nullptr);
    if (added)
        LOG(INFO) << "CContactsList::AddCategoryMyDepartNode(UINT uRealyID, UINT uID, LPCTSTR szDepartName, int "
                     "nCount, UINT uSort, WPARAM wparam=0)==>[uID="
                  << uID << "][pTag->iRealyID=" << realId << "][pTag->iSortID=" << sortId
                  << "][pTag address=" << &added->tag << "]";
    return added;
}

// Does not look for a node the person may already have under this parent; UpdateEmployeeNode and
// SetPerson do, and add one only when there is none.
OrgNode* COrgTreeModel::AddEmployeeNode(OrgNode* parent, int personId, const std::wstring& name,
                                        const std::wstring& signature, int presence, const std::wstring& avatar,
                                        int sortId, int mode)
{
    (void)signature; // person nodes do not show it
    if (!parent)
        return nullptr;
    EmployeeNodeInfo person;
    person.id = personId;
    person.sortId = sortId;
    person.name = name;
    person.avatar = avatar;
    person.presence = presence;
    person.mode = mode;
    return AddPerson(parent, GetNodeId(parent), person, true);
}

// Uses up person: its name and avatar are moved into the node. The name is therefore copied to the
// tag and turned into initials before the move. With initialsNow false the initials stay empty,
// and QuickSort works them out when it first needs them.
OrgNode* COrgTreeModel::AddPerson(OrgNode* parent, int parentId, EmployeeNodeInfo& person, bool initialsNow)
{
    auto node = NewNode(kNodeEmployee, NodeName(parentId, person.id));
    node->hasTag = true;
    node->tag.iSortID = static_cast<uint32_t>(person.sortId);
    node->tag.iRealyID = static_cast<uint32_t>(person.id);
    node->tag.name = person.name;
    if (initialsNow)
        node->tag.initials = InitialsOf(person.name);
    node->text = std::move(person.name);
    node->presence = person.presence;
    node->avatar = std::move(person.avatar);
    node->avatarPending = person.avatarPending;
    ApplyMode(*node, person.mode);
    return Attach(std::move(node), parent);
}

bool COrgTreeModel::AddEmployeeListNode(OrgNode* parent, std::vector<EmployeeNodeInfo> persons)
{
    return AddEmployeeListNode(parent, persons.size(),
                               [&persons](size_t i, EmployeeNodeInfo& person) { person = std::move(persons[i]); });
}

bool COrgTreeModel::AddEmployeeListNode(OrgNode* parent, size_t count,
                                        const std::function<void(size_t, EmployeeNodeInfo&)>& fill)
{
    if (!parent)
        return false;
    // The view gets a closing call for each opening one, also when the loop stops early, so it is
    // not left in batch state.
    if (m_view)
        m_view->OnBatch(parent, true);
    bool ok = true;
    // Read once, since the whole batch shares one parent.
    const int parentId = GetNodeId(parent);
    // Room for the whole batch at once, not by doubling.
    parent->children.reserve(parent->children.size() + count);
    m_persons.reserve(m_persons.size() + count);
    for (size_t i = 0; i < count; ++i) {
        EmployeeNodeInfo person;
        fill(i, person);
        // The first refused person ends the batch with false. Those added before stay in the tree.
        if (!AddPerson(parent, parentId, person, false)) {
            ok = false;
            break;
        }
    }
    if (m_view)
        m_view->OnBatch(parent, false);
    return ok;
}

// Collects the nodes still waiting for a picture and asks for them in one call. The view is not
// told from here, so a caller that needs a repaint must see to it.
void COrgTreeModel::PickAvatars(const std::vector<OrgNode*>& nodes)
{
    std::vector<OrgNode*> waiting;
    std::vector<int> ids;
    for (OrgNode* node : nodes)
        if (node && node->avatarPending) {
            waiting.push_back(node);
            ids.push_back(static_cast<int>(node->tag.iRealyID));
        }
    if (waiting.empty())
        return;
    std::vector<std::wstring> heads;
    if (m_sources.avatars)
        heads = m_sources.avatars(ids);
    // Answers are matched to nodes by position. If the source is absent or returns too few, the
    // missing ones become empty strings, and those nodes stop waiting as well, so they are not
    // asked for again.
    heads.resize(waiting.size());
    for (size_t i = 0; i < waiting.size(); ++i) {
        waiting[i]->avatar = std::move(heads[i]);
        waiting[i]->avatarPending = false;
    }
}

// ---- finding --------------------------------------------------------------------------

OrgNode* COrgTreeModel::FindNodeByName(const std::wstring& name) const
{
    // Nodes other than persons are tried first, so a department named "12_345" is returned ahead
    // of a person with that same name.
    auto it = m_byName.find(std::wstring_view(name));
    if (it != m_byName.end())
        return it->second.first;
    // A person's node is named after its parent and the person.
    auto person = m_persons.find(NodeIdOfName(name));
    if (person == m_persons.end())
        return nullptr;
    // One person may have nodes under several parents, all filed under the same id. For "12_345"
    // the lookup finds every node of person 345, and the full name picks the one under 12.
    if (person->second.first->name == name)
        return person->second.first;
    for (OrgNode* node : person->second.more)
        if (node->name == name)
            return node;
    return nullptr;
}

OrgNode* COrgTreeModel::FindPrefixed(const wchar_t* prefix, int id) const
{
    // Only nodes other than persons carry a prefix in their names: the name
    // is looked up where they are indexed, spelled in place (presence
    // answers look up a frequent contact for each person they name).
    wchar_t digits[12];
    wchar_t* const end = digits + 12;
    const wchar_t* const start = DecimalBefore(end, id);
    // Room for at most 48 characters of prefix and 11 of number. The longest prefix here has 19,
    // so none is cut short. The spelling must match what Prefixed makes, or the lookup misses.
    wchar_t name[64];
    size_t length = 0;
    for (const wchar_t* p = prefix; *p && length < 48; ++p)
        name[length++] = *p;
    for (const wchar_t* p = start; p != end; ++p)
        name[length++] = *p;
    auto it = m_byName.find(std::wstring_view(name, length));
    return it == m_byName.end() ? nullptr : it->second.first;
}

OrgNode* COrgTreeModel::FindCategoryNode(int categoryId) const { return FindPrefixed(kCategoryPrefix, categoryId); }

OrgNode* COrgTreeModel::FindGroupNode(int groupId) const { return FindPrefixed(kGroupPrefix, groupId); }

OrgNode* COrgTreeModel::FindDiscussNode(int discussId) const { return FindPrefixed(kDiscussPrefix, discussId); }

OrgNode* COrgTreeModel::FindFriendNode(int personId) const { return FindPrefixed(kFriendPrefix, personId); }

OrgNode* COrgTreeModel::FindDepartNode(int parentId, int uID) const { return FindNodeByName(NodeName(parentId, uID)); }

// May return a node that is not a person, after logging it, because departments share the same
// form of name. Callers that go on to change the node check its kind.
OrgNode* COrgTreeModel::FindEmployee(int parentId, int personId) const
{
    OrgNode* node = FindNodeByName(NodeName(parentId, personId));
    if (node && node->kind != kNodeEmployee)
        LOG(ERROR) << "CTreeElementUI* CContactsList::FindEmployee(UINT uParentID, UINT nId)==>[uParentID=" << parentId
                   << "][nID=" << personId << "]GetItemType(pRNode)=" << node->kind << "]";
    return node;
}

// The result is a copy, so removing a node does not disturb a loop over it, though the pointers
// are good only as long as the nodes exist. An unknown person gives an empty list.
std::vector<OrgNode*> COrgTreeModel::NodesOfPerson(int personId) const
{
    std::vector<OrgNode*> nodes;
    auto it = m_persons.find(personId);
    if (it == m_persons.end())
        return nodes;
    nodes.reserve(1 + it->second.more.size());
    nodes.push_back(it->second.first);
    nodes.insert(nodes.end(), it->second.more.begin(), it->second.more.end());
    return nodes;
}

// ---- updating -------------------------------------------------------------------------

// The count label is left as it is.
OrgNode* COrgTreeModel::UpdateGroupNode(OrgNode* parent, int groupId, const std::wstring& name,
                                        const std::wstring& avatar, int count)
{
    // The search covers the whole tree, not just parent. An existing node stays where it is;
    // parent and count are used only when a new one is added.
    OrgNode* node = FindGroupNode(groupId);
    return node ? UpdatePictureNode(node, name, avatar) : AddGroupNode(parent, groupId, name, avatar, count);
}

OrgNode* COrgTreeModel::UpdateDiscussNode(OrgNode* parent, int discussId, const std::wstring& name,
                                          const std::wstring& avatar, int count)
{
    OrgNode* node = FindDiscussNode(discussId);
    return node ? UpdatePictureNode(node, name, avatar) : AddDiscussNode(parent, discussId, name, avatar, count);
}

OrgNode* COrgTreeModel::UpdateFriendNode(OrgNode* parent, int personId, const std::wstring& name, int presence,
                                         const std::wstring& avatar)
{
    OrgNode* node = FindFriendNode(personId);
    if (!node)
        return AddFriendNode(parent, personId, name, presence, avatar);
    node->text = name;
    node->avatar = avatar;
    node->presence = presence;
    Changed(node);
    return node;
}

bool COrgTreeModel::UpdateDepartNode(OrgNode* parent, uint32_t realId, uint32_t uID, const std::wstring& name,
                                     int count, uint32_t sortId)
{
    (void)count;
    if (!IsDepartmentParent(parent)) {
        LOG(ERROR) << "==>pParentNode is not Depart!";
        return false;
    }
    OrgNode* node = FindDepartNode(GetNodeId(parent), static_cast<int>(uID));
    // The name holds only the parent's id, not which node it is, so the parent pointer is compared
    // too. A missing department is an error here; it is not added.
    if (!node || node->parent != parent) {
        LOG(ERROR) << "Call UpdateDepartNode Error!";
        return false;
    }
    node->text = name;
    // The new weight does not move the department until its parent is sorted again.
    node->tag.iSortID = sortId;
    node->tag.iRealyID = realId;
    node->tag.name = name;
    Changed(node);
    return true;
}

bool COrgTreeModel::UpdateEmployeeNode(OrgNode* parent, int personId, const std::wstring& name,
                                       const std::wstring& signature, int presence, const std::wstring& avatar,
                                       int sortId, int mode)
{
    if (!parent || parent->kind != kNodeDepartment) {
        LOG(ERROR) << "pParentNode is not Depart!";
        return false;
    }
    OrgNode* node = FindEmployee(GetNodeId(parent), personId);
    if (!node)
        return AddEmployeeNode(parent, personId, name, signature, presence, avatar, sortId, mode) != nullptr;
    if (node->kind != kNodeEmployee)
        return false; // a department of the same name: leave it as it is
    node->text = name;
    node->avatar = avatar;
    // The caller has supplied the picture, so PickAvatars must not replace it later.
    node->avatarPending = false;
    node->presence = presence;
    node->tag.iSortID = static_cast<uint32_t>(sortId);
    node->tag.name = name; // the initials stay
    Changed(node);
    return true;
}

OrgNode* COrgTreeModel::SetPerson(OrgNode* parent, EmployeeNodeInfo person)
{
    if (!parent || parent->kind != kNodeDepartment)
        return nullptr;
    OrgNode* node = FindEmployee(GetNodeId(parent), person.id);
    if (!node) {
        // A new person without a picture is marked for PickAvatars to fill in later.
        person.avatarPending = person.avatar.empty();
        return AddPerson(parent, GetNodeId(parent), person, true);
    }
    if (node->kind != kNodeEmployee)
        return nullptr; // a department of the same name: leave it as it is
    // A person the answer names as he is shown changes nothing: the view is
    // not told (a department's pages name thousands of them again).
    if (node->tag.name == person.name && node->text == person.name &&
        node->tag.iSortID == static_cast<uint32_t>(person.sortId) && node->presence == person.presence)
        return node;
    // Must come before the tag takes the new name, or the two would compare equal and the old
    // initials would stay, sorting the person by the former name.
    if (node->tag.name != person.name)
        node->tag.initials = InitialsOf(person.name);
    node->tag.name = person.name;
    node->tag.iSortID = static_cast<uint32_t>(person.sortId);
    node->text = std::move(person.name);
    node->presence = person.presence;
    Changed(node);
    return node;
}

// ---- removing -------------------------------------------------------------------------

void COrgTreeModel::ForEachBelow(const OrgNode* node, const std::function<void(OrgNode&)>& visit)
{
    if (!node)
        return;
    for (const auto& child : node->children) {
        visit(*child);
        ForEachBelow(child.get(), visit);
    }
}

bool COrgTreeModel::Remove(OrgNode* node)
{
    if (!node)
        return false;
    // Counted for a node of whatever kind, since persons may stand below it.
    m_personChanges->fetch_add(1, std::memory_order_release);
    // The view is told first, while the node, its children and its links are still whole.
    if (m_view)
        m_view->OnNodeRemoving(*node);
    Unindex(*node);
    ForEachBelow(node, [this](OrgNode& n) { Unindex(n); });
    auto& siblings = node->parent ? node->parent->children : m_top;
    auto it = std::find_if(siblings.begin(), siblings.end(), [node](const auto& c) { return c.get() == node; });
    if (it == siblings.end())
        return false;
    // Destroys the node and everything below it, so pointers to them must not be used after this.
    siblings.erase(it);
    return true;
}

bool COrgTreeModel::DeleteGroupNode(int groupId) { return Remove(FindGroupNode(groupId)); }

bool COrgTreeModel::DeleteDiscussNode(int discussId) { return Remove(FindDiscussNode(discussId)); }

bool COrgTreeModel::DeleteFriendNode(int personId) { return Remove(FindFriendNode(personId)); }

bool COrgTreeModel::DeleteEmployeeNode(int parentId, int personId)
{
    OrgNode* node = FindNodeByName(NodeName(parentId, personId));
    return node && node->kind == kNodeEmployee && Remove(node);
}

bool COrgTreeModel::DeleteChildNodes(OrgNode* node)
{
    if (!node || node->children.empty())
        return false;
    if (m_view)
        m_view->OnBatch(node, true);
    // Taking the last child means the erase has no siblings to shift. The loop ends because each
    // child's parent link points back to node, so Remove finds it in this list and shortens it.
    while (!node->children.empty())
        Remove(node->children.back().get());
    if (m_view)
        m_view->OnBatch(node, false);
    return true;
}

bool COrgTreeModel::DeleteNode(OrgNode* node) { return Remove(node); }

// ---- items ----------------------------------------------------------------------------

bool COrgTreeModel::IsExpandableNode(const OrgNode* node)
{
    return node && (node->kind == kNodeCategory || node->kind == kNodeDepartment);
}

// Returns the state the node ends in, not success: collapsing an open department gives false, as
// does a node that cannot expand. The view hears of it only when the state changes.
bool COrgTreeModel::ExpandNode(OrgNode* node, bool expand)
{
    if (!IsExpandableNode(node))
        return false;
    if (node->expanded != expand) {
        node->expanded = expand;
        Changed(node);
    }
    return node->expanded;
}

bool COrgTreeModel::ToggleNode(OrgNode* node) { return node && ExpandNode(node, !node->expanded); }

void COrgTreeModel::SetItemName(OrgNode* node, const std::wstring& name)
{
    if (!node)
        return;
    // Only the caption changes. The node's name, its lookup key, and the tag's name, from which
    // QuickSort derives missing initials, stay as they were.
    node->text = name;
    Changed(node);
}

void COrgTreeModel::SetItemCount(OrgNode* node, const std::wstring& text)
{
    if (!node)
        return;
    node->count = text;
    Changed(node);
}

void COrgTreeModel::SetItemIcon(OrgNode* node, const std::wstring& path)
{
    if (!node)
        return;
    node->avatar = path;
    node->avatarPending = false;
    Changed(node);
}

void COrgTreeModel::SetItemStatus(OrgNode* node, int presence)
{
    // An unchanged presence is dropped here, so repeated reports do not reach the view.
    if (!node || node->presence == presence)
        return;
    node->presence = presence;
    Changed(node);
}

// Raises the change count for nodes of every kind, but does not call the view.
void COrgTreeModel::SetNodeTag(OrgNode* node, const ContactNodeTag& tag)
{
    if (!node)
        return;
    node->hasTag = true;
    node->tag = tag;
    m_personChanges->fetch_add(1, std::memory_order_release);
}

void COrgTreeModel::QuickSort(OrgNode* node, const PersonRanks* read)
{
    if (!node)
        return;
    // Without a source for the setting, order 1 applies. With a value outside 1 to 5 persons keep
    // their relative order, while still standing before departments, which are sorted by weight
    // regardless.
    const int order = m_sources.personOrder ? m_sources.personOrder() : 1;
    const bool byPerson = order >= 1 && order <= 5;
    const size_t count = node->children.size();
    // The persons' presence, read in one go when the source can.
    std::vector<int> persons;
    std::vector<int> ranks;
    // Orders 3 and 5 do not use the rank, so presence is not read for them.
    if (byPerson && order != 3 && order != 5) {
        persons.reserve(count);
        for (const auto& child : node->children)
            if (child->kind == kNodeEmployee)
                persons.push_back(static_cast<int>(child->tag.iRealyID));
        ranks.assign(persons.size(), kPresenceOffline);
        // Ranks the caller read earlier are used only if they were read for exactly these persons
        // in this order, because they are matched by position. Otherwise they are read afresh.
        if (read && read->persons == persons && read->ranks.size() == persons.size()) {
            ranks = read->ranks;
        } else if (m_sources.presences) {
            // The callback writes to a local vector that is used right after, so the source must
            // make its calls before it returns. Persons it does not report keep the offline rank.
            m_sources.presences(persons, [&ranks](size_t i, int pc, int other) {
                if (i < ranks.size())
                    ranks[i] = PresenceRank(true, pc, other);
            });
        } else {
            for (size_t i = 0; i < persons.size(); ++i) {
                bool known = false;
                int pc = 0, other = 0;
                PresenceOf(persons[i], known, pc, other);
                ranks[i] = PresenceRank(known, pc, other);
            }
        }
    }
    std::vector<SortEntry> entries;
    entries.reserve(count);
    std::string rest;
    const FoldTable fold;
    // Counts persons only, in the order the list above was built, so that ranks[person] belongs to
    // this child even with departments in between.
    size_t person = 0;
    for (size_t i = 0; i < count; ++i) {
        OrgNode* child = node->children[i].get();
        // Starts in the last group with equal keys, so children that are neither persons nor
        // departments end up at the end in their old order.
        SortEntry e{0, 0, 2, static_cast<uint32_t>(i), 0, 0};
        if (child->kind == kNodeEmployee) {
            e.group = 0;
            // Persons added in a batch have no initials yet. They are stored in the tag, so later
            // sorts find them ready.
            if (child->tag.initials.empty() && !child->tag.name.empty())
                child->tag.initials = InitialsOf(child->tag.name);
            if (byPerson) {
                const int rank = person < ranks.size() ? ranks[person] : kPresenceOffline;
                e.keys = PersonKeys(order, rank, child->tag.iSortID);
                FoldInitials(child->tag.initials, fold, e, rest);
            }
            ++person;
        } else if (child->kind == kNodeDepartment) {
            e.group = 1;
            e.keys = WeightKey(child->tag.iSortID);
        }
        entries.push_back(e);
    }
    // Equal prefixes: the same first eight bytes (or all of both when
    // shorter), so what follows them decides, as a comparison of the whole
    // strings would.
    auto before = [&rest](const SortEntry& a, const SortEntry& b) {
        if (a.group != b.group)
            return a.group < b.group;
        if (a.keys != b.keys)
            return a.keys < b.keys;
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        if (a.restSize != 0 || b.restSize != 0) {
            // "abcdefghij" and "abcdefghzz" share the prefix "abcdefgh", so "ij" and "zz" decide.
            // When one rest is the start of the other, the shorter comes first.
            const int c = std::string_view(rest.data() + a.restAt, a.restSize)
                              .compare(std::string_view(rest.data() + b.restAt, b.restSize));
            if (c != 0)
                return c < 0;
        }
        return a.index < b.index;
    };
    // Children in their order already (a department sorted again at the end
    // of an answer that changed nothing) are left as they are: the entries
    // stand in the children's order and no two compare equal, so one pass
    // tells it.
    if (std::is_sorted(entries.begin(), entries.end(), before))
        return;
    // A merge sort: the same order (no two entries compare equal), without
    // the pivots that some orders of a large department drive into the
    // heap sort fallback.
    std::stable_sort(entries.begin(), entries.end(), before);
    bool moved = false;
    std::vector<std::unique_ptr<OrgNode>> sorted;
    sorted.reserve(count);
    for (const SortEntry& e : entries) {
        // sorted.size() is the place this child is about to take, so a different index means it
        // moved.
        moved = moved || e.index != sorted.size();
        // Only the owning pointers move. The nodes keep their addresses, so the indexes, the
        // parent links and pointers held elsewhere stay valid. The old list holds nulls until it
        // is replaced below, so nothing may walk it in between.
        sorted.push_back(std::move(node->children[e.index]));
    }
    node->children = std::move(sorted);
    // The widgets are only reordered when something moved.
    if (moved && m_view)
        m_view->OnChildrenOrdered(node);
}

} // namespace Zelk
