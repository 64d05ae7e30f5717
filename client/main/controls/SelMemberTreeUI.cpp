/*
 * Builds recipient rows from markup and puts them in a tree control, using the row's name as its
 * only key. The add methods compose a prefix and an id into that name, the find methods compose it
 * again, and GetNodeType and GetNodeId take it apart, so all must agree on its form. Parsed markup
 * is shared by all trees through one builder per file. The static map has no lock, which ties this
 * code to the user-interface thread.
 */
#include "main/contacts_list/contactslist/SelMemberTreeUI.h"

#include "main/contacts_list/contactslist/StatusIconUI.h"

#include <glog/logging.h>

#include <cwchar>
#include <map>
#include <memory>

namespace DuiLib {

namespace {

// One parsed builder per markup file for every tree of the process.
CDialogBuilder& SharedBuilder(const std::wstring& file)
{
    static std::map<std::wstring, std::unique_ptr<CDialogBuilder>> builders;
    // A new file name gets an empty builder here; CreateNodeFromXml has it parse the file on first
    // use.
    std::unique_ptr<CDialogBuilder>& builder = builders[file];
    if (!builder)
        builder.reset(new CDialogBuilder);
    return *builder;
}

// A control of the row by name; the row need not be in a window yet.
CControlUI* FindInRow(CControlUI* row, const std::wstring& name)
{
    // The callback is a plain function pointer and cannot capture, so name and row travel through
    // this struct, which need only live for the call.
    struct Ctx {
        const std::wstring* name;
        CControlUI* row;
    } ctx{&name, row};
    return row->FindControl(
        [](CControlUI* c, void* d) -> CControlUI* {
            auto* x = static_cast<Ctx*>(d);
            // The row itself is skipped, so only controls inside it can match.
            return c != x->row && c->GetName() == *x->name ? c : nullptr;
        },
        &ctx, UIFIND_ALL);
}

} // namespace

CSelMemberTreeUI::CSelMemberTreeUI(CTreeLayoutUI* tree, std::wstring personMarkup, std::wstring departmentMarkup)
    : m_tree(tree), m_personMarkup(std::move(personMarkup)), m_departmentMarkup(std::move(departmentMarkup))
{
}

CControlUI* CSelMemberTreeUI::CreateControl(LPCTSTR tagName)
{
    if (tagName && std::wcscmp(tagName, L"StatusIcon") == 0)
        return new CStatusIconUI;
    // Null tells the builder that this callback does not know the tag.
    return nullptr;
}

CControlUI* CSelMemberTreeUI::CreateNodeFromXml(CDialogBuilder& builder, IDialogBuilderCallback* callback,
                                                const std::wstring& file)
{
    if (file.empty())
        return nullptr;
    CPaintManagerUI* manager = m_tree ? m_tree->GetManager() : nullptr;
    // Once the builder holds parsed markup the file is not read again, so later changes to it do
    // not show in new rows.
    return builder.HasMarkup() ? builder.Create(callback, manager) : builder.Create(file, callback, manager);
}

CTreeElementUI* CSelMemberTreeUI::AddNode(const std::wstring& markup, const std::wstring& name, UINT_PTR tag,
                                          const std::wstring& title)
{
    if (!m_tree)
        return nullptr;
    CControlUI* built = CreateNodeFromXml(SharedBuilder(markup), this, markup);
    auto* node = dynamic_cast<CTreeElementUI*>(built);
    // The markup's root must be a tree element. Anything else is deleted here, as nobody has taken
    // it over; deleting null does nothing.
    if (!node) {
        delete built;
        LOG(ERROR) << "[CSelMemberTreeUI]==>no node from the markup";
        return nullptr;
    }
    // Name and tag are set before the tree receives the node, so it never holds a row without its
    // key.
    node->SetName(name);
    node->SetTag(tag);
    // The node belongs to this function until the tree accepts it, so a refused one is deleted
    // here.
    if (!m_tree->AddNode(node)) {
        delete node;
        return nullptr;
    }
    if (CControlUI* label = FindInRow(node, L"txt_title"))
        label->SetText(title);
    return node;
}

bool CSelMemberTreeUI::AddEmployeeNode(UINT_PTR tag, int personId, const std::wstring& title,
                                       const std::wstring& avatarFile, int state)
{
    // Person 17 becomes "SelEmployeetreePrefix_17". No existing row is looked for here;
    // FindEmployeeNode can tell beforehand.
    CTreeElementUI* node = AddNode(m_personMarkup, kPersonPrefix + std::to_wstring(personId), tag, title);
    if (!node)
        return false;
    // A markup without the icon is accepted: the row stays and the result is still true.
    if (auto* icon = dynamic_cast<CStatusIconUI*>(FindInRow(node, L"sta_usericon"))) {
        icon->SetIconFile(avatarFile);
        icon->SetStatus(state);
    }
    return true;
}

bool CSelMemberTreeUI::AddDepartNode(int departmentId, const std::wstring& title)
{
    return AddNode(m_departmentMarkup, kDepartmentPrefix + std::to_wstring(departmentId), 0, title) != nullptr;
}

CTreeElementUI* CSelMemberTreeUI::FindEmployeeNode(int personId) const
{
    return m_tree ? m_tree->FindNode(kPersonPrefix + std::to_wstring(personId)) : nullptr;
}

CTreeElementUI* CSelMemberTreeUI::FindDepartNode(int departmentId) const
{
    return m_tree ? m_tree->FindNode(kDepartmentPrefix + std::to_wstring(departmentId)) : nullptr;
}

int CSelMemberTreeUI::GetNodeType(const CControlUI* node)
{
    if (!node)
        return 0;
    const std::wstring name = node->GetName();
    // The prefix counts anywhere in the name, not just at its start.
    if (name.find(kPersonPrefix) != std::wstring::npos)
        return kPersonKind;
    if (name.find(kDepartmentPrefix) != std::wstring::npos)
        return kDepartmentKind;
    return 0;
}

int CSelMemberTreeUI::GetNodeId(const CControlUI* node)
{
    if (!node)
        return 0;
    const std::wstring name = node->GetName();
    const size_t underscore = name.rfind(L'_');
    if (underscore == std::wstring::npos)
        return 0;
    // "SelDeparttreePrefix_12" gives 12. Text that is no number gives 0, and the prefix is not
    // checked, so ask GetNodeType what kind of id it is.
    return static_cast<int>(std::wcstol(name.c_str() + underscore + 1, nullptr, 10));
}

bool CSelMemberTreeUI::RemoveNode(CTreeElementUI* node)
{
    return m_tree && m_tree->RemoveNode(node);
}

} // namespace DuiLib
