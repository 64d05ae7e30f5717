// Control tree built from skins: layout, lookup, tabs, lists, trees, and
// controls built away from the user-interface thread.
#include "DuiTestSupport.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <thread>

using namespace DuiLib;
using namespace duitest;

namespace {

::testing::AssertionResult RectIs(const RECT& r, long l, long t, long rr, long b)
{
    if (r.left == l && r.top == t && r.right == rr && r.bottom == b)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rect is " << r.left << "," << r.top << "," << r.right << ","
                                         << r.bottom << " expected " << l << "," << t << "," << rr << "," << b;
}

} // namespace

TEST(DuiLayout, FixedAndAutoSizesInNestedLayouts)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    ASSERT_EQ(w.GetWidget()->size(), QSize(400, 300));

    // Root inset 5 leaves 390 x 290; the rows of fixed height take 30, 30 and
    // 24, the tab layout the remaining 206.
    EXPECT_TRUE(RectIs(w.FindControl(L"title")->GetPos(), 5, 5, 395, 35));
    EXPECT_TRUE(RectIs(w.FindControl(L"row_opts")->GetPos(), 5, 35, 395, 65));
    EXPECT_TRUE(RectIs(w.FindControl(L"tabs")->GetPos(), 5, 65, 395, 271));
    EXPECT_TRUE(RectIs(w.FindControl(L"row_bottom")->GetPos(), 5, 271, 395, 295));

    // Inside the title: fixed buttons on the right, the label fills the rest;
    // a child's padding shrinks it inside its slot.
    EXPECT_TRUE(RectIs(w.FindControl(L"lbl_title")->GetPos(), 5, 5, 305, 35));
    EXPECT_TRUE(RectIs(w.FindControl(L"btn_ok")->GetPos(), 305, 5, 365, 35));
    EXPECT_TRUE(RectIs(w.FindControl(L"closebtn")->GetPos(), 365, 8, 395, 32));

    // Child padding 4 between the options; the edit takes what is left.
    EXPECT_TRUE(RectIs(w.FindControl(L"opt_a")->GetPos(), 5, 35, 55, 65));
    EXPECT_TRUE(RectIs(w.FindControl(L"opt_b")->GetPos(), 59, 35, 109, 65));
    EXPECT_TRUE(RectIs(w.FindControl(L"edt")->GetPos(), 167, 35, 395, 65));

    // A floating control sits at its position relative to its parent and
    // takes no room from its siblings.
    EXPECT_TRUE(RectIs(w.FindControl(L"lbl_float")->GetPos(), 7, 273, 17, 283));
    EXPECT_TRUE(RectIs(w.FindControl(L"filler")->GetPos(), 165, 271, 395, 295));

    // Hiding a fixed row gives its height to the auto-sized one.
    w.FindControl(L"row_opts")->SetVisible(false);
    w.GetPaintManager().UpdateLayout();
    EXPECT_TRUE(RectIs(w.FindControl(L"tabs")->GetPos(), 5, 35, 395, 271));

    // Resizing the window lays out again.
    w.ResizeClient(500, 300);
    Pump();
    w.GetPaintManager().UpdateLayout();
    EXPECT_TRUE(RectIs(w.FindControl(L"lbl_title")->GetPos(), 5, 5, 405, 35));
}

TEST(DuiLayout, MinAndMaxClampAutoSizes)
{
    CHorizontalLayoutUI row;
    auto* a = new CControlUI;
    auto* b = new CControlUI;
    auto* c = new CControlUI;
    a->SetMaxWidth(20);
    c->SetMinWidth(150);
    row.Add(a);
    row.Add(b);
    row.Add(c);
    row.SetPos(RECT{0, 0, 300, 10});
    // The clamped children give up or take room; the free one absorbs it.
    EXPECT_EQ(a->GetWidth(), 20);
    EXPECT_EQ(b->GetWidth(), 130);
    EXPECT_EQ(c->GetWidth(), 150);
    EXPECT_EQ(c->GetPos().right, 300);
}

