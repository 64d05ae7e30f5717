// The organisation tab's tree control: the tree model of COrgTreeModel drawn
// in the main window's DuiLib tree "tree_contact_list". Every node of the
// model gets a node widget built from its kind's markup (each markup parsed
// once), named like the model node, with the model node's tag; the widgets
// follow every change of the model. Row heights and the large style of a
// chosen row are the widgets' own. User-interface thread only.
#pragma once

#include "main/contacts_list/contactslist/OrgTreeModel.h"

#include <duilib/UIlib.h>

#include <unordered_map>

namespace DuiLib {

class CExpandIconUI;
class CStatusIconUI;

class CContactsList : public Zelk::COrgTreeModel, public IDialogBuilderCallback, private Zelk::IOrgTreeView {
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
    CTreeElementUI* WidgetOf(const Zelk::OrgNode* node) const;
    Zelk::OrgNode* NodeOf(const CControlUI* widget) const;
    // The node whose row is under the point (window coordinates).
    Zelk::OrgNode* HitTest(POINT pt) const;
    // Makes the node the tree's selected item, without the focus.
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

    CDialogBuilder* BuilderOf(const Zelk::OrgNode& node, std::wstring& file);
    void Apply(const Zelk::OrgNode& node, Widget& widget);
    void SetLabel(CLabelUI* label, const std::wstring& text, bool capped);
    Widget* Find(const Zelk::OrgNode* node);

    CTreeLayoutUI* m_tree;
    // The four category markups; the node markups' builders are shared by
    // every tree of the process.
    CDialogBuilder m_categoryBuilders[4];
    std::unordered_map<const Zelk::OrgNode*, Widget> m_widgets;
    std::unordered_map<const CControlUI*, Zelk::OrgNode*> m_nodes;
    // Nodes hidden for a batch: a person added meanwhile is not hidden and
    // shown on its own.
    int m_batchDepth = 0;
};

} // namespace DuiLib
