/*
 * Edits one reply text and keeps the accepted one in m_result. Both buttons close with the same
 * code 1, so the opener tells a cancel only by the empty result.
 */
#include "setting/WriteAutoReplyMessageFrame.h"

#include "main/WinMessageBox.h"

namespace DuiLib {

void CWriteAutoReplyMessageFrame::InitWindow()
{
    m_text = FindControl<CRichEditUI>(L"richedit_message");
    if (m_text)
        m_text->SetFocus();
}

void CWriteAutoReplyMessageFrame::SetReplyTitle(const std::wstring& title)
{
    if (CControlUI* label = FindControl(L"lab_title"))
        label->SetText(title);
}

void CWriteAutoReplyMessageFrame::SetReplyText(const std::wstring& text)
{
    // m_text is found in InitWindow, so a text passed before the window exists is dropped.
    if (!m_text)
        return;
    m_text->SetText(text);
    m_text->SetSelAll();
}

void CWriteAutoReplyMessageFrame::Notify(TNotifyUI& msg)
{
    if (msg.sType != L"click" || !msg.pSender)
        return;
    const std::wstring name = msg.pSender->GetName();
    if (name == L"btn_close" || name == L"btn_add_cancel") {
        Close(1);
    } else if (name == L"btn_add_ok") {
        // An empty text keeps the window open, because an empty m_result would read as a cancel.
        if (m_text && m_text->GetText().empty()) {
            ShowWinMessageBox(m_hWnd, L"请注意", L"留言不能为空", L"确定", L"取消", 0);
            return;
        }
        m_result = m_text ? m_text->GetText() : std::wstring();
        Close(1);
    }
}

} // namespace DuiLib
