/*
 * Runs the password change dialog. InitWindow finds the controls and connects to the shared
 * password changer's signal; Submit checks the fields and sends the request, and the answer
 * returns through OnModifyPassword. The window closes with 1 only after a successful change, and
 * with 0 from the close button or when the request cannot be sent.
 */
#include "login/EditPasswordWnd.h"

#include "login/LoginChain.h"
#include "main/WinMessageBox.h"

#include <win/MessageWindow.h>

namespace DuiLib {

// The flag is shared so that it can outlive the window; the destructor turns it false for answers
// still waiting to run.
CEditPasswordWnd::CEditPasswordWnd() : m_alive(std::make_shared<bool>(true)) {}

CEditPasswordWnd::~CEditPasswordWnd()
{
    *m_alive = false;
    // Covers a window that was initialised but never went through OnDestroy, which clears
    // m_connected after disconnecting.
    if (m_connected)
        Zelk::GetPasswordChanger().SignalModifyPassword().disconnect(this);
}

void CEditPasswordWnd::InitWindow()
{
    m_old = FindControl<CEditUI>(L"edtOldPassword");
    m_new = FindControl<CEditUI>(L"edtNewPassword");
    m_repeated = FindControl<CEditUI>(L"edtRepeatedPassword");
    m_ok = FindControl<CButtonUI>(L"btnOK");
    Zelk::GetPasswordChanger().SignalModifyPassword().connect(this, &CEditPasswordWnd::OnModifyPassword);
    m_connected = true;
    UpdateOkButton();
    if (m_old)
        m_old->SetFocus();
}

LRESULT CEditPasswordWnd::OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (m_connected)
        Zelk::GetPasswordChanger().SignalModifyPassword().disconnect(this);
    m_connected = false;
    return WindowImplBase::OnDestroy(msg, w, l, bHandled);
}

void CEditPasswordWnd::Tell(const wchar_t* text, int style)
{
    ShowWinMessageBox(m_hWnd, L"提示", text, L"确定", L"", style);
}

void CEditPasswordWnd::UpdateOkButton()
{
    // OK needs text in all three fields; whether the passwords match is left to Submit.
    if (m_ok && m_old && m_new && m_repeated)
        m_ok->SetEnabled(!m_old->GetText().empty() && !m_new->GetText().empty() && !m_repeated->GetText().empty());
}

void CEditPasswordWnd::Notify(TNotifyUI& msg)
{
    if (msg.sType == DUI_MSGTYPE_TEXTCHANGED) {
        UpdateOkButton();
        return;
    }
    WindowImplBase::Notify(msg);
}

void CEditPasswordWnd::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btnClose")
        Close(0);
    else if (name == L"btnOK")
        Submit();
}

void CEditPasswordWnd::Submit()
{
    if (!m_old || !m_new || !m_repeated || !m_ok)
        return;
    const std::wstring oldPassword = m_old->GetText();
    const std::wstring newPassword = m_new->GetText();
    if (oldPassword.empty()) {
        Tell(L"原始密码不能为空。");
        return;
    }
    if (newPassword.empty()) {
        Tell(L"新密码不能为空。");
        return;
    }
    // Each check stops at its own message. Old "a", new "a" and repeated "b" reports the mismatch,
    // because the comparison with the old password comes last.
    if (newPassword != m_repeated->GetText()) {
        Tell(L"新密码和确认密码不一致，请重新输入。");
        return;
    }
    if (newPassword == oldPassword) {
        Tell(L"新密码不能与旧密码相同。");
        return;
    }
    // Disabled before sending, so that an immediate second click does not repeat the request; a
    // failed answer enables it again.
    m_ok->SetEnabled(false);
    if (!Zelk::GetPasswordChanger().ReqModifyPassword(oldPassword, newPassword)) {
        Tell(L"请求修改密码失败。");
        // Nothing was changed: the caller must not take this for a success
        // (a changed password makes the main window sign the user out).
        Close(0);
    }
}

void CEditPasswordWnd::OnModifyPassword(int code)
{
    // Answers arrive on Ice threads; the window belongs to the user-interface
    // thread.
    win::PostToUiWhileAlive(m_alive, [this, code] {
        if (code == 0) {
            Tell(L"修改密码成功。", kMessageBoxNotice);
            Close(1);
        } else {
            // Code 310 blames the old password, other nonzero codes share one general text. The
            // window stays open for another try.
            Tell(code == 310 ? L"原密码不正确，请重新输入。" : L"修改密码失败。");
            if (m_ok)
                m_ok->SetEnabled(true);
        }
    });
}

} // namespace DuiLib
