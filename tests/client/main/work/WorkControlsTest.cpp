// The launcher's category grid heights and the new-window link matcher of the
// inline page host.
#include "main/work/WebWindowHost.h"
#include "main/work/WorkControls.h"

#include <gtest/gtest.h>

using namespace DuiLib;

namespace {

CWorkLayoutUI* Grid(int items, RECT inset = RECT{0, 24, 0, 0})
{
    auto* grid = new CWorkLayoutUI;
    grid->SetInset(inset);
    for (int i = 0; i < items; ++i)
        grid->Add(new CControlUI);
    return grid;
}

TEST(WorkControlsTest, AGridNeedsOneColumnLessAtExactMultiplesOfTheItemWidth)
{
    struct Case {
        int width;
        int items;
        int height;
    } const cases[] = {
        {312, 4, 2 * 91 + 24},  // 2 columns, 2 rows
        {313, 4, 2 * 91 + 24},  // 3 columns, 2 rows
        {313, 3, 91 + 24},      // 3 columns, 1 row
        {312, 3, 2 * 91 + 24},  // 2 columns, 2 rows
        {105, 2, 2 * 91 + 24},  // 1 column
        {104, 5, 0},            // no column: the buttons are hidden
        {0, 5, 0},
        {313, 0, 0},            // nothing in it: no insets either
    };
    for (const Case& c : cases) {
        std::unique_ptr<CWorkLayoutUI> grid(Grid(c.items));
        EXPECT_EQ(grid->GetRequiredHeight(c.width), c.height) << c.width << " wide, " << c.items << " items";
    }
    std::unique_ptr<CWorkLayoutUI> withBottom(Grid(1, RECT{0, 24, 0, 6}));
    EXPECT_EQ(withBottom->GetRequiredHeight(313), 91 + 30);
}

TEST(WorkControlsTest, TheCategoryListSizesItsGridsToItsWidthBeforeLayingOut)
{
    CVerticalWorkUI list;
    CWorkLayoutUI* small = Grid(2);
    CWorkLayoutUI* large = Grid(7);
    auto* heading = new CLabelUI;
    heading->SetFixedHeight(50);
    list.Add(heading);
    list.Add(small);
    list.Add(large);
    list.SetPos(RECT{0, 0, 313, 2000});
    EXPECT_EQ(small->GetFixedHeight(), 91 + 24);
    EXPECT_EQ(large->GetFixedHeight(), 3 * 91 + 24);
    EXPECT_EQ(heading->GetFixedHeight(), 50);
    list.SetPos(RECT{0, 0, 104, 2000});
    EXPECT_EQ(small->GetFixedHeight(), 0);

    EXPECT_EQ(list.GetInterface(L"VerticalWork"), &list);
    EXPECT_EQ(small->GetInterface(L"WorkLayout"), small);
    EXPECT_NE(small->GetInterface(L"TileLayout"), nullptr);
}

TEST(WorkControlsTest, ANewWindowReportsTheFirstLinkWhoseFragmentlessPartEndsItsAddress)
{
    const std::vector<std::string> links = {
        "#top",                                   // only a fragment: never
        "http://a.test/other.html#x",             // does not end the address
        "http://a.test/doc.html#chapter-2",       // the first match
        "http://a.test/doc.html#chapter-3",       // a later match
    };
    struct Case {
        std::string url;
        std::vector<std::string> links;
        std::string reported;
    } const cases[] = {
        {"http://a.test/doc.html", links, "http://a.test/doc.html#chapter-2"},
        // The address may be longer than the link's part: its end must match.
        {"http://proxy.test/?u=http://a.test/doc.html", links, "http://a.test/doc.html#chapter-2"},
        {"http://a.test/doc.htm", links, "http://a.test/doc.htm"},
        {"http://a.test/", {"#"}, "http://a.test/"},
        // A link longer than the address never matches.
        {"doc.html", {"http://a.test/doc.html#x"}, "doc.html"},
        {"http://a.test/doc.html", {}, "http://a.test/doc.html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWebWindow::MatchFragmentLink(c.url, c.links), c.reported) << c.url;
}

} // namespace
