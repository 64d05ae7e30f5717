#include <cef/CEFUI.h>
#include <cef/CEFWnd.h>

#include "PageNotice.h"

#include <duilib/UIManager.h>

#include <QTimer>
#include <QWidget>

namespace DuiLib {

namespace {
// Window messages the skinned windows do not name; Windows' numbers.
constexpr UINT kContextMenu = 0x007B;
constexpr UINT kRButtonDblClk = 0x0206;
constexpr UINT kMButtonDown = 0x0207;
constexpr UINT kMButtonUp = 0x0208;
constexpr UINT kMButtonDblClk = 0x0209;
} // namespace

CCEFWnd::CCEFWnd(IGetJSSession* bridgeFactory) : m_pBridgeFactory(bridgeFactory) {}

CCEFWnd::~CCEFWnd() = default;

void CCEFWnd::Init(CCEFUI* owner)
{
    m_pOwner = owner;
    if (!m_hWnd && owner->GetManager()) {
        const RECT& rc = owner->GetPos();
        Create(owner->GetManager()->GetPaintWindow(), L"", UI_WNDSTYLE_CHILD, 0, rc);
    }
    CreateBrowser();
}

void CCEFWnd::CreateBrowser()
{
    if (m_client || !m_pOwner || !m_pOwner->GetManager())
        return;

    cef::WindowInfo info;
    info.parent = GetWidget();
    m_client = std::make_shared<CCEFApp>(m_pOwner->GetManager()->GetPaintWindow(), m_pBridgeFactory);
    // The size this window already has: its WM_SIZE came before there was a client.
    if (QWidget* widget = GetWidget())
        m_client->SetRect(0, 0, widget->width(), widget->height());
    // Without a browser the window says so in place of the page; the rest of
    // the hosting window works on. (The first page starts the engine in the
    // background: a start that fails is shown in its place the same way.)
    if (!cef::Browser::CreateBrowser(info, m_client, std::wstring(), cef::BrowserSettings()))
        cef::detail::ShowPageNotice(GetWidget(), cef::detail::PageNotice::EngineUnavailable);
}

void CCEFWnd::LoadURL(const std::wstring& url, bool bridged)
{
    CreateBrowser();
    if (m_client)
        m_client->LoadURL(url, bridged);
}

void CCEFWnd::FitPageToWindow()
{
    QWidget* widget = GetWidget();
    if (m_client && widget)
        m_client->SetRect(0, 0, widget->width(), widget->height());
}

LRESULT CCEFWnd::HandleMessage(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_SIZE:
        // The page takes the size the window has now, and once more after
        // the events under way: on X a hidden window placed twice before it
        // shows can report its first size after the second, and a page that
        // took that report kept it (drawn in a corner of its place). The
        // window, and this object with it, may go before then while its
        // widget is only deleted later.
        if (QWidget* widget = GetWidget()) {
            FitPageToWindow();
            std::weak_ptr<bool> alive = m_alive;
            QTimer::singleShot(0, widget, [this, alive] {
                if (!alive.expired())
                    FitPageToWindow();
            });
            widget->update();
        } else if (m_client) {
            m_client->SetRect(0, 0, GetXLParam(l), GetYLParam(l));
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case kMButtonDown:
        // The press itself holds the mouse for this window until release.
        if (m_pOwner)
            m_pOwner->SetFocus();
        if (QWidget* widget = GetWidget())
            widget->setFocus();
        return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case kMButtonUp:
    case WM_LBUTTONDBLCLK:
        if (m_pOwner)
            m_pOwner->SetFocus();
        return 0;
    case WM_MOUSEMOVE:
    case kRButtonDblClk:
    case kMButtonDblClk:
    case WM_MOUSELEAVE:
    case WM_MOUSEWHEEL:
    case WM_CHAR:
    case kContextMenu:
        return 0;
    default:
        return CWindowWnd::HandleMessage(msg, w, l);
    }
}

void CCEFWnd::OnFinalMessage(HWND)
{
    if (m_client)
        m_client->WindowGone();
    if (m_pOwner) {
        m_pOwner->Invalidate();
        m_pOwner->WindowGone();
    }
    delete this;
}

} // namespace DuiLib