TEST(DuiSkin, FindsControlsByNameClassAndCustomTag)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    EXPECT_EQ(w.FindControl(L"missing"), nullptr);
    EXPECT_NE(w.FindControl<CButtonUI>(L"btn_ok"), nullptr);
    EXPECT_EQ(w.FindControl<CListUI>(L"btn_ok"), nullptr);
    CControlUI* badge = w.FindControl(L"badge");
    ASSERT_NE(badge, nullptr);
    EXPECT_STREQ(badge->GetClass(), L"BadgeUI");
    EXPECT_NE(badge->GetInterface(L"Label"), nullptr);

    // The skin's default attribute list applies to every button.
    EXPECT_EQ(w.FindControl(L"btn_ok")->GetBkColor(), 0xFF3C8CDCu);
    // Parent walks.
    CControlUI* opt = w.FindControl(L"opt_b");
    EXPECT_EQ(opt->FindParentByName(L"row_opts"), w.FindControl(L"row_opts"));
    EXPECT_EQ(opt->FindParentByClass(L"TabLayoutUI"), nullptr);
    EXPECT_EQ(opt->FindParentByInterface(L"VerticalLayout"), w.FindControl(L"root"));

    // Renamed and removed controls are found (or not) by their new state.
    CControlUI* title = w.FindControl(L"lbl_title");
    title->SetName(L"lbl_renamed");
    EXPECT_EQ(w.FindControl(L"lbl_title"), nullptr);
    EXPECT_EQ(w.FindControl(L"lbl_renamed"), title);
    auto* row = static_cast<CContainerUI*>(w.FindControl(L"title"));
    EXPECT_TRUE(row->Remove(title));
    EXPECT_EQ(w.FindControl(L"lbl_renamed"), nullptr);

    // Removing a container lets go of everything inside it at once, though
    // deleting waits: no lookup, focus or hover may reach a doomed child.
    CControlUI* edit = w.FindControl(L"edt");
    edit->SetFocus();
    ASSERT_EQ(w.GetPaintManager().GetFocus(), edit);
    auto* root = static_cast<CContainerUI*>(w.FindControl(L"root"));
    EXPECT_TRUE(root->Remove(w.FindControl(L"row_opts")));
    EXPECT_EQ(w.FindControl(L"edt"), nullptr);
    EXPECT_EQ(w.FindControl(L"opt_a"), nullptr);
    EXPECT_EQ(w.GetPaintManager().GetFocus(), nullptr);
    EXPECT_EQ(w.GetPaintManager().GetOptionGroup(L"grp"), nullptr);
    Pump();
    EXPECT_EQ(w.FindControl(L"edt"), nullptr);
}

TEST(DuiSkin, BrokenOrMissingSkinFailsWindowCreation)
{
    TestWindow missing(L"test/xml/NoSuchFile.xml", L"DuiMissing");
    EXPECT_EQ(missing.Create(nullptr, L"x", 0, 0), nullptr);

    CDialogBuilder b;
    EXPECT_EQ(b.CreateFromString("<VerticalLayout><Label></VerticalLayout>"), nullptr);
    EXPECT_FALSE(b.GetLastError().empty());
    // Unknown tags without a builder callback are skipped, the rest is built.
    std::unique_ptr<CControlUI> root(b.CreateFromString(
        "<VerticalLayout><Mystery name='m'/><Label name='l' text='x'/></VerticalLayout>"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(static_cast<CContainerUI*>(root.get())->GetCount(), 1);
}

TEST(DuiSkin, SkinPathsAcceptEitherSeparator)
{
    CPaintManagerUI::SetResourcePath(SkinsDir());
    for (const wchar_t* file : {L"share/xml/TreeNode.xml", L"share\\xml\\TreeNode.xml"}) {
        CDialogBuilder b;
        std::unique_ptr<CControlUI> node(b.Create(file));
        ASSERT_NE(node, nullptr) << WideToUtf8(file);
        EXPECT_NE(node->GetInterface(L"TreeElement"), nullptr);
    }
}

TEST(DuiTab, SelectShowsOnePageAndReports)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* tabs = w.FindControl<CTabLayoutUI>(L"tabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_TRUE(w.FindControl(L"page_list")->IsVisible());
    EXPECT_FALSE(w.FindControl(L"page_tree")->IsVisible());

    EXPECT_TRUE(tabs->SelectItem(1));
    w.GetPaintManager().UpdateLayout();
    EXPECT_FALSE(w.FindControl(L"page_list")->IsVisible());
    EXPECT_TRUE(w.FindControl(L"page_tree")->IsVisible());
    EXPECT_EQ(w.FindControl(L"tree")->GetPos().top, 65);
    auto sel = w.Of(L"tabselect");
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].w, 1u);
    EXPECT_EQ(sel[0].l, 0);

    // Out of range keeps the page; selecting without the event is silent.
    EXPECT_FALSE(tabs->SelectItem(5));
    EXPECT_TRUE(tabs->SelectItem(0, false));
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_EQ(w.Of(L"tabselect").size(), 1u);
}

