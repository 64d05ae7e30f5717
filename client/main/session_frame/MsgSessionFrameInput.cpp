// The chat window's input: the saved composer font and the font bar that
// changes it, and the @-mention pop-up that follows what is typed after "@"
// in group and discussion chats.
#include "main/session_frame/MsgSessionFrame.h"

#include "main/SessionSharedImage.h"
#include "main/session_frame/input/WndAt.h"
#include "main/session_label/SessionKey.h"

#include "common/StringHelper.h"
#include "ZelkUIGroup.h"

#include <glog/logging.h>

#include <QPlainTextEdit>
#include <QTextCharFormat>

namespace DuiLib {

namespace {

// Counted in wide characters. A face name is cut to this length both when it is loaded from the
// config and when it is picked in the font bar.
constexpr size_t kMaxFaceName = 32;
// The composer keeps its font height in twips while the config and the size box use points, so a
// size of 12 is kept as 240.
constexpr int kTwipsPerPoint = 20;
// The size item the font bar shows when the list lacks the saved size.
constexpr int kFallbackSizeItem = 5;
constexpr int kAtOffset = 20;
constexpr int kAtWidth = 120;
constexpr int kAtHeight = 100;
// Font bar buttons that are on.
constexpr DWORD kEffectOnColour = 0xFFDCE7F8;

// Gives null both for a missing input and for one whose native widget is not a QPlainTextEdit, so
// callers check the result before they use it.
QPlainTextEdit* NativeEditor(CRichEditUI* input)
{
    return input ? qobject_cast<QPlainTextEdit*>(input->GetNativeWidget()) : nullptr;
}

} // namespace

// ---- the composer font -------------------------------------------------------------

void CMsgSessionFrame::LoadFontFormat()
{
    // Without a config store m_composerFormat keeps what it had, and neither the editor nor the
    // font bar is touched.
    if (!m_stores.config)
        return;
    Quarn::IZelkConfigDB* config = m_stores.config;
    // The effect bits below are only ever added. Starting from a fresh format instead of
    // m_composerFormat keeps an effect that has since been switched off in the config from staying
    // set.
    Zelk::ComposerFormat format;
    format.faceName = Zelk::Utf8ToWide(config->GetFontName()).substr(0, kMaxFaceName);
    format.heightTwips = config->GetFontSize() * kTwipsPerPoint;
    format.color = static_cast<uint32_t>(config->GetFontColor());
    if (config->GetFontBold())
        format.effects |= Zelk::kEffectBold;
    if (config->GetFontItalic())
        format.effects |= Zelk::kEffectItalic;
    if (config->GetFontUnderLine())
        format.effects |= Zelk::kEffectUnderline;
    // Stored before the two calls below, because both read m_composerFormat and take no arguments.
    m_composerFormat = format;
    ApplyComposerFormat();
    SyncFontBar();
}

// Gives the whole draft one look: the text already typed and the text typed next both take
// m_composerFormat.
void CMsgSessionFrame::ApplyComposerFormat()
{
    QPlainTextEdit* editor = NativeEditor(m_input);
    if (!editor)
        return;
    const Zelk::ComposerFormat& f = m_composerFormat;
    QTextCharFormat chars;
    // An empty face name, like a height of zero below, is left out of the format. The merge then
    // leaves the editor's own family or size as it is.
    if (!f.faceName.empty())
        chars.setFontFamilies({QString::fromStdWString(f.faceName)});
    // The division is done in floating point because Qt takes point sizes as a real number; 240
    // twips give 12.0.
    if (f.heightTwips > 0)
        chars.setFontPointSize(f.heightTwips / static_cast<double>(kTwipsPerPoint));
    // Weight, italic and underline are set in both directions, not just when on. A merge changes
    // only the properties that are present, so an effect switched off would otherwise stay on the
    // typed text.
    chars.setFontWeight((f.effects & Zelk::kEffectBold) ? QFont::Bold : QFont::Normal);
    chars.setFontItalic(f.effects & Zelk::kEffectItalic);
    chars.setFontUnderline(f.effects & Zelk::kEffectUnderline);
    // The colour keeps red in its low byte.
    chars.setForeground(QColor(f.color & 0xFF, (f.color >> 8) & 0xFF, (f.color >> 16) & 0xFF));
    // A separate cursor selects the document, so the user's own caret and selection in the editor
    // do not move.
    QTextCursor all(editor->document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(chars);
    // The merge above reaches existing text only; this one sets the format for what is typed next,
    // which also covers an empty draft.
    editor->mergeCurrentCharFormat(chars);
}

void CMsgSessionFrame::SyncFontBar()
{
    // A hidden bar is skipped, so it has to be synced again once it is shown.
    if (!m_fontBar || !m_fontBar->IsVisible())
        return;
    // Without a saved font the boxes keep the program's font they show.
    auto* families = m_composerFormat.faceName.empty() ? nullptr : dynamic_cast<CComboUI*>(m_fontType);
    if (families) {
        // A saved face that the list lacks falls back to item 0.
        int found = 0;
        for (int i = 0; i < families->GetCount(); ++i)
            if (families->GetItemAt(i)->GetText() == m_composerFormat.faceName)
                found = i;
        if (families->GetCount() > 0)
            families->SelectItem(found, false, false);
    }
    auto* sizes = m_composerFormat.heightTwips <= 0 ? nullptr : dynamic_cast<CComboUI*>(m_fontSize);
    if (sizes) {
        // Items are compared in twips: the text "12" becomes 240 and matches a height of 240.
        int found = kFallbackSizeItem;
        for (int i = 0; i < sizes->GetCount(); ++i)
            if (Zelk::StringToInt(Zelk::WideToUtf8(sizes->GetItemAt(i)->GetText())) * kTwipsPerPoint ==
                m_composerFormat.heightTwips)
                found = i;
        // The fallback is a fixed position, so in a list of five items or fewer it would lie past
        // the end. The selection then stays as it was.
        if (found < sizes->GetCount())
            sizes->SelectItem(found, false, false);
    }
    const std::pair<CControlUI*, uint32_t> buttons[] = {
        {m_btnBold, Zelk::kEffectBold}, {m_btnItalic, Zelk::kEffectItalic}, {m_btnUnderline, Zelk::kEffectUnderline}};
    for (const auto& button : buttons)
        if (button.first)
            button.first->SetBkColor((m_composerFormat.effects & button.second) ? kEffectOnColour : 0);
}

// Each control changes one part of m_composerFormat, and the editor and bar are then brought in
// line with it. A sender that is none of the five controls changes nothing and does not move the
// focus.
void CMsgSessionFrame::OnFontBarChange(CControlUI* sender)
{
    Zelk::ComposerFormat& f = m_composerFormat;
    // The effect buttons flip their bit, so a second click takes the effect off again.
    if (sender == m_btnBold)
        f.effects ^= Zelk::kEffectBold;
    else if (sender == m_btnItalic)
        f.effects ^= Zelk::kEffectItalic;
    else if (sender == m_btnUnderline)
        f.effects ^= Zelk::kEffectUnderline;
    else if (sender == m_fontType)
        f.faceName = sender->GetText().substr(0, kMaxFaceName);
    else if (sender == m_fontSize)
        f.heightTwips = Zelk::StringToInt(Zelk::WideToUtf8(sender->GetText())) * kTwipsPerPoint;
    else
        return;
    ApplyFontFormat();
    // Runs after the change so that the button colours are drawn from the new effect bits.
    SyncFontBar();
    SetInputFocus();
}

// ---- the @-mention pop-up ----------------------------------------------------------

std::vector<int> CMsgSessionFrame::GetAtMemberIds() const
{
    return MentionedUserIds();
}

// Looks back from the caret for an "@" on the same line and takes what lies between as the filter.
// With "hi @bo" and the caret at the end, the filter is "bo".
void CMsgSessionFrame::CheckAtTrigger()
{
    if (!m_input || (m_sessionType != Zelk::kSessionGroup && m_sessionType != Zelk::kSessionDiscuss))
        return;
    long start = 0;
    long end = 0;
    m_input->GetSel(start, end);
    const std::wstring text = m_input->GetText();
    std::wstring filter;
    bool found = false;
    // The start is held to the text length, so a selection position past the end cannot index
    // outside the string. With the caret at 0 the loop does not run and nothing is found.
    for (long i = std::min<long>(start, static_cast<long>(text.size())) - 1; i >= 0; --i) {
        const wchar_t ch = text[static_cast<size_t>(i)];
        if (ch == L'@') {
            found = true;
            break;
        }
        // A line or paragraph break ends the search, so an "@" on an earlier line does not count.
        // Spaces do not end it and become part of the filter.
        if (ch == L'\r' || ch == L'\n' || ch == 0x2029)
            break;
        // The walk goes backwards, so each character goes in front to keep the typed order.
        filter.insert(filter.begin(), ch);
    }
    if (!found) {
        ShowAtPopup(std::wstring(), Zelk::GroupMemberExSeq());
        return;
    }
    Zelk::GroupMemberExSeq members;
    if (!m_services.groupMembers || !m_services.groupMembers(m_key, members)) {
        LOG(WARNING) << "ReadGroupMember ID:" << m_key << "fail!";
        return;
    }
    // The flag goes up before the request, so later keystrokes do not ask again. The pop-up below
    // does not wait for an answer; it uses the members read just above.
    if (!m_membersAsked) {
        m_membersAsked = true;
        if (m_services.askGroupMembers)
            m_services.askGroupMembers(m_key, m_sessionType == Zelk::kSessionDiscuss ? 1 : 0);
    }
    ShowAtPopup(filter, members);
}

void CMsgSessionFrame::ShowAtPopup(const std::wstring& filter, const Zelk::GroupMemberExSeq& members)
{
    if (!m_wndAt || !m_wndAt->GetHWND())
        return;
    // Beside the caret, in screen coordinates.
    QPoint at;
    // The caret rectangle is in viewport coordinates, so it is mapped from the viewport and not
    // from the editor. Without a native editor the point stays at 0,0.
    if (QPlainTextEdit* editor = NativeEditor(m_input))
        at = editor->viewport()->mapToGlobal(editor->cursorRect().bottomRight());
    // Moved before the members are filtered. A caret corner at 300,400 puts the window at 320,420.
    m_wndAt->MoveWindow(at.x() + kAtOffset, at.y() + kAtOffset, kAtWidth, kAtHeight);
    m_wndAt->FilterMembers(filter, members, GetAtMemberIds());
}

void CMsgSessionFrame::HideAtPopup()
{
    if (m_wndAt && m_wndAt->GetHWND() && m_wndAt->IsVisible())
        m_wndAt->ShowWindow(false, false);
}

} // namespace DuiLib
