// The organisation tree as data, without widgets: node names and ids, where a
// department may hang, the order of a node's children under each person
// order, the presence marks and the index of a person's nodes.
#include "main/contacts_list/contactslist/OrgTreeModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <strings.h>
#include <vector>

using namespace Zelk;

namespace {

// One person's two raw presence values, as the sources hand them to the model. They only rank as a
// pair: {3, 0} ranks 0, level with {0, 3}, while {2, 3} ranks 2.
struct Presence {
    int pc, other;
};

// Each test gets its own model, fed by callbacks instead of a real presence cache, with the
// structure category already in it. A test builds nodes through the Add methods, changes
// m_presence or m_order as it needs, and then reads the tree directly or through the Find methods.
class OrgTreeModelTest : public ::testing::Test {
protected:
    OrgTreeModelTest()
    {
        OrgTreeSources sources;
        // Returning false leaves pc and other unset and tells the model that the id is not cached.
        // Such a person ranks 3, behind those whose presence is known.
        sources.presence = [this](int id, int& pc, int& other) {
            const auto it = m_presence.find(id);
            if (it == m_presence.end())
                return false;
            pc = it->second.pc;
            other = it->second.other;
            return true;
        };
        // Captures the fixture and reads m_order at each call, so a test changes the order by
        // assigning m_order and sorting again, without new sources.
        sources.personOrder = [this] { return m_order; };
        m_model.reset(new COrgTreeModel(sources));
        m_struct = m_model->AddCategoryNode(kCategoryStruct, L"组织架构", -1, 0);
    }

    // Labels of the direct children in their present order, so one comparison checks the order,
    // the number and the absence of strays.
    static std::vector<std::wstring> Texts(const OrgNode* node)
    {
        std::vector<std::wstring> out;
        for (const auto& c : node->children)
            out.push_back(c->text);
        return out;
    }

    std::map<int, Presence> m_presence;
    int m_order = 1;
    // Declared after m_presence and m_order, which its sources read through the fixture: members
    // are destroyed in reverse, so the model goes before the data it refers to.
    std::unique_ptr<COrgTreeModel> m_model;
    // Belongs to the model; the tests hang their departments under it.
    OrgNode* m_struct = nullptr;
};

} // namespace

TEST_F(OrgTreeModelTest, NodesAreNamedSoThatTheirIdReadsBack)
{
    // The department has two numbers: 12, its own id, goes to tag.iRealyID, and 3, its key, goes
    // into the name. The names of nodes below it start with that key, which is why the person is
    // 3_45 and not 12_45.
    OrgNode* depart = m_model->AddDepartNode(m_struct, 12, 3, L"研发中心", -1, 0, 0);
    OrgNode* person = m_model->AddEmployeeNode(depart, 45, L"张三", L"", 0, L"", 0, 0);
    // The same department id 12 as above but another key, and 0 stands where the parent's id would
    // be, giving 0_4. The two nodes of one department thus keep different names.
    OrgNode* own = m_model->AddCategoryMyDepartNode(12, 4, L"研发中心", -1, 0, 0);
    // A count of 3 shows as "(3)" beside the label; the -1 given to the structure category shows
    // no count at all.
    OrgNode* groups = m_model->AddCategoryNode(kCategoryGroup, L"群组", 3, 0);
    OrgNode* group = m_model->AddGroupNode(groups, 5001, L"项目群", L"", 0);
    struct Case {
        const OrgNode* node;
        const wchar_t* name;
        int id;
        int kind;
    };
    const Case cases[] = {
        {m_struct, L"CategoryTreePrefix_7323413", kCategoryStruct, kNodeCategory},
        {depart, L"7323413_3", 3, kNodeDepartment},
        {person, L"3_45", 45, kNodeEmployee},
        {own, L"0_4", 4, kNodeDepartment},
        {group, L"GroupTreePrefix_5001", 5001, kNodeGroup},
    };
    for (const Case& c : cases) {
        // Stops the test here when a node was not made, since the next lines read through the
        // pointer.
        ASSERT_NE(c.node, nullptr) << c.name;
        EXPECT_EQ(c.node->name, c.name);
        EXPECT_EQ(COrgTreeModel::GetNodeId(c.node), c.id) << c.name;
        EXPECT_EQ(COrgTreeModel::GetItemType(c.node), c.kind) << c.name;
        // Compares the node itself, so another node that happened to carry the same name would not
        // pass.
        EXPECT_EQ(m_model->FindNodeByName(c.name), c.node);
    }
    EXPECT_EQ(NodeIdOfName(L"3_45"), 45);
    EXPECT_EQ(NodeIdOfName(L"nounderscore"), 0);
    // The id is what stands between the first underscore and the second: 3_45_7 reads back as 45,
    // not as 7.
    EXPECT_EQ(NodeIdOfName(L"3_45_7"), 45);
    EXPECT_EQ(NodeName(0, 7), L"0_7");
    EXPECT_EQ(NodeName(-12, 2147483647), L"-12_2147483647");
    // The smallest int is written as -2147483647 - 1 because 2147483648 alone does not fit an int
    // and the minus would only be applied afterwards.
    EXPECT_EQ(NodeName(-2147483647 - 1, 1000), L"-2147483648_1000");
    EXPECT_EQ(groups->count, L"(3)");
    EXPECT_EQ(m_struct->count, L"");
    EXPECT_EQ(person->tag.iRealyID, 45u);
    // For a department the tag keeps the id 12 while GetNodeId gave the key 3 above; for a person
    // both are 45.
    EXPECT_EQ(depart->tag.iRealyID, 12u);
}