// Rows taken out of a list while its page was hidden, and kept for reuse,
// show once added to it again on its shown page, one by one or in a batch;
// a row added to a hidden page stays hidden.
TEST(DuiTab, RowsKeptFromAHiddenPageShowWhenAddedWhereTheyShow)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* tabs = w.FindControl<CTabLayoutUI>(L"tabs");
    auto* list = w.FindControl<CListUI>(L"lst");
    ASSERT_TRUE(tabs->SelectItem(1));
    CControlUI* one = list->GetItemAt(1);
    CControlUI* two = list->GetItemAt(2);
    ASSERT_EQ(list->RemoveRowsIf([&](CControlUI* row) { return row == one || row == two; }, true), 2);
    EXPECT_FALSE(one->IsVisible());
    EXPECT_FALSE(two->IsVisible());

    ASSERT_TRUE(tabs->SelectItem(0));
    ASSERT_TRUE(list->AddAt(one, 1));
    ASSERT_TRUE(list->AddRowsAt({two}, 2));
    w.GetPaintManager().UpdateLayout();
    EXPECT_TRUE(one->IsVisible());
    EXPECT_TRUE(two->IsVisible());
    EXPECT_GT(two->GetPos().top, one->GetPos().top);

    ASSERT_EQ(list->RemoveRowsIf([&](CControlUI* row) { return row == two; }, true), 1);
    ASSERT_TRUE(tabs->SelectItem(1));
    ASSERT_TRUE(list->AddRowsAt({two}, 2));
    EXPECT_FALSE(two->IsVisible());
}

namespace {

// Comparators of the windows answer only 0 or 1.
int ByTag(UINT_PTR a, UINT_PTR b, UINT_PTR)
{
    return reinterpret_cast<CControlUI*>(a)->GetTag() > reinterpret_cast<CControlUI*>(b)->GetTag() ? 1 : 0;
}

std::vector<std::wstring> Names(CListUI* list)
{
    std::vector<std::wstring> out;
    for (int i = 0; i < list->GetCount(); ++i)
        out.push_back(list->GetItemAt(i)->GetText());
    return out;
}

} // namespace

TEST(DuiList, SortIsStableAndKeepsTheSelection)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* list = w.FindControl<CListUI>(L"lst");
    ASSERT_NE(list, nullptr);
    list->RemoveAll();
    const struct {
        const wchar_t* text;
        UINT_PTR tag;
    } rows[] = {{L"c1", 3}, {L"a1", 1}, {L"b1", 2}, {L"a2", 1}, {L"c2", 3}, {L"b2", 2}, {L"a3", 1}};
    for (const auto& r : rows) {
        auto* e = new CListLabelElementUI;
        e->SetText(r.text);
        e->SetTag(r.tag);
        ASSERT_TRUE(list->Add(e));
    }
    ASSERT_TRUE(list->SelectItem(3));  // "a2"
    EXPECT_TRUE(list->SortItems(ByTag, 0));
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"a1", L"a2", L"a3", L"b1", L"b2", L"c1", L"c2"}));
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_EQ(list->GetItemAt(1)->GetText(), L"a2");
    // Row indexes follow the new order, so a click selects the right row.
    auto* item = static_cast<CListElementBase*>(list->GetItemAt(5)->GetInterface(L"ListItem"));
    EXPECT_EQ(item->GetIndex(), 5);
    EXPECT_FALSE(list->SortItems(nullptr, 0));
}

