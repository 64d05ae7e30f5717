/*
 * Focuses the root through a posted message, so only once the queue runs, and on confirmation
 * stores the parsed numbers before closing, so that the caller can read them after the modal loop.
 */
#include "setting/sms/BatchInputFrame.h"

#include "setting/sms/SmsDraft.h"

namespace DuiLib {

void CBatchInputFrame::InitWindow()
{
    PostMessage(kMsgFocusRoot, 0, 0);
}

LRESULT CBatchInputFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (msg == kMsgFocusRoot) {
        bHandled = true;
        if (CControlUI* root = m_PaintManager.GetRoot())
            root->SetFocus();
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

void CBatchInputFrame::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btnClose") {
        Close(2);
    } else if (name == L"btnOK") {
        auto* input = FindControl<CRichEditUI>(L"richContent");
        // The prompt goes along so that text equal to it yields no numbers.
        m_numbers = input ? ParseBatchNumbers(input->GetText(), input->GetPromptText()) : std::vector<std::wstring>();
        Close(1);
    }
}

} // namespace DuiLib