TEST_F(OrgTreeModelTest, NodesOfTheOtherKindsAreFoundByTheirId)
{
    OrgNode* depart = m_model->AddDepartNode(m_struct, 12, 3, L"研发中心", -1, 0, 0);
    m_model->AddEmployeeNode(depart, 45, L"张三", L"", 0, L"", 0, 0);
    OrgNode* friends = m_model->AddCategoryNode(kCategoryFriend, L"常用联系人", -1, 0);
    OrgNode* groups = m_model->AddCategoryNode(kCategoryGroup, L"群组", -1, 0);
    OrgNode* discussions = m_model->AddCategoryNode(kCategoryDiscuss, L"讨论组", -1, 0);
    OrgNode* contact = m_model->AddFriendNode(friends, 46, L"李四", 0, L"");
    // A negative id here and the largest int below check that sign and all digits survive the way
    // into the name and back. Group 7 must not be taken for group -7.
    OrgNode* group = m_model->AddGroupNode(groups, -7, L"项目群", L"", 0);
    OrgNode* discussion = m_model->AddDiscussNode(discussions, 2147483647, L"讨论", L"", 0);
    struct Case {
        const char* what;
        OrgNode* found;
        OrgNode* expected;
    };
    // The lookups run while this array is filled, so they all see the tree before the deletion
    // further down; the loop only compares the pointers they returned.
    const Case cases[] = {
        {"structure", m_model->FindCategoryNode(kCategoryStruct), m_struct},
        {"frequent contacts", m_model->FindCategoryNode(kCategoryFriend), friends},
        {"frequent contact", m_model->FindFriendNode(46), contact},
        // A person of a department is no frequent contact.
        {"person", m_model->FindFriendNode(45), nullptr},
        {"group of a negative id", m_model->FindGroupNode(-7), group},
        {"group of another id", m_model->FindGroupNode(7), nullptr},
        {"discussion", m_model->FindDiscussNode(2147483647), discussion},
        {"discussion as a group", m_model->FindGroupNode(2147483647), nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.found, c.expected) << c.what;
    // Deleting by id has to take the node out of the lookup as well. The pointer in contact is not
    // followed after this.
    ASSERT_TRUE(m_model->DeleteFriendNode(46));
    EXPECT_EQ(m_model->FindFriendNode(46), nullptr);
}

TEST_F(OrgTreeModelTest, DepartmentsHangOnlyUnderDepartmentsAndTheStructure)
{
    OrgNode* depart = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0);
    OrgNode* own = m_model->AddCategoryMyDepartNode(12, 2, L"研发中心", -1, 0, 0);
    OrgNode* groups = m_model->AddCategoryNode(kCategoryGroup, L"群组", -1, 0);
    OrgNode* person = m_model->AddEmployeeNode(depart, 45, L"张三", L"", 0, L"", 0, 0);
    // One row for each sort of parent, null among them; made says whether a department may hang
    // there.
    struct Case {
        const char* under;
        OrgNode* parent;
        bool made;
    } cases[] = {{"department", depart, true},  {"own department", own, true}, {"groups", groups, false},
                 {"person", person, false},      {"nothing", nullptr, false}};
    // Every attempt takes a key of its own, 10 to 14, so that a department made in one row cannot
    // answer the lookup of another. Key 10, made under the first department, is the one updated
    // below.
    int key = 10;
    for (const Case& c : cases) {
        const OrgNode* made = m_model->AddDepartNode(c.parent, 20, static_cast<uint32_t>(key), L"一组", -1, 0, 0);
        EXPECT_EQ(made != nullptr, c.made) << c.under;
        // The lookup goes by the parent's key and the child's key, here 1 and 10 in the first row.
        // In the last row the parent is null, so GetNodeId has to accept null too.
        EXPECT_EQ(m_model->FindDepartNode(COrgTreeModel::GetNodeId(c.parent), key) != nullptr, c.made) << c.under;
        ++key;
    }
    // Updating needs the same parents, and a node that is there.
    EXPECT_TRUE(m_model->UpdateDepartNode(depart, 20, 10, L"一组（新）", 5, 9));
    EXPECT_EQ(m_model->FindDepartNode(1, 10)->text, L"一组（新）");
    // The weight is the last argument of the update, 9, and the 5 before it is the count.
    EXPECT_EQ(m_model->FindDepartNode(1, 10)->tag.iSortID, 9u);
    EXPECT_FALSE(m_model->UpdateDepartNode(groups, 20, 10, L"x", 0, 0));
    // A department that is not there is reported as false. UpdateEmployeeNode differs: it adds the
    // person it does not find.
    EXPECT_FALSE(m_model->UpdateDepartNode(depart, 20, 99, L"x", 0, 0));
}

