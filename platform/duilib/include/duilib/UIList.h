#pragma once
#include "duilib/UICommonControls.h"

namespace DuiLib {

class CListUI;

// Builds the rows of a list or a tree as they come into view. The rows not
// built are room the control keeps for them, so that its height and its
// scrolling are as if they were there (a list row's lead space and the
// list's trail space; a tree node's lead and trail spaces).
class IRowBuilder {
public:
    virtual ~IRowBuilder() = default;
    // Before the control lays itself out: the spaces brought up to date.
    virtual void BeforeLayout() = 0;
    // After a layout or a scroll: builds the rows now in view (window
    // coordinates); true when the control must lay out again for them, false
    // when none were built or the builder placed them itself.
    virtual bool BuildRowsInView(const RECT& view) = 0;
};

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
    // Room for rows not built that the list keeps right before this row; set
    // by the list's row builder before a layout.
    long GetLeadSpace() const { return m_nLeadSpace; }
    void SetLeadSpace(long height) { m_nLeadSpace = height; }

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
    long m_nLeadSpace = 0;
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

// A scrolling column whose rows a row builder may build as they come into
// view, after a layout and a scroll: the list's body and the tree. Without a
// builder every row is a control already.
class CRowBuildingLayoutUI : public CVerticalLayoutUI {
public:
    void SetRowBuilder(IRowBuilder* builder) { m_pRowBuilder = builder; }
    IRowBuilder* GetRowBuilder() const { return m_pRowBuilder; }
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetScrollPos(SIZE pos) override;

private:
    bool BuildRowsInView();
    IRowBuilder* m_pRowBuilder = nullptr;
};

// The scrolling column of a list's rows. With a row builder it keeps room
// for the rows not built (their rows' lead spaces and its trail space).
class CListBodyUI : public CRowBuildingLayoutUI {
public:
    LPCTSTR GetClass() const override;
    long GetTrailSpace() const { return m_nTrailSpace; }
    void SetTrailSpace(long height) { m_nTrailSpace = height; }

protected:
    long LeadSpaceOf(int index) const override;
    long TrailSpace() const override { return m_nTrailSpace; }

private:
    long m_nTrailSpace = 0;
};

// A list: a header and a scrolling vertical body of rows. Item functions
// address the rows only, never the header: with a row builder, the rows
// built.
class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
public:
    CListUI();
    ~CListUI() override;
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    UINT GetControlFlags() const override;

    CListHeaderUI* GetHeader() const { return m_pHeader; }
    CListBodyUI* GetList() const { return m_pList; }
    // Null: every row is a control already.
    void SetRowBuilder(IRowBuilder* builder) { m_pList->SetRowBuilder(builder); }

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
    CListBodyUI* m_pList;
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
