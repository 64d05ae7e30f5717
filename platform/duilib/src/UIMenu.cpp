/*
 * Shows a popup menu built from XML markup and reports the entry picked to the owner window. Init
 * creates the window, loads the markup, applies check states, replaces any menu already open, then
 * sizes and shows the new one. A click arrives through Notify and goes to Choose, which posts the
 * entry's name as a registered message and closes the window. File-level state holds the one
 * active menu, and the window deletes itself once its final message arrives.
 */
#include "duilib/UIMenu.h"

#include "duilib/UIDlgBuilder.h"
#include "duilib/UIRender.h"
#include "duilib/UIScreen.h"

#include <QPainter>
#include <QWidget>
#include <glog/logging.h>

namespace DuiLib {

namespace {
// Non-owning pointer, null while no menu is up. Init sets it, and both the destructor and
// OnFinalMessage clear it, but only if it still points at the menu going away.
CMenuWnd* g_activeMenu = nullptr;
constexpr int kDefaultItemHeight = 30;
constexpr int kLineHeight = 7;
constexpr int kDefaultMenuWidth = 150;
} // namespace

CMenuElementUI::CMenuElementUI()
{
    // Zero means that no height was set, which lets EstimateSize pick the default.
    m_cxyFixed.cy = 0;
}

LPCTSTR CMenuElementUI::GetClass() const { return L"MenuElementUI"; }

void* CMenuElementUI::GetInterface(const std::wstring& name)
{
    if (name == L"MenuElement")
        return this;
    return CListContainerElementUI::GetInterface(name);
}

void CMenuElementUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    if (std::wstring(pName) == L"line")
        m_bLine = ParseBool(pValue);
    else
        CListContainerElementUI::SetAttribute(pName, pValue);
}

SIZE CMenuElementUI::EstimateSize(SIZE available)
{
    // The available size is ignored. With no fixed height an entry takes 30 and a separator 7, so
    // two entries and a separator add up to 67 before insets and padding.
    SIZE sz = m_cxyFixed;
    if (sz.cy == 0)
        sz.cy = m_bLine ? kLineHeight : kDefaultItemHeight;
    return sz;
}

void CMenuElementUI::DoEvent(TEventUI& event)
{
    // Separators and disabled entries swallow button events here, so the base class can't act on
    // them; other events still pass through.
    if (m_bLine || !IsEnabled()) {
        if (event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_BUTTONUP || event.Type == UIEVENT_DBLCLICK)
            return;
    }
    CListContainerElementUI::DoEvent(event);
}

void CMenuElementUI::PaintText(HDC hDC)
{
    if (m_sText.empty() || m_bLine)
        return;
    RECT rc = m_rcItem;
    rc.left += 30;
    DWORD color = IsEnabled() ? 0xFF000000 : 0xFFA7A6AA;
    CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, color, -1, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
}

void CMenuElementUI::DoPaint(HDC hDC, const RECT& rcPaint)
{
    if (m_bLine) {
        // A one-pixel rule at mid-height: top 100 and bottom 107 give y = 103, filled from 103 to
        // 104.
        long y = (m_rcItem.top + m_rcItem.bottom) / 2;
        CRenderEngine::DrawColor(hDC, RECT{m_rcItem.left + 4, y, m_rcItem.right - 4, y + 1}, 0xFFD0D0D0);
        return;
    }
    CListContainerElementUI::DoPaint(hDC, rcPaint);
    // Drawn after the base painting so that the text lies on top.
    PaintText(hDC);
}

// ---------------------------------------------------------------------------

CMenuUI::CMenuUI()
{
    m_pHeader->SetVisible(false);
    m_dwSelectedBkColor = 0;
}

LPCTSTR CMenuUI::GetClass() const { return L"MenuUI"; }

void* CMenuUI::GetInterface(const std::wstring& name)
{
    // Must return the CMenuUI pointer itself, since Init casts the void pointer straight back to
    // that type.
    if (name == L"Menu")
        return this;
    return CListUI::GetInterface(name);
}

// ---------------------------------------------------------------------------

CMenuWnd::CMenuWnd() = default;

CMenuWnd::~CMenuWnd()
{
    if (g_activeMenu == this)
        g_activeMenu = nullptr;
    m_pm.RemoveNotifier(this);
}