TEST_F(OrgTreeModelTest, ChildrenAreOrderedByEachPersonOrder)
{
    // Presence rank: the other device online counts as online.
    m_presence = {{1, {0, 3}}, {2, {3, 0}}, {3, {2, 3}}, {5, {1, 3}}, {6, {0, 3}}};
    OrgNode* d = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0);
    m_model->AddEmployeeNode(d, 1, L"张三", L"", 0, L"", 5, 0); // zs, rank 0
    // The departments are added in between the persons, so the sort has to carry them to the end
    // rather than find them there.
    m_model->AddDepartNode(d, 30, 2, L"X", -1, 3, 0);
    m_model->AddEmployeeNode(d, 2, L"李四", L"", 0, L"", 5, 0); // ls, rank 0
    m_model->AddEmployeeNode(d, 3, L"王五", L"", 0, L"", 9, 0); // ww, rank 2
    m_model->AddDepartNode(d, 31, 3, L"Y", -1, 7, 0);
    m_model->AddEmployeeNode(d, 4, L"Anna", L"", 0, L"", 1, 0); // not cached: rank 3
    m_model->AddEmployeeNode(d, 5, L"赵六", L"", 0, L"", 5, 0); // zl, rank 1
    m_model->AddEmployeeNode(d, 6, L"周八", L"", 0, L"", 8, 0); // zb, rank 0
    // The keys are rank, weight, initials for order 1; weight, rank, initials for 2; weight,
    // initials for 3; rank, initials for 4; initials alone for 5. Take the three persons of weight
    // 5: under order 2 the ranks give ls and zs (both 0) before zl (1), while order 3 ignores the
    // rank and gives ls, zl, zs. The departments stay last by weight, Y with 7 before X with 3.
    const std::map<int, std::vector<std::wstring>> expected = {
        {1, {L"周八", L"李四", L"张三", L"赵六", L"王五", L"Anna", L"Y", L"X"}},
        {2, {L"王五", L"周八", L"李四", L"张三", L"赵六", L"Anna", L"Y", L"X"}},
        {3, {L"王五", L"周八", L"李四", L"赵六", L"张三", L"Anna", L"Y", L"X"}},
        {4, {L"李四", L"周八", L"张三", L"赵六", L"王五", L"Anna", L"Y", L"X"}},
        {5, {L"Anna", L"李四", L"王五", L"周八", L"赵六", L"张三", L"Y", L"X"}},
    };
    // Each sort starts from what the one before it left. As no two persons share their initials,
    // every one of these orders has a single right result, whatever the start.
    for (const auto& e : expected) {
        m_order = e.first;
        m_model->QuickSort(d);
        EXPECT_EQ(Texts(d), e.second) << "order " << e.first;
    }
    // Any other order: persons in no particular order, still before the
    // departments, which keep their weights.
    for (int order : {0, 6}) {
        m_order = order;
        m_model->QuickSort(d);
        std::vector<std::wstring> texts = Texts(d);
        // The node has eight children, so end() - 2 is a valid position and marks where the two
        // departments begin.
        EXPECT_EQ(std::vector<std::wstring>(texts.end() - 2, texts.end()), (std::vector<std::wstring>{L"Y", L"X"}));
        std::vector<std::wstring> persons(texts.begin(), texts.end() - 2);
        // Both lists are put in the same plain string order, so that only who is there is compared
        // and not where he stood.
        std::sort(persons.begin(), persons.end());
        std::vector<std::wstring> all{L"Anna", L"周八", L"张三", L"李四", L"王五", L"赵六"};
        std::sort(all.begin(), all.end());
        EXPECT_EQ(persons, all) << "order " << order;
    }
}

