#include <cef/CEFUI.h>
#include <cef/CEFWnd.h>

#include <duilib/UIManager.h>

#include <QWidget>

namespace DuiLib {

CCEFUI::CCEFUI(IGetJSSession* bridgeFactory) : m_pBridgeFactory(bridgeFactory) {}

CCEFUI::~CCEFUI()
{
    if (m_pWindow) {
        // Told first: the window's final message may come after this control is gone.
        m_pWindow->ControlGone();
        m_pWindow->Close();
    }
}

LPCTSTR CCEFUI::GetClass() const
{
    return L"CEFUI";
}

void* CCEFUI::GetInterface(const std::wstring& name)
{
    if (name == L"CEF")
        return this;
    return CControlUI::GetInterface(name);
}

void CCEFUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CControlUI::SetPos(rc, bNeedInvalidate);
    if (m_pWindow) {
        const RECT& pos = GetPos();
        m_pWindow->MoveWindow(pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top);
    }
}

void CCEFUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    // A tab layout shows and hides its pages this way.
    if (m_pWindow)
        m_pWindow->ShowWindow(IsVisible(), false);
}

void CCEFUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    if (m_pWindow)
        m_pWindow->ShowWindow(IsVisible(), false);
}

void CCEFUI::DoInit()
{
    m_pWindow = new CCEFWnd(m_pBridgeFactory);
    m_pWindow->Init(this);
    // A page on a tab or pane not shown yet waits hidden: before its first
    // layout its window would lie over whatever the host shows at its corner.
    // (Hidden explicitly: a child window not hidden shows with its parent.)
    if (!IsVisible()) {
        m_pWindow->ShowWindow(false, false);
        return;
    }
    m_pWindow->ShowWindow(true, true);
    if (QWidget* widget = m_pWindow->GetWidget())
        widget->setFocus();
}

void CCEFUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_SETCURSOR) {
        if (m_pManager && m_pManager->GetHostWidget())
            m_pManager->GetHostWidget()->setCursor(Qt::ArrowCursor);
        return;
    }
    CControlUI::DoEvent(event);
}

void CCEFUI::LoadURL(const std::wstring& url, bool bridged)
{
    if (m_pWindow)
        m_pWindow->LoadURL(url, bridged);
}

std::shared_ptr<cef::Frame> CCEFUI::GetBrowser() const
{
    if (!m_pWindow || !m_pWindow->GetClient())
        return nullptr;
    auto browser = m_pWindow->GetClient()->GetBrowser();
    return browser ? browser->GetMainFrame() : nullptr;
}

int CCEFUI::IsPageLoaded() const
{
    if (!m_pWindow || !m_pWindow->GetClient())
        return 0;
    return m_pWindow->GetClient()->IsPageLoaded();
}

} // namespace DuiLib