TEST(DuiList, AddRemoveAndSelectionBookkeeping)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* list = w.FindControl<CListUI>(L"lst");
    EXPECT_EQ(list->GetCount(), 3);
    ASSERT_TRUE(list->SelectItem(1));
    auto* first = new CListLabelElementUI;
    first->SetText(L"new");
    ASSERT_TRUE(list->AddAt(first, 0));
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_EQ(list->GetItemIndex(first), 0);
    EXPECT_TRUE(list->RemoveAt(2));
    EXPECT_EQ(list->GetCurSel(), -1);
    auto* stray = new CListLabelElementUI;
    EXPECT_FALSE(list->AddAt(stray, 99));  // the caller keeps what was refused
    delete stray;
    EXPECT_FALSE(list->SelectItem(-1));
    EXPECT_EQ(list->GetCurSel(), -1);
    // With auto-destroy off a removed row survives to be added again.
    list->SetAutoDestroy(false);
    CControlUI* kept = list->GetItemAt(0);
    ASSERT_TRUE(list->Remove(kept));
    Pump();
    EXPECT_EQ(kept->GetManager(), nullptr);
    ASSERT_TRUE(list->AddAt(kept, 0));
    EXPECT_EQ(list->GetItemIndex(kept), 0);
    list->SetAutoDestroy(true);
    // Rows overflow the list's height: it scrolls.
    for (int i = 0; i < 20; ++i) {
        auto* e = new CListLabelElementUI;
        e->SetFixedHeight(40);
        list->Add(e);
    }
    w.GetPaintManager().UpdateLayout();
    EXPECT_GT(list->GetScrollRange().cy, 0);
    list->SelectItem(list->GetCount() - 1);
    EXPECT_GT(list->GetScrollPos().cy, 0);
    EXPECT_LE(list->GetItemAt(list->GetCount() - 1)->GetPos().bottom, list->GetPos().bottom);
}

// Many rows at once: the same rows, order, numbering and selection as one
// by one; a batch with a row already shown, twice or missing adds nothing.
TEST(DuiList, RowsAddedAndTakenInBatches)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* list = w.FindControl<CListUI>(L"lst");
    list->RemoveAll();
    auto row = [](const wchar_t* text) {
        auto* e = new CListLabelElementUI;
        e->SetText(text);
        return static_cast<CControlUI*>(e);
    };
    ASSERT_TRUE(list->AddRowsAt({row(L"a"), row(L"d")}, 0));
    ASSERT_TRUE(list->SelectItem(1)); // "d"
    ASSERT_TRUE(list->AddRowsAt({row(L"b"), row(L"c")}, 1));
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"a", L"b", L"c", L"d"}));
    EXPECT_EQ(list->GetCurSel(), 3);
    for (int i = 0; i < list->GetCount(); ++i)
        EXPECT_EQ(static_cast<CListElementBase*>(list->GetItemAt(i)->GetInterface(L"ListItem"))->GetIndex(), i);

    CControlUI* fresh = row(L"e");
    struct Refused {
        const char* name;
        std::vector<CControlUI*> rows;
        int index;
    };
    const Refused refused[] = {
        {"a row shown already", {fresh, list->GetItemAt(0)}, 0},
        {"a row twice", {fresh, fresh}, 0},
        {"a null row", {fresh, nullptr}, 0},
        {"past the end", {fresh}, 5},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(list->AddRowsAt(r.rows, r.index)) << r.name;
        EXPECT_EQ(list->GetCount(), 4) << r.name;
    }
    delete fresh;

    // Taking rows keeps the selection on its row, or clears it with it.
    auto text = [](const wchar_t* t) { return [t](CControlUI* c) { return c->GetText() == t; }; };
    EXPECT_EQ(list->RemoveRowsIf([](CControlUI* c) { return c->GetText() == L"b" || c->GetText() == L"c"; }), 2);
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"a", L"d"}));
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_EQ(static_cast<CListElementBase*>(list->GetItemAt(1)->GetInterface(L"ListItem"))->GetIndex(), 1);
    EXPECT_EQ(list->RemoveRowsIf(text(L"x")), 0);
    EXPECT_EQ(list->RemoveRowsIf(text(L"d")), 1);
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_EQ(Names(list), std::vector<std::wstring>{L"a"});
}

