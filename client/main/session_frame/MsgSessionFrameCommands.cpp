// What the chat window does for its page's commands once the command unit
// has read them (user cards, voice playback, mentions from the page, resend,
// recall and removal of failed messages, the receipt list), for the face
// picker, for the items of its menus and for a quick reply.
#include "main/session_frame/MsgSessionFrame.h"

#include "main/MainFrameMessages.h"
#include "main/session_frame/input/RichEditOleCallback.h"
#include "main/SessionSharedImage.h"
#include "main/WinMessageBox.h"
#include "main/broadcast/ReceiptFrame.h"
#include "main/session_label/SessionKey.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"
#include "login/DeviceSessionSignals.h"
#include "setting/SettingFasterReplyMessageFrame.h"
#include "ZelkUIChatMsg.h"

#include <glog/logging.h>

#include <QFileInfo>

#include <algorithm>

namespace DuiLib {

namespace {

// A mention reads as blue on white (0xBBGGRR).
constexpr DWORD kMentionTextColour = 13071624;
// 16777215 is 0xFFFFFF, full blue, green and red; InsertAtMember hands it over together with the
// text colour.
constexpr DWORD kMentionBackColour = 16777215;
const wchar_t kRecallFailed[] = L"消息撤回失败";

// RegisterWindowMessage gives the same number for the same string throughout the Windows session,
// so a name can be compared with the number a menu sent. It returns 0 on failure, and the test for
// 0 keeps such a failure from matching an empty item.
bool IsItem(WPARAM item, const wchar_t* name)
{
    return item != 0 && item == RegisterWindowMessage(name);
}

// The number after the last "_" of a menu item's name; -1 without one.
int ItemNumber(const std::wstring& name)
{
    // The last underscore counts, so "a_b_12" hands "12" to the conversion and gives 12.
    const size_t underscore = name.rfind(L'_');
    if (underscore == std::wstring::npos)
        return -1;
    return Zelk::StringToInt(Zelk::WideToUtf8(name.substr(underscore + 1)));
}

} // namespace

// ---- the face picker, the menus and quick replies ------------------------------------

void CMsgSessionFrame::OnFaceSelected(int index)
{
    // An index without a picture, or a window without its input, leaves everything as it is, the
    // focus included.
    const auto face = m_facePictures.find(index);
    if (face == m_facePictures.end() || !m_input)
        return;
    // The face's text is its picture: the send unit reads the number from it.
    InsertFaceOleObject(m_input, face->second, face->second);
    SetInputFocus();
}

// The result tells whether the item's name is known here, not whether anything was done: a known
// item whose input, callback or settings store is absent still returns true. Only the last branch
// returns false, so a new item needs its own branch before it.
bool CMsgSessionFrame::OnMenuClick(WPARAM item)
{
    auto focusInput = [this] { SetInputFocus(); };
    if (IsItem(item, L"rich_send_select_all")) {
        if (m_input)
            m_input->SetSelAll();
        focusInput();
    } else if (IsItem(item, L"rich_send_cut") || IsItem(item, L"rich_send_copy")) {
        if (m_input && m_oleCallback) {
            long start = 0;
            long end = 0;
            // Cut and copy share this path. The selection is read first because the callback is
            // given its bounds, and the item's name then decides between RECO_CUT and RECO_COPY.
            m_input->GetSel(start, end);
            m_oleCallback->GetClipboardData(start, end, IsItem(item, L"rich_send_cut") ? RECO_CUT : RECO_COPY);
        }
        focusInput();
    } else if (IsItem(item, L"rich_send_paste")) {
        if (m_oleCallback)
            m_oleCallback->QueryAcceptData(nullptr, RECO_PASTE, true);
        focusInput();
    } else if (IsItem(item, L"rich_send_saveAs")) {
        std::wstring path;
        // A selection without an object path skips the saving, but the focus still goes back to
        // the input.
        if (m_input && GetSelectedOleObjectPath(m_input, path))
            SavePictureAs(path);
        focusInput();
    } else if (IsItem(item, L"Menu_Rev_Remind") || IsItem(item, L"Menu_Rev_NoRemind")) {
        // The parent may already be destroyed, hence IsWindow. The message is posted, so the
        // parent handles it after this handler has returned; session type and key travel in WPARAM
        // and LPARAM and tell it which session is meant.
        if (m_hParent && win::IsWindow(m_hParent))
            win::PostMessage(m_hParent, IsItem(item, L"Menu_Rev_Remind") ? UM_SWITCH_MSG_ON : UM_SWITCH_MSG_OFF,
                             static_cast<WPARAM>(m_sessionType), static_cast<LPARAM>(m_key));
    } else if (IsItem(item, L"main_frame_show") || IsItem(item, L"main_frame_hide")) {
        // One stored flag serves both items: the hide item writes true, the show item false.
        if (m_stores.config)
            m_stores.config->SetBoolValue("bIsScreenShotHide", IsItem(item, L"main_frame_hide"));
    } else if (IsItem(item, L"send_msg_enter") || IsItem(item, L"send_msg_ctrl_enter")) {
        if (m_stores.config)
            m_stores.config->SetBoolValue("bIsEnterCtrl", IsItem(item, L"send_msg_ctrl_enter"));
        // The hint is refreshed after the setting is written, so that it can follow the new choice
        // of send key.
        UpdateSendHint();
    } else if (IsItem(item, L"item_onmsgreport") || IsItem(item, L"item_closemsgreport")) {
        if (m_hParent && win::IsWindow(m_hParent))
            win::PostMessage(m_hParent, IsItem(item, L"item_onmsgreport") ? UM_MSG_REPORT_ON : UM_MSG_REPORT_OFF,
                             static_cast<WPARAM>(m_sessionType), static_cast<LPARAM>(m_key));
    } else if (IsItem(item, L"fastermsgsetting")) {
        RunQuickReplySettings(m_hWnd);
    } else {
        return false;
    }
    return true;
}

void CMsgSessionFrame::OnQuickReplyChosen(const std::wstring& itemName)
{
    // A name without an underscore gives -1 and sends nothing; "x_2" sends the reply with index 2.
    const int keyIndex = ItemNumber(itemName);
    if (keyIndex >= 0)
        SendQuickReply(keyIndex);
}

// The reply borrows the input: text and objects are put aside, the reply is set and sent as if the
// user had pressed the button, and then the input is rebuilt piece by piece. The reply thus takes
// the same path as a typed message.
void CMsgSessionFrame::SendQuickReply(int keyIndex)
{
    if (!m_input || !m_stores.config)
        return;
    // The choice is recorded before the text is looked at, so an index whose reply is empty is
    // still selected although nothing is sent.
    m_stores.config->SelectFasterReplyMessage(keyIndex, true);
    const std::wstring reply = Zelk::Utf8ToWide(m_stores.config->GetFasterReplyMessage(keyIndex));
    if (reply.empty())
        return;
    // What was typed waits aside, objects and all; the clipboard is never
    // touched.
    const std::wstring typed = m_input->GetTextEx();
    // Objects are gathered by rising index until GetObject fails. The rebuilding below relies on
    // this order matching the order of the placeholders in the typed text.
    std::vector<RichEditObjectInfo> objects;
    RichEditObjectInfo info;
    for (int i = 0; m_input->GetObject(i, info); ++i)
        objects.push_back(info);
    m_input->SetText(reply);
    OnBnClickedSend();
    // The send runs the whole button path, so the member is tested anew before the input is used
    // again.
    if (!m_input)
        return;
    // Whatever the send left in the input is cleared first, or the reply would be mixed with the
    // restored text.
    m_input->SetText(std::wstring());
    size_t object = 0;
    std::wstring run;
    auto flush = [&] {
        if (!run.empty())
            m_input->ReplaceSel(run);
        run.clear();
    };
    // Each 0xFFFC, the Unicode object replacement character, stands for one object. With "ab", a
    // placeholder and "cd", the run "ab" is written, object 0 is inserted, and "cd" is written by
    // the flush after the loop.
    for (const wchar_t c : typed) {
        if (c != 0xFFFC) {
            run += c;
            continue;
        }
        // The text before the object has to be in the input first, since both are added one after
        // the other.
        flush();
        if (object < objects.size() && objects[object].object)
            m_input->InsertObject(objects[object].object, objects[object].user);
        // The count moves on even when an object could not be put back; otherwise each later
        // placeholder would get the object of the one before it.
        ++object;
    }
    flush();
    ApplyComposerFormat();
    SetInputFocus();
}

void CMsgSessionFrame::RequestOlderMessages()
{
    // Posting lets the current handler finish before the older messages are loaded, and it needs
    // an existing window.
    if (GetHWND())
        PostMessage(UM_VIEW_MORE, 0, 0);
}

void CMsgSessionFrame::ShowUserCard(int userId)
{
    if (m_hParent && win::IsWindow(m_hParent))
        win::PostMessage(m_hParent, UM_SHOW_SESSION_INFO, 0, static_cast<LPARAM>(userId));
}

void CMsgSessionFrame::ViewPictureUrl(const std::wstring& url)
{
    // The address is turned into a path here, and the file checks in ViewPicture then apply to it
    // as well.
    ViewPicture(Zelk::ChatPageCommands::PicturePathOfUrl(url));
}

void CMsgSessionFrame::ViewPicture(const std::wstring& path)
{
    // A relative path such as "a.png" would depend on the working directory of the process, so it
    // is refused along with folders and files that do not exist.
    const QFileInfo file(QString::fromStdWString(path));
    if (path.empty() || !file.isAbsolute() || !file.isFile())
        return;
    // An unset viewer and one that returns false end alike, with a line in the log and no message
    // to the user.
    if (!m_services.viewPicture || !m_services.viewPicture(path))
        LOG(WARNING) << "CMsgSessionFrame::ViewPicture==>no viewer for the picture";
}

// True means that the selected object had a picture path, even if ViewPicture then shows nothing;
// false means that the double click was not used here.
bool CMsgSessionFrame::OnInputDoubleClick()
{
    std::wstring path;
    if (!m_input || !GetSelectedOleObjectPath(m_input, path))
        return false;
    ViewPicture(path);
    return true;
}

void CMsgSessionFrame::SavePictureAs(const std::wstring& path)
{
    if (!path.empty())
        SavePictureFileAs(GetHWND(), path);
}

void CMsgSessionFrame::PlayAudio(const std::wstring& path)
{
    std::wstring local = path;
    std::replace(local.begin(), local.end(), L'\\', L'/');
    // Restarting the timer gives a new voice a full kAudioCheckMs before its end is first checked,
    // whatever was left of the previous interval.
    win::KillTimer(GetHWND(), kTimerAudio);
    win::SetTimer(GetHWND(), kTimerAudio, kAudioCheckMs);
    // Opening closes a file still open: the voice playing stops.
    if (!m_voicePlayer)
        m_voicePlayer = std::make_unique<win::MciPlayer>();
    // The player is created at the first playback and kept for the following ones; the path it
    // gets has forward slashes.
    m_voicePlayer->Open(local);
    m_voicePlayer->Play();
}

void CMsgSessionFrame::OnAudioTimer()
{
    // The end of a voice is found by polling: while position and length differ, the timer simply
    // goes on.
    if (!m_voicePlayer || m_voicePlayer->GetPosition() != m_voicePlayer->GetLength())
        return;
    m_voicePlayer->Stop();
    // Without this the next tick would find the same end again and toggle the page's voice a
    // second time.
    win::KillTimer(GetHWND(), kTimerAudio);
    Zelk::CCEFSessionJS::ToggleAudio(LoadedFrame());
}

std::vector<int> CMsgSessionFrame::MentionedUserIds() const
{
    // The own user comes first, so the list is never empty and the own id counts as mentioned even
    // without an input.
    std::vector<int> ids{m_ownUserId};
    if (!m_input)
        return ids;
    for (int i = 0; i < m_input->GetObjectCount(); ++i) {
        RichEditObjectInfo info;
        // The class id is compared before the cast, because the input also holds objects of other
        // kinds, such as faces and pictures.
        if (m_input->GetObject(i, info) && info.object && info.object->GetClassId() == kClsidAtObject)
            ids.push_back(static_cast<const CAtObject*>(info.object.get())->GetFirst());
    }
    return ids;
}

bool CMsgSessionFrame::SenderName(int userId, std::wstring& name) const
{
    const auto& names = m_records->SenderNames();
    const auto found = names.find(userId);
    // For an unknown user the caller's name stays untouched, so the result has to be checked
    // before it is used.
    if (found == names.end())
        return false;
    name = Zelk::Utf8ToWide(found->second);
    return true;
}

void CMsgSessionFrame::InsertMention(const std::wstring& name, int userId)
{
    // A mention coming from the page has no typed "@" to replace, so it goes in with kind 0 and
    // leaves the existing text alone.
    InsertAtMember(name, userId, 0, false);
}

void CMsgSessionFrame::InsertAtMember(const std::wstring& name, int userId, int kind, bool replaceTyped)
{
    if (!m_input)
        return;
    if (replaceTyped) {
        // The "@" and what was typed after it give way to the object.
        long start = 0;
        long end = 0;
        m_input->GetSel(start, end);
        const std::wstring text = m_input->GetText();
        // The search runs backwards from the character before the caret. In "hi @bo" with the
        // caret at 6 it starts at 5 and finds the "@" at 3, so positions 3 to 6 are removed. A
        // caret at 0 searches from 0 merely to avoid a negative position; the next test then
        // rejects it.
        const size_t at = text.rfind(L'@', start > 0 ? static_cast<size_t>(start - 1) : 0);
        if (start <= 0 || at == std::wstring::npos)
            return;
        // The typed part is selected and emptied, which leaves the caret where the object is to
        // go.
        m_input->SetSel(static_cast<long>(at), start);
        m_input->ReplaceSel(std::wstring());
    }
    std::wstring face = L"宋体";
    int size = 10;
    if (m_stores.config) {
        face = Zelk::Utf8ToWide(m_stores.config->GetFontName());
        size = m_stores.config->GetFontSize();
    }
    // The "@" is put in front here, so callers pass the bare name: "Bo" becomes "@Bo". Without a
    // settings store the face and size set above serve as defaults.
    InsertAtOleObject(m_input, L"@" + name, userId, kind, GetHWND(), face, size, kMentionTextColour,
                      kMentionBackColour);
    SetInputFocus();
}

void CMsgSessionFrame::ShowAlreadyMentioned()
{
    ShowWinMessageBox(GetHWND(), L"提示", L"用户已经被at，不能重复at。", L"确定", L"", 0);
}

void CMsgSessionFrame::RevokeMessage(const std::wstring& msgId)
{
    // The local obstacles are checked first: lost membership, then the connection, then the stored
    // row. A session that is not found in the store does not stop the recall.
    if (m_stores.immsg) {
        bool found = false;
        const Quarn::SESSION_INFO session = m_stores.immsg->GetSession(m_sessionType, m_key, &found);
        if (found && session.memberState == 1) {
            const wchar_t* tip = nullptr;
            if (m_sessionType == Zelk::kSessionP2P)
                tip = L"该成员已经不存在，不能执行消息撤回操作";
            else if (m_sessionType == Zelk::kSessionGroup)
                tip = L"你已不在本群内，不能执行消息撤回操作";
            else if (m_sessionType == Zelk::kSessionDiscuss)
                tip = L"你已不在本讨论组内，不能执行消息撤回操作";
            if (tip)
                ShowBubbleTip(tip, true);
            // A session type without a text of its own still ends here, just without a tip.
            return;
        }
    }
    if (m_services.ownPcOffline && m_services.ownPcOffline()) {
        ShowBubbleTip(L"无网络连接，无法撤回消息", true);
        return;
    }
    const std::string id = Zelk::WideToUtf8(msgId);
    Zelk::CancelMessageReqUI request;
    request.msgKey.msgType = m_sessionType;
    request.msgKey.typeId = m_key;
    request.strMsgID = id;
    // The page knows a message by its text id, the store by its index. The records of shown
    // messages translate between them, so a message missing there cannot be recalled.
    if (!m_records->GetMsgIdxById(id, request.msgIndex)) {
        ShowBubbleTip(kRecallFailed, true);
        LOG(ERROR) << "CMsgSessionFrame::OnWebkitNotify->OnWebkitNotify==>" << " 未找到dMsgIndex,应该是映射Map表数据文保存 ";
        return;
    }
    Quarn::ChatMessage stored;
    if (!Zelk::ZelkChatMsgHelper::GetInstance()->GetMessageByIdx(request.msgKey, request.msgIndex, stored)) {
        ShowBubbleTip(kRecallFailed, true);
        LOG(ERROR) << "CMsgSessionFrame::OnWebkitNotify->OnWebkitNotify==>" << " 读取数据表失败 ";
        return;
    }
    // Rows stored before their session was known name it by the window.
    request.sessionID = stored.sessionID != 0 ? stored.sessionID : m_sessionId;
    request.msgID = stored.msgID;
    request.msgIdx = stored.msgIndex;
    // The group's owner deletes what others wrote; everybody recalls his own.
    int adminId = 0;
    // The group is tested first, so the owner is asked for in groups alone and adminId is compared
    // after it was filled. If owner 7 recalls a message of user 9 this is true; for his own
    // message it is false and the ordinary recall is asked for.
    const bool byAdmin = m_sessionType == Zelk::kSessionGroup && GroupAdminId(m_key, adminId) &&
                         adminId == m_ownUserId && stored.sender != m_ownUserId;
    // A request that goes out leaves page and store unchanged here; only a failed one is reported.
    if (!m_services.cancelMessage || !m_services.cancelMessage(request, byAdmin)) {
        ShowBubbleTip(kRecallFailed, true);
        LOG(ERROR) << "CMsgSessionFrame::OnWebkitNotify->OnWebkitNotify==>" << " 消息撤回请求失败 ";
    }
}

void CMsgSessionFrame::AgainSend(const std::string& msgId)
{
    // The page shows the message as under way before the entry is looked up; the path that finds
    // neither a failure nor an index sets it to 2 again.
    m_page->SetMsgStatus(msgId, 1);
    Zelk::SendUserMessageReqUI entry;
    if (!m_sender.TakeFailure(msgId, entry)) {
        // A failure shown from the store (it failed before this window was
        // opened) is sent again by its shown index; an unknown one stays failed.
        double index = 0;
        if (!m_records->GetMsgIdxById(msgId, index)) {
            m_page->SetMsgStatus(msgId, 2);
            return;
        }
        entry = m_sender.KeyOf(msgId, index);
    }
    // Both sources of the entry meet here, the sender's own failure record and the key rebuilt
    // from the shown index.
    m_sender.Resend(entry);
}

void CMsgSessionFrame::RemoveSendFailure(const std::wstring& msgId)
{
    const std::string id = Zelk::WideToUtf8(msgId);
    // The store goes first: if the row cannot be deleted, or there is no store, then records,
    // sender and page keep the message and the user can try again.
    if (!m_stores.immsg || !m_stores.immsg->DeleteMessageByGid(m_sessionType, m_key, id)) {
        ShowBubbleTip(L"消息删除失败", true);
        return;
    }
    m_records->RemoveMsgInfo(id);
    m_sender.Forget(id);
    m_page->RemoveMsgById(id, L"你删除了一条消息");
}

void CMsgSessionFrame::ShowReceiptList(const std::string& msgId)
{
    // Other session types have no receipt list here, and the call ends without a message.
    if (m_sessionType != Zelk::kSessionGroup && m_sessionType != Zelk::kSessionDiscuss &&
        m_sessionType != Zelk::kSessionBroadcast)
        return;
    Zelk::_tagChatKey key;
    key.nSessionType = m_sessionType;
    key.nKey = m_key;
    key.strMsgID = msgId;
    ShowReceiptFrame(key, GetHWND());
}

} // namespace DuiLib