// The order as the persons' keys define it, compared one pair at a time:
// presence rank (lower first), weight (larger first) and initials (case
// blind), in the order's precedence; equal persons keep their places.
std::vector<const OrgNode*> OrderedOneByOne(const OrgNode* d, int order, const std::map<int, Presence>& presence)
{
    // A person missing from the map is ranked as unknown through PresenceRank(false, ...), just as
    // the model must treat a source that returns false.
    auto rank = [&presence](const OrgNode* n) {
        const auto it = presence.find(static_cast<int>(n->tag.iRealyID));
        return it == presence.end() ? PresenceRank(false, 0, 0) : PresenceRank(true, it->second.pc, it->second.other);
    };
    // Persons come first, then departments, then nodes of other kinds. This split holds under
    // every order and is decided before the person keys are looked at.
    auto group = [](const OrgNode* n) { return n->kind == kNodeEmployee ? 0 : n->kind == kNodeDepartment ? 1 : 2; };
    std::vector<const OrgNode*> nodes;
    for (const auto& c : d->children)
        nodes.push_back(c.get());
    // The sort has to be stable: the expected list is compared by node, and persons with equal
    // keys must come out in the places they had.
    std::stable_sort(nodes.begin(), nodes.end(), [&](const OrgNode* a, const OrgNode* b) {
        if (group(a) != group(b))
            return group(a) < group(b);
        // Departments go by weight alone, the larger first, and the person order plays no part.
        // Equal weights give false both ways and so keep their places.
        if (group(a) == 1)
            return a->tag.iSortID > b->tag.iSortID;
        if (group(a) == 2)
            return false;
        // Each key becomes a sign: 1 puts a first, -1 puts b first, 0 leaves it to the next key. A
        // lower rank is better, so the comparison is turned round against the one for weights.
        const int r = rank(a) < rank(b) ? 1 : rank(a) > rank(b) ? -1 : 0;
        // Compared as unsigned values and not subtracted: 0xFFFFFFFF comes before 0x80000001 and
        // both come before 7. Read as signed, the first two would be negative and fall behind.
        const int w = a->tag.iSortID > b->tag.iSortID ? 1 : a->tag.iSortID < b->tag.iSortID ? -1 : 0;
        const int c = strcasecmp(a->tag.initials.c_str(), b->tag.initials.c_str());
        const int i = c < 0 ? 1 : c > 0 ? -1 : 0;
        // The keys in the order's precedence; the first one that is not 0 decides. Under order 2,
        // two persons of weight 5 with ranks 0 and 1 give {0, 1, ...}, so the rank puts the first
        // of them ahead.
        std::vector<int> keys;
        switch (order) {
        case 1: keys = {r, w, i}; break;
        case 2: keys = {w, r, i}; break;
        case 3: keys = {w, i}; break;
        case 4: keys = {r, i}; break;
        case 5: keys = {i}; break;
        // An order outside 1 to 5 makes all persons equal, so the stable sort leaves them where
        // they were.
        default: return false;
        }
        for (int k : keys)
            if (k != 0)
                return k > 0;
        // Equal in every key has to be false in both directions; the standard sort demands a
        // strict ordering, and true here would break it.
        return false;
    });
    return nodes;
}

// A department of many persons sorts as the pairwise order would: equal
// keys, initials differing in case only or longer than eight letters,
// weights past the sign bit, unknown and odd presence states; the presence
// read one by one or for all at once.
TEST_F(OrgTreeModelTest, ALargeDepartmentSortsAsPairsCompareInEveryOrder)
{
    // Includes one name in three spellings of case, an empty one and two long ones that differ
    // only in length, so the initials tie or nearly tie.
    const wchar_t* names[] = {L"Anna", L"anna", L"ANNA", L"Bob", L"张三", L"张三丰", L"李四",
                              L"欧阳娜娜娜娜娜娜娜娜娜", L"欧阳娜娜娜娜娜娜娜娜", L"Zoe", L"", L"周八"};
    // The value 5 stands here twice to make more persons tie on weight, and two values have the
    // sign bit set.
    const uint32_t weights[] = {0, 5, 5, 0x80000001u, 0xFFFFFFFFu, 7};
    const Presence states[] = {{0, 3}, {3, 0}, {2, 3}, {1, 1}, {-1, 3}, {7, 3}};
    // Shared by both rounds. The second round writes the same states to the same ids, so persons
    // that had no entry in the first have none in the second.
    std::map<int, Presence> presence;
    for (bool together : {false, true}) {
        OrgTreeSources sources;
        sources.presence = [&presence](int id, int& pc, int& other) {
            const auto it = presence.find(id);
            if (it == presence.end())
                return false;
            pc = it->second.pc;
            other = it->second.other;
            return true;
        };
        // Counts the calls for all persons at once; it stays 0 in the round that offers only the
        // single lookup.
        int asked = 0;
        if (together)
            sources.presences = [&presence, &asked](const std::vector<int>& ids,
                                                    const std::function<void(size_t, int, int)>& found) {
                ++asked;
                // An answer is given by the position in ids, not by the person's id, and persons
                // without presence are simply not reported.
                for (size_t i = 0; i < ids.size(); ++i) {
                    const auto it = presence.find(ids[i]);
                    if (it != presence.end())
                        found(i, it->second.pc, it->second.other);
                }
            };
        // The source refers to this variable and the loop below counts with it, so each pass sets
        // the order the model will read.
        int order = 1;
        sources.personOrder = [&order] { return order; };
        COrgTreeModel model(sources);
        OrgNode* top = model.AddCategoryNode(kCategoryStruct, L"组织架构", -1, 0);
        OrgNode* d = model.AddDepartNode(top, 12, 1, L"研发中心", -1, 0, 0);
        for (int i = 0; i < 150; ++i) {
            // A department joins at i = 3, 20, 37 and so on up to 139, nine in all, scattered
            // among the persons.
            if (i % 17 == 3)
                model.AddDepartNode(d, static_cast<uint32_t>(500 + i), static_cast<uint32_t>(100 + i), L"组", -1,
                                    weights[i % 6], 0);
            // Persons take ids from 1000 to 1149 and the departments keys from 103 to 239. They
            // must not overlap, since under one parent a person and a department with the same
            // number would share a name.
            const int id = 1000 + i;
            // The names repeat every 12 persons, the weights every 18 and the states every 12, so
            // persons 36 apart match in all three. For i = 1 and i = 37 that is name 7, weight 0
            // and state 0: a full tie, which shows whether equal persons keep their places. The
            // cast makes the large weights negative; the tag holds them unsigned again.
            model.AddEmployeeNode(d, id, names[(i * 7) % 12], L"", 0, L"", static_cast<int>(weights[(i / 3) % 6]), 0);
            // Every fifth person gets no presence and ranks as unknown.
            if (i % 5 != 0)
                presence[id] = states[(i / 2) % 6];
        }
        // Runs from 0 to 6 to take in an unknown order on either side. Order 0 comes first, while
        // the departments still stand among the persons.
        for (order = 0; order <= 6; ++order) {
            // From the order the last sort left: equal persons keep theirs.
            const std::vector<const OrgNode*> expected = OrderedOneByOne(d, order, presence);
            model.QuickSort(d);
            // Nodes are compared instead of labels, because many persons share a name and a swap
            // between two of them would not show in the text.
            std::vector<const OrgNode*> sorted;
            for (const auto& c : d->children)
                sorted.push_back(c.get());
            EXPECT_EQ(sorted, expected) << "order " << order << (together ? ", presence together" : "");
        }
        // When the source for all persons is offered the model has to use it, not quietly fall
        // back to single reads.
        EXPECT_EQ(asked > 0, together);
    }
}

