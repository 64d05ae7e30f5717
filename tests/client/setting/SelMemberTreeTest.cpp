// The member-selection tree: row names, kinds and ids, look-ups, removal, and
// a markup that cannot be loaded.
#include "main/contacts_list/contactslist/SelMemberTreeUI.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"

#include <gtest/gtest.h>

using namespace DuiLib;

namespace {

// Hands out one static control and renames it on each call, so a result is good only until the
// next call.
CControlUI* Named(const std::wstring& name)
{
    static CControlUI control;
    control.SetName(name);
    return &control;
}

TEST(SelMemberTreeTest, RowsAreNamedByKindAndIdAndFoundAgain)
{
    CTreeLayoutUI tree;
    CSelMemberTreeUI helper(&tree);
    ASSERT_TRUE(helper.AddEmployeeNode(7, 42, L"张三", L"", 0));
    ASSERT_TRUE(helper.AddDepartNode(42, L"市场部"));
    ASSERT_EQ(tree.GetNodeCount(), 2);

    CTreeElementUI* person = helper.FindEmployeeNode(42);
    CTreeElementUI* department = helper.FindDepartNode(42);
    ASSERT_TRUE(person && department);
    EXPECT_NE(person, department) << "the same id under two prefixes names two rows";
    EXPECT_EQ(person->GetName(), L"SelEmployeetreePrefix_42");
    EXPECT_EQ(department->GetName(), L"SelDeparttreePrefix_42");
    EXPECT_EQ(person->GetTag(), 7u) << "the tag carries the person's department";
    EXPECT_EQ(CSelMemberTreeUI::GetNodeType(person), 5);
    EXPECT_EQ(CSelMemberTreeUI::GetNodeType(department), 4);
    EXPECT_EQ(CSelMemberTreeUI::GetNodeId(person), 42);
    EXPECT_EQ(CSelMemberTreeUI::GetNodeId(department), 42);
    // The head control is looked up by name among the row's children, and the cast then checks
    // that it is of the custom class and not a plain control.
    EXPECT_NE(dynamic_cast<CStatusIconUI*>(person->FindControl(
                  [](CControlUI* c, void*) -> CControlUI* { return c->GetName() == L"sta_usericon" ? c : nullptr; },
                  nullptr, UIFIND_ALL)),
              nullptr)
        << "the skin's head control is made by the tree's callback";
    EXPECT_EQ(helper.FindEmployeeNode(43), nullptr);

    // The pointer is not used again after this call, since the row it named has left the tree.
    EXPECT_TRUE(helper.RemoveNode(person));
    EXPECT_EQ(helper.FindEmployeeNode(42), nullptr);
    EXPECT_EQ(helper.FindDepartNode(42), department);
    EXPECT_FALSE(helper.RemoveNode(nullptr));
}

TEST(SelMemberTreeTest, NamesOfOtherRowsReadAsNothing)
{
    // Kind and id are read independently of each other. The number after the last underscore
    // counts as the id even when the prefix has no known kind, so Phone_Number_Contact_2 gives
    // kind 0 and id 2, while a name without an underscore gives 0 for both.
    const struct {
        const wchar_t* name;
        int type;
        int id;
    } cases[] = {
        {L"SelEmployeetreePrefix_10001", 5, 10001},
        {L"SelDeparttreePrefix_3", 4, 3},
        {L"Phone_Number_Contact_2", 0, 2},
        {L"nounderscore", 0, 0},
        {L"", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSelMemberTreeUI::GetNodeType(Named(c.name)), c.type);
        EXPECT_EQ(CSelMemberTreeUI::GetNodeId(Named(c.name)), c.id);
    }
    EXPECT_EQ(CSelMemberTreeUI::GetNodeType(nullptr), 0);
    EXPECT_EQ(CSelMemberTreeUI::GetNodeId(nullptr), 0);
}

// Both markup paths name files that do not exist, so either kind of row fails to load.
TEST(SelMemberTreeTest, AMarkupThatCannotBeLoadedAddsNothing)
{
    CTreeLayoutUI tree;
    CSelMemberTreeUI helper(&tree, L"share/xml/NoSuchNode.xml", L"share/xml/NoSuchDepart.xml");
    EXPECT_FALSE(helper.AddEmployeeNode(0, 1, L"a", L"", 0));
    EXPECT_FALSE(helper.AddDepartNode(1, L"b"));
    // A failed add has to leave no half-built row behind, so the count is checked besides the
    // return values.
    EXPECT_EQ(tree.GetNodeCount(), 0);
}

} // namespace
