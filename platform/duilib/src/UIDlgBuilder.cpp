#include "duilib/UIDlgBuilder.h"

#include "PathUtil.h"
#include "duilib/UIMenu.h"
#include "duilib/UITree.h"

#include <QFile>
#include <glog/logging.h>
#include <tinyxml.h>

namespace DuiLib {

namespace {

constexpr int kMaxIncludeDepth = 8;

std::wstring Attr(TiXmlElement* e, const char* name)
{
    const char* v = e->Attribute(name);
    return v ? Utf8ToWide(v) : std::wstring();
}

std::wstring SkinPath(const std::wstring& file, CPaintManagerUI* manager)
{
    std::wstring f = path::Slashes(file);
    std::wstring p = manager ? path::FindUnder(manager->GetSkinFolder(), f) : std::wstring();
    return p.empty() ? CDialogBuilder::ResolveSkinPath(f) : p;
}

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

struct ParseCtx {
    int depth = 0;
};

} // namespace

CDialogBuilder::CDialogBuilder() = default;
CDialogBuilder::~CDialogBuilder() = default;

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

CControlUI* CDialogBuilder::CreateStandardControl(const std::wstring& tag)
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
            return e.make();
    return nullptr;
}

CControlUI* CDialogBuilder::Create(const std::wstring& xmlFile, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent)
{
    auto doc = std::make_unique<TiXmlDocument>();
    std::wstring path = SkinPath(xmlFile, manager);
    if (!LoadDocument(path, doc.get(), &m_lastError)) {
        LOG(ERROR) << "[CDialogBuilder::Create]==>" << WideToUtf8(m_lastError);
        return nullptr;
    }
    m_doc = std::move(doc);
    m_markup.m_valid = true;
    return Build(callback, manager, parent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent)
{
    if (!m_doc)
        return nullptr;
    return Build(callback, manager, parent);
}

CControlUI* CDialogBuilder::CreateFromString(const std::string& xml, IDialogBuilderCallback* callback,
                                             CPaintManagerUI* manager, CControlUI* parent)
{
    auto doc = std::make_unique<TiXmlDocument>();
    doc->Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc->Error()) {
        m_lastError = Utf8ToWide(doc->ErrorDesc());
        return nullptr;
    }
    m_doc = std::move(doc);
    m_markup.m_valid = true;
    return Build(callback, manager, parent);
}

CControlUI* CDialogBuilder::Build(IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent)
{
    TiXmlElement* root = m_doc->RootElement();
    if (!root)
        return nullptr;
    if (std::string(root->Value()) != "Window")
        return Parse(root, parent, manager, callback);

    if (manager) {
        for (TiXmlAttribute* a = root->FirstAttribute(); a; a = a->Next())
            manager->SetWindowAttribute(Utf8ToWide(a->Name()), Utf8ToWide(a->Value()));
    }
    CControlUI* first = nullptr;
    for (TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        std::string tag = e->Value();
        if (tag == "Font") {
            if (manager) {
                TFontInfo fi;
                fi.family = Attr(e, "name");
                fi.size = static_cast<int>(ParseLong(Attr(e, "size"), 12));
                fi.bold = ParseBool(Attr(e, "bold"));
                fi.underline = ParseBool(Attr(e, "underline"));
                fi.italic = ParseBool(Attr(e, "italic"));
                std::wstring id = Attr(e, "id");
                manager->AddFont(fi, ParseBool(Attr(e, "default")), id.empty() ? -1 : static_cast<int>(ParseLong(id)));
            }
        } else if (tag == "Default") {
            if (manager)
                manager->AddDefaultAttributeList(Attr(e, "name"), Attr(e, "value"));
        } else if (tag == "Image") {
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
CControlUI* CDialogBuilder::Parse(TiXmlElement* element, CControlUI* parent, CPaintManagerUI* manager,
                                  IDialogBuilderCallback* callback)
{
    static thread_local int depth = 0;
    std::wstring tag = Utf8ToWide(element->Value());
    if (tag == L"Include") {
        if (depth >= kMaxIncludeDepth) {
            LOG(ERROR) << "[CDialogBuilder::Parse]==>include nested too deep: " << WideToUtf8(Attr(element, "source"));
            return nullptr;
        }
        int count = static_cast<int>(ParseLong(Attr(element, "count"), 1));
        CControlUI* first = nullptr;
        for (int i = 0; i < count; ++i) {
            CDialogBuilder sub;
            ++depth;
            CControlUI* c = sub.Create(Attr(element, "source"), callback, manager, parent);
            --depth;
            if (!first)
                first = c;
        }
        return first;
    }
    CControlUI* control = CreateStandardControl(tag);
    if (!control && callback)
        control = callback->CreateControl(tag.c_str());
    if (!control) {
        LOG(WARNING) << "[CDialogBuilder::Parse]==>unknown tag " << WideToUtf8(tag);
        return nullptr;
    }
    if (manager) {
        std::wstring defaults = manager->GetDefaultAttributeList(tag);
        if (!defaults.empty())
            control->ApplyAttributeList(defaults);
    }
    for (TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        control->SetAttribute(Utf8ToWide(a->Name()), Utf8ToWide(a->Value()));
    for (TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (std::string(e->Value()) == "Include") {
            ++depth;
            Parse(e, control, manager, callback);
            --depth;
            continue;
        }
        Parse(e, control, manager, callback);
    }
    if (parent) {
        auto* container = static_cast<CContainerUI*>(parent->GetInterface(L"IContainer"));
        if (!container || !container->Add(control)) {
            delete control;
            return nullptr;
        }
    }
    return control;
}

} // namespace DuiLib
