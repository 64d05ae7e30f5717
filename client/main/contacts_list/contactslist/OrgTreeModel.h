// The organisation tree as data: its nodes (categories, groups, discussions,
// departments, persons, frequent contacts), the names they are found by, the
// tags with sort weights and real ids, the order of a node's children and the
// presence each person node shows. No widgets: a view (CContactsList) mirrors
// every change through IOrgTreeView. User-interface thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Zelk {

// GetItemType's numbers.
enum OrgNodeKind {
    kNodeNone = 0,
    kNodeCategory = 1,
    kNodeGroup = 2,
    kNodeDiscussion = 3,
    kNodeDepartment = 4,
    kNodeEmployee = 5,
    kNodeFriend = 6,
};

// Top-level category ids.
const int kCategoryStruct = 7323413;
const int kCategoryGroup = 7323414;
const int kCategoryDiscuss = 7323415;
const int kCategoryFriend = 7323416;

// Presence states a person shows.
const int kPresenceMobileOnly = -1;
const int kPresenceOnline = 0;
const int kPresenceOffline = 3;

// On department and person nodes: what the order and the lookups read.
struct ContactNodeTag {
    uint32_t iSortID = 0;  // sort weight, larger first
    uint32_t iRealyID = 0; // department: the department shown; person: the person id
    std::wstring name;
    std::string initials; // persons: pinyin initials of the name (a batch's: from the first sort on)
};

// One entry of a bulk person load.
struct EmployeeNodeInfo {
    int id = 0;
    int sortId = 0;
    std::wstring name;
    std::wstring signature;
    std::wstring avatar;
    // No avatar yet: the head is picked when the person's row is first built
    // (the persons of a large department).
    bool avatarPending = false;
    int presence = kPresenceOffline;
    int mode = 0;
};

struct OrgNode {
    OrgNodeKind kind = kNodeNone;
    std::wstring name;          // "%d_%d" or a prefix and the id; never changes
    int categoryId = 0;         // categories: which one
    bool ownDepartment = false; // the user's own department at the top
    bool hasTag = false;
    ContactNodeTag tag;
    std::wstring text;          // the name label
    std::wstring count;         // the count label; empty: not shown
    std::wstring avatar;
    bool avatarPending = false; // the head is picked when the row is built
    int presence = 0;
    int mode = 0;               // selection mode (0: the markup decides)
    bool showSelect = false;    // what the mode made of "opt_selmember"
    bool showRefresh = false;   // ... and of "btn_refreshstruct"
    bool modeApplied = false;   // false: the markup's own visibility stays
    bool expanded = false;
    OrgNode* parent = nullptr;
    std::vector<std::unique_ptr<OrgNode>> children;
};

// What the view does with the model's changes. OnNodeAdded may refuse the
// node (its markup could not be built): the model then takes it out again.
class IOrgTreeView {
public:
    virtual ~IOrgTreeView() = default;
    virtual bool OnNodeAdded(OrgNode& node) = 0;
    virtual void OnNodeRemoving(OrgNode& node) = 0;
    virtual void OnNodeChanged(OrgNode& node) = 0;
    virtual void OnChildrenOrdered(OrgNode* parent) = 0;
    // Many changes under one parent follow: hide it until the end.
    virtual void OnBatch(OrgNode* parent, bool begin) = 0;
};

// What the order of persons reads: their presence (false when the person is
// not in the presence cache) and the corporation's person order.
struct OrgTreeSources {
    std::function<bool(int personId, int& pcState, int& otherState)> presence;
    // The same for many persons at once: found(index in ids, PC state, other
    // state) for each one in the cache. Unset: presence, one by one.
    std::function<void(const std::vector<int>& personIds, const std::function<void(size_t, int, int)>& found)>
        presences;
    std::function<int()> personOrder;
    // The heads of persons added without one (avatarPending), in the order
    // of the ids: asked for only for the rows about to be built.
    std::function<std::vector<std::wstring>(const std::vector<int>& personIds)> avatars;
};

// The presence a person node shows: -1 when reachable on another device
// only, else the PC state; 3 for a person not in the cache.
int PresenceShown(bool known, int pcState, int otherState);
// The rank the order compares (lower first).
int PresenceRank(bool known, int pcState, int otherState);