// Ranks read a moment before for exactly the node's persons, in their order,
// are taken instead of reading the presence again; for any other persons
// they are not.
TEST_F(OrgTreeModelTest, ASortTakesRanksReadForExactlyItsPersons)
{
    int reads = 0;
    OrgTreeSources sources;
    // Everyone gets the same presence, rank 2, and below the same weight 5, so a sort that reads
    // the presence is decided by the initials: Anna before Bert. Any other result can only come
    // from ranks handed in.
    sources.presence = [&reads](int, int& pc, int& other) {
        ++reads;
        pc = 2;
        other = 3;
        return true;
    };
    sources.personOrder = [] { return 1; };
    m_model->SetSources(sources);
    OrgNode* d = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0);
    m_model->AddEmployeeNode(d, 1, L"Anna", L"", 0, L"", 5, 0);
    m_model->AddEmployeeNode(d, 2, L"Bert", L"", 0, L"", 5, 0);
    reads = 0;

    struct Case {
        const char* what;
        // Two parallel lists: the persons' ids, then the rank of each. {{1, 2}, {2, 0}} says
        // person 1 ranks 2 and person 2 ranks 0.
        COrgTreeModel::PersonRanks ranks;
        int reads;
        std::vector<std::wstring> order;
    } cases[] = {
        // Bert online, Anna away: Bert first, nothing read.
        {"the node's persons", {{1, 2}, {2, 0}}, 0, {L"Bert", L"Anna"}},
        // Read: both away, by name.
        {"other persons", {{1, 3}, {2, 0}}, 2, {L"Anna", L"Bert"}},
        {"the persons in another order", {{2, 1}, {0, 2}}, 2, {L"Anna", L"Bert"}},
        {"fewer ranks than persons", {{1, 2}, {2}}, 2, {L"Anna", L"Bert"}},
    };
    for (const Case& c : cases) {
        // Set back in each pass, since the sort that ends the previous pass reads the presence as
        // well.
        reads = 0;
        // The ranks count only if ids and ranks match the node's persons in number and order.
        // Otherwise they are dropped as a whole and each of the two persons is read once, which
        // makes 2 reads.
        m_model->QuickSort(d, &c.ranks);
        EXPECT_EQ(reads, c.reads) << c.what;
        EXPECT_EQ(Texts(d), c.order) << c.what;
        // Back to the first order for the next case.
        m_model->QuickSort(d, nullptr);
    }
}

TEST_F(OrgTreeModelTest, PresenceMarksAndRanks)
{
    struct Case {
        bool known;
        int pc, other;
        // The mark shown and the sorting rank are separate results: {3, 0} and {1, 0} both show
        // kPresenceMobileOnly, yet both rank 0, the same as a person shown as 0.
        int shown, rank;
    } cases[] = {
        {false, 0, 0, kPresenceOffline, 3}, // not in the cache: offline whatever was read
        {true, 3, 0, kPresenceMobileOnly, 0},
        {true, 1, 0, kPresenceMobileOnly, 0},
        {true, 2, 3, 2, 2},
        {true, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PresenceShown(c.known, c.pc, c.other), c.shown) << c.pc << "/" << c.other;
        EXPECT_EQ(PresenceRank(c.known, c.pc, c.other), c.rank) << c.pc << "/" << c.other;
    }
}

