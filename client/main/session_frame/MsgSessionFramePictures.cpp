// The chat window's pictures and its own sends: uploading the pictures of a
// message, the list of messages waiting for them with its one-second check,
// the message that goes out once every picture is up, the stored form of an
// outgoing message and its request, and fetching the pictures of received
// messages into the image cache. User-interface thread only.
#include "main/session_frame/MsgSessionFrame.h"

#include "main/session_frame/ChatFileTexts.h"
#include "main/session_label/SessionKey.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "ZelkRequestCommon.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"

#include <glog/logging.h>

#include <ctime>

namespace DuiLib {

namespace {

// Kind of a running transfer of this window: a picture (files are 1).
constexpr int kRunningPicture = 0;
constexpr int kRichContentType = 4;
constexpr int32_t kFileInvalid = 501;

std::string Utf8(const std::wstring& text) { return Zelk::WideToUtf8(text); }

bool AllUploaded(const Zelk::SendTxtPicParam& param)
{
    for (const auto& image : param.rImageList) {
        const auto uri = param.rSuccImageList.find(image.first);
        if (uri == param.rSuccImageList.end() || uri->second.empty())
            return false;
    }
    return true;
}

// A picture's transfer, reported to observer.
Zelk::TransferInfo PictureTransfer(const std::string& pictureKey, int32_t direction, const std::wstring& localPath,
                                   const std::string& uri, Zelk::FileTransferNotify* observer)
{
    Zelk::TransferInfo info;
    info.transferKey = pictureKey;
    info.type = Zelk::kTransferPicture;
    info.direction = direction;
    info.localPath = Utf8(localPath);
    info.uri = uri;
    info.observer = observer;
    return info;
}

} // namespace

// ---- the stored form of an outgoing message and its request -----------------------

Quarn::ChatMessage CMsgSessionFrame::BuildOutgoingMsgRecord(const Zelk::SendUserMessageReqUI& key, int msgType,
                                                            const std::string& content,
                                                            const std::map<std::string, Zelk::AtUserInfo>& atUsers)
{
    Quarn::ChatMessage m;
    m.msgID = 0;
    m.msgType = 0;
    const Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    m.deviceID = context ? context->GetDeviceRegId() : 0;
    m.sender = m_ownUserId;
    std::string ownName;
    int department = 0;
    if (GetOwnPerson(ownName, department)) {
        m.senderText = ownName;
        m.senderDepartment = department;
    } else {
        m.senderDepartment = 0;
    }
    m.receiver = key.msgKey.typeId;
    m.sendTime = static_cast<int64_t>(std::time(nullptr));
    m.contentType = msgType;
    m.content.assign(content.begin(), content.end());
    Json::Value root;
    Zelk::ParseJsonObject(content, root);
    std::string groupName;
    if ((m_sessionType == Zelk::kSessionGroup || m_sessionType == Zelk::kSessionDiscuss) && m_services.withRoster) {
        Zelk::GroupInfo group;
        if (Zelk::ZelkGroup::GetInstance()->GetGroup(m_key, group))
            groupName = group.gname;
    }
    m.notifyMsg = Zelk::OutgoingNotifyText(ownName, m_sessionType, groupName, msgType, root);
    m.sessionType = key.msgKey.msgType;
    m.sessionID = m_sessionId;
    Json::Value config;
    if (Zelk::ParseJsonObject(LocalUserConfig(), config) && Zelk::MemberBool(config, "bneedmsgreport"))
        m.msgFlag = "A1";
    if (m_ownDevice)
        m.msgFlag = "AA1";
    m.atState = atUsers.empty() ? 1 : 0;
    for (const auto& user : atUsers)
        m.atMemberIdList.push_back(user.second.ID);
    m.msgIndex = 0;
    m.coloration = 0;
    m.msg_idx = key.msgIndex;
    m.msg_gid = key.strMsgID;
    m.read_status = 0;
    m.msg_status = 2;
    return m;
}

bool CMsgSessionFrame::SendMsgRecord(const Quarn::ChatMessage& record, const Zelk::SendUserMessageReqUI& key,
                                     const std::map<std::string, Zelk::AtUserInfo>& atUsers)
{
    std::string name;
    int department = record.senderDepartment;
    GetOwnPerson(name, department);
    Zelk::SessionMessage message = record;
    message.senderDepartment = department;
    if (m_sessionType == Zelk::kSessionP2P) {
        if (m_ownDevice)
            message.msgFlag = "AA1";
        message.atState = 1;
        message.atMemberIdList.clear();
        if (!m_services.sendUserMessage ||
            !m_services.sendUserMessage(key, Zelk::ZelkChatMsgHelper::MakeSendUserMessageRequest(message)))
            return false;
        m_ownSends[key.strMsgID] = true;
        return true;
    }
    if (m_sessionType == Zelk::kSessionGroup || m_sessionType == Zelk::kSessionDiscuss) {
        message.atState = atUsers.empty() ? 1 : 0;
        message.atMemberIdList.clear();
        for (const auto& user : atUsers)
            message.atMemberIdList.push_back(user.second.ID);
        if (!m_services.sendGroupMessage ||
            !m_services.sendGroupMessage(key, Zelk::ZelkChatMsgHelper::MakeSendGroupMsgRequest(message)))
            return false;
        m_ownSends[key.strMsgID] = true;
        return true;
    }
    return false;
}

bool CMsgSessionFrame::SaveOutgoingMsg(const Zelk::SendUserMessageReqUI& key, int contentType,
                                       const std::string& content)
{
    Quarn::ChatMessage message = BuildOutgoingMsgRecord(key, contentType, content, {});
    Zelk::ChatMsgKey chatKey = key.msgKey;
    const bool saved = Zelk::ZelkChatMsgHelper::GetInstance()->SaveMessage(chatKey, message);
    if (saved)
        m_records->AddMsgInfo(key.strMsgID, key.msgIndex, m_sessionType, m_key, 0, 0);
    return saved;
}

// ---- picture uploads ----------------------------------------------------------------

bool CMsgSessionFrame::UploadPicture(const std::map<std::string, std::wstring>& images, std::vector<int>& uploadIds)
{
    uploadIds.clear();
    Zelk::IChatTransfers* transfers = Transfers();
    bool all = transfers != nullptr;
    for (const auto& image : images) {
        if (m_stores.immsg)
            m_stores.immsg->SetImageTemp(m_ownUserId, image.first, Utf8(image.second));
        if (!transfers)
            continue;
        const int32_t key =
            transfers->Upload(PictureTransfer(image.first, Zelk::kTransferUpload, image.second, std::string(), this));
        if (key < 1) {
            LOG(ERROR) << "==>UploadPicture Faile:" << "[info.tid=" << key << "]";
            all = false;
            continue;
        }
        LOG(INFO) << "==>UploadPicture Succ:" << "[info.tid=" << key << "]";
        AddTransfer(key, kRunningPicture);
        uploadIds.push_back(key);
    }
    if (!all) {
        // The message fails at once rather than after the whole check: what
        // did start is stopped so that no late answer reaches it.
        for (const int key : uploadIds) {
            if (transfers)
                transfers->Cancel(key, false);
            RemoveTransfer(key);
        }
        uploadIds.clear();
        return false;
    }
    StartCheckUpLoadPic();
    return true;
}

void CMsgSessionFrame::AddPicPendingMsg(const Zelk::SendUserMessageReqUI& key, const std::vector<int>& uploadIds)
{
    RemovePicPendingMsg(key.strMsgID);
    m_ownSends[key.strMsgID] = true;
    PicPendingMsg pending;
    pending.key = key;
    pending.uploads = uploadIds;
    m_picPending.push_back(pending);
    StartCheckUpLoadPic();
}

void CMsgSessionFrame::StartCheckUpLoadPic()
{
    if (GetHWND())
        win::SetTimer(GetHWND(), kTimerCheckPictures, kPictureCheckMs);
}

void CMsgSessionFrame::CheckUpLoadPic()
{
    for (auto it = m_picPending.begin(); it != m_picPending.end();) {
        if (++it->age < kPictureTicks) {
            ++it;
            continue;
        }
        LOG(INFO) << "CheckUpLoadPic: send pic msg timeout[" << it->age << "s].";
        m_page->SetMsgStatus(it->key.strMsgID, 2);
        for (const int key : it->uploads) {
            if (Zelk::IChatTransfers* transfers = Transfers())
                transfers->Cancel(key, false);
            RemoveTransfer(key);
        }
        m_failedSends[it->key.strMsgID] = it->key;
        it = m_picPending.erase(it);
    }
    // Nothing left to age: the check stops until a message waits again.
    if (m_picPending.empty() && GetHWND())
        win::KillTimer(GetHWND(), kTimerCheckPictures);
}

bool CMsgSessionFrame::FindPicPendingMsg(const std::string& msgId, Zelk::SendUserMessageReqUI& key) const
{
    for (const PicPendingMsg& pending : m_picPending) {
        if (pending.key.strMsgID == msgId) {
            key = pending.key;
            return true;
        }
    }
    return false;
}

bool CMsgSessionFrame::RemovePicPendingMsg(const std::string& msgId)
{
    for (auto it = m_picPending.begin(); it != m_picPending.end(); ++it) {
        if (it->key.strMsgID == msgId) {
            m_picPending.erase(it);
            return true;
        }
    }
    return false;
}

void CMsgSessionFrame::OnPictureUploaded(const std::string& pictureKey, const std::string& uri, bool success,
                                         int32_t key)
{
    const std::string msgId = m_send.FindSendRecordOfPicture(pictureKey);
    std::string json;
    const bool read = !msgId.empty() && m_stores.immsg && m_stores.immsg->GetSendTxtPicParam(m_sessionId, msgId, json);
    if (Zelk::IChatTransfers* transfers = Transfers())
        transfers->Cancel(key, false);
    RemoveTransfer(key);
    if (!read)
        return;
    Zelk::SendTxtPicParam param = Zelk::JsonToSendParam(json);
    const auto image = param.rImageList.find(pictureKey);
    if (image == param.rImageList.end())
        return;

    Zelk::SendUserMessageReqUI msgKey;
    const bool waiting = FindPicPendingMsg(msgId, msgKey);
    if (!success) {
        // One picture that cannot go up fails the message now; its other
        // uploads stop, and the page offers the resend.
        if (!waiting) {
            m_page->SetMsgStatus(msgId, 2);
            return;
        }
        for (const PicPendingMsg& pending : m_picPending) {
            if (pending.key.strMsgID != msgId)
                continue;
            for (const int other : pending.uploads) {
                if (other == key)
                    continue;
                if (Zelk::IChatTransfers* transfers = Transfers())
                    transfers->Cancel(other, false);
                RemoveTransfer(other);
            }
        }
        RemovePicPendingMsg(msgId);
        AddFailSignature(msgKey);
        return;
    }

    param.rSuccImageList[pictureKey] = uri;
    if (m_stores.immsg)
        m_stores.immsg->SetImageAssociated(m_ownUserId, uri, Utf8(image->second));
    if (!AllUploaded(param) || !waiting) {
        if (m_stores.immsg)
            m_stores.immsg->SetSendTxtPicParam(m_sessionId, msgId, Zelk::SendParamToJson(param));
        return;
    }
    RemovePicPendingMsg(msgId);
    const bool sent = SendPicPendingMsg(msgKey, param);
    // A group's record stays until the server took the message.
    if (m_sessionType != Zelk::kSessionGroup && m_sessionType != Zelk::kSessionDiscuss) {
        if (m_stores.immsg)
            m_stores.immsg->DeleteSendTxtPicParam(m_sessionId, msgId);
    } else if (m_stores.immsg) {
        m_stores.immsg->SetSendTxtPicParam(m_sessionId, msgId, Zelk::SendParamToJson(param));
    }
    // Shown sent only by the server's answer; a request that did not go out
    // shows failed and can be sent again.
    if (!sent)
        AddFailSignature(msgKey);
}

bool CMsgSessionFrame::SendPicPendingMsg(const Zelk::SendUserMessageReqUI& key, const Zelk::SendTxtPicParam& param)
{
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    Quarn::ChatMessage stored;
    if (!chat->GetMessageByIdx(key.msgKey, key.msgIndex, stored)) {
        LOG(ERROR) << "==>SendPicPendingMsg ReadChatMsg=false" << "[msgType=" << key.msgKey.msgType << "]"
                   << "[typeId=" << key.msgKey.typeId << "]" << "[msgIndex=" << key.msgIndex << "]";
        return false;
    }
    // Until now the stored content was the page's record; the font it was
    // composed in stays.
    Json::Value record;
    Zelk::ParseJsonObject(std::string(stored.content.begin(), stored.content.end()), record);
    Json::Value root(Json::objectValue);
    Zelk::WriteRichContent(param, m_composerFormat, root);
    const Json::Value font = Zelk::GetContentFont(record);
    if (root.isMember("font") && font.isObject())
        root["font"] = font;
    const std::string content = Zelk::WriteCompactJson(root);
    stored.content.assign(content.begin(), content.end());
    std::string groupName;
    if ((m_sessionType == Zelk::kSessionGroup || m_sessionType == Zelk::kSessionDiscuss) && m_services.withRoster) {
        Zelk::GroupInfo group;
        if (Zelk::ZelkGroup::GetInstance()->GetGroup(m_key, group))
            groupName = group.gname;
    }
    stored.notifyMsg = Zelk::OutgoingNotifyText(stored.senderText, m_sessionType, groupName, kRichContentType, root);
    stored.atState = param.rAtUserList.empty() ? 1 : 0;
    stored.atMemberIdList.clear();
    for (const auto& user : param.rAtUserList)
        stored.atMemberIdList.push_back(user.second.ID);
    // What a resend or a later load reads is the content that went out.
    if (!chat->UpdateMessage(key.msgKey, key.msgIndex, stored))
        LOG(ERROR) << "==>SendPicPendingMsg UpdateChatMsg=false" << "[msgIndex=" << key.msgIndex << "]";
    const bool sent = SendMsgRecord(stored, key, param.rAtUserList);
    m_records->AddMsgInfo(key.strMsgID, key.msgIndex, m_sessionType, m_key, 0, 0);
    return sent;
}

// ---- pictures of received messages -------------------------------------------------

void CMsgSessionFrame::DownloadPictures(const std::map<std::string, Zelk::MsgImageInfo>& pictures)
{
    Zelk::IChatTransfers* transfers = Transfers();
    for (const auto& picture : pictures) {
        // The name is the window's own (a new id and the type's extension):
        // nothing a peer wrote reaches the path.
        const std::wstring localPath = m_imageCacheDir + Zelk::SafeBaseName(picture.second.localName);
        m_pictureDownloads[picture.first] = PictureDownload{localPath, picture.second.uri};
        if (!transfers)
            continue;
        const int32_t key = transfers->Download(
            PictureTransfer(picture.first, Zelk::kTransferDownload, localPath, picture.second.uri, this), true);
        if (key > 0)
            AddTransfer(key, kRunningPicture);
    }
}

void CMsgSessionFrame::OnPictureDownloaded(const std::string& pictureKey, const std::string& uri, bool success,
                                           int32_t key, int32_t errorCode)
{
    const auto found = m_pictureDownloads.find(pictureKey);
    if (found == m_pictureDownloads.end())
        return;
    if (Zelk::IChatTransfers* transfers = Transfers())
        transfers->Cancel(key, !success);
    RemoveTransfer(key);
    const PictureDownload& picture = found->second;
    if (success) {
        m_records->ShowPicture(pictureKey, picture.localPath, true);
        if (m_stores.immsg) {
            m_stores.immsg->SetImageAssociated(m_ownUserId, uri.empty() ? picture.uri : uri, Utf8(picture.localPath));
            m_stores.immsg->SetImageTemp(m_ownUserId, pictureKey, Utf8(picture.localPath));
        }
        return;
    }
    const wchar_t* shown = errorCode == kFileInvalid ? L"images/recvinvalid.png" : L"images/recvfailure.png";
    m_records->ShowPicture(pictureKey, ProgramDir() + shown, false);
}

void CMsgSessionFrame::RedownloadPicture(const std::string& pictureKey)
{
    const auto found = m_pictureDownloads.find(pictureKey);
    if (found == m_pictureDownloads.end())
        return;
    Zelk::MsgImageInfo again;
    again.localName = Zelk::FileNameOfPath(found->second.localPath);
    again.uri = found->second.uri;
    DownloadPictures({{pictureKey, again}});
}

std::wstring CMsgSessionFrame::StoredPictureForUri(const std::string& uri)
{
    if (!m_stores.immsg || uri.empty())
        return std::wstring();
    return Zelk::Utf8ToWide(m_stores.immsg->GetImageAssociated(m_ownUserId, uri));
}

void CMsgSessionFrame::SetImageTemp(const std::string& pictureKey, const std::wstring& path)
{
    if (m_stores.immsg)
        m_stores.immsg->SetImageTemp(m_ownUserId, pictureKey, Utf8(path));
}

} // namespace DuiLib