// "%d_%d".
std::wstring NodeName(int parentId, int id);
// The decimal number after the first "_" of a name; 0 without one.
int NodeIdOfName(const std::wstring& name);

class COrgTreeModel {
public:
    explicit COrgTreeModel(OrgTreeSources sources = OrgTreeSources());
    virtual ~COrgTreeModel();
    COrgTreeModel(const COrgTreeModel&) = delete;
    COrgTreeModel& operator=(const COrgTreeModel&) = delete;

    void SetView(IOrgTreeView* view) { m_view = view; }
    void SetSources(OrgTreeSources sources) { m_sources = std::move(sources); }

    // ---- adding (null when the node could not be made) ----
    OrgNode* AddCategoryNode(int categoryId, const std::wstring& name, int count, int mode);
    OrgNode* AddGroupNode(OrgNode* parent, int groupId, const std::wstring& name, const std::wstring& avatar, int count);
    OrgNode* AddDiscussNode(OrgNode* parent, int discussId, const std::wstring& name, const std::wstring& avatar,
                            int count);
    OrgNode* AddFriendNode(OrgNode* parent, int personId, const std::wstring& name, int presence,
                           const std::wstring& avatar);
    // Only under a department node or the structure category.
    OrgNode* AddDepartNode(OrgNode* parent, uint32_t realId, uint32_t uID, const std::wstring& name, int count,
                           uint32_t sortId, int mode);
    OrgNode* AddCategoryMyDepartNode(uint32_t realId, uint32_t uID, const std::wstring& name, int count,
                                     uint32_t sortId, int mode);
    OrgNode* AddEmployeeNode(OrgNode* parent, int personId, const std::wstring& name, const std::wstring& signature,
                             int presence, const std::wstring& avatar, int sortId, int mode);
    // One batch under the parent; stops with false at the first person that
    // cannot be added.
    bool AddEmployeeListNode(OrgNode* parent, std::vector<EmployeeNodeInfo> persons);
    // The same for count persons, each filled in turn (no list of them all).
    bool AddEmployeeListNode(OrgNode* parent, size_t count,
                             const std::function<void(size_t index, EmployeeNodeInfo& person)>& fill);

    // ---- finding (null when absent) ----
    OrgNode* FindCategoryNode(int categoryId) const;
    OrgNode* FindGroupNode(int groupId) const;
    OrgNode* FindDiscussNode(int discussId) const;
    OrgNode* FindFriendNode(int personId) const;
    OrgNode* FindDepartNode(int parentId, int uID) const;
    OrgNode* FindNodeByName(const std::wstring& name) const;
    // The node named "%d_%d"; a node of another kind under that name is
    // still returned, with an error line.
    OrgNode* FindEmployee(int parentId, int personId) const;
    // Every person node of the person, wherever it hangs.
    std::vector<OrgNode*> NodesOfPerson(int personId) const;

    // ---- updating (an absent node is added, except departments) ----
    OrgNode* UpdateGroupNode(OrgNode* parent, int groupId, const std::wstring& name, const std::wstring& avatar,
                             int count);
    OrgNode* UpdateDiscussNode(OrgNode* parent, int discussId, const std::wstring& name, const std::wstring& avatar,
                               int count);
    OrgNode* UpdateFriendNode(OrgNode* parent, int personId, const std::wstring& name, int presence,
                              const std::wstring& avatar);
    bool UpdateDepartNode(OrgNode* parent, uint32_t realId, uint32_t uID, const std::wstring& name, int count,
                          uint32_t sortId);
    bool UpdateEmployeeNode(OrgNode* parent, int personId, const std::wstring& name, const std::wstring& signature,
                            int presence, const std::wstring& avatar, int sortId, int mode);
    // A person of a department as an answer names him: his node takes the
    // name, weight and presence (its head stays); a new node is added, its
    // head picked when its row is built; the view hears of a node only when
    // something it shows changed. Null when it cannot be added.
    OrgNode* SetPerson(OrgNode* parent, EmployeeNodeInfo person);

    // ---- removing ----
    bool DeleteGroupNode(int groupId);
    bool DeleteDiscussNode(int discussId);
    bool DeleteFriendNode(int personId);
    bool DeleteEmployeeNode(int parentId, int personId);
    // True when there was at least one child.
    bool DeleteChildNodes(OrgNode* node);
    bool DeleteNode(OrgNode* node);

