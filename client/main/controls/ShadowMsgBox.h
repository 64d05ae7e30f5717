// An empty skinned window that a meeting window lays over itself.
#pragma once

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

namespace DuiLib {

class CShadowMsgBox : public WindowImplBase, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // The meeting windows pass their own rectangle (left, top, right, bottom)
    // and 0.
    CShadowMsgBox(HWND owner, int left, int top, int right, int bottom, int extra)
        : m_owner(owner), m_left(left), m_top(top), m_right(right), m_bottom(bottom), m_extra(extra)
    {
    }
    HWND GetOwner() const { return m_owner; }
    RECT GetOwnerRect() const { return MakeRect(m_left, m_top, m_right, m_bottom); }

protected:
    LPCTSTR GetWindowClassName() const override { return L"CShadowMsgBoxClassName"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"share/xml/ShadowMsgBox.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT HandleCustomMessage(UINT, WPARAM, LPARAM, bool&) override { return 0; }
    // The creator deletes the object.
    void OnFinalMessage(HWND) override {}

private:
    HWND m_owner;
    int m_left, m_top, m_right, m_bottom, m_extra;
};

} // namespace DuiLib