// A list of 100 rows of which only those in view are controls, and a row of
// its own after them: the rows not built keep their room before the built
// ones and after the last, and the list asks for rows after each layout and
// scroll.
TEST(DuiList, RowsNotBuiltKeepTheirRoomAndAreAskedForInView)
{
    struct Builder : IRowBuilder {
        CListUI* list = nullptr;
        std::vector<CControlUI*> rows = std::vector<CControlUI*>(100, nullptr);
        int asked = 0;
        void BeforeLayout() override
        {
            long pending = 0;
            int index = 0;
            for (CControlUI* row : rows) {
                if (!row) {
                    pending += 24;
                    continue;
                }
                static_cast<CListElementBase*>(row->GetInterface(L"ListItem"))->SetLeadSpace(pending);
                pending = 0;
                ++index;
            }
            // The list's own row after them takes the rest of the room.
            static_cast<CListElementBase*>(list->GetItemAt(index)->GetInterface(L"ListItem"))->SetLeadSpace(pending);
        }
        bool BuildRowsInView(const RECT& view) override
        {
            ++asked;
            long top = view.top - list->GetScrollPos().cy;
            bool built = false;
            int index = 0;
            for (int i = 0; i < 100; ++i, top += 24) {
                if (rows[i]) {
                    ++index;
                } else if (top + 24 > view.top && top < view.bottom) {
                    auto* row = new CListLabelElementUI;
                    row->SetFixedHeight(24);
                    row->SetText(FormatW(L"row_%d", i));
                    rows[i] = row;
                    list->AddAt(row, index++);
                    built = true;
                }
            }
            return built;
        }
    } builder;

    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* list = w.FindControl<CListUI>(L"lst");
    list->RemoveAll();
    auto* own = new CListLabelElementUI;
    own->SetFixedHeight(24);
    own->SetText(L"own");
    ASSERT_TRUE(list->Add(own));
    builder.list = list;
    list->SetRowBuilder(&builder);
    list->NeedUpdate();
    w.GetPaintManager().UpdateLayout();

    // The view's rows are built where they would be with all of them there;
    // the height is the 100 rows and the list's own.
    const RECT view = list->GetList()->GetPos();
    const long visible = view.bottom - view.top;
    EXPECT_GT(builder.asked, 0);
    ASSERT_NE(builder.rows[0], nullptr);
    EXPECT_EQ(builder.rows[0]->GetPos().top, view.top);
    EXPECT_EQ(builder.rows[3]->GetPos().top, view.top + 24 * 3);
    EXPECT_EQ(builder.rows[40], nullptr);
    EXPECT_EQ(list->GetScrollRange().cy, 24 * 101 - visible);
    EXPECT_EQ(list->GetItemIndex(own), list->GetCount() - 1);

    // Scrolled to the middle: the rows there are built in their places; the
    // height stays; a click finds them.
    list->SetScrollPos(SIZE{0, 24 * 50});
    w.GetPaintManager().UpdateLayout();
    ASSERT_NE(builder.rows[50], nullptr);
    EXPECT_EQ(builder.rows[50]->GetPos().top, view.top);
    EXPECT_EQ(builder.rows[30], nullptr);
    EXPECT_EQ(list->GetScrollRange().cy, 24 * 101 - visible);
    EXPECT_EQ(w.GetPaintManager().FindControl(POINT{view.left + 5, view.top + 5}), builder.rows[50]);
    // At the end, the list's own row follows the last of the hundred.
    list->EndDown();
    w.GetPaintManager().UpdateLayout();
    ASSERT_NE(builder.rows[99], nullptr);
    EXPECT_EQ(own->GetPos().top, builder.rows[99]->GetPos().bottom);
    EXPECT_EQ(own->GetPos().bottom, view.bottom);
    list->SetRowBuilder(nullptr);
}

namespace {

CTreeElementUI* MakeNode(const std::wstring& name)
{
    CDialogBuilder b;
    auto* node = static_cast<CTreeElementUI*>(b.Create(SkinsDir() + L"/share/xml/TreeNode.xml"));
    node->SetName(name);
    static_cast<CLabelUI*>(node->FindSubControl(L"node_name"))->SetText(name);
    return node;
}

} // namespace

