// The organisation tab's tree control: the tree model of COrgTreeModel drawn
// in the main window's DuiLib tree "tree_contact_list". A node of the model
// gets a node widget built from its kind's markup (each markup parsed once),
// named like the model node, with the model node's tag; the widgets follow
// every change of the model. The persons of a department (thousands in a
// large one) get theirs only once their rows come into view or are chosen:
// until then the tree keeps their room, so its height and scrolling are as
// if they were there, and a widget built later shows the model's state of
// then. Row heights and the large style of a chosen row are the widgets'
// own. User-interface thread only.
#pragma once

#include "main/contacts_list/contactslist/OrgTreeModel.h"

#include <duilib/UIlib.h>

#include <unordered_map>
#include <unordered_set>

namespace DuiLib {

class CExpandIconUI;
class CStatusIconUI;

class CContactsList : public Zelk::COrgTreeModel,
                      public IDialogBuilderCallback,
                      private Zelk::IOrgTreeView,
                      private IRowBuilder {
public:
    // The name label is never wider than this for the text itself.
    static constexpr int kMaxNameWidth = 120;

    // Presence from the client's presence cache, the person order from the
    // corporation's settings.
    static Zelk::OrgTreeSources ClientSources();

    explicit CContactsList(CTreeLayoutUI* tree, Zelk::OrgTreeSources sources = ClientSources());
    ~CContactsList() override;

    // "ExpandIcon" and "StatusIcon"; DuiLib makes every other tag.
    CControlUI* CreateControl(LPCTSTR pstrClass) override;
    // From the builder's parsed markup when it has one, else from the file.
    CControlUI* CreateNodeFromXml(CDialogBuilder& builder, IDialogBuilderCallback* callback,
                                  const std::wstring& file);
    SIZE GetTextSize(const std::wstring& text, int font) const;

    CTreeLayoutUI* GetTree() const { return m_tree; }
    // Null while the node's row is not built.
    CTreeElementUI* WidgetOf(const Zelk::OrgNode* node) const;
    // The node's widget, built now when its row was not yet.
    CTreeElementUI* BuildWidget(Zelk::OrgNode* node);
    // Scrolls so the node's row sits in the middle of the view (a search
    // finding a person); null when the node has no row.
    CTreeElementUI* ScrollToNode(Zelk::OrgNode* node);
    Zelk::OrgNode* NodeOf(const CControlUI* widget) const;
    // The node whose row is under the point (window coordinates).
    Zelk::OrgNode* HitTest(POINT pt) const;
    // Makes the node the tree's selected item, without the focus (its row
    // built when it was not).
    void SelectNode(Zelk::OrgNode* node);

    // False when the node's markup has no such control.
    bool ShowSelectOption(Zelk::OrgNode* node, bool show);
    bool ShowRefreshButton(Zelk::OrgNode* node, bool show);
    // Groups, discussions, persons and frequent contacts switch between their
    // row's small and large height; other kinds stay as they are.
    void ToggleItemHeight(Zelk::OrgNode* node);
    void SetItemLargeStyle(Zelk::OrgNode* node, bool large);

private:
    // The controls of one node widget the model's fields go to, found once.
    struct Widget {
        CTreeElementUI* element = nullptr;
        CLabelUI* name = nullptr;
        CLabelUI* count = nullptr;
        CStatusIconUI* icon = nullptr;
        CExpandIconUI* arrow = nullptr;
        CControlUI* select = nullptr;
        CControlUI* refresh = nullptr;
        std::wstring shownAvatar;
        std::wstring shownName;
        std::wstring shownCount;
        bool filled = false;
    };

    bool OnNodeAdded(Zelk::OrgNode& node) override;
    void OnNodeRemoving(Zelk::OrgNode& node) override;
    void OnNodeChanged(Zelk::OrgNode& node) override;
    void OnChildrenOrdered(Zelk::OrgNode* parent) override;
    void OnBatch(Zelk::OrgNode* parent, bool begin) override;
    void BeforeLayout() override;
    bool BuildRowsInView(const RECT& view) override;

    // A person of a department: built when it comes into view.
    static bool IsLazyRow(const Zelk::OrgNode& node);
    // The widget of the node at index among the widgets of its parent's
    // (-1: after them); null when the markup gave none.
    CTreeElementUI* Build(Zelk::OrgNode& node, int index);
    // The height of a person's row not built; false when the markup builds
    // no row.
    bool KnowRowHeight(const Zelk::OrgNode& node);
    // The parent's room for rows not built is counted again before the next
    // layout.
    void SpacesChanged(const Zelk::OrgNode* parent);
    void UpdateSpaces(const Zelk::OrgNode* parent);

    CDialogBuilder* BuilderOf(const Zelk::OrgNode& node, std::wstring& file);
    void Apply(const Zelk::OrgNode& node, Widget& widget);
    void SetLabel(CLabelUI* label, const std::wstring& text, bool capped);
    Widget* Find(const Zelk::OrgNode* node);

    // The width of a label's text in a font of the window: the same names
    // are measured again each time their rows are built (a department opened
    // again), and shaping a text costs more than finding it.
    int TextWidth(const std::wstring& text, int font);

    CTreeLayoutUI* m_tree;
    // The texts measured, by the window's font they were measured in (with
    // what that font was then: a font changed measures them again).
    struct MeasuredFont {
        TFontInfo info;
        std::unordered_map<std::wstring, int> widths;
    };
    std::unordered_map<int, MeasuredFont> m_textWidths;
    static constexpr size_t kMaxTextWidths = 1u << 13;
    // The four category markups; the node markups' builders are shared by
    // every tree of the process.
    CDialogBuilder m_categoryBuilders[4];
    std::unordered_map<const Zelk::OrgNode*, Widget> m_widgets;
    std::unordered_map<const CControlUI*, Zelk::OrgNode*> m_nodes;
    // Nodes hidden for a batch: a person added meanwhile is not hidden and
    // shown on its own.
    int m_batchDepth = 0;
    // The department the persons of the batch under way go to unbuilt.
    const Zelk::OrgNode* m_batchLazyParent = nullptr;
    // Departments with persons not built, and those whose room changed.
    std::unordered_set<const Zelk::OrgNode*> m_lazyParents;
    std::unordered_set<const Zelk::OrgNode*> m_spacesChanged;
    int m_rowHeight = 0;
};

} // namespace DuiLib