TEST_F(OrgTreeModelTest, EveryNodeOfAPersonIsFoundWhereverItHangs)
{
    OrgNode* a = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0);
    OrgNode* own = m_model->AddCategoryMyDepartNode(12, 2, L"研发中心", -1, 0, 0);
    OrgNode* other = m_model->AddDepartNode(m_struct, 40, 3, L"项目组", -1, 0, 0);
    // Three nodes for the one person 45, named 1_45, 2_45 and 3_45 after the keys of their
    // departments. Only the index by person brings them together.
    OrgNode* inA = m_model->AddEmployeeNode(a, 45, L"张三", L"", 0, L"", 0, 0);
    OrgNode* inOwn = m_model->AddEmployeeNode(own, 45, L"张三", L"", 0, L"", 0, 0);
    OrgNode* inOther = m_model->AddEmployeeNode(other, 45, L"张三", L"", 0, L"", 0, 0);
    // A copy, because auto drops any reference, so the status calls below cannot disturb the list
    // being walked. The nodes stand in the order they were added.
    auto nodes = m_model->NodesOfPerson(45);
    EXPECT_EQ(nodes, (std::vector<OrgNode*>{inA, inOwn, inOther}));
    for (OrgNode* n : nodes)
        m_model->SetItemStatus(n, kPresenceMobileOnly);
    EXPECT_EQ(inOther->presence, kPresenceMobileOnly);

    // Removing a person, a department's children or a department with its
    // persons takes them out of the index too.
    EXPECT_TRUE(m_model->DeleteEmployeeNode(2, 45));
    // The second try finds nothing and must say so instead of reporting success.
    EXPECT_FALSE(m_model->DeleteEmployeeNode(2, 45));
    EXPECT_TRUE(m_model->DeleteChildNodes(a));
    // Nothing is left below the department, and emptying it again reports false.
    EXPECT_FALSE(m_model->DeleteChildNodes(a));
    EXPECT_EQ(m_model->NodesOfPerson(45), std::vector<OrgNode*>{inOther});
    // Only the department is named here; the person below it has to leave the index along with it.
    EXPECT_TRUE(m_model->DeleteNode(other));
    EXPECT_TRUE(m_model->NodesOfPerson(45).empty());
    EXPECT_EQ(m_model->FindEmployee(3, 45), nullptr);
}

// A department's persons added at once wait for their heads and initials:
// the first sort works the initials out, and the order is the one-by-one's.
TEST_F(OrgTreeModelTest, ABatchOfPersonsSortsLikePersonsAddedOneByOne)
{
    const std::vector<std::pair<int, std::wstring>> people = {
        {1, L"张三"}, {2, L"李四"}, {3, L"王五"}, {4, L"Anna"}, {5, L"赵六"}, {6, L"周八"}};
    OrgNode* batch = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0);
    OrgNode* single = m_model->AddDepartNode(m_struct, 13, 2, L"项目组", -1, 0, 0);
    std::vector<EmployeeNodeInfo> persons;
    for (const auto& p : people) {
        EmployeeNodeInfo info;
        info.id = p.first;
        info.name = p.second;
        // Marks the head picture as still to come. The persons added one by one below get theirs,
        // a.png, at once.
        info.avatarPending = true;
        persons.push_back(info);
        m_model->AddEmployeeNode(single, p.first, p.second, L"", 0, L"a.png", 0, 0);
    }
    ASSERT_TRUE(m_model->AddEmployeeListNode(batch, persons));
    EXPECT_TRUE(batch->children[0]->avatarPending);
    EXPECT_EQ(batch->children[0]->text, L"张三");
    EXPECT_EQ(batch->children[0]->tag.name, L"张三");
    // A batch is entered in the lookup by name straight away, before any sort has run.
    EXPECT_EQ(m_model->FindEmployee(1, 6), batch->children[5].get());
    // Order 5 goes by initials alone and all weights are 0. If the sort did not work the missing
    // initials out, all persons of the batch would tie and the lists would differ.
    m_order = 5;
    m_model->QuickSort(batch);
    m_model->QuickSort(single);
    EXPECT_EQ(Texts(batch), Texts(single));
    EXPECT_EQ(Texts(batch), (std::vector<std::wstring>{L"Anna", L"李四", L"王五", L"周八", L"赵六", L"张三"}));
    // The initials were stored in the tag by the sort, not just used for comparing.
    EXPECT_EQ(m_model->FindEmployee(1, 1)->tag.initials, "zs");
}

// Nodes of one name are found in the order they came, persons too; the one
// after takes over the name when the first goes.
TEST_F(OrgTreeModelTest, ANameLeftByItsFirstNodeFindsTheNext)
{
    // A null parent is accepted for a group, which then stands at the top of the tree.
    OrgNode* first = m_model->AddGroupNode(nullptr, 5, L"群一", L"", 3);
    // The same id gives the same name again, and it still makes a second node rather than
    // returning the first.
    OrgNode* second = m_model->AddGroupNode(nullptr, 5, L"群二", L"", 3);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m_model->FindGroupNode(5), first);
    EXPECT_TRUE(m_model->DeleteNode(first));
    EXPECT_EQ(m_model->FindGroupNode(5), second);
    // The name is read from the second node, as the first is gone by now. The index must not lose
    // the name while a node still carries it.
    EXPECT_EQ(m_model->FindNodeByName(second->name), second);
    EXPECT_TRUE(m_model->DeleteGroupNode(5));
    EXPECT_EQ(m_model->FindGroupNode(5), nullptr);

    OrgNode* d = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0);
    OrgNode* a = m_model->AddEmployeeNode(d, 45, L"张三", L"", 0, L"", 0, 0);
    OrgNode* b = m_model->AddEmployeeNode(d, 45, L"张三", L"", 0, L"", 0, 0);
    // Of two persons with one name, the one added first is found.
    EXPECT_EQ(m_model->FindNodeByName(L"1_45"), a);
    EXPECT_TRUE(m_model->DeleteNode(a));
    EXPECT_EQ(m_model->FindEmployee(1, 45), b);
    EXPECT_EQ(m_model->FindNodeByName(L"2_45"), nullptr);
}

