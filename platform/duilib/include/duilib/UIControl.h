#pragma once
#include "duilib/UIDefs.h"

#include <functional>
#include <vector>

namespace DuiLib {

using FINDCONTROLPROC = CControlUI* (*)(CControlUI*, void*);

// Base of every control. A control is a plain object: it can be built and
// configured on any thread while it has no paint manager; once attached it
// belongs to the user-interface thread of its window.
class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual std::wstring GetName() const { return m_sName; }
    virtual void SetName(const std::wstring& name);
    virtual LPCTSTR GetClass() const;
    virtual void* GetInterface(const std::wstring& name);
    virtual UINT GetControlFlags() const { return 0; }

    virtual bool Activate();
    virtual CPaintManagerUI* GetManager() const { return m_pManager; }
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
    virtual CControlUI* GetParent() const { return m_pParent; }

    virtual std::wstring GetText() const { return m_sText; }
    virtual void SetText(const std::wstring& text);
    std::wstring GetToolTip() const { return m_sToolTip; }
    void SetToolTip(const std::wstring& tip) { m_sToolTip = tip; }
    std::wstring GetUserData() const { return m_sUserData; }
    void SetUserData(const std::wstring& data) { m_sUserData = data; }
    UINT_PTR GetTag() const { return m_pTag; }
    void SetTag(UINT_PTR tag) { m_pTag = tag; }

    // Appearance.
    DWORD GetBkColor() const { return m_dwBackColor; }
    void SetBkColor(DWORD color);
    std::wstring GetBkImage() const { return m_sBkImage; }
    void SetBkImage(const std::wstring& image);
    DWORD GetBorderColor() const { return m_dwBorderColor; }
    void SetBorderColor(DWORD color);
    int GetBorderSize() const { return m_nBorderSize; }
    void SetBorderSize(int size);
    SIZE GetBorderRound() const { return m_cxyBorderRound; }
    void SetBorderRound(SIZE cxy) { m_cxyBorderRound = cxy; Invalidate(); }
    // Draws an image description string into the control; a string whose image
    // cannot be drawn is emptied so it is not retried on every paint.
    bool DrawImage(HDC hDC, std::wstring& image, const std::wstring& modify = L"");

    // Position and size.
    virtual const RECT& GetPos() const { return m_rcItem; }
    virtual void SetPos(RECT rc, bool bNeedInvalidate = true);
    virtual int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
    virtual int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
    virtual RECT GetPadding() const { return m_rcPadding; }
    virtual void SetPadding(RECT rc);
    virtual SIZE GetFixedXY() const { return m_cXY; }
    virtual void SetFixedXY(SIZE xy);
    virtual int GetFixedWidth() const { return m_cxyFixed.cx; }
    virtual void SetFixedWidth(int cx);
    virtual int GetFixedHeight() const { return m_cxyFixed.cy; }
    virtual void SetFixedHeight(int cy);
    virtual int GetMinWidth() const { return m_cxyMin.cx; }
    virtual void SetMinWidth(int cx);
    virtual int GetMaxWidth() const { return m_cxyMax.cx; }
    virtual void SetMaxWidth(int cx);
    virtual int GetMinHeight() const { return m_cxyMin.cy; }
    virtual void SetMinHeight(int cy);
    virtual int GetMaxHeight() const { return m_cxyMax.cy; }
    virtual void SetMaxHeight(int cy);
    // Size the control asks for inside its parent; 0 on an axis means "share
    // what is left".
    virtual SIZE EstimateSize(SIZE available);

    // State.
    virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
    virtual void SetVisible(bool visible = true);
    virtual void SetInternVisible(bool visible = true);
    // Whether the parents let it show (SetInternVisible), whatever its own
    // visibility.
    bool IsInternVisible() const { return m_bInternVisible; }
    virtual bool IsEnabled() const { return m_bEnabled; }
    virtual void SetEnabled(bool enable = true);
    virtual bool IsMouseEnabled() const { return m_bMouseEnabled; }
    virtual void SetMouseEnabled(bool enable = true) { m_bMouseEnabled = enable; }
    virtual bool IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
    virtual void SetKeyboardEnabled(bool enable = true) { m_bKeyboardEnabled = enable; }
    virtual bool IsFocused() const { return m_bFocused; }
    virtual void SetFocus();
    virtual bool IsFloat() const { return m_bFloat; }
    virtual void SetFloat(bool f = true);

    virtual CControlUI* FindControl(FINDCONTROLPROC proc, void* data, UINT flags);
    // Walks up the parents for the first one with that class, interface or name.
    CControlUI* FindParentByClass(const std::wstring& cls) const;
    CControlUI* FindParentByInterface(const std::wstring& iface) const;
    CControlUI* FindParentByName(const std::wstring& name) const;

    void Invalidate();
    bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
    void NeedUpdate();
    void NeedParentUpdate();

    virtual void SetAttribute(LPCTSTR name, LPCTSTR value);
    void SetAttribute(const std::wstring& name, const std::wstring& value)
    {
        SetAttribute(name.c_str(), value.c_str());
    }
    // Applies a list written as name="value" name2="value2".
    CControlUI* ApplyAttributeList(const std::wstring& list);

    virtual void Init();
    virtual void DoInit() {}
    virtual void Event(TEventUI& event);
    virtual void DoEvent(TEventUI& event);

    virtual void DoPaint(HDC hDC, const RECT& rcPaint);
    virtual void PaintBkColor(HDC hDC);
    virtual void PaintBkImage(HDC hDC);
    virtual void PaintStatusImage(HDC hDC);
    virtual void PaintText(HDC hDC);
    virtual void PaintBorder(HDC hDC);

    // Called when the paint manager goes away or the control moves to another
    // window; controls holding native widgets drop them here.
    virtual void ReleaseNative() {}

protected:
    void SendNotifySelf(const std::wstring& type, WPARAM w = 0, LPARAM l = 0, bool async = false);

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    std::wstring m_sName, m_sText, m_sToolTip, m_sUserData, m_sBkImage;
    UINT_PTR m_pTag = 0;
    RECT m_rcItem, m_rcPadding;
    SIZE m_cXY, m_cxyFixed, m_cxyMin, m_cxyMax{9999, 9999}, m_cxyBorderRound;
    bool m_bUpdateNeeded = true;
    bool m_bVisible = true, m_bInternVisible = true, m_bEnabled = true, m_bMouseEnabled = true,
         m_bKeyboardEnabled = true, m_bFocused = false, m_bFloat = false;
    DWORD m_dwBackColor = 0, m_dwBackColor2 = 0, m_dwBorderColor = 0, m_dwFocusBorderColor = 0;
    int m_nBorderSize = 0;
    RECT m_rcFloatPos;
};

} // namespace DuiLib
