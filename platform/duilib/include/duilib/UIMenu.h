#pragma once
#include "duilib/UITree.h"
#include "duilib/UIWindow.h"

#include <map>

namespace DuiLib {

// One menu entry. Its children (labels, icons) are laid out like a list row;
// "line"="true" makes it a separator that cannot be chosen.
class CMenuElementUI : public CListContainerElementUI {
public:
    CMenuElementUI();
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    bool IsLine() const { return m_bLine; }
    void SetLine(bool line) { m_bLine = line; }
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    SIZE EstimateSize(SIZE available) override;
    void DoEvent(TEventUI& event) override;
    void PaintText(HDC hDC) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    bool IsFromMarkup() const { return m_bFromMarkup; }

private:
    friend class CMenuWnd;
    bool m_bLine = false;
    bool m_bFromMarkup = false;
};

class CMenuUI : public CListUI {
public:
    CMenuUI();
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
};

// A pop-up menu from a menu skin. The chosen entry is reported by posting
// WM_MENUCLICK to the owner's window with wParam = RegisterWindowMessage of
// the entry's name; entries added by code also send a "menu" notification to
// the owner's notifiers.
class CMenuWnd : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
public:
    CMenuWnd();
    ~CMenuWnd() override;

    // Builds and shows the menu at pt (screen coordinates) with the alignment
    // bits (point = menu's left/top/right/bottom edge). The menu deletes itself
    // when it closes.
    void Init(CMenuElementUI* owner, const std::wstring& xml, POINT pt, CPaintManagerUI* ownerManager,
              std::map<std::wstring, bool>* checkState = nullptr,
              DWORD alignment = eMenuAlignment_Left | eMenuAlignment_Top);
    CMenuUI* GetMenuUI() const { return m_pMenu; }
    CMenuElementUI* FindMenuItem(const std::wstring& name) const;
    CPaintManagerUI& GetPaintManager() { return m_pm; }
    // Re-lays out and re-places the menu after entries were added or removed.
    void ResizeMenu();
    // Chooses an entry as a click would.
    void Choose(CMenuElementUI* item);

    // Where a menu of the size goes for the point and alignment bits: a side
    // that leaves the work area flips to the point's other side when the menu
    // fits there, and what still sticks out is pushed back into the area.
    static RECT PlaceInWorkArea(POINT pt, SIZE size, DWORD alignment, const RECT& area);

    static bool IsMenuOpen();
    static CMenuWnd* GetActiveMenu();

    void Notify(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;
    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"DuiMenuWnd"; }
    void OnFinalMessage(HWND hWnd) override;

private:
    CPaintManagerUI m_pm;
    CMenuUI* m_pMenu = nullptr;
    CPaintManagerUI* m_pOwnerManager = nullptr;
    HWND m_hOwnerWnd = nullptr;
    POINT m_pt;
    DWORD m_alignment = 0;
    bool m_bChosen = false;
};

} // namespace DuiLib
