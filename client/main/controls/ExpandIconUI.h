// The arrow of a category or department node ("ExpandIcon" tag): one image
// while the node is expanded, another while it is collapsed. The tree control
// sets the state after it expanded or collapsed the node. User-interface
// thread.
#pragma once

#include <duilib/UIlib.h>

#include <string>

namespace DuiLib {

class CExpandIconUI : public CControlUI {
public:
    ~CExpandIconUI() override;
    LPCTSTR GetClass() const override { return L"ExpandIconUI"; }
    // Only "ExpandIcon": the arrow answers for nothing else.
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override { return 0; }
    // "expandimage", "shrinkimage", and "expand", which expands exactly for
    // the value "true".
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintBkImage(HDC hDC) override;

    void SetExpanded(bool expanded);
    bool IsExpanded() const { return m_expanded; }
    std::wstring GetExpandImage() const { return m_expandImage; }
    std::wstring GetShrinkImage() const { return m_shrinkImage; }

private:
    std::wstring m_expandImage;
    std::wstring m_shrinkImage;
    bool m_expanded = false;
};

} // namespace DuiLib
