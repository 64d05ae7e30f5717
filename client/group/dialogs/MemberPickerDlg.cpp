/*
 * Keeps two views of one choice in step: the ticks in the embedded roster picker and the rows of
 * the selection list. A tick arrives in OnSelectionChanged and adds or removes a row, while a
 * row's delete button goes the other way through OnDeleteRow and unticks the picker. Both paths
 * tell the derived dialog through OnMemberAdded and OnMemberRemoved and refresh the count. A
 * derived dialog calls EmbedPicker once its skin is loaded, because the host control is looked up
 * there.
 */
#include "group/MemberPickerDlg.h"

#include "login/LoginCookie.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

namespace DuiLib {

namespace {

// Owned popup windows of the group dialogs.
constexpr DWORD kPickerStyle = 0x80B;
constexpr DWORD kPickerExStyle = 0x20080;

} // namespace

CMemberPickerDlg::CMemberPickerDlg(IRosterWndUILogic* rosterLogic)
    : m_rosterLogic(rosterLogic ? rosterLogic : CRosterLogic::GetInstance())
{
}

CMemberPickerDlg::~CMemberPickerDlg()
{
    if (m_picker && m_picker->GetHWND())
        m_picker->Close();
}

CControlUI* CMemberPickerDlg::CreateControl(LPCTSTR pstrClass)
{
    // The skin's SelMemberLayout element is no stock DuiLib control, so it has to be made here.
    if (std::wstring(pstrClass) == L"SelMemberLayout")
        return new CSelMemberLayoutUI;
    return WindowImplBase::CreateControl(pstrClass);
}

LRESULT CMemberPickerDlg::ResponseDefaultKeyEvent(WPARAM w)
{
    // Only the close button ends these dialogs.
    return w == VK_ESCAPE ? 1 : WindowImplBase::ResponseDefaultKeyEvent(w);
}

LRESULT CMemberPickerDlg::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // CSelMemberLayoutUI::AddItem starts this timer on the dialog's window after each new row.
    if (msg == win::WM_TIMER && w == CSelMemberLayoutUI::kScrollTimer) {
        if (m_selLayout) {
            SIZE range = m_selLayout->GetScrollRange();
            m_selLayout->SetScrollPos(range);
        }
        // Windows timers repeat, so without this the list would jump back to its end while the
        // user scrolls.
        win::KillTimer(m_hWnd, CSelMemberLayoutUI::kScrollTimer);
        bHandled = true;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

void CMemberPickerDlg::OnFinalMessage(HWND hWnd)
{
    // The dialog can close before the scroll timer of the last added row has fired.
    win::KillTimer(hWnd, CSelMemberLayoutUI::kScrollTimer);
    if (m_picker && m_picker->GetHWND())
        m_picker->Close();
    WindowImplBase::OnFinalMessage(hWnd);
}

bool CMemberPickerDlg::EmbedPicker(const PickerOptions& options)
{
    auto* host = FindControl<CChildWindowUI>(L"childwnd_roster");
    if (!host) {
        LOG(ERROR) << "[CMemberPickerDlg]==>no childwnd_roster in the skin";
        return false;
    }
    auto picker = std::make_unique<CRosterWndUI>(
        m_rosterLogic, this, options.startDept, options.personsSelectable, options.searchShown,
        options.searchHostOption != 0, options.departmentsSelectable, options.cardOnClick, options.cardData,
        options.cardWindow);
    if (!picker->Create(nullptr, options.windowName, kPickerStyle, kPickerExStyle)) {
        LOG(ERROR) << "[CMemberPickerDlg]==>the roster picker window could not be made";
        return false;
    }
    host->SetChildWindow(picker->GetHWND());
    // Stored only after the window exists and sits in the host; on the earlier returns the local
    // pointer frees the half-made picker.
    m_picker = std::move(picker);
    return true;
}

void CMemberPickerDlg::UpdateCount()
{
    if (CControlUI* label = FindControl(L"lab_count"))
        label->SetText(L"已选" + std::to_wstring(m_selLayout ? m_selLayout->GetItemCount() : 0) + L"人");
}

bool CMemberPickerDlg::ListMember(const SelectedMember& member)
{
    if (!m_selLayout || m_selLayout->FindItem(member.id, member.kind))
        return false;
    if (!m_selLayout->AddItem(member))
        return false;
    // Called only once the row exists, so a member whose row could not be built never reaches the
    // derived dialog.
    OnMemberAdded(member.id, member.kind);
    UpdateCount();
    return true;
}

void CMemberPickerDlg::OnSelectionChanged(const RosterSelection* selection, const bool* selected)
{
    if (!selection || !selected || !m_selLayout)
        return;
    if (selection->id == Zelk::LoginUnities::GetInstance()->GetUserId())
        return;
    CControlUI* row = m_selLayout->FindItem(selection->id, selection->kind);
    // A report that matches the list already, such as a tick for a listed member, takes neither
    // branch, so the hooks do not run twice.
    if (*selected && !row) {
        if (m_selLayout->AddItem({selection->id, selection->kind, selection->name, selection->icon}))
            OnMemberAdded(selection->id, selection->kind);
    } else if (!*selected && row) {
        m_selLayout->RemoveItem(row);
        OnMemberRemoved(selection->id, selection->kind);
    }
    UpdateCount();
}

void CMemberPickerDlg::OnDeleteRow(CControlUI* button)
{
    int id = 0;
    int kind = 0;
    CControlUI* row = CSelMemberLayoutUI::RowOf(button, id, kind);
    if (!row || !m_selLayout)
        return;
    // The row goes before the picker is unticked: if the untick is reported back to
    // OnSelectionChanged, no row is found and OnMemberRemoved is not repeated. The id and kind are
    // copies and outlive the row.
    m_selLayout->RemoveItem(row);
    UpdateCount();
    OnMemberRemoved(id, kind);
    if (m_picker) {
        const bool unticked = false;
        m_picker->SetItemChecked(&id, &kind, &unticked);
        m_picker->SetSearchItemChecked(&id, &kind, &unticked);
    }
}

void CMemberPickerDlg::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    const std::wstring name = msg.pSender->GetName();
    // Delete buttons share this name, so the row is found from the sender.
    if (name == L"btn_sel_memberdel")
        OnDeleteRow(msg.pSender);
    else
        OnButton(name, msg);
}

} // namespace DuiLib
