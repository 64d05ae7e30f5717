// What the chat window does for its page's commands once the command unit
// has read them: user cards, voice playback, mentions from the page, resend
// and removal of failed messages, and the receipt list.
#include "main/session_frame/MsgSessionFrame.h"

#include "main/MainFrameMessages.h"
#include "main/SessionSharedImage.h"
#include "main/WinMessageBox.h"
#include "main/broadcast/ReceiptFrame.h"
#include "main/session_label/SessionKey.h"

#include "common/StringHelper.h"
#include "login/DeviceSessionSignals.h"

#include <glog/logging.h>

#include <algorithm>

namespace DuiLib {

namespace {

// A mention reads as blue on white (0xBBGGRR).
constexpr DWORD kMentionTextColour = 13071624;
constexpr DWORD kMentionBackColour = 16777215;

} // namespace

void CMsgSessionFrame::RequestOlderMessages()
{
    if (GetHWND())
        PostMessage(UM_VIEW_MORE, 0, 0);
}

void CMsgSessionFrame::ShowUserCard(int userId)
{
    if (m_hParent && win::IsWindow(m_hParent))
        win::PostMessage(m_hParent, UM_SHOW_SESSION_INFO, 0, static_cast<LPARAM>(userId));
}

void CMsgSessionFrame::PlayAudio(const std::wstring& path)
{
    std::wstring local = path;
    std::replace(local.begin(), local.end(), L'\\', L'/');
    win::KillTimer(GetHWND(), kTimerAudio);
    win::SetTimer(GetHWND(), kTimerAudio, kAudioCheckMs);
    // Opening closes a file still open: the voice playing stops.
    if (!m_voicePlayer)
        m_voicePlayer = std::make_unique<win::MciPlayer>();
    m_voicePlayer->Open(local);
    m_voicePlayer->Play();
}

void CMsgSessionFrame::OnAudioTimer()
{
    if (!m_voicePlayer || m_voicePlayer->GetPosition() != m_voicePlayer->GetLength())
        return;
    m_voicePlayer->Stop();
    win::KillTimer(GetHWND(), kTimerAudio);
    Zelk::CCEFSessionJS::ToggleAudio(LoadedFrame());
}

std::vector<int> CMsgSessionFrame::MentionedUserIds() const
{
    std::vector<int> ids{m_ownUserId};
    if (!m_input)
        return ids;
    for (int i = 0; i < m_input->GetObjectCount(); ++i) {
        RichEditObjectInfo info;
        if (m_input->GetObject(i, info) && info.object && info.object->GetClassId() == kClsidAtObject)
            ids.push_back(static_cast<const CAtObject*>(info.object.get())->GetFirst());
    }
    return ids;
}

bool CMsgSessionFrame::SenderName(int userId, std::wstring& name) const
{
    const auto& names = m_records->SenderNames();
    const auto found = names.find(userId);
    if (found == names.end())
        return false;
    name = Zelk::Utf8ToWide(found->second);
    return true;
}

void CMsgSessionFrame::InsertMention(const std::wstring& name, int userId)
{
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
        const size_t at = text.rfind(L'@', start > 0 ? static_cast<size_t>(start - 1) : 0);
        if (start <= 0 || at == std::wstring::npos)
            return;
        m_input->SetSel(static_cast<long>(at), start);
        m_input->ReplaceSel(std::wstring());
    }
    std::wstring face = L"宋体";
    int size = 10;
    if (m_stores.config) {
        face = Zelk::Utf8ToWide(m_stores.config->GetFontName());
        size = m_stores.config->GetFontSize();
    }
    InsertAtOleObject(m_input, L"@" + name, userId, kind, GetHWND(), face, size, kMentionTextColour,
                      kMentionBackColour);
    SetInputFocus();
}

void CMsgSessionFrame::ShowAlreadyMentioned()
{
    ShowWinMessageBox(GetHWND(), L"提示", L"用户已经被at，不能重复at。", L"确定", L"", 0);
}

void CMsgSessionFrame::AgainSend(const std::string& msgId)
{
    m_page->SetMsgStatus(msgId, 1);
    Zelk::SendUserMessageReqUI entry;
    const auto failed = m_failedSends.find(msgId);
    if (failed != m_failedSends.end()) {
        entry = failed->second;
        m_failedSends.erase(failed);
    } else {
        // A failure shown from the store (it failed before this window was
        // opened) is sent again by its shown index; an unknown one stays failed.
        double index = 0;
        if (!m_records->GetMsgIdxById(msgId, index)) {
            m_page->SetMsgStatus(msgId, 2);
            return;
        }
        entry.msgKey.msgType = m_sessionType;
        entry.msgKey.typeId = m_key;
        entry.msgIndex = index;
        entry.strMsgID = msgId;
    }
    // A message with pictures goes out only once its pictures are up: its
    // stored content is the page's record, which must never reach the peer.
    std::string record;
    if (m_stores.immsg && m_stores.immsg->GetSendTxtPicParam(m_sessionId, msgId, record)) {
        std::vector<int> uploads;
        if (UploadPicture(Zelk::JsonToSendParam(record).rImageList, uploads)) {
            AddPicPendingMsg(entry, uploads);
            SendMsgFailure(entry);
        } else {
            AddFailSignature(entry);
        }
        return;
    }
    // The session manager sends the stored message again.
    Zelk::DeviceSessionSignals::GetInstance().SignalResendUserMsg(entry);
}

void CMsgSessionFrame::RemoveSendFailure(const std::wstring& msgId)
{
    const std::string id = Zelk::WideToUtf8(msgId);
    if (!m_stores.immsg || !m_stores.immsg->DeleteMessageByGid(m_sessionType, m_key, id)) {
        ShowBubbleTip(L"消息删除失败", true);
        return;
    }
    m_records->RemoveMsgInfo(id);
    m_failedSends.erase(id);
    m_page->RemoveMsgById(id, L"你删除了一条消息");
}

void CMsgSessionFrame::ShowReceiptList(const std::string& msgId)
{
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
