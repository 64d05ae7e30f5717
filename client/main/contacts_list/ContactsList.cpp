/*
 * Mirrors the organisation model in a DuiLib tree: when the model reports an added node, its
 * kind's markup is built, filled and inserted, and two maps, node to widget and widget to node,
 * are kept in step for later lookups. A person under a department takes another path: the node is
 * accepted without a widget and its department joins m_lazyParents. Before a layout, BeforeLayout
 * turns the unbuilt rows into blank space around the built ones; BuildRowsInView then swaps the
 * blank space near the view for real rows. This rests on two things: a department's widgets stand
 * in the order of the model's children, and an unbuilt row has the one height measured from a
 * sample.
 */
#include "main/contacts_list/contactslist/ContactsList.h"

#include "common/PeerText.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/contacts_list/contactslist/ExpandIconUI.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"

#include <glog/logging.h>

#include <algorithm>
#include <functional>

namespace DuiLib {

using Zelk::OrgNode;

namespace {

const wchar_t kGroupMarkup[] = L"main/xml/contactslist/GroupNode.xml";
const wchar_t kDiscussMarkup[] = L"main/xml/contactslist/TempGroupNode.xml";
const wchar_t kDepartMarkup[] = L"main/xml/contactslist/DepartNode.xml";
const wchar_t kMyDepartMarkup[] = L"main/xml/contactslist/MyDepartNode.xml";
const wchar_t kEmployeeMarkup[] = L"main/xml/contactslist/EmployeeNode.xml";
const wchar_t kFriendMarkup[] = L"main/xml/contactslist/FriendNode.xml";

struct CategoryMarkup {
    int id;
    const wchar_t* file;
};
// The position in this table is also the index into m_categoryBuilders, and BuilderOf walks
// exactly four entries: a new category needs the table, the array and that loop changed together.
const CategoryMarkup kCategories[] = {
    {Zelk::kCategoryStruct, L"main/xml/contactslist/CategoryStructNode.xml"},
    {Zelk::kCategoryGroup, L"main/xml/contactslist/CategoryGroupNode.xml"},
    {Zelk::kCategoryDiscuss, L"main/xml/contactslist/CategoryTempGroupNode.xml"},
    {Zelk::kCategoryFriend, L"main/xml/contactslist/CategoryFriendNode.xml"},
};

// A kind not listed gives an empty string, not null, so Build can hand the result straight to
// SetUserData.
const wchar_t* UserDataOf(int kind)
{
    switch (kind) {
    case Zelk::kNodeCategory: return L"IsCategory";
    case Zelk::kNodeGroup: return L"IsGroup";
    case Zelk::kNodeDiscussion: return L"IsTempGroup";
    case Zelk::kNodeDepartment: return L"IsDepart";
    case Zelk::kNodeEmployee: return L"IsEmployee";
    case Zelk::kNodeFriend: return L"IsFriend";
    default: return L"";
    }
}

// The node markups' builders, shared by every tree of the process so that
// each file is parsed once.
CDialogBuilder& SharedBuilder(const wchar_t* file)
{
    // The map owns the builders through pointers, so a reference handed out stays valid when a
    // later file makes the map grow.
    static std::unordered_map<std::wstring, std::unique_ptr<CDialogBuilder>> builders;
    auto& builder = builders[file];
    if (!builder)
        builder.reset(new CDialogBuilder);
    return *builder;
}

bool IsRowSizeKind(int kind)
{
    return kind == Zelk::kNodeGroup || kind == Zelk::kNodeDiscussion || kind == Zelk::kNodeEmployee ||
           kind == Zelk::kNodeFriend;
}

// Sort callback of OnChildrenOrdered. The data argument is the address of that method's local
// position map, so it is good only while the SortNodes call runs. With a at position 3 and b at
// position 1 the result is 1, which puts b first.
int CompareByPosition(UINT_PTR a, UINT_PTR b, UINT_PTR data)
{
    const auto& positions = *reinterpret_cast<const std::unordered_map<const CControlUI*, int>*>(data);
    const auto pa = positions.find(reinterpret_cast<const CControlUI*>(a));
    const auto pb = positions.find(reinterpret_cast<const CControlUI*>(b));
    // A widget missing from the map counts as position 0 and so ties with the first child.
    const int ia = pa == positions.end() ? 0 : pa->second;
    const int ib = pb == positions.end() ? 0 : pb->second;
    return ia > ib ? 1 : (ia < ib ? -1 : 0);
}

} // namespace

// The callbacks capture nothing and fetch the singletons when they are called, so the sources can
// be copied and kept beyond this call.
Zelk::OrgTreeSources CContactsList::ClientSources()
{
    Zelk::OrgTreeSources sources;
    sources.presence = [](int personId, int& pc, int& other) {
        return Zelk::UserPresenceManager::GetInstance()->GetUserPresence(personId, pc, other);
    };
    sources.presences = [](const std::vector<int>& ids, const std::function<void(size_t, int, int)>& found) {
        Zelk::UserPresenceManager::GetInstance()->GetUserPresences(ids, found);
    };
    sources.personOrder = [] {
        // Order 1 is what the model gets when the settings call leaves the variable untouched.
        int order = 1;
        Zelk::LoginUnities::GetInstance()->GetSystemConfigInt("zelk_perm_person_order", order);
        return order;
    };
    return sources;
}

CContactsList::CContactsList(CTreeLayoutUI* tree, Zelk::OrgTreeSources sources)
    : COrgTreeModel(std::move(sources)), m_tree(tree)
{
    // From here on the model's changes arrive in the overrides below. A null tree is allowed:
    // OnNodeAdded then turns every node down, so no widget ever exists.
    SetView(this);
    if (m_tree)
        m_tree->SetRowBuilder(this);
}

CContactsList::~CContactsList()
{
    // The widgets carry pointers into the model: they go with it.
    SetView(nullptr);
    // The row builder is unhooked before the widgets go, so that a layout during the removal
    // cannot call back into an object being destroyed. Only the top widgets are removed by hand,
    // since the widgets below hang from them.
    if (m_tree)
        m_tree->SetRowBuilder(nullptr);
    if (m_tree)
        for (const auto& top : TopNodes())
            if (CTreeElementUI* widget = WidgetOf(top.get()))
                m_tree->RemoveNode(widget);
}

CControlUI* CContactsList::CreateControl(LPCTSTR pstrClass)
{
    const std::wstring tag = pstrClass;
    if (tag == L"ExpandIcon")
        return new CExpandIconUI;
    if (tag == L"StatusIcon")
        return new CStatusIconUI;
    return nullptr;
}

CControlUI* CContactsList::CreateNodeFromXml(CDialogBuilder& builder, IDialogBuilderCallback* callback,
                                             const std::wstring& file)
{
    if (file.empty())
        return nullptr;
    CPaintManagerUI* manager = m_tree ? m_tree->GetManager() : nullptr;
    // Once the builder holds markup the file name is ignored, so a builder has to stay with one
    // file for its whole life. BuilderOf keeps that pairing.
    return builder.HasMarkup() ? builder.Create(callback, manager) : builder.Create(file, callback, manager);
}

SIZE CContactsList::GetTextSize(const std::wstring& text, int font) const
{
    return CRenderEngine::GetTextSize(m_tree ? m_tree->GetManager() : nullptr, text, font);
}

// Returns the width from a cache kept per font number, and measures only a text not seen yet.
int CContactsList::TextWidth(const std::wstring& text, int font)
{
    CPaintManagerUI* pm = m_tree ? m_tree->GetManager() : nullptr;
    // Without a manager there is no font description to check a cache against, so the text is
    // measured directly.
    if (!pm)
        return GetTextSize(text, font).cx;
    const TFontInfo& info = *pm->GetFontInfo(font);
    MeasuredFont& measured = m_textWidths[font];
    // The same font number can come to stand for another font; widths measured with the old one
    // would then give labels of the wrong size. A number asked for the first time has an empty
    // entry, which gets its description here too.
    if (measured.info != info) {
        measured.widths.clear();
        measured.info = info;
    }
    auto it = measured.widths.find(text);
    if (it != measured.widths.end())
        return it->second;
    const int width = GetTextSize(text, font).cx;
    // At 8192 texts the font's whole cache is dropped instead of picking entries to evict. The
    // limit holds for each font separately, and the width just measured is still stored
    // afterwards.
    if (measured.widths.size() >= kMaxTextWidths)
        measured.widths.clear();
    measured.widths.emplace(text, width);
    return width;
}

// A null node is simply not found, as the keys are addresses of real nodes. OnBatch and others
// pass the parent without checking it first.
CTreeElementUI* CContactsList::WidgetOf(const OrgNode* node) const
{
    auto it = m_widgets.find(node);
    return it == m_widgets.end() ? nullptr : it->second.element;
}

// Only the outer node widgets are keys: a label or button inside a row gives null, and so does a
// null widget.
OrgNode* CContactsList::NodeOf(const CControlUI* widget) const
{
    auto it = m_nodes.find(widget);
    return it == m_nodes.end() ? nullptr : it->second;
}

OrgNode* CContactsList::HitTest(POINT pt) const { return m_tree ? NodeOf(m_tree->HitTest(pt)) : nullptr; }

void CContactsList::SelectNode(OrgNode* node)
{
    // A widget exists only when there is a tree, so m_tree needs no check of its own once
    // BuildWidget has returned one.
    if (CTreeElementUI* widget = BuildWidget(node))
        m_tree->SelectNode(widget, false);
}

// The pointer leads into the map and stays valid until this node's entry is erased; other nodes
// being added does not move it.
CContactsList::Widget* CContactsList::Find(const OrgNode* node)
{
    auto it = m_widgets.find(node);
    return it == m_widgets.end() ? nullptr : &it->second;
}

// Gives both the builder and, through file, the markup it belongs to. Null means that the kind or
// category has no markup, and the callers then log it and build nothing.
CDialogBuilder* CContactsList::BuilderOf(const OrgNode& node, std::wstring& file)
{
    const wchar_t* shared = nullptr;
    switch (node.kind) {
    case Zelk::kNodeCategory:
        for (size_t i = 0; i < 4; ++i)
            if (kCategories[i].id == node.categoryId) {
                file = kCategories[i].file;
                return &m_categoryBuilders[i];
            }
        return nullptr;
    case Zelk::kNodeGroup: shared = kGroupMarkup; break;
    case Zelk::kNodeDiscussion: shared = kDiscussMarkup; break;
    // The user's own department differs from the others only in the markup chosen here; its user
    // data is the same.
    case Zelk::kNodeDepartment: shared = node.ownDepartment ? kMyDepartMarkup : kDepartMarkup; break;
    case Zelk::kNodeEmployee: shared = kEmployeeMarkup; break;
    case Zelk::kNodeFriend: shared = kFriendMarkup; break;
    default: return nullptr;
    }
    file = shared;
    return &SharedBuilder(shared);
}

// Judges the node's place alone, not whether its row is built already. An employee whose parent is
// not a department is built at once like any other node.
bool CContactsList::IsLazyRow(const OrgNode& node)
{
    return node.kind == Zelk::kNodeEmployee && node.parent && node.parent->kind == Zelk::kNodeDepartment;
}

// True when the node got a widget or a place in the room kept for unbuilt rows, false when it got
// neither.
bool CContactsList::OnNodeAdded(OrgNode& node)
{
    if (!m_tree)
        return false;
    if (IsLazyRow(node)) {
        // The rest of a batch goes where its first went.
        if (m_batchDepth > 0 && node.parent == m_batchLazyParent)
            return true;
        // Without the department's widget there is nothing to hold the blank space, and without a
        // row height its size cannot be counted.
        if (!WidgetOf(node.parent) || !KnowRowHeight(node))
            return false;
        m_lazyParents.insert(node.parent);
        SpacesChanged(node.parent);
        // Remembered only inside a batch, because OnBatch clears it at both ends. Outside one it
        // could outlive its purpose.
        if (m_batchDepth > 0)
            m_batchLazyParent = node.parent;
        return true;
    }
    return Build(node, -1) != nullptr;
}

// Measures a sample row once and keeps the result in m_rowHeight, where 0 stands for not known
// yet. After a failure it stays 0, so the next call tries again.
bool CContactsList::KnowRowHeight(const OrgNode& node)
{
    if (m_rowHeight > 0)
        return true;
    // One row built and measured: every person's row is as high as long as
    // it is not chosen (a chosen row is built).
    std::wstring file;
    CDialogBuilder* builder = BuilderOf(node, file);
    CControlUI* built = builder ? CreateNodeFromXml(*builder, this, file) : nullptr;
    if (auto* element = dynamic_cast<CTreeElementUI*>(built)) {
        CControlUI* row = element->GetNodeData();
        // A row without a fixed height takes the tree's item height. The value is then held
        // between the row's limits: with no fixed height, an item height of 50, a minimum of 30
        // and a maximum of 40, the result is 40. At least 1 is stored, since 0 would read as
        // unknown.
        const int height = row->GetFixedHeight() > 0 ? row->GetFixedHeight() : m_tree->GetItemHeight();
        m_rowHeight = std::max(1, std::max(row->GetMinHeight(), std::min(height, row->GetMaxHeight())));
    } else {
        LOG(ERROR) << "[CContactsList]==>no node from the markup of kind " << node.kind;
    }
    // The sample never joined the tree, so it is still owned here; deleting null after a failed
    // build does nothing.
    delete built;
    return m_rowHeight > 0;
}

// Builds, fills and inserts one node's widget. Until the tree has taken the element this method
// owns it, so each early return deletes it.
CTreeElementUI* CContactsList::Build(OrgNode& node, int index)
{
    // Done before Apply reads the node's avatar. BuildRowsInView has asked for all its coming rows
    // at once beforehand.
    if (node.avatarPending)
        PickAvatars({&node});
    std::wstring file;
    CDialogBuilder* builder = BuilderOf(node, file);
    CControlUI* built = builder ? CreateNodeFromXml(*builder, this, file) : nullptr;
    auto* element = dynamic_cast<CTreeElementUI*>(built);
    if (!element) {
        delete built;
        LOG(ERROR) << "[CContactsList]==>no node from the markup of kind " << node.kind;
        return nullptr;
    }
    // A node whose parent has no widget cannot be placed and is given up; a top node has no parent
    // and is inserted with null.
    CTreeElementUI* parent = node.parent ? WidgetOf(node.parent) : nullptr;
    if (node.parent && !parent) {
        delete element;
        return nullptr;
    }
    element->SetName(node.name);
    element->SetUserData(UserDataOf(node.kind));
    // The tag is the address of a field inside the model node, not a copy, so the widget must be
    // gone before the node is. OnNodeRemoving and the destructor see to that.
    if (node.hasTag)
        element->SetTag(reinterpret_cast<UINT_PTR>(&node.tag));
    Widget widget;
    widget.element = element;
    CPaintManagerUI* pm = m_tree->GetManager();
    // A control the markup lacks stays null, as do all of them without a manager. Apply checks
    // each before using it, so markups may leave controls out.
    auto sub = [&](const wchar_t* name) {
        return pm ? pm->FindSubControlByName(element, name) : nullptr;
    };
    auto ofClass = [&](const wchar_t* cls) {
        return pm ? pm->FindSubControlByClass(element, cls) : nullptr;
    };
    widget.name = dynamic_cast<CLabelUI*>(sub(L"label_item_name"));
    widget.count = dynamic_cast<CLabelUI*>(sub(L"label_item_count"));
    widget.select = sub(L"opt_selmember");
    widget.refresh = sub(L"btn_refreshstruct");
    widget.icon = dynamic_cast<CStatusIconUI*>(ofClass(L"StatusIconUI"));
    widget.arrow = dynamic_cast<CExpandIconUI*>(ofClass(L"ExpandIconUI"));
    // A person added alone is filled while hidden; one of a batch is hidden
    // with its parent already.
    const bool alone = node.kind == Zelk::kNodeEmployee && m_batchDepth == 0 && !IsLazyRow(node);
    if (alone)
        element->SetVisible(false);
    // Filled before it joins the tree, so that its first layout already finds the texts and label
    // widths.
    Apply(node, widget);
    const bool added = index < 0 ? m_tree->AddChildNode(parent, element) : m_tree->InsertNode(element, index, parent);
    if (!added) {
        delete element;
        return nullptr;
    }
    element->SetExpanded(node.expanded);
    if (alone)
        element->SetVisible(true);
    // Recorded only after the tree took the element, so a failed insertion leaves no entry
    // pointing at a deleted widget.
    m_nodes[element] = &node;
    m_widgets[&node] = widget;
    return element;
}

CTreeElementUI* CContactsList::BuildWidget(OrgNode* node)
{
    if (!node)
        return nullptr;
    if (CTreeElementUI* widget = WidgetOf(node))
        return widget;
    if (!IsLazyRow(*node) || !WidgetOf(node->parent))
        return nullptr;
    // Its place among the widgets of its siblings.
    int index = 0;
    for (const auto& sibling : node->parent->children) {
        if (sibling.get() == node)
            break;
        if (WidgetOf(sibling.get()))
            ++index;
    }
    CTreeElementUI* widget = Build(*node, index);
    // The new row now fills a part of the blank space itself, so the space around it has to be
    // counted again.
    SpacesChanged(node->parent);
    return widget;
}

CTreeElementUI* CContactsList::ScrollToNode(OrgNode* node)
{
    CTreeElementUI* widget = BuildWidget(node);
    if (widget)
        m_tree->ScrollToNode(widget);
    return widget;
}

void CContactsList::SpacesChanged(const OrgNode* parent)
{
    // Once until the next layout counts them.
    if (m_spacesChanged.insert(parent).second)
        m_tree->NeedUpdate();
}

// Turns unbuilt rows into space: those before a built row become its lead space, those after the
// last one the department's trail space. With six persons, the third and fourth built and rows 40
// high, the third gets a lead of 80, the fourth 0, and the trail is 80.
void CContactsList::UpdateSpaces(const OrgNode* parent)
{
    CTreeElementUI* parentWidget = WidgetOf(parent);
    if (!parentWidget || !m_lazyParents.count(parent))
        return;
    int pending = 0;
    bool unbuilt = false;
    // The rows built stand in the order of their nodes: walked side by side
    // with the children, thousands of them, without a lookup each. Only a
    // department has rows not built, and a child of one without a row is
    // always a person waiting for it (any other child is built with it or
    // not added): the children are told apart by their place alone, without
    // reading each node.
    const int builtCount = parentWidget->GetChildCount();
    int next = 0;
    auto nextBuilt = [&](CTreeElementUI*& widget) {
        widget = next < builtCount ? parentWidget->GetChildNode(next++) : nullptr;
        return widget ? NodeOf(widget) : nullptr;
    };
    CTreeElementUI* widget = nullptr;
    const OrgNode* builtNode = nextBuilt(widget);
    for (const auto& child : parent->children) {
        if (child.get() == builtNode) {
            // Set even when it is 0, so that space left from an earlier count goes away.
            widget->SetLeadSpace(pending);
            pending = 0;
            builtNode = nextBuilt(widget);
        } else {
            pending += m_rowHeight;
            unbuilt = true;
        }
    }
    parentWidget->SetTrailSpace(pending);
    // With no unbuilt child left, BuildRowsInView need not visit this department any more;
    // OnNodeAdded enters it again with its next lazy person.
    if (!unbuilt)
        m_lazyParents.erase(parent);
}

void CContactsList::BeforeLayout()
{
    if (m_spacesChanged.empty())
        return;
    // UpdateSpaces changes m_lazyParents but not the set walked here, so the loop stays valid.
    for (const OrgNode* parent : m_spacesChanged)
        UpdateSpaces(parent);
    m_spacesChanged.clear();
}

// Goes over the departments twice: first to collect the persons about to appear, so their avatars
// are picked together, then to build them. The result is true when a department's height changed
// and the layout has to run again.
bool CContactsList::BuildRowsInView(const RECT& view)
{
    // A row beyond each edge of the view is built too: a step of the wheel
    // then finds it there.
    const long margin = m_rowHeight;
    const long top = view.top - margin;
    const long bottom = view.bottom + margin;
    // A copy, because UpdateSpaces below can erase a department from m_lazyParents during the
    // walk.
    const std::vector<const OrgNode*> parents(m_lazyParents.begin(), m_lazyParents.end());
    // Walks the persons of the parent's rows in view not built yet; build
    // says whether the row was built (a row not built takes a row's room).
    auto rowsInView = [&](const OrgNode* parent, const std::function<bool(OrgNode&, int index)>& build) {
        CTreeElementUI* parentWidget = WidgetOf(parent);
        if (!parentWidget || !parentWidget->IsVisible() || !parentWidget->IsExpanded())
            return;
        const RECT area = parentWidget->GetPos();
        if (area.bottom < top || area.top > bottom)
            return;
        // The rows start below the department's own row.
        long y = parentWidget->GetNodeData()->GetPos().bottom;
        int index = 0; // among the widgets of the siblings
        for (const auto& child : parent->children) {
            if (y > bottom)
                break;
            // A built row counts with its own height, which may be the large one. A hidden one
            // takes no height but keeps its place in the index.
            if (CTreeElementUI* widget = WidgetOf(child.get())) {
                if (widget->IsVisible())
                    y += widget->EstimateSize(SIZE{RectWidth(area), 0}).cy;
                ++index;
                continue;
            }
            if (!IsLazyRow(*child))
                continue;
            // With rows 40 high and a view from 100 to 300, the limits are 60 and 340. For rows
            // starting at 0, the first one wanted starts at 40, as it ends at 80, and the last at
            // 320, as 360 lies past the limit.
            if (y + m_rowHeight > top && build(*child, index))
                ++index;
            y += m_rowHeight;
        }
    };
    // The heads of the rows about to be built, in one ask.
    std::vector<OrgNode*> coming;
    for (const OrgNode* parent : parents)
        rowsInView(parent, [&coming](OrgNode& node, int) {
            coming.push_back(&node);
            // Saying not built keeps the index unchanged while the nodes are only being collected.
            return false;
        });
    PickAvatars(coming);
    bool relayout = false;
    for (const OrgNode* parent : parents) {
        bool any = false;
        rowsInView(parent, [&](OrgNode& node, int index) {
            const bool made = Build(node, index) != nullptr;
            any = any || made;
            return made;
        });
        if (!any)
            continue;
        // The rows built fill the room kept for them: when the department's
        // height stayed, only it is laid out again.
        CTreeElementUI* parentWidget = WidgetOf(parent);
        const RECT area = parentWidget->GetPos();
        // The recount happens right here, so the pending one for BeforeLayout is taken off the
        // list.
        m_spacesChanged.erase(parent);
        UpdateSpaces(parent);
        if (parentWidget->EstimateSize(SIZE{RectWidth(area), 0}).cy == area.bottom - area.top) {
            parentWidget->SetPos(area, false);
        } else {
            SpacesChanged(parent);
            relayout = true;
        }
    }
    return relayout;
}

// The records of the node and everything below it go first and the widget last, so no lookup
// during the removal can lead to a node on its way out.
void CContactsList::OnNodeRemoving(OrgNode& node)
{
    auto forget = [this](const OrgNode& n) {
        m_lazyParents.erase(&n);
        m_spacesChanged.erase(&n);
        auto it = m_widgets.find(&n);
        if (it == m_widgets.end())
            return;
        m_nodes.erase(it->second.element);
        m_widgets.erase(it);
    };
    // The node may be the very department the batch shortcut names; the next person then takes the
    // full path again.
    m_batchLazyParent = nullptr;
    CTreeElementUI* widget = WidgetOf(&node);
    ForEachBelow(&node, forget);
    forget(node);
    if (widget && m_tree)
        m_tree->RemoveNode(widget);
    // Removing a person without a row also shrinks the blank space, although no widget went.
    if (node.parent && m_lazyParents.count(node.parent))
        SpacesChanged(node.parent);
}

void CContactsList::OnNodeChanged(OrgNode& node)
{
    // An unbuilt row needs nothing: Build reads the node's state of that moment.
    Widget* widget = Find(&node);
    if (!widget)
        return;
    Apply(node, *widget);
    if (widget->element->IsExpanded() != node.expanded)
        m_tree->ExpandNode(widget->element, node.expanded ? 1 : 0);
}

// Compares each field with what the widget last showed, so that an unchanged text is not set and
// measured again.
void CContactsList::Apply(const OrgNode& node, Widget& widget)
{
    // The first time both labels are set whatever they hold, so that an
    // empty count hides.
    if (!widget.filled || widget.shownName != node.text) {
        SetLabel(widget.name, node.text, true);
        widget.shownName = node.text;
    }
    if (!widget.filled || widget.shownCount != node.count) {
        SetLabel(widget.count, node.count, false);
        widget.shownCount = node.count;
    }
    widget.filled = true;
    if (widget.icon) {
        if (widget.shownAvatar != node.avatar) {
            // An empty avatar leaves the present icon standing but is still recorded, so the same
            // file coming back later is set anew.
            if (!node.avatar.empty())
                widget.icon->SetIconFile(node.avatar);
            widget.shownAvatar = node.avatar;
        }
        widget.icon->SetStatus(node.presence);
    }
    // Until the mode has been applied, these controls keep the visibility their markup gave them.
    if (node.modeApplied) {
        if (widget.select && (node.kind == Zelk::kNodeDepartment || node.kind == Zelk::kNodeEmployee))
            widget.select->SetVisible(node.showSelect);
        if (widget.refresh && node.kind == Zelk::kNodeCategory)
            widget.refresh->SetVisible(node.showRefresh);
    }
    // The arrow follows the tree's state of the node.
    if (widget.arrow)
        widget.arrow->SetExpanded(node.expanded);
}

void CContactsList::SetLabel(CLabelUI* label, const std::wstring& text, bool capped)
{
    if (!label)
        return;
    // Names come from outside: one line, whatever they hold.
    const std::wstring shown = Zelk::RowText(text);
    label->SetText(shown);
    label->SetToolTip(shown);
    // An empty label would take the free width of its row.
    label->SetVisible(!text.empty());
    if (text.empty())
        return;
    // The text as shown is measured, since RowText may have changed it. A name 180 wide with a
    // padding of 5 on both sides gives a label of 120 + 10 = 130; a count is not capped.
    int width = TextWidth(shown, label->GetFont());
    if (capped)
        width = std::min(width, static_cast<int>(kMaxNameWidth));
    const RECT padding = label->GetTextPadding();
    label->SetFixedWidth(width + padding.left + padding.right);
}

// Brings the widgets into the order of the model's children; a null parent means the top nodes.
void CContactsList::OnChildrenOrdered(OrgNode* parent)
{
    CTreeElementUI* parentWidget = parent ? WidgetOf(parent) : nullptr;
    if (parent && !parentWidget)
        return;
    // A department just opened has no row built yet: only the room kept for
    // its rows follows the new order.
    if (parentWidget && parentWidget->GetChildCount() == 0) {
        if (m_lazyParents.count(parent))
            SpacesChanged(parent);
        return;
    }
    const auto& children = parent ? parent->children : TopNodes();
    std::unordered_map<const CControlUI*, int> positions;
    positions.reserve(children.size());
    // Unbuilt children leave gaps in the numbers, which does no harm: built rows at 3 and 17 still
    // sort correctly.
    for (size_t i = 0; i < children.size(); ++i)
        if (CTreeElementUI* widget = WidgetOf(children[i].get()))
            positions[widget] = static_cast<int>(i);
    if (parentWidget)
        parentWidget->SetVisible(false);
    m_tree->SortNodes(&CompareByPosition, reinterpret_cast<UINT_PTR>(&positions), parentWidget);
    if (parentWidget)
        parentWidget->SetVisible(true);
    // The lead spaces were counted for the old order, and the same row may now have other unbuilt
    // rows before it.
    if (parent && m_lazyParents.count(parent))
        SpacesChanged(parent);
}

void CContactsList::OnBatch(OrgNode* parent, bool begin)
{
    m_batchLazyParent = nullptr;
    CTreeElementUI* widget = WidgetOf(parent);
    // A depth and not a flag, so batches may nest; each begin needs its end, or single persons
    // would go on being treated as part of a batch.
    m_batchDepth += begin ? 1 : -1;
    if (widget)
        widget->SetVisible(!begin);
}

bool CContactsList::ShowSelectOption(OrgNode* node, bool show)
{
    // A row not built yet gives false as well, and the wish is not kept for it.
    Widget* widget = Find(node);
    if (!widget || !widget->select)
        return false;
    widget->select->SetVisible(show);
    return true;
}

bool CContactsList::ShowRefreshButton(OrgNode* node, bool show)
{
    Widget* widget = Find(node);
    if (!widget || !widget->refresh)
        return false;
    widget->refresh->SetVisible(show);
    return true;
}

void CContactsList::ToggleItemHeight(OrgNode* node)
{
    Widget* widget = Find(node);
    if (!widget || !IsRowSizeKind(node->kind))
        return;
    CControlUI* row = widget->element->GetNodeData();
    const int minimum = row->GetMinHeight();
    const int maximum = row->GetMaxHeight();
    const int current = row->GetFixedHeight();
    // Any height other than the minimum, even one in between, goes back to the minimum. With
    // limits 30 and 60 the row goes from 30 to 60 and back; with equal limits there is nothing to
    // switch.
    if (current == minimum) {
        if (maximum == minimum)
            return;
        row->SetFixedHeight(maximum);
        SetItemLargeStyle(node, true);
    } else {
        row->SetFixedHeight(minimum);
        SetItemLargeStyle(node, false);
    }
    // The row's height moves the rows after it, so the parent has to be laid out again.
    widget->element->NeedParentUpdate();
}

void CContactsList::SetItemLargeStyle(OrgNode* node, bool large)
{
    Widget* widget = Find(node);
    CPaintManagerUI* pm = m_tree ? m_tree->GetManager() : nullptr;
    if (!widget || !pm)
        return;
    if (CControlUI* status = pm->FindSubControlByName(widget->element, L"hor_status_layout"))
        status->SetFixedWidth(large ? status->GetMaxWidth() : status->GetMinWidth());
    // Groups and discussions change only the width of their status area; the name's alignment and
    // the signature belong to persons.
    if (node->kind != Zelk::kNodeEmployee && node->kind != Zelk::kNodeFriend)
        return;
    if (widget->name)
        widget->name->SetAttribute(L"valign", large ? L"bottom" : L"vcenter");
    if (CControlUI* signature = pm->FindSubControlByName(widget->element, L"hor_signature_layout"))
        signature->SetVisible(large);
}

} // namespace DuiLib
