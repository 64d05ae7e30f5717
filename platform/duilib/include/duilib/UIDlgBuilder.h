#pragma once
#include "duilib/UIControl.h"

#include <memory>

class TiXmlElement;

namespace DuiLib {

struct MarkupElement;

// Parsed markup held by a builder.
class CMarkup {
public:
    bool IsValid() const { return m_valid; }

private:
    friend class CDialogBuilder;
    bool m_valid = false;
};

// Builds a control tree from a skin file. The file name is relative to the
// resource root (forward or back slashes); "<Window>" attributes and its
// Font/Default children configure the paint manager when one is given.
// The markup is read once into a template of wide tags and attributes, with
// its includes read once too: building again from it (a row of a list, a
// node of a tree) reads and converts nothing.
class CDialogBuilder {
public:
    CDialogBuilder();
    ~CDialogBuilder();

    CControlUI* Create(const std::wstring& xmlFile, IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    // The resource type is accepted for familiarity; skins are always files.
    CControlUI* Create(const std::wstring& xmlFile, UINT type, IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr)
    {
        (void)type;
        return Create(xmlFile, callback, manager, parent);
    }
    // Reads and converts the markup of xmlFile (found as Create finds it)
    // without building anything; Create(callback, manager, parent) builds
    // it later. Touches no control, so it may run on any thread. False, with
    // the reason in GetLastError(), when the file does not read.
    bool Load(const std::wstring& xmlFile, CPaintManagerUI* manager = nullptr);
    // Builds again from the markup parsed by the previous Create or Load.
    CControlUI* Create(IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                       CControlUI* parent = nullptr);
    CControlUI* CreateFromString(const std::string& xml, IDialogBuilderCallback* callback = nullptr,
                                 CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    bool HasMarkup() const { return m_root != nullptr; }
    CMarkup* GetMarkup() { return &m_markup; }
    std::wstring GetLastError() const { return m_lastError; }

    // Creates a standard control by its tag; null for unknown tags.
    static CControlUI* CreateStandardControl(const std::wstring& tag);
    // Full path of a skin file (resource root + relative path, either slash).
    static std::wstring ResolveSkinPath(const std::wstring& file);

private:
    CControlUI* Build(IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent);
    CControlUI* Parse(MarkupElement& element, CControlUI* parent, CPaintManagerUI* manager,
                      IDialogBuilderCallback* callback);
    std::unique_ptr<MarkupElement> m_root;
    CMarkup m_markup;
    std::wstring m_lastError;
};

} // namespace DuiLib