    // ---- items ----
    static int GetItemType(const OrgNode* node) { return node ? node->kind : kNodeNone; }
    static int GetNodeId(const OrgNode* node) { return node ? NodeIdOfName(node->name) : 0; }
    static OrgNode* GetParentNode(const OrgNode* node) { return node ? node->parent : nullptr; }
    static bool IsExpandableNode(const OrgNode* node);
    // Categories and departments only; returns the state after.
    bool ExpandNode(OrgNode* node, bool expand);
    bool ToggleNode(OrgNode* node);
    void SetItemName(OrgNode* node, const std::wstring& name);
    void SetItemCount(OrgNode* node, const std::wstring& text);
    void SetItemIcon(OrgNode* node, const std::wstring& path);
    void SetItemStatus(OrgNode* node, int presence);
    void SetNodeTag(OrgNode* node, const ContactNodeTag& tag);

    // The presence ranks (PresenceRank) of persons, read a moment ago.
    struct PersonRanks {
        std::vector<int> persons;
        std::vector<int> ranks;
    };
    // Persons first, then departments by weight; persons by the person order
    // (1 to 5; any other value keeps them as they are). Ranks read just
    // before for exactly the node's persons, in their order, are taken
    // instead of reading them again.
    void QuickSort(OrgNode* node, const PersonRanks* read = nullptr);

    const std::vector<std::unique_ptr<OrgNode>>& TopNodes() const { return m_top; }
    // Counts the changes to what person nodes show (a person node added,
    // changed or retagged, any node removed): readable on any thread, so
    // that what was read of the persons shown at one count still holds while
    // the count stays.
    std::shared_ptr<const std::atomic<uint64_t>> PersonChanges() const { return m_personChanges; }
    // All nodes under node (not node itself), depth first.
    static void ForEachBelow(const OrgNode* node, const std::function<void(OrgNode&)>& visit);

protected:
    std::unique_ptr<OrgNode> NewNode(OrgNodeKind kind, std::wstring name);
    // The node named prefix and id (a category, group, discussion or
    // frequent contact), without making the name.
    OrgNode* FindPrefixed(const wchar_t* prefix, int id) const;
    // Groups and discussions: a picture, a name and a count.
    OrgNode* AddPictureNode(OrgNodeKind kind, OrgNode* parent, const std::wstring& name, const std::wstring& text,
                            const std::wstring& avatar, int count);
    OrgNode* UpdatePictureNode(OrgNode* node, const std::wstring& text, const std::wstring& avatar);
    // Links the node under parent (top level when null) at the end; null when
    // the view refused it.
    OrgNode* Attach(std::unique_ptr<OrgNode> node, OrgNode* parent);
    void Changed(OrgNode* node);
    void ApplyMode(OrgNode& node, int mode);
    bool Remove(OrgNode* node);
    void Index(OrgNode& node);
    void Unindex(OrgNode& node);
    std::string InitialsOf(const std::wstring& name) const;
    void PresenceOf(int personId, bool& known, int& pc, int& other) const;
    // Takes the person's texts. A batch leaves the initials to the first sort
    // that needs them (initialsNow false).
    OrgNode* AddPerson(OrgNode* parent, int parentId, EmployeeNodeInfo& person, bool initialsNow);
    // Gives the nodes still waiting for their head one, in one ask.
    void PickAvatars(const std::vector<OrgNode*>& nodes);

    // The nodes under one key in the order they were added; most keys have
    // one, which needs no list of its own.
    struct NodeList {
        OrgNode* first = nullptr;
        std::vector<OrgNode*> more;
    };

    OrgTreeSources m_sources;
    IOrgTreeView* m_view = nullptr;
    std::vector<std::unique_ptr<OrgNode>> m_top;
    // Every node but persons, keyed by a view of the first one's own name.
    std::unordered_map<std::wstring_view, NodeList> m_byName;
    // Person nodes by person.
    std::unordered_map<int, NodeList> m_persons;
    std::shared_ptr<std::atomic<uint64_t>> m_personChanges = std::make_shared<std::atomic<uint64_t>>(0);
    // The initials of the names met so far: a department opened again sorts
    // the same names, and making them (a conversion of each name, then its
    // pinyin) costs more than finding them.
    static constexpr size_t kMaxInitials = 1u << 16;
    mutable std::unordered_map<std::wstring, std::string> m_initials;
};

} // namespace Zelk