TEST_F(OrgTreeModelTest, UpdatingAPersonAddsItOnceAndKeepsItsInitials)
{
    OrgNode* d = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0);
    // A category cannot hold persons, so nothing is added and the result is false.
    EXPECT_FALSE(m_model->UpdateEmployeeNode(m_struct, 45, L"张三", L"", 0, L"", 0, 0));
    EXPECT_TRUE(m_model->UpdateEmployeeNode(d, 45, L"张三", L"", 0, L"a.png", 2, 0));
    // The person now exists under this department, so this call changes that node in place.
    EXPECT_TRUE(m_model->UpdateEmployeeNode(d, 45, L"张三丰", L"", 1, L"b.png", 7, 0));
    // Must hold before children[0] is read, and shows that the second update made no second node.
    ASSERT_EQ(d->children.size(), 1u);
    const OrgNode* p = d->children[0].get();
    EXPECT_EQ(p->text, L"张三丰");
    EXPECT_EQ(p->tag.name, L"张三丰");
    EXPECT_EQ(p->tag.iSortID, 7u);
    EXPECT_EQ(p->avatar, L"b.png");
    EXPECT_EQ(p->presence, 1);
    // The initials stay those of the first name after this update. SetPerson behaves otherwise and
    // takes the new name's initials.
    EXPECT_EQ(p->tag.initials, "zs");
}

TEST_F(OrgTreeModelTest, APersonNamedLikeADepartmentFindsTheDepartment)
{
    // Under one parent a person whose id is a department's key gets the
    // department's name: the lookup gives the department, with an error.
    OrgNode* d = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0);
    // Key 45 below the department with key 1 gives the name 1_45, exactly what person 45 gets in
    // the same place.
    OrgNode* sub = m_model->AddDepartNode(d, 13, 45, L"一组", -1, 0, 0);
    m_model->AddEmployeeNode(d, 45, L"张三", L"", 0, L"", 0, 0);
    EXPECT_EQ(m_model->FindEmployee(1, 45), sub);
    // Updating that person leaves the department as it is.
    EXPECT_FALSE(m_model->UpdateEmployeeNode(d, 45, L"李四", L"", 0, L"", 0, 0));
    // The department that answered the lookup must not have been renamed in the person's stead.
    EXPECT_EQ(sub->text, L"一组");
}

namespace {

// A view that refuses persons, to show the model takes them out again.
class RefusingView : public IOrgTreeView {
public:
    // Departments are accepted, so the test can build a parent for the persons that are then
    // refused.
    bool OnNodeAdded(OrgNode& node) override { return node.kind != kNodeEmployee; }
    void OnNodeRemoving(OrgNode&) override {}
    void OnNodeChanged(OrgNode&) override {}
    void OnChildrenOrdered(OrgNode*) override {}
    // Writes one bracket for each begin and end, so a call that is missing, doubled or out of
    // order shows in the string.
    void OnBatch(OrgNode*, bool begin) override { batches += begin ? "(" : ")"; }
    std::string batches;
};

} // namespace

TEST_F(OrgTreeModelTest, ANodeTheViewCannotShowIsNotKept)
{
    RefusingView view;
    m_model->SetView(&view);
    OrgNode* d = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(m_model->AddEmployeeNode(d, 45, L"张三", L"", 0, L"", 0, 0), nullptr);
    // Both persons of the batch are refused, so the batch as a whole reports false.
    EXPECT_FALSE(m_model->AddEmployeeListNode(d, {EmployeeNodeInfo{}, EmployeeNodeInfo{}}));
    // The end of the batch must be announced even when nothing was kept, or a view that holds back
    // drawing since the begin would stay that way.
    EXPECT_EQ(view.batches, "()");
    EXPECT_TRUE(d->children.empty());
    EXPECT_EQ(m_model->FindEmployee(1, 45), nullptr);
    // The refused person must be gone from the index too; an entry left there would point to a
    // node that is no longer kept.
    EXPECT_TRUE(m_model->NodesOfPerson(45).empty());
}

namespace {

// The nodes the view was told changed, by text.
class ChangeView : public IOrgTreeView {
public:
    bool OnNodeAdded(OrgNode&) override { return true; }
    void OnNodeRemoving(OrgNode&) override {}
    // Keeps the text as it was at the moment of the call, one entry for each call, so the tests
    // can count the calls as well.
    void OnNodeChanged(OrgNode& node) override { changed.push_back(node.text); }
    void OnChildrenOrdered(OrgNode*) override {}
    void OnBatch(OrgNode*, bool) override {}
    std::vector<std::wstring> changed;
};

} // namespace

