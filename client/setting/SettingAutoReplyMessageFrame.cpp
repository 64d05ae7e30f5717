/*
 * Shows the stored automatic replies as list rows and writes changes back through the
 * configuration store. Clicks reach Notify, which deletes or runs the editor, whose text then goes
 * to AddAutoReply or EditAutoReply. A row's name carries its store key, so KeyOf leads from a row
 * back to its entry, while the visible number is only the position. An itemselect notice moves the
 * mark and stores the choice in OnReplyChosen. InitWindow has to run first, as it finds the list
 * and the store.
 */
#include "setting/SettingAutoReplyMessageFrame.h"

#include "common/StringHelper.h"
#include "main/WinMessageBox.h"
#include "main/contacts_list/ContactListCommon.h"
#include "setting/SettingStores.h"
#include "setting/WriteAutoReplyMessageFrame.h"

#include <cwchar>
#include <memory>

namespace DuiLib {

namespace {

constexpr wchar_t kChosenMark[] = L"file='setting/image/btn_sel.png' dest_center='0,0,16,16'";

} // namespace

CSettingAutoReplyMessageFrame::CSettingAutoReplyMessageFrame(Quarn::IZelkConfigDB* config)
    : m_config(config), m_editor(RunEditor)
{
}

std::wstring CSettingAutoReplyMessageFrame::RunEditor(HWND owner, const std::wstring& title, const std::wstring& text)
{
    // The object outlives the modal loop, so the text can still be read after the window closed. A
    // window that could not be created gives the same empty text as a cancelled edit, and the
    // callers then change nothing.
    auto editor = std::make_unique<CWriteAutoReplyMessageFrame>();
    if (!editor->Create(owner, title, 0x100, 0))
        return std::wstring();
    editor->SetReplyTitle(title);
    if (!text.empty())
        editor->SetReplyText(text);
    editor->CenterWindow();
    editor->ShowModal();
    return editor->GetReplyText();
}

void CSettingAutoReplyMessageFrame::InitWindow()
{
    if (!m_config)
        m_config = LoadSettingStores().config;
    m_list = FindControl<CListUI>(L"list_message");
    LoadAutoReplyList();
}

int CSettingAutoReplyMessageFrame::KeyOf(CControlUI* row)
{
    // A null row or a name that does not start with a number gives 0.
    return row ? static_cast<int>(std::wcstol(row->GetName().c_str(), nullptr, 10)) : 0;
}

void CSettingAutoReplyMessageFrame::LoadAutoReplyList()
{
    Quarn::ReplyMessageList replies;
    if (!m_config || !m_config->GetAutoReplyMessageList(replies) || replies.empty())
        return;
    int position = 1;
    for (const Quarn::ReplyMessage& reply : replies) {
        // New keys continue from the last one loaded, so the store is expected to list its entries
        // in ascending key order.
        m_lastKey = reply.key_index;
        AddAutoReplyRow(position++, reply);
    }
    if (!m_list)
        return;
    const int selected = m_list->GetCurSel();
    // Rows 0 to 5, and -1 for no selection, show the list from its top; row 7 would be scrolled
    // into view.
    if (selected <= 5)
        ScrollToTop();
    else
        m_list->EnsureVisible(selected);
}

void CSettingAutoReplyMessageFrame::AddAutoReplyRow(int position, const Quarn::ReplyMessage& reply)
{
    if (!m_list)
        return;
    auto* row = dynamic_cast<CListContainerElementUI*>(
        CreateControlFromXml(this, L"setting/xml/reply_msg_item.xml", &m_PaintManager));
    if (!row)
        return;
    row->SetName(std::to_wstring(reply.key_index));
    if (CControlUI* index = row->FindSubControl(L"lab_index"))
        index->SetText(std::to_wstring(position));
    if (CControlUI* text = row->FindSubControl(L"lab_message")) {
        text->SetText(Zelk::Utf8ToWide(reply.msg_value));
        text->SetToolTip(Zelk::Utf8ToWide(reply.msg_value));
    }
    // The row must be in the list before GetItemIndex can find it for the selection below.
    m_list->Add(row);
    if (reply.selected) {
        m_list->SelectItem(m_list->GetItemIndex(row));
        if (CControlUI* mark = row->FindSubControl(L"lab_selected"))
            mark->SetBkImage(kChosenMark);
    }
}

void CSettingAutoReplyMessageFrame::Notify(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    const std::wstring name = msg.pSender->GetName();
    if (msg.sType == L"click") {
        if (name == L"btn_close")
            Close(1);
        else if (name == L"btn_add_message")
            OnAddReply();
        else if (name == L"btn_alter_message")
            OnAlterReply();
        else if (name == L"btn_del_message")
            DeleteAutoReply();
    } else if (msg.sType == L"itemselect" && name == L"list_message") {
        OnReplyChosen();
    }
}

void CSettingAutoReplyMessageFrame::OnAddReply()
{
    // Tested before the editor opens, so nobody types a text that would then be refused.
    if (m_list && m_list->GetCount() >= kMaxReplies) {
        ShowWinMessageBox(m_hWnd, L"请注意", L"只能添加10条自动回复", L"确定", L"取消", 0);
        return;
    }
    AddAutoReply(m_editor(m_hWnd, L"添加自动回复", std::wstring()));
    // The new entry is the chosen one: it is brought into view wherever it
    // lies in the list.
    if (m_list && m_list->GetCurSel() >= 0)
        m_list->EnsureVisible(m_list->GetCurSel());
}

void CSettingAutoReplyMessageFrame::AddAutoReply(const std::wstring& text)
{
    if (text.empty() || !m_config)
        return;
    Quarn::ReplyMessage reply;
    // With 4 as the last key the new reply gets 5. The counter itself moves only after the store
    // accepted, so a refused reply leaves its key for the next one.
    reply.key_index = m_lastKey + 1;
    reply.msg_value = Zelk::WideToUtf8(text);
    reply.selected = true;
    if (!m_config->AddAutoReplyMessage(reply))
        return;
    ++m_lastKey;
    AddAutoReplyRow(m_list ? m_list->GetCount() + 1 : 1, reply);
}

void CSettingAutoReplyMessageFrame::OnAlterReply()
{
    std::wstring current;
    // Without a selection the text stays empty; EditAutoReply tests the selection again before it
    // changes anything.
    if (m_list && m_config && m_list->GetCurSel() >= 0)
        current = Zelk::Utf8ToWide(m_config->GetAutoReplyMessage(KeyOf(m_list->GetItemAt(m_list->GetCurSel()))));
    EditAutoReply(m_editor(m_hWnd, L"修改自动回复", current));
}

void CSettingAutoReplyMessageFrame::EditAutoReply(const std::wstring& text)
{
    if (text.empty() || !m_list || !m_config || m_list->GetCurSel() < 0)
        return;
    auto* row = dynamic_cast<CContainerUI*>(m_list->GetItemAt(m_list->GetCurSel()));
    CControlUI* label = row ? row->FindSubControl(L"lab_message") : nullptr;
    // An unchanged text is not written to the store.
    if (!label || label->GetText() == text)
        return;
    // The label follows only when the store took the text, so the list does not show a change that
    // was not kept.
    if (m_config->EditAutoReplyMessage(KeyOf(row), Zelk::WideToUtf8(text).c_str())) {
        label->SetText(text);
        label->SetToolTip(text);
    }
}

void CSettingAutoReplyMessageFrame::DeleteAutoReply()
{
    if (!m_list || m_list->GetCurSel() < 0)
        return;
    const int selected = m_list->GetCurSel();
    // The row goes even when the store refuses: the list shows what the
    // user asked for, and the next opening shows what the store kept.
    if (m_config)
        m_config->DeleteAutoReplyMessage(KeyOf(m_list->GetItemAt(selected)));
    // Renumbered while the old indexes still hold: the row at i moves to i - 1, whose shown number
    // is i. Deleting index 1 of 4 rows gives the later two the numbers 2 and 3.
    for (int i = selected + 1; i < m_list->GetCount(); ++i) {
        auto* row = dynamic_cast<CContainerUI*>(m_list->GetItemAt(i));
        if (CControlUI* index = row ? row->FindSubControl(L"lab_index") : nullptr)
            index->SetText(std::to_wstring(i));
    }
    m_list->RemoveAt(selected);
    // The same index is now the row that moved up. When the last row went, no other is selected
    // here.
    if (selected < m_list->GetCount())
        m_list->SelectItem(selected);
}

void CSettingAutoReplyMessageFrame::OnReplyChosen()
{
    if (!m_list)
        return;
    // Marks are cleared on all rows first, so at most one row carries the mark afterwards.
    for (int i = 0; i < m_list->GetCount(); ++i) {
        auto* row = dynamic_cast<CContainerUI*>(m_list->GetItemAt(i));
        if (CControlUI* mark = row ? row->FindSubControl(L"lab_selected") : nullptr)
            mark->SetBkImage(L"");
    }
    auto* row = dynamic_cast<CContainerUI*>(m_list->GetItemAt(m_list->GetCurSel()));
    if (!row)
        return;
    if (CControlUI* mark = row->FindSubControl(L"lab_selected"))
        mark->SetBkImage(kChosenMark);
    if (m_config)
        m_config->SelectAutoReplyMessage(KeyOf(row), true);
}

void CSettingAutoReplyMessageFrame::ScrollToTop()
{
    // Only the vertical offset is reset; the horizontal one is kept.
    if (m_list)
        m_list->SetScrollPos({m_list->GetScrollPos().cx, 0});
}

} // namespace DuiLib
