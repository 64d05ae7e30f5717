/*
 * Builds the login window's controls and keeps its events until somebody handles them.
 * Notifications, the login message and Enter all pass through Deliver, which either calls the
 * handler or stores the event in m_pending. SetHandler first tells a new handler that the controls
 * exist, then replays the stored events in order. m_ready, set by InitWindow, holds that replay
 * back while there are no controls yet. Clicks reach a handler only while one is attached.
 */
#include "login/LoginWindow.h"

#include "main/ComboEx.h"
#include "main/CustomControls.h"

#include <QFileInfo>

namespace DuiLib {

CLoginWindow::CLoginWindow(std::wstring className) : m_className(std::move(className)) {}

CLoginWindow::~CLoginWindow() = default;

std::unique_ptr<CDialogBuilder> CLoginWindow::LoadSkin(const std::wstring& programDir)
{
    const std::wstring file = programDir + kSkinFolder + kSkinFile;
    // A file that is not there is left to the window, which reports it.
    if (!QFileInfo(QString::fromStdWString(file)).isFile())
        return nullptr;
    auto builder = std::make_unique<CDialogBuilder>();
    return builder->Load(file) ? std::move(builder) : nullptr;
}

void CLoginWindow::SetSkinSource(std::function<std::unique_ptr<CDialogBuilder>()> source)
{
    m_skinSource = std::move(source);
}

std::unique_ptr<CDialogBuilder> CLoginWindow::TakeLoadedSkin()
{
    // Once: a second build reads the file.
    const auto source = std::move(m_skinSource);
    // A moved-from std::function has no defined content, so it is emptied explicitly.
    m_skinSource = nullptr;
    return source ? source() : nullptr;
}

void CLoginWindow::SetHandler(ILoginWindowHandler* handler)
{
    m_handler = handler;
    if (!m_handler || !m_ready)
        return;
    m_handler->OnLoginWindowReady();
    // The handler may close the window or detach while it handles them.
    std::vector<Pending> pending;
    // Swapped into a local list: if the handler detaches during the replay, Deliver may append to
    // m_pending without disturbing this loop.
    pending.swap(m_pending);
    for (Pending& event : pending) {
        if (!m_handler || !m_hWnd)
            break;
        Deliver(std::move(event));
    }
}

void CLoginWindow::Deliver(Pending event)
{
    if (!m_handler) {
        m_pending.push_back(std::move(event));
        return;
    }
    switch (event.kind) {
    case Pending::kNotify:
        if (!m_handler->OnLoginNotify(event.msg))
            WindowImplBase::Notify(event.msg);
        break;
    case Pending::kLogin:
        m_handler->OnLoginMessage();
        break;
    case Pending::kEnter:
        m_handler->OnLoginEnterKey();
        break;
    }
}

void CLoginWindow::InitWindow()
{
    m_ready = true;
    if (m_handler)
        m_handler->OnLoginWindowReady();
}

CControlUI* CLoginWindow::CreateControl(LPCTSTR pstrClass)
{
    const std::wstring tag(pstrClass);
    if (tag == L"LogImage")
        return new CLogImageUI;
    if (tag == L"ComboEx")
        return new CComboEx;
    // Null leaves the tag to the builder's other sources of controls.
    return nullptr;
}

void CLoginWindow::Notify(TNotifyUI& msg) { Deliver({Pending::kNotify, msg}); }

void CLoginWindow::OnClick(TNotifyUI& msg)
{
    if (m_handler)
        m_handler->OnLoginClick(msg);
}

LRESULT CLoginWindow::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (msg == kLoginMessage) {
        bHandled = true;
        Deliver({Pending::kLogin, {}});
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

LRESULT CLoginWindow::OnKeyDown(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (w == VK_RETURN) {
        bHandled = true;
        Deliver({Pending::kEnter, {}});
        return 0;
    }
    return WindowImplBase::OnKeyDown(msg, w, l, bHandled);
}

void CLoginWindow::OnFinalMessage(HWND hWnd)
{
    // Events nobody took end with the window.
    m_pending.clear();
    WindowImplBase::OnFinalMessage(hWnd);
    if (ILoginWindowHandler* handler = m_handler) {
        // Cleared before the last call, so nothing reaches the handler during or after it; no
        // member is used afterwards.
        m_handler = nullptr;
        handler->OnLoginWindowGone();
    }
}

} // namespace DuiLib