TEST(DuiTree, ExpandCollapseAndHitTest)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    w.FindControl<CTabLayoutUI>(L"tabs")->SelectItem(1);
    auto* tree = w.FindControl<CTreeLayoutUI>(L"tree");
    ASSERT_NE(tree, nullptr);
    CTreeElementUI* dept = MakeNode(L"dept");
    CTreeElementUI* other = MakeNode(L"other");
    ASSERT_TRUE(tree->AddNode(dept));
    ASSERT_TRUE(tree->AddNode(other));
    EXPECT_FALSE(tree->AddNode(dept));  // already in the tree
    CTreeElementUI* alice = MakeNode(L"alice");
    CTreeElementUI* bob = MakeNode(L"bob");
    ASSERT_TRUE(tree->AddChildNode(dept, alice));
    ASSERT_TRUE(tree->InsertNode(bob, 0, dept));
    w.GetPaintManager().UpdateLayout();

    // Rows of 24 from the tree's top (65): dept, bob, alice, other.
    EXPECT_EQ(dept->GetChildCount(), 2);
    EXPECT_EQ(dept->GetChildNode(0), bob);
    EXPECT_EQ(alice->GetParentNode(), dept);
    EXPECT_EQ(tree->HitTest(POINT{50, 70}), dept);
    EXPECT_EQ(tree->HitTest(POINT{50, 95}), bob);
    EXPECT_EQ(tree->HitTest(POINT{50, 120}), alice);
    EXPECT_EQ(tree->HitTest(POINT{50, 140}), other);
    EXPECT_EQ(tree->HitTest(POINT{50, 200}), nullptr);
    EXPECT_EQ(tree->FindNode(L"alice"), alice);
    EXPECT_EQ(w.GetPaintManager().FindControl(L"alice"), alice);

    // Code 3 toggles: collapsed children take no room and cannot be hit.
    EXPECT_FALSE(tree->ExpandNode(dept, 3));
    w.GetPaintManager().UpdateLayout();
    EXPECT_FALSE(bob->IsVisible());
    EXPECT_EQ(tree->HitTest(POINT{50, 95}), other);
    EXPECT_TRUE(tree->ExpandNode(dept, 3));
    w.GetPaintManager().UpdateLayout();
    EXPECT_TRUE(alice->IsVisible());
    EXPECT_EQ(tree->HitTest(POINT{50, 120}), alice);

    // A click selects the node and reports the point of the click.
    Click(w.GetWidget(), QPoint(50, 120));
    auto sel = w.Of(L"treeitemselected");
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].w, 0u);
    EXPECT_EQ(reinterpret_cast<CTreeElementUI*>(sel[0].l), alice);
    auto clicks = w.Of(L"treeclick");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(GetXLParam(clicks[0].l), 50);
    EXPECT_EQ(GetYLParam(clicks[0].l), 120);
    EXPECT_EQ(tree->GetSelectedNode(), alice);
    EXPECT_EQ(tree->HitTest(POINT{GetXLParam(clicks[0].l), GetYLParam(clicks[0].l)}), alice);

    // Removing the selected node's parent clears the selection.
    EXPECT_TRUE(tree->RemoveNode(dept));
    EXPECT_EQ(tree->GetSelectedNode(), nullptr);
    EXPECT_EQ(tree->GetNodeCount(), 1);
    Pump();
}

TEST(DuiTree, PoolReorderAndSort)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* tree = w.FindControl<CTreeLayoutUI>(L"tree");
    tree->SetAutoDestroy(false);
    CTreeElementUI* root = MakeNode(L"root");
    ASSERT_TRUE(tree->AddNode(root));
    std::vector<CTreeElementUI*> kids;
    for (int i = 0; i < 4; ++i) {
        kids.push_back(MakeNode(FormatW(L"kid_%d", i)));
        kids.back()->SetTag(static_cast<UINT_PTR>(4 - i));
        ASSERT_TRUE(tree->AddChildNode(root, kids.back()));
    }
    // Detached children stay alive and can be added back in another order.
    auto detached = tree->DetachChildNodes(root);
    ASSERT_EQ(detached.size(), 4u);
    EXPECT_EQ(root->GetChildCount(), 0);
    for (auto it = detached.rbegin(); it != detached.rend(); ++it)
        ASSERT_TRUE(tree->AddChildNode(root, *it));
    EXPECT_EQ(root->GetChildNode(0), kids[3]);

    EXPECT_TRUE(tree->MoveNode(kids[0], 0));
    EXPECT_EQ(tree->GetNodeIndex(kids[0]), 0);
    EXPECT_TRUE(tree->SortNodes(ByTag, 0, root));
    EXPECT_EQ(root->GetChildNode(0), kids[3]);
    EXPECT_EQ(root->GetChildNode(3), kids[0]);

    // With auto-destroy off a removed node survives and can be reused.
    EXPECT_TRUE(tree->RemoveNode(kids[2]));
    EXPECT_EQ(kids[2]->GetTreeView(), nullptr);
    EXPECT_TRUE(tree->AddNode(kids[2]));
    EXPECT_EQ(tree->GetNodeCount(), 2);
    tree->SetAutoDestroy(true);
}

