#pragma once
#include "duilib/UICommonControls.h"

namespace DuiLib {

class CListUI;
class IListOwnerUI {
public:
    virtual ~IListOwnerUI() = default;
    virtual int GetCurSel() const = 0;
    virtual bool SelectItem(int index, bool bTakeFocus = false, bool bTriggerEvent = true) = 0;
    virtual void DoEvent(TEventUI& event) = 0;
    virtual DWORD GetItemSelectedBkColor() const = 0;
    virtual DWORD GetItemHotBkColor() const = 0;
    virtual DWORD GetItemTextColor() const = 0;
};

// Common part of list rows: index in the owner, selection and hot state, and
// the item notifications.
class CListElementBase {
public:
    virtual ~CListElementBase() = default;
    int GetIndex() const { return m_iIndex; }
    void SetIndex(int index) { m_iIndex = index; }
    IListOwnerUI* GetOwner() const { return m_pOwner; }
    void SetOwner(IListOwnerUI* owner) { m_pOwner = owner; }
    bool IsSelected() const { return m_bSelected; }
    virtual bool Select(bool select = true, bool bTriggerEvent = true);
    bool IsHot() const { return (m_uButtonState & UISTATE_HOT) != 0; }

protected:
    void HandleItemEvent(CControlUI* self, TEventUI& event);
    // A disabled row refuses the selection; otherwise it changes and repaints.
    bool SelectRow(CControlUI* self, bool select, bool bTriggerEvent);
    // Paints the owner's selected or hot colour; false leaves the row to
    // paint its own background.
    bool PaintRowBkColor(CControlUI* self, HDC hDC) const;
    int m_iIndex = -1;
    IListOwnerUI* m_pOwner = nullptr;
    bool m_bSelected = false;
    UINT m_uButtonState = 0;
};

class CListLabelElementUI : public CLabelUI, public CListElementBase {
public:
    CListLabelElementUI();
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;
    bool Select(bool select = true, bool bTriggerEvent = true) override;
    SIZE EstimateSize(SIZE available) override;
    void DoEvent(TEventUI& event) override;
    void PaintBkColor(HDC hDC) override;
};

class CListContainerElementUI : public CHorizontalLayoutUI, public CListElementBase {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;
    bool Select(bool select = true, bool bTriggerEvent = true) override;
    void DoEvent(TEventUI& event) override;
    void PaintBkColor(HDC hDC) override;
};

class CListHeaderUI : public CHorizontalLayoutUI {
public:
    CListHeaderUI();
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    SIZE EstimateSize(SIZE available) override;
};

class CListHeaderItemUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
};

// A list: a header and a scrolling vertical body of rows. Item functions
// address the rows only, never the header.
class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
public:
    CListUI();
    ~CListUI() override;
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;

    CListHeaderUI* GetHeader() const { return m_pHeader; }
    CVerticalLayoutUI* GetList() const { return m_pList; }

    CControlUI* GetItemAt(int index) const override;
    int GetItemIndex(CControlUI* control) const override;
    bool SetItemIndex(CControlUI* control, int index) override;
    int GetCount() const override;
    // Header items go to the header; everything else becomes a row.
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool bDoNotDestroy = false) override;
    bool RemoveAt(int index, bool bDoNotDestroy = false) override;
    void RemoveAll() override;
    // Many rows at once (no header items), numbered once for all of them;
    // false and nothing added as CContainerUI::AddRangeAt refuses.
    bool AddRowsAt(const std::vector<CControlUI*>& rows, int index);
    // Takes out every row the predicate picks, numbering the rest once; the
    // number taken.
    int RemoveRowsIf(const std::function<bool(CControlUI*)>& which, bool bDoNotDestroy = false);

    int GetCurSel() const override { return m_iCurSel; }
    // Selects a row (reports "itemselect" with wParam = new index, lParam =
    // old index); -1 clears the selection.
    bool SelectItem(int index, bool bTakeFocus = false, bool bTriggerEvent = true) override;
    bool SortItems(PULVCompareFunc compare, UINT_PTR data) override;
    // Applies to the rows: with it off, removed rows are kept for re-use.
    void SetAutoDestroy(bool autoDestroy) override { m_pList->SetAutoDestroy(autoDestroy); }
    void EnsureVisible(int index);
    void Scroll(int dx, int dy);

    SIZE GetScrollPos() const override;
    SIZE GetScrollRange() const override;
    void SetScrollPos(SIZE pos) override;
    void LineUp() override;
    void LineDown() override;
    void PageUp() override;
    void PageDown() override;
    void HomeUp() override;
    void EndDown() override;
    CScrollBarUI* GetVerticalScrollBar() const;

    DWORD GetItemSelectedBkColor() const override { return m_dwSelectedBkColor; }
    DWORD GetItemHotBkColor() const override { return m_dwHotBkColor; }
    DWORD GetItemTextColor() const override { return m_dwItemTextColor; }
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void DoEvent(TEventUI& event) override;
    // The header is as tall as it asks (nothing when empty); the rows take
    // the rest.
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;

protected:
    void ReIndex();
    CListHeaderUI* m_pHeader;
    CVerticalLayoutUI* m_pList;
    int m_iCurSel = -1;
    DWORD m_dwSelectedBkColor = 0xFFC1E3FF, m_dwHotBkColor = 0xFFE9F5FF, m_dwItemTextColor = 0xFF000000;
};

// Drop-down list. The drop list is shown in a pop-up window; selection works
// without it too.
class CComboUI : public CContainerUI, public IListOwnerUI {
public:
    CComboUI();
    ~CComboUI() override;
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;
    std::wstring GetText() const override;
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool bDoNotDestroy = false) override;
    bool RemoveAt(int index, bool bDoNotDestroy = false) override;
    void RemoveAll() override;
    int GetCurSel() const override { return m_iCurSel; }
    bool SelectItem(int index, bool bTakeFocus = false, bool bTriggerEvent = true) override;
    DWORD GetItemSelectedBkColor() const override { return m_dwSelectedBkColor; }
    DWORD GetItemHotBkColor() const override { return m_dwHotBkColor; }
    DWORD GetItemTextColor() const override { return m_dwItemTextColor; }
    bool Activate() override;
    bool IsDropped() const;
    void CloseDrop();
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    int GetDropHeight() const { return m_nDropHeight; }
    void SetDropHeight(int h) { m_nDropHeight = h; }

private:
    void ReIndex();
    struct Drop;
    std::unique_ptr<Drop> m_drop;
    int m_iCurSel = -1;
    int m_nDropHeight = 150;
    RECT m_rcTextPadding;
    DWORD m_dwSelectedBkColor = 0xFFC1E3FF, m_dwHotBkColor = 0xFFE9F5FF, m_dwItemTextColor = 0xFF000000;
    std::wstring m_sNormalImage;
};

} // namespace DuiLib
