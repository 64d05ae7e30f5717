#pragma once
#include "duilib/UIControl.h"

#include <memory>

class TiXmlElement;
class TiXmlDocument;

namespace DuiLib {

// Builds a control tree from a skin file. The file name is relative to the
// resource root (forward or back slashes); "<Window>" attributes and its
// Font/Default children configure the paint manager when one is given.
class CDialogBuilder {
public:
    CDialogBuilder();
    ~CDialogBuilder();

    CControlUI* Create(const std::wstring& xmlFile, IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    // Builds again from the markup parsed by the previous Create.
    CControlUI* Create(IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                       CControlUI* parent = nullptr);
    CControlUI* CreateFromString(const std::string& xml, IDialogBuilderCallback* callback = nullptr,
                                 CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    bool HasMarkup() const { return m_doc != nullptr; }
    std::wstring GetLastError() const { return m_lastError; }

    // Creates a standard control by its tag; null for unknown tags.
    static CControlUI* CreateStandardControl(const std::wstring& tag);
    // Full path of a skin file (resource root + relative path, either slash).
    static std::wstring ResolveSkinPath(const std::wstring& file);

private:
    CControlUI* Build(IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent);
    CControlUI* Parse(TiXmlElement* element, CControlUI* parent, CPaintManagerUI* manager,
                      IDialogBuilderCallback* callback);
    std::unique_ptr<TiXmlDocument> m_doc;
    std::wstring m_lastError;
};

} // namespace DuiLib