TEST(DuiThreads, RowsBuiltOnAWorkerAttachOnTheUiThread)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* list = w.FindControl<CListUI>(L"lst");
    std::vector<CControlUI*> rows;
    std::thread worker([&rows]() {
        for (int i = 0; i < 5; ++i) {
            CDialogBuilder b;
            CControlUI* row = b.Create(SkinsDir() + L"/share/xml/Row.xml");
            if (!row)
                continue;
            row->SetName(FormatW(L"row_%d", i));
            static_cast<CContainerUI*>(row)->FindSubControl(L"row_name")->SetText(FormatW(L"person %d", i));
            row->SetTag(static_cast<UINT_PTR>(10 - i));
            rows.push_back(row);
        }
    });
    worker.join();
    ASSERT_EQ(rows.size(), 5u);
    for (CControlUI* r : rows) {
        EXPECT_EQ(r->GetManager(), nullptr);
        ASSERT_TRUE(list->Add(r));
    }
    w.GetPaintManager().UpdateLayout();
    CControlUI* found = w.GetPaintManager().FindControl(L"row_3");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetManager(), &w.GetPaintManager());
    EXPECT_EQ(found->GetHeight(), 30);
    // The failing image of a shown row's badge is dropped after the first paint.
    auto* badge = static_cast<CContainerUI*>(w.GetPaintManager().FindControl(L"row_0"))->FindSubControl(L"row_badge");
    ASSERT_FALSE(badge->GetBkImage().empty());
    QImage img(w.GetWidget()->size(), QImage::Format_ARGB32);
    w.GetWidget()->render(&img);
    EXPECT_TRUE(badge->GetBkImage().empty());
}

namespace {

// The tree page shown with forty nodes n_0 ... n_39, laid out.
void FortyNodes(TestWindow& w, std::vector<CTreeElementUI*>& nodes)
{
    w.FindControl<CTabLayoutUI>(L"tabs")->SelectItem(1);
    auto* tree = w.FindControl<CTreeLayoutUI>(L"tree");
    for (int i = 0; i < 40; ++i) {
        nodes.push_back(MakeNode(FormatW(L"n_%d", i)));
        ASSERT_TRUE(tree->AddNode(nodes.back()));
    }
    w.GetPaintManager().UpdateLayout();
}

} // namespace

TEST(DuiTree, ScrollToNodeCentresItAndStepsByTheScrollStep)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* tree = w.FindControl<CTreeLayoutUI>(L"tree");
    std::vector<CTreeElementUI*> nodes;
    ASSERT_NO_FATAL_FAILURE(FortyNodes(w, nodes));
    const long visible = tree->GetPos().bottom - tree->GetPos().top;  // 206
    ASSERT_GT(tree->GetScrollRange().cy, 0);

    // index x item height - half the visible height.
    tree->ScrollToNode(nodes[20]);
    EXPECT_EQ(tree->GetScrollPos().cy, 20 * 24 - visible / 2);
    EXPECT_EQ(tree->HitTest(POINT{50, nodes[20]->GetPos().top + 5}), nodes[20]);
    // Near the top it cannot scroll above 0.
    tree->ScrollToNode(nodes[1]);
    EXPECT_EQ(tree->GetScrollPos().cy, 0);

    tree->SetScrollStepSize(51);
    tree->LineDown();
    EXPECT_EQ(tree->GetScrollPos().cy, 51);
    EXPECT_EQ(nodes[0]->GetPos().top, tree->GetPos().top - 51);
}

// The controls of a row out of view keep their layout until the row moves
// or comes into view: a change to a row in view shows at the next layout, one
// to a row out of view once it is scrolled to.
TEST(DuiTree, RowsAreLaidOutInViewAndWhenTheyMove)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* tree = w.FindControl<CTreeLayoutUI>(L"tree");
    std::vector<CTreeElementUI*> nodes;
    ASSERT_NO_FATAL_FAILURE(FortyNodes(w, nodes));
    ASSERT_GT(nodes[39]->GetPos().top, tree->GetPos().bottom);

    auto widened = [](CTreeElementUI* node) {
        const RECT row = node->GetNodeData()->GetPos();
        const RECT button = node->FindSubControl(L"node_btn")->GetPos();
        const RECT label = node->FindSubControl(L"node_name")->GetPos();
        return RectIs(button, row.right - 40, row.top, row.right, row.bottom) &&
               RectIs(label, row.left, row.top, row.right - 40, row.bottom);
    };
    for (CTreeElementUI* node : {nodes[1], nodes[39]})
        node->FindSubControl(L"node_btn")->SetFixedWidth(40);
    w.GetPaintManager().UpdateLayout();
    EXPECT_TRUE(widened(nodes[1]));

    tree->ScrollToNode(nodes[39]);
    w.GetPaintManager().UpdateLayout();
    ASSERT_LT(nodes[39]->GetPos().top, tree->GetPos().bottom);
    EXPECT_TRUE(widened(nodes[39]));
    // Back at the top, the first rows are where they were.
    tree->ScrollToNode(nodes[0]);
    w.GetPaintManager().UpdateLayout();
    EXPECT_TRUE(widened(nodes[1]));
}