bool CMenuWnd::IsMenuOpen() { return g_activeMenu != nullptr; }

CMenuWnd* CMenuWnd::GetActiveMenu() { return g_activeMenu; }

void CMenuWnd::Init(CMenuElementUI*, const std::wstring& xml, POINT pt, CPaintManagerUI* ownerManager,
                    std::map<std::wstring, bool>* checkState, DWORD alignment)
{
    m_pOwnerManager = ownerManager;
    m_hOwnerWnd = ownerManager ? ownerManager->GetPaintWindow() : nullptr;
    m_pt = pt;
    m_alignment = alignment;
    if (!Create(m_hOwnerWnd, L"DuiMenuWnd", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST))
        return;
    m_pm.SetSkinFolder(ownerManager ? ownerManager->GetSkinFolder() : CPaintManagerUI::GetResourcePath());
    CDialogBuilder builder;
    CControlUI* root = builder.Create(xml, this, &m_pm);
    CMenuUI* menu = root ? static_cast<CMenuUI*>(root->GetInterface(L"Menu")) : nullptr;
    // The root is not attached to the paint manager yet, so it has to be deleted here when it
    // isn't a menu. Deleting a null root is harmless.
    if (!menu) {
        LOG(ERROR) << "[CMenuWnd::Init]==>menu not loaded: " << WideToUtf8(xml);
        delete root;
        Close(IDCANCEL);
        return;
    }
    m_pMenu = menu;
    for (int i = 0; i < menu->GetCount(); ++i) {
        if (auto* e = dynamic_cast<CMenuElementUI*>(menu->GetItemAt(i))) {
            // Set only on entries present after loading, which lets Choose tell them from entries
            // added later by code.
            e->m_bFromMarkup = true;
            if (checkState) {
                auto it = checkState->find(e->GetName());
                // Names missing from the map keep the state they got from the markup.
                if (it != checkState->end())
                    e->Select(it->second, false);
            }
        }
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    // The old menu is closed before the pointer moves on. If its final message comes later, its
    // check against itself keeps it from clearing the new menu.
    if (g_activeMenu && g_activeMenu != this)
        g_activeMenu->Close(IDCANCEL);
    g_activeMenu = this;
    ResizeMenu();
    ShowWindow(true, true);
}

CMenuElementUI* CMenuWnd::FindMenuItem(const std::wstring& name) const
{
    if (!m_pMenu)
        return nullptr;
    // The first item with the name decides: if it is not a menu element the result is null, even
    // when a later item matches.
    for (int i = 0; i < m_pMenu->GetCount(); ++i)
        if (m_pMenu->GetItemAt(i)->GetName() == name)
            return dynamic_cast<CMenuElementUI*>(m_pMenu->GetItemAt(i));
    return nullptr;
}

void CMenuWnd::ResizeMenu()
{
    if (!m_pMenu || !GetWidget())
        return;
    int width = m_pMenu->GetFixedWidth();
    long height = m_pMenu->GetInset().top + m_pMenu->GetInset().bottom;
    for (int i = 0; i < m_pMenu->GetCount(); ++i) {
        CControlUI* c = m_pMenu->GetItemAt(i);
        if (!c->IsVisible())
            continue;
        // The width passed in is the widest so far, and hidden items add neither width nor height.
        SIZE sz = c->EstimateSize(SIZE{width, 0});
        height += sz.cy + c->GetPadding().top + c->GetPadding().bottom;
        width = std::max<int>(width, static_cast<int>(sz.cx));
    }
    if (width <= 0)
        width = kDefaultMenuWidth;
    SIZE init = m_pm.GetInitSize();
    if (init.cx > 0)
        width = std::max<int>(width, static_cast<int>(init.cx));
    RECT rc{};
    const SIZE size{width, height};
    RECT area{};
    if (GetWorkAreaAt(m_pt, &area)) {
        rc = PlaceInWorkArea(m_pt, size, m_alignment, area);
    } else {
        // Without a work area the menu is placed at the point as asked, with no flipping or
        // clamping.
        const long x = (m_alignment & eMenuAlignment_Right) ? m_pt.x - width : m_pt.x;
        const long y = (m_alignment & eMenuAlignment_Bottom) ? m_pt.y - height : m_pt.y;
        rc = RECT{x, y, x + width, y + height};
    }
    MoveWindow(static_cast<int>(rc.left), static_cast<int>(rc.top), width, static_cast<int>(height));
    m_pm.NeedUpdate();
}

namespace {

// One axis: the start of a span of the length at the point, before it
// (towards the area's start) or after it.
long PlaceOnAxis(long point, long length, bool before, long areaStart, long areaEnd)
{
    // Flips to the other side only if the span fits there. With an area of 0 to 1920, point 1900
    // and length 150, going after would end at 2050, so the start becomes 1750.
    long start = before ? point - length : point;
    if (before && start < areaStart && point + length <= areaEnd)
        start = point;
    else if (!before && start + length > areaEnd && point - length >= areaStart)
        start = point - length;
    // Reached when neither side fits: point 500 and length 700 in 0 to 1000 slide back to start at
    // 300.
    if (start + length > areaEnd)
        start = areaEnd - length;
    // Comes last so that a span longer than the area keeps its start visible and overflows at the
    // end.
    if (start < areaStart)
        start = areaStart;
    return start;
}

} // namespace

RECT CMenuWnd::PlaceInWorkArea(POINT pt, SIZE size, DWORD alignment, const RECT& area)
{
    const long x = PlaceOnAxis(pt.x, size.cx, (alignment & eMenuAlignment_Right) != 0, area.left, area.right);
    const long y = PlaceOnAxis(pt.y, size.cy, (alignment & eMenuAlignment_Bottom) != 0, area.top, area.bottom);
    return RECT{x, y, x + size.cx, y + size.cy};
}

void CMenuWnd::Choose(CMenuElementUI* item)
{
    if (!item || m_bChosen || item->IsLine() || !item->IsEnabled())
        return;
    // Set before anything is sent, so a second click or a re-entrant call can't report another
    // choice.
    m_bChosen = true;
    std::wstring name = item->GetName();
    // Posted, not sent, so the owner handles it from its queue. Registering the same name yields
    // the same id, which is how the owner can recognise the entry.
    if (m_hOwnerWnd)
        win::PostMessage(m_hOwnerWnd, WM_MENUCLICK, RegisterWindowMessage(name), 0);
    // Entries made by code are also announced to the owner's notifiers; the
    // entry is still alive while they run.
    if (!item->IsFromMarkup() && m_pOwnerManager)
        m_pOwnerManager->SendNotify(item, DUI_MSGTYPE_MENU, RegisterWindowMessage(name), 0);
    Close(IDOK);
}

void CMenuWnd::Notify(TNotifyUI& msg)
{
    // A sender that is not a menu element casts to null, which Choose ignores.
    if (msg.sType == DUI_MSGTYPE_ITEMCLICK)
        Choose(dynamic_cast<CMenuElementUI*>(msg.pSender));
}

CControlUI* CMenuWnd::CreateControl(LPCTSTR) { return nullptr; }

LRESULT CMenuWnd::HandleMessage(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_CREATE:
        m_pm.Init(m_hWnd);
        return 0;
    // Losing the focus dismisses the menu without a choice, as Escape does.
    case WM_KILLFOCUS:
        Close(IDCANCEL);
        return 0;
    case WM_KEYDOWN:
        if (w == VK_ESCAPE) {
            Close(IDCANCEL);
            return 0;
        }
        break;
    case WM_NCHITTEST:
        return HTCLIENT;
    // These go directly to the base window, bypassing the paint manager.
    case WM_CLOSE:
    case WM_DESTROY:
        return CWindowWnd::HandleMessage(msg, w, l);
    default:
        break;
    }
    LRESULT res = 0;
    if (m_pm.MessageHandler(msg, w, l, res))
        return res;
    return CWindowWnd::HandleMessage(msg, w, l);
}

void CMenuWnd::OnFinalMessage(HWND)
{
    if (g_activeMenu == this)
        g_activeMenu = nullptr;
    // The menu must therefore be allocated with new, and pointers obtained from GetActiveMenu are
    // invalid from here on.
    delete this;
}

} // namespace DuiLib
