/*
 * Edits the quick replies through a drop-down of numbers and one text box. m_shown is the position
 * whose text the box holds: when another item is chosen, OnEntryChosen stores the box under the
 * old position before it loads the new text, and OnClose stores it a last time. An item's name
 * carries its store key, which KeyAt looks up by position. A new entry lives only in the drop-down
 * until its text is stored.
 */
#include "setting/SettingFasterReplyMessageFrame.h"

#include "common/StringHelper.h"
#include "main/WinMessageBox.h"
#include "setting/SettingStores.h"

#include <cwchar>
#include <memory>

namespace DuiLib {

CSettingFasterReplyMessageFrame::CSettingFasterReplyMessageFrame(Quarn::IZelkConfigDB* config) : m_config(config) {}

void CSettingFasterReplyMessageFrame::InitWindow()
{
    if (!m_config)
        m_config = LoadSettingStores().config;
    m_combo = FindControl<CComboUI>(L"combo_faster_message_index");
    m_text = FindControl<CRichEditUI>(L"richedit_faster_message");
    LoadQuickReplyList();
}

int CSettingFasterReplyMessageFrame::KeyAt(int position) const
{
    // A missing drop-down, position or item gives -1, so an m_shown of -1 leads to no save.
    CControlUI* item = m_combo && position >= 0 ? m_combo->GetItemAt(position) : nullptr;
    return item ? static_cast<int>(std::wcstol(item->GetName().c_str(), nullptr, 10)) : -1;
}

std::wstring CSettingFasterReplyMessageFrame::BoxText() const
{
    return m_text ? m_text->GetText() : std::wstring();
}

void CSettingFasterReplyMessageFrame::FocusBox()
{
    if (m_text)
        m_text->SetFocus();
}

void CSettingFasterReplyMessageFrame::LoadQuickReplyList()
{
    Quarn::ReplyMessageList replies;
    if (!m_config || !m_config->GetFasterReplyMessageList(replies) || replies.empty()) {
        // With no replies to show, one fresh entry is made so that typed text has a key to be
        // stored under.
        AddQuickReplyEntry();
        return;
    }
    int number = 1;
    for (const Quarn::ReplyMessage& reply : replies) {
        // An entry without text is a leftover: it would show as an empty
        // menu item in the chat window.
        if (reply.msg_value.empty()) {
            m_config->DeleteFasterReplyMessage(reply.key_index);
            continue;
        }
        // The number counts only entries that are kept, so the shown numbers have no gaps. If it
        // is still 1 after the loop, every entry was empty.
        AddQuickReplyItem(number++, reply.key_index, reply.selected);
        m_lastKey = reply.key_index;
    }
    if (number == 1)
        AddQuickReplyEntry();
}

void CSettingFasterReplyMessageFrame::AddQuickReplyItem(int number, int keyIndex, bool selected)
{
    if (!m_combo)
        return;
    auto* item = new CListLabelElementUI;
    item->SetName(std::to_wstring(keyIndex));
    item->SetText(std::to_wstring(number));
    item->SetFixedHeight(30);
    // Added before it is selected, because GetItemIndex finds only items already in the drop-down.
    m_combo->Add(item);
    if (selected)
        m_combo->SelectItem(m_combo->GetItemIndex(item));
}

void CSettingFasterReplyMessageFrame::AddQuickReplyEntry()
{
    if (!m_combo)
        return;
    if (m_combo->GetCount() >= kMaxReplies) {
        ShowWinMessageBox(m_hWnd, L"请注意", L"只能添加15条快捷回复", L"确定", L"取消", 0);
        return;
    }
    // Only the key is taken here and nothing is stored. With 3 items present the new one shows 4,
    // and choosing it lets OnEntryChosen save the text typed before.
    ++m_lastKey;
    AddQuickReplyItem(m_combo->GetCount() + 1, m_lastKey, true);
}

void CSettingFasterReplyMessageFrame::Notify(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    const std::wstring name = msg.pSender->GetName();
    if (msg.sType == L"click") {
        if (name == L"btn_close") {
            OnClose();
        } else if (name == L"btn_add_message") {
            // An empty text is never stored, so the current entry must have one before another is
            // added.
            if (m_text && m_text->GetText().empty())
                ShowWinMessageBox(m_hWnd, L"请注意", L"留言不能为空", L"确定", L"取消", 0);
            else
                AddQuickReplyEntry();
            FocusBox();
        } else if (name == L"btn_del_message") {
            DeleteQuickReplyEntry();
            FocusBox();
        }
    } else if (msg.sType == L"itemselect" && name == L"combo_faster_message_index" && m_combo) {
        OnEntryChosen();
    }
}

bool CSettingFasterReplyMessageFrame::SaveQuickReply(int keyIndex, const std::wstring& text, bool selected)
{
    // The result is true only when there is a store and it took the text; OnClose relies on this.
    if (text.empty() || !m_config)
        return false;
    Quarn::ReplyMessage reply;
    reply.key_index = keyIndex;
    reply.msg_value = Zelk::WideToUtf8(text);
    reply.selected = selected;
    return m_config->AddFasterReplyMessage(reply);
}

void CSettingFasterReplyMessageFrame::OnEntryChosen()
{
    // Read before SetText below replaces the box's contents, which may hold unsaved typing.
    const std::wstring text = BoxText();
    if (KeyAt(m_shown) >= 0)
        SaveQuickReply(KeyAt(m_shown), text, false);
    const int chosen = m_combo->GetCurSel();
    const int key = KeyAt(chosen);
    if (key >= 0 && m_config) {
        if (m_text)
            m_text->SetText(Zelk::Utf8ToWide(m_config->GetFasterReplyMessage(key)));
        m_config->SelectFasterReplyMessage(key, true);
    }
    m_shown = chosen;
}

void CSettingFasterReplyMessageFrame::OnClose()
{
    const int key = KeyAt(m_shown);
    // Success here means that m_config is not null, so it needs no test of its own.
    if (key >= 0 && SaveQuickReply(key, BoxText(), true))
        m_config->SelectFasterReplyMessage(key, true);
    Close(1);
}

void CSettingFasterReplyMessageFrame::DeleteQuickReplyEntry()
{
    if (!m_combo || m_combo->GetCurSel() < 0)
        return;
    const int selected = m_combo->GetCurSel();
    // When the store refuses, the item and the text stay as they were.
    if (!m_config || !m_config->DeleteFasterReplyMessage(KeyAt(selected)))
        return;
    // Emptied first, so the selection that follows saves nothing for the
    // entry that goes.
    if (m_text)
        m_text->SetText(L"");
    // The item at i moves to i - 1 and so shows i: deleting the first of 3 leaves 1 and 2.
    for (int i = selected + 1; i < m_combo->GetCount(); ++i)
        m_combo->GetItemAt(i)->SetText(std::to_wstring(i));
    m_combo->RemoveAt(selected);
    // The entry that moved up is chosen, or the one before when the last
    // went: what is typed next belongs to an entry. None left, none is shown.
    if (selected < m_combo->GetCount())
        m_combo->SelectItem(selected);
    else if (m_combo->GetCount() > 0)
        m_combo->SelectItem(m_combo->GetCount() - 1);
    else
        m_shown = -1;
}

void RunQuickReplySettings(HWND owner)
{
    // Made without a store, so InitWindow looks one up.
    auto frame = std::make_unique<CSettingFasterReplyMessageFrame>();
    if (!frame->Create(owner, L"快速回复", 0x100, 0))
        return;
    frame->CenterWindow();
    frame->ShowModal();
}

} // namespace DuiLib