// A department of 100 rows of which only those in view are controls: the
// rows not built keep their room before and after the built ones, and the
// tree asks for rows after each layout and scroll.
TEST(DuiTree, RowsNotBuiltKeepTheirRoomAndAreAskedForInView)
{
    struct Builder : IRowBuilder {
        CTreeLayoutUI* tree = nullptr;
        CTreeElementUI* dept = nullptr;
        std::vector<CTreeElementUI*> rows = std::vector<CTreeElementUI*>(100, nullptr);
        std::vector<RECT> views;
        int layouts = 0;
        void BeforeLayout() override
        {
            ++layouts;
            int pending = 0;
            for (CTreeElementUI* row : rows) {
                if (!row) {
                    pending += 24;
                    continue;
                }
                row->SetLeadSpace(pending);
                pending = 0;
            }
            dept->SetTrailSpace(pending);
        }
        bool BuildRowsInView(const RECT& view) override
        {
            views.push_back(view);
            const long first = dept->GetNodeData()->GetPos().bottom;
            bool built = false;
            int index = 0;
            for (int i = 0; i < 100; ++i) {
                const long top = first + 24L * i;
                if (rows[i]) {
                    ++index;
                } else if (top + 24 > view.top && top < view.bottom) {
                    rows[i] = MakeNode(FormatW(L"row_%d", i));
                    tree->InsertNode(rows[i], index++, dept);
                    built = true;
                }
            }
            return built;
        }
    } builder;

    TestWindow w;
    ASSERT_TRUE(Open(w));
    w.FindControl<CTabLayoutUI>(L"tabs")->SelectItem(1);
    auto* tree = w.FindControl<CTreeLayoutUI>(L"tree");
    builder.tree = tree;
    builder.dept = MakeNode(L"dept");
    ASSERT_TRUE(tree->AddNode(builder.dept));
    tree->SetRowBuilder(&builder);
    tree->NeedUpdate();
    w.GetPaintManager().UpdateLayout();

    // The view's rows are built, placed where they would be with all of them
    // there; the height is the department's row and its 100 rows.
    const RECT view = tree->GetPos();
    const long visible = view.bottom - view.top;
    ASSERT_FALSE(builder.views.empty());
    EXPECT_EQ(builder.views.back().top, view.top);
    EXPECT_EQ(tree->GetScrollRange().cy, 24 * 101 - visible);
    EXPECT_NE(builder.rows[0], nullptr);
    EXPECT_EQ(builder.rows[40], nullptr);
    EXPECT_EQ(builder.rows[3]->GetPos().top, view.top + 24 * 4);
    EXPECT_GE(builder.layouts, 2);

    // Scrolled to the middle: the rows there are built in their places, the
    // ones between stay rooms; the height stays.
    tree->SetScrollPos(SIZE{0, 24 * 50});
    w.GetPaintManager().UpdateLayout();
    ASSERT_NE(builder.rows[50], nullptr);
    EXPECT_EQ(builder.rows[50]->GetPos().top, view.top + 24);
    EXPECT_EQ(tree->HitTest(POINT{50, view.top + 24 + 5}), builder.rows[50]);
    EXPECT_EQ(builder.rows[30], nullptr);
    EXPECT_EQ(tree->GetScrollRange().cy, 24 * 101 - visible);

    // Collapsed, the rooms go with the rows.
    tree->ExpandNode(builder.dept, 0);
    w.GetPaintManager().UpdateLayout();
    EXPECT_EQ(tree->GetScrollRange().cy, 0);
    tree->SetRowBuilder(nullptr);
}