// A person an answer names again as he is shown leaves the view untold; a
// new name (its initials with it), weight or presence is shown, and so is a
// name the node's label no longer shows.
TEST_F(OrgTreeModelTest, APersonNamedAgainAsShownChangesNothing)
{
    ChangeView view;
    m_model->SetView(&view);
    OrgNode* d = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0);
    OrgNode* p = m_model->AddEmployeeNode(d, 45, L"张三", L"", 0, L"", 5, 0);
    // Forgets whatever building the tree reported; only the calls in the cases count.
    view.changed.clear();
    auto named = [](const std::wstring& name, int sortId, int presence) {
        EmployeeNodeInfo info;
        info.id = 45;
        info.name = name;
        info.sortId = sortId;
        info.presence = presence;
        return info;
    };
    // The rows build on one another, each being compared with what the row before left. That is
    // why the same person is told once and then not again.
    const struct {
        EmployeeNodeInfo person;
        bool told;
    } cases[] = {
        {named(L"张三", 5, 0), false},
        {named(L"李四", 5, 0), true},
        {named(L"李四", 5, 0), false},
        {named(L"李四", 6, 0), true},
        {named(L"李四", 6, kPresenceMobileOnly), true},
        {named(L"李四", 6, kPresenceMobileOnly), false},
    };
    for (const auto& c : cases) {
        view.changed.clear();
        EXPECT_EQ(m_model->SetPerson(d, c.person), p);
        // A change is told exactly once, even where it touches both the label and the initials.
        EXPECT_EQ(view.changed.size(), c.told ? 1u : 0u) << c.person.sortId << "/" << c.person.presence;
        EXPECT_EQ(p->text, c.person.name);
        EXPECT_EQ(p->tag.iSortID, static_cast<uint32_t>(c.person.sortId));
        EXPECT_EQ(p->presence, c.person.presence);
    }
    EXPECT_EQ(p->tag.initials, "ls");
    // Changes the label behind the person's back. The same data as in the last row is then no
    // longer what is shown, so naming him again must tell the view.
    m_model->SetItemName(p, L"别名");
    view.changed.clear();
    m_model->SetPerson(d, named(L"李四", 6, kPresenceMobileOnly));
    EXPECT_EQ(view.changed, std::vector<std::wstring>{L"李四"});
}

// The count other threads read to know that what they noted of the persons
// shown still holds: it moves with every change a person node shows (added,
// renamed, re-weighted, its presence, retagged, removed with its department)
// and stays for what shows no person differently.
TEST_F(OrgTreeModelTest, TheCountOfPersonChangesMovesWithWhatPersonsShow)
{
    // Fetched once and read throughout, so the model has to go on counting in this same object.
    const auto changes = m_model->PersonChanges();
    // Both are filled in by the cases themselves, which refer to them; until those have run they
    // are null.
    OrgNode* d = nullptr;
    OrgNode* p = nullptr;
    auto named = [](const std::wstring& name, int sortId, int presence) {
        EmployeeNodeInfo info;
        info.id = 45;
        info.name = name;
        info.sortId = sortId;
        info.presence = presence;
        return info;
    };
    // The order of the rows matters: the first makes the department and the third the person that
    // the later ones use. The changes are stored as functions, so each runs only when the loop
    // reaches it.
    const struct {
        const char* what;
        std::function<void()> change;
        bool counted;
    } cases[] = {
        {"a department added", [&] { d = m_model->AddDepartNode(m_struct, 12, 1, L"研发中心", -1, 0, 0); }, false},
        {"a department opened", [&] { m_model->ExpandNode(d, true); }, false},
        {"a person added", [&] { p = m_model->SetPerson(d, named(L"张三", 5, 0)); }, true},
        {"named again as shown", [&] { m_model->SetPerson(d, named(L"张三", 5, 0)); }, false},
        {"the department sorted", [&] { m_model->QuickSort(d); }, false},
        {"renamed", [&] { m_model->SetPerson(d, named(L"李四", 5, 0)); }, true},
        {"re-weighted", [&] { m_model->SetPerson(d, named(L"李四", 6, 0)); }, true},
        {"the same presence", [&] { m_model->SetItemStatus(p, 0); }, false},
        {"another presence", [&] { m_model->SetItemStatus(p, kPresenceOffline); }, true},
        {"retagged", [&] { m_model->SetNodeTag(p, p->tag); }, true},
        {"a batch of one", [&] {
             EmployeeNodeInfo other = named(L"王五", 1, 0);
             // Another id makes this a new person instead of an update of 45.
             other.id = 46;
             m_model->AddEmployeeListNode(d, {other});
         }, true},
        {"the department's persons removed", [&] { m_model->DeleteChildNodes(d); }, true},
    };
    for (const auto& c : cases) {
        const uint64_t before = changes->load();
        c.change();
        // Only asks whether the count moved, not by how much, since one step may count more than
        // once.
        EXPECT_EQ(changes->load() != before, c.counted) << c.what;
    }
}
