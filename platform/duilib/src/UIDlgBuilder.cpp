/*
 * Turns XML markup into a tree of controls. Load() and CreateFromString() parse the text once and
 * convert it into MarkupElement nodes kept in m_root; Build() then walks that tree, and Parse()
 * makes, configures and attaches one control per element. Because the converted tree stays, the
 * Create() without a file name can build the same markup again, but it returns null until
 * something was loaded. Included files get a builder of their own, stored in the element that
 * names them.
 */
#include "duilib/UIDlgBuilder.h"

#include "PathUtil.h"
#include "duilib/UIMenu.h"
#include "duilib/UITree.h"

#include <QFile>
#include <glog/logging.h>
#include <tinyxml.h>

#include <utility>
#include <vector>

namespace DuiLib {

namespace {

constexpr int kMaxIncludeDepth = 8;

// The manager's own skin folder wins over the general folders that ResolveSkinPath() searches. A
// null manager goes straight to the latter.
std::wstring SkinPath(const std::wstring& file, CPaintManagerUI* manager)
{
    std::wstring f = path::Slashes(file);
    std::wstring p = manager ? path::FindUnder(manager->GetSkinFolder(), f) : std::wstring();
    return p.empty() ? CDialogBuilder::ResolveSkinPath(f) : p;
}

// The error text is written only on failure. A document that parses but has no root still returns
// true, so Load() checks for the root itself.
bool LoadDocument(const std::wstring& path, TiXmlDocument* doc, std::wstring* error)
{
    QFile f(QString::fromStdWString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = L"cannot open " + path;
        return false;
    }
    QByteArray data = f.readAll();
    doc->Parse(data.constData(), nullptr, TIXML_ENCODING_UTF8);
    if (doc->Error()) {
        *error = path + L": " + Utf8ToWide(doc->ErrorDesc());
        return false;
    }
    return true;
}

} // namespace

// One element of a markup, converted once.
struct MarkupElement {
    std::wstring tag;
    // A standard control's maker; null for the callback's tags.
    CControlUI* (*make)() = nullptr;
    // Kept in document order, since Parse() applies them in that order and a later attribute can
    // override the effect of an earlier one.
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    std::vector<MarkupElement> children;
    // "Include": the builder of its source, read on first use.
    std::unique_ptr<CDialogBuilder> included;
};

namespace {

using Maker = CControlUI* (*)();

// Declared ahead because Convert() needs it before the table further down.
Maker StandardMaker(const std::wstring& tag);

// Copies everything out of the XML element, recursively, so the document can be destroyed
// afterwards. Only child elements are followed; text between them is not kept.
MarkupElement Convert(TiXmlElement* element)
{
    MarkupElement out;
    out.tag = Utf8ToWide(element->Value());
    // The maker is looked up here once, so building the same markup repeatedly does not search the
    // table again.
    out.make = StandardMaker(out.tag);
    for (TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        out.attributes.emplace_back(Utf8ToWide(a->Name()), Utf8ToWide(a->Value()));
    for (TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement())
        out.children.push_back(Convert(e));
    return out;
}

// The pointer leads into the element and is valid only while its attributes stay unchanged. Null
// means the attribute is absent, a difference that AttributeText() drops by returning an empty
// string.
const std::wstring* AttributeOf(const MarkupElement& e, const wchar_t* name)
{
    for (const auto& a : e.attributes)
        if (a.first == name)
            return &a.second;
    return nullptr;
}

std::wstring AttributeText(const MarkupElement& e, const wchar_t* name)
{
    const std::wstring* v = AttributeOf(e, name);
    return v ? *v : std::wstring();
}

} // namespace

CDialogBuilder::CDialogBuilder() = default;
// Defined here, where MarkupElement is a complete type, because destroying m_root needs its full
// definition.
CDialogBuilder::~CDialogBuilder() = default;

// An absolute path to an existing file is taken as it is; otherwise the resource path is searched
// before the instance path. When nothing matches, the name itself comes back, so opening it fails
// later with that name in the error text.
std::wstring CDialogBuilder::ResolveSkinPath(const std::wstring& file)
{
    std::wstring f = path::Slashes(file);
    if (!f.empty() && f[0] == L'/' && path::IsFile(f))
        return f;
    std::wstring p = path::FindUnder(CPaintManagerUI::GetResourcePath(), f);
    if (p.empty())
        p = path::FindUnder(CPaintManagerUI::GetInstancePath(), f);
    return p.empty() ? f : p;
}

namespace {

// Matching is exact, including case. Each entry creates a new object that the caller owns, and the
// casts give all the lambdas the one return type the function pointer needs.
Maker StandardMaker(const std::wstring& tag)
{
    static const struct {
        const wchar_t* tag;
        CControlUI* (*make)();
    } kTable[] = {
        {L"Control", [] { return static_cast<CControlUI*>(new CControlUI); }},
        {L"Container", [] { return static_cast<CControlUI*>(new CContainerUI); }},
        {L"VerticalLayout", [] { return static_cast<CControlUI*>(new CVerticalLayoutUI); }},
        {L"HorizontalLayout", [] { return static_cast<CControlUI*>(new CHorizontalLayoutUI); }},
        {L"TileLayout", [] { return static_cast<CControlUI*>(new CTileLayoutUI); }},
        {L"TabLayout", [] { return static_cast<CControlUI*>(new CTabLayoutUI); }},
        {L"Label", [] { return static_cast<CControlUI*>(new CLabelUI); }},
        {L"Text", [] { return static_cast<CControlUI*>(new CTextUI); }},
        {L"Button", [] { return static_cast<CControlUI*>(new CButtonUI); }},
        {L"Option", [] { return static_cast<CControlUI*>(new COptionUI); }},
        {L"CheckBox", [] { return static_cast<CControlUI*>(new CCheckBoxUI); }},
        {L"Progress", [] { return static_cast<CControlUI*>(new CProgressUI); }},
        {L"Slider", [] { return static_cast<CControlUI*>(new CSliderUI); }},
        {L"Edit", [] { return static_cast<CControlUI*>(new CEditUI); }},
        {L"RichEdit", [] { return static_cast<CControlUI*>(new CRichEditUI); }},
        {L"HotKey", [] { return static_cast<CControlUI*>(new CHotKeyUI); }},
        {L"GifAnim", [] { return static_cast<CControlUI*>(new CGifAnimUI); }},
        {L"ChildWindow", [] { return static_cast<CControlUI*>(new CChildWindowUI); }},
        {L"DateTime", [] { return static_cast<CControlUI*>(new CDateTimeUI); }},
        {L"ScrollBar", [] { return static_cast<CControlUI*>(new CScrollBarUI); }},
        {L"List", [] { return static_cast<CControlUI*>(new CListUI); }},
        {L"ListHeader", [] { return static_cast<CControlUI*>(new CListHeaderUI); }},
        {L"ListHeaderItem", [] { return static_cast<CControlUI*>(new CListHeaderItemUI); }},
        {L"ListLabelElement", [] { return static_cast<CControlUI*>(new CListLabelElementUI); }},
        {L"ListContainerElement", [] { return static_cast<CControlUI*>(new CListContainerElementUI); }},
        {L"Combo", [] { return static_cast<CControlUI*>(new CComboUI); }},
        {L"TreeLayout", [] { return static_cast<CControlUI*>(new CTreeLayoutUI); }},
        {L"TreeElement", [] { return static_cast<CControlUI*>(new CTreeElementUI); }},
        {L"Menu", [] { return static_cast<CControlUI*>(new CMenuUI); }},
        {L"MenuElement", [] { return static_cast<CControlUI*>(new CMenuElementUI); }},
    };
    for (const auto& e : kTable)
        if (tag == e.tag)
            return e.make;
    return nullptr;
}

} // namespace

CControlUI* CDialogBuilder::CreateStandardControl(const std::wstring& tag)
{
    const Maker make = StandardMaker(tag);
    return make ? make() : nullptr;
}

// The old markup is replaced only after the new file has loaded, so a failed call leaves m_root as
// it was.
bool CDialogBuilder::Load(const std::wstring& xmlFile, CPaintManagerUI* manager)
{
    TiXmlDocument doc;
    std::wstring path = SkinPath(xmlFile, manager);
    if (!LoadDocument(path, &doc, &m_lastError) || !doc.RootElement()) {
        LOG(ERROR) << "[CDialogBuilder::Create]==>" << WideToUtf8(m_lastError);
        return false;
    }
    m_root = std::make_unique<MarkupElement>(Convert(doc.RootElement()));
    m_markup.m_valid = true;
    return true;
}

CControlUI* CDialogBuilder::Create(const std::wstring& xmlFile, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent)
{
    return Load(xmlFile, manager) ? Build(callback, manager, parent) : nullptr;
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent)
{
    if (!m_root)
        return nullptr;
    return Build(callback, manager, parent);
}

CControlUI* CDialogBuilder::CreateFromString(const std::string& xml, IDialogBuilderCallback* callback,
                                             CPaintManagerUI* manager, CControlUI* parent)
{
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error() || !doc.RootElement()) {
        m_lastError = doc.Error() ? Utf8ToWide(doc.ErrorDesc()) : L"no root element";
        return nullptr;
    }
    m_root = std::make_unique<MarkupElement>(Convert(doc.RootElement()));
    m_markup.m_valid = true;
    return Build(callback, manager, parent);
}

// A root other than "Window" is built as a single control tree. For a "Window", its attributes go
// to the manager, and its children are either settings for the manager or controls. The first
// control that could be built is returned; with a parent given, the others are reachable through
// it.
CControlUI* CDialogBuilder::Build(IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent)
{
    // The reference is not const because Parse() stores the builders of included files in the
    // elements.
    MarkupElement& root = *m_root;
    if (root.tag != L"Window")
        return Parse(root, parent, manager, callback);

    if (manager) {
        for (const auto& a : root.attributes)
            manager->SetWindowAttribute(a.first, a.second);
    }
    CControlUI* first = nullptr;
    for (MarkupElement& e : root.children) {
        if (e.tag == L"Font") {
            if (manager) {
                TFontInfo fi;
                fi.family = AttributeText(e, L"name");
                fi.size = static_cast<int>(ParseLong(AttributeText(e, L"size"), 12));
                fi.bold = ParseBool(AttributeText(e, L"bold"));
                fi.underline = ParseBool(AttributeText(e, L"underline"));
                fi.italic = ParseBool(AttributeText(e, L"italic"));
                std::wstring id = AttributeText(e, L"id");
                // A font without an id is passed as -1, and one without a size gets 12.
                manager->AddFont(fi, ParseBool(AttributeText(e, L"default")),
                                 id.empty() ? -1 : static_cast<int>(ParseLong(id)));
            }
        } else if (e.tag == L"Default") {
            if (manager)
                manager->AddDefaultAttributeList(AttributeText(e, L"name"), AttributeText(e, L"value"));
        } else if (e.tag == L"Image") {
            // Images load on first use; nothing to preload.
        } else {
            CControlUI* c = Parse(e, parent, manager, callback);
            if (!first)
                first = c;
        }
    }
    return first;
}

// Builds one element (and its children) and adds it to parent when given.
CControlUI* CDialogBuilder::Parse(MarkupElement& element, CControlUI* parent, CPaintManagerUI* manager,
                                  IDialogBuilderCallback* callback)
{
    // Each included file is handled by another builder object, so the nesting depth is counted per
    // thread rather than in a member. That also stops a file that includes itself.
    static thread_local int depth = 0;
    if (element.tag == L"Include") {
        const std::wstring source = AttributeText(element, L"source");
        if (depth >= kMaxIncludeDepth) {
            LOG(ERROR) << "[CDialogBuilder::Parse]==>include nested too deep: " << WideToUtf8(source);
            return nullptr;
        }
        // A missing count means one copy; zero or a negative count builds nothing and returns
        // null. With count="3" the first pass reads the source and the next two build from the
        // markup already held.
        int count = static_cast<int>(ParseLong(AttributeText(element, L"count"), 1));
        CControlUI* first = nullptr;
        for (int i = 0; i < count; ++i) {
            ++depth;
            CControlUI* c = nullptr;
            if (element.included && element.included->HasMarkup()) {
                c = element.included->Create(callback, manager, parent);
            } else {
                element.included = std::make_unique<CDialogBuilder>();
                c = element.included->Create(source, callback, manager, parent);
            }
            --depth;
            if (!first)
                first = c;
        }
        return first;
    }
    CControlUI* control = element.make ? element.make() : nullptr;
    // The callback is asked only about tags that have no standard maker, so it cannot replace a
    // built-in control.
    if (!control && callback)
        control = callback->CreateControl(element.tag.c_str());
    if (!control) {
        LOG(WARNING) << "[CDialogBuilder::Parse]==>unknown tag " << WideToUtf8(element.tag);
        return nullptr;
    }
    // Defaults go in before the element's own attributes, so that the element can override them.
    if (manager) {
        std::wstring defaults = manager->GetDefaultAttributeList(element.tag);
        if (!defaults.empty())
            control->ApplyAttributeList(defaults);
    }
    for (const auto& a : element.attributes)
        control->SetAttribute(a.first.c_str(), a.second.c_str());
    // Children are built and added to this control before it is added to its own parent, so the
    // tree grows from the inside out.
    for (MarkupElement& e : element.children) {
        if (e.tag == L"Include") {
            // An Include inside a control raises the depth here and once more in its own branch.
            // Files that nest this way are checked at depths 1, 3, 5 and 7, and a fifth level, at
            // 9, is refused.
            ++depth;
            Parse(e, control, manager, callback);
            --depth;
            continue;
        }
        Parse(e, control, manager, callback);
    }
    if (parent) {
        auto* container = static_cast<CContainerUI*>(parent->GetInterface(L"IContainer"));
        // A parent that gives no "IContainer" interface cannot take children. A control that is
        // not accepted has no owner, so it is deleted here and the caller gets null.
        if (!container || !container->Add(control)) {
            delete control;
            return nullptr;
        }
    }
    return control;
}

} // namespace DuiLib
