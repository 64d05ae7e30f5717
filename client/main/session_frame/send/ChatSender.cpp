/*
 * Builds, stores and sends the messages of one chat window and tracks how the sends end. A text is
 * stored and requested in one go; a message with pictures is stored first, waits in m_picPending
 * until its uploads are reported, and then goes out with its final content. m_ownSends marks
 * messages on their way, and m_failedSends keeps the keys of failed ones for TakeFailure. Session
 * data, message store, requests and page are reached through m_ports, and one SendUserMessageReqUI
 * key names a message through all these steps.
 */
#include "main/session_frame/send/ChatSender.h"

#include "main/session_frame/content/ChatFileTexts.h"
#include "main/session_frame/send/MsgSendRecord.h"
#include "main/session_label/SessionKey.h"
#include "main/summaries/SessionShared.h"
#include "msg/MsgFlags.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <glog/logging.h>

#include <algorithm>

namespace Zelk {

namespace {

// Groups and discussions share one path: both use the group request, may carry mentions and name
// the group in the notification text.
bool IsGroupSession(int sessionType) { return sessionType == kSessionGroup || sessionType == kSessionDiscuss; }

// Compares the pictures to send with the uris received so far. With pictures a and b and a uri for
// a alone the answer is false; an entry with an empty uri counts as missing too. A message without
// pictures gives true.
bool AllUploaded(const SendTxtPicParam& param)
{
    for (const auto& image : param.rImageList) {
        const auto uri = param.rSuccImageList.find(image.first);
        if (uri == param.rSuccImageList.end() || uri->second.empty())
            return false;
    }
    return true;
}

std::string ContentText(const Quarn::ChatMessage& record)
{
    return std::string(record.content.begin(), record.content.end());
}

void SetContent(Quarn::ChatMessage& record, const std::string& content)
{
    record.content.assign(content.begin(), content.end());
}

// A session message with every field set; the generated struct leaves its
// ints unset.
SessionMessage BlankMessage()
{
    SessionMessage m;
    m.msgID = m.msgType = m.deviceID = m.sender = m.senderDepartment = m.receiver = 0;
    m.sendTime = 0;
    m.contentType = m.sessionType = m.sessionID = m.msgIndex = m.coloration = 0;
    // 1 stands for "no mentions". Code that fills atMemberIdList sets 0 along with it, so the two
    // fields have to change together.
    m.atState = 1;
    return m;
}

// A text as the server is asked to deliver it. One-to-one messages never
// carry mentions.
SessionMessage OutgoingText(const _tagUserMsg& record, int deviceRegId, bool group)
{
    SessionMessage m = BlankMessage();
    m.msgType = record.bNotifyMsg ? 1 : 0;
    m.deviceID = deviceRegId;
    m.sender = record.nSenderId;
    m.senderText = record.szSenderName;
    m.senderDepartment = record.nSenderDept;
    m.receiver = record.nReceiverId;
    m.sendTime = record.llSendTime;
    m.contentType = record.nMsgType;
    m.content.assign(record.szContent.begin(), record.szContent.end());
    BuildSendNotifyText(record, m.notifyMsg);
    m.sessionType = record.nSessionType;
    m.sessionID = record.nSessionID;
    m.msgFlag = record.szMsgFlag;
    // For a one-to-one session the mentions are dropped here even if the record has some, leaving
    // the 1 set by BlankMessage.
    if (group && record.bHasAt) {
        m.atState = 0;
        m.atMemberIdList = record.vecAtMember;
    }
    return m;
}

} // namespace

// ---- building and storing ---------------------------------------------------------------

SendUserMessageReqUI ChatSender::KeyOf(const std::string& msgId, double index) const
{
    // The key pairs the session with the message's index and id. Rows are read and updated by
    // session and index, while sends, failures and picture waits are looked up by id, so both must
    // belong to the same message.
    SendUserMessageReqUI key;
    key.msgKey.msgType = m_ports.SessionType();
    key.msgKey.typeId = m_ports.SessionKey();
    key.msgIndex = index;
    key.strMsgID = msgId;
    return key;
}

// Takes a new index from the window on each call. Call it once for a message and pass the key on,
// since a second key would not find the row stored under the first.
SendUserMessageReqUI ChatSender::NewKey(const std::string& msgId) { return KeyOf(msgId, m_ports.GetNewMsgIdx()); }

bool ChatSender::AsksReceipts() { return ConfigAsksForReceipts(m_ports.LocalUserConfig()); }

// The flag with receipts switched off, so that what remains depends on the own-device chat alone.
std::string ChatSender::OwnDeviceMarker() const { return OutgoingMsgFlag(false, m_ports.IsMyDevice()); }

// Makes the row for a message of this window without storing it. The receiver and session type
// come from the key, the sender and session id from the window, and the server-side id and index
// start at 0. The notification text is derived from the content, so content that is changed later
// needs its notifyMsg rebuilt, as SendComposed does.
Quarn::ChatMessage ChatSender::Build(const SendUserMessageReqUI& key, int contentType, const std::string& content,
                                     const std::map<std::string, AtUserInfo>& atUsers)
{
    const int sessionType = m_ports.SessionType();
    Quarn::ChatMessage m;
    m.msgID = 0;
    m.msgType = 0;
    m.deviceID = m_ports.DeviceRegId();
    m.sender = m_ports.OwnUserId();
    std::string ownName;
    int department = 0;
    // Without the user's own record the message is still built, with department 0 and an empty
    // name in the notification text.
    if (m_ports.GetOwnPerson(ownName, department)) {
        m.senderText = ownName;
        m.senderDepartment = department;
    } else {
        m.senderDepartment = 0;
    }
    m.receiver = key.msgKey.typeId;
    m.sendTime = m_ports.Now();
    m.contentType = contentType;
    SetContent(m, content);
    // The parse result is not checked: the notification text is then made from whatever root
    // holds.
    Json::Value root;
    ParseJsonObject(content, root);
    const std::string groupName = IsGroupSession(sessionType) ? m_ports.GroupName() : std::string();
    m.notifyMsg = OutgoingNotifyText(ownName, sessionType, groupName, contentType, root);
    m.sessionType = key.msgKey.msgType;
    m.sessionID = m_ports.SessionId();
    m.msgFlag = OutgoingMsgFlag(AsksReceipts(), m_ports.IsMyDevice());
    m.atState = atUsers.empty() ? 1 : 0;
    for (const auto& user : atUsers)
        m.atMemberIdList.push_back(user.second.ID);
    m.msgIndex = 0;
    m.coloration = 0;
    // The local index and id tie the row to its key; the server's own index above stays 0 until it
    // is known.
    m.msg_idx = key.msgIndex;
    m.msg_gid = key.strMsgID;
    m.read_status = 0;
    m.msg_status = 2;
    return m;
}

// Notes the message as an own one only after the row is saved, so a false result means that
// nothing was stored or noted. Mentions are left out here; SendComposed adds them to the row when
// the pictures are up.
bool ChatSender::StoreNew(const SendUserMessageReqUI& key, int contentType, const std::string& content)
{
    Quarn::ChatMessage record = Build(key, contentType, content, {});
    if (!m_ports.SaveMessage(key.msgKey, record))
        return false;
    m_ports.NoteOwnMsg(key);
    return true;
}

// ---- sending ----------------------------------------------------------------------------

bool ChatSender::Send(const Quarn::ChatMessage& record, const SendUserMessageReqUI& key,
                      const std::map<std::string, AtUserInfo>& atUsers)
{
    // Requests the delivery of a row that is already stored. It works on a copy, so the department
    // and mentions set below do not change the stored row. A session type that is neither
    // one-to-one nor group makes no request and returns false.
    std::string name;
    // Starts from the department in the record, which stays in use if the lookup does not set one.
    int department = record.senderDepartment;
    m_ports.GetOwnPerson(name, department);
    // Takes just the SessionMessage part of the row; the local index, id and status fields are not
    // part of the request.
    SessionMessage message = record;
    message.senderDepartment = department;
    const int sessionType = m_ports.SessionType();
    bool sent = false;
    if (sessionType == kSessionP2P) {
        // One-to-one messages never carry mentions.
        message.atState = 1;
        message.atMemberIdList.clear();
        sent = m_ports.RequestUserMessage(key, ZelkChatMsgHelper::MakeSendUserMessageRequest(message));
    } else if (IsGroupSession(sessionType)) {
        message.atState = atUsers.empty() ? 1 : 0;
        message.atMemberIdList.clear();
        for (const auto& user : atUsers)
            message.atMemberIdList.push_back(user.second.ID);
        sent = m_ports.RequestGroupMessage(key, ZelkChatMsgHelper::MakeSendGroupMsgRequest(message));
    }
    // Marked after the request has gone out, so that ShowUnconfirmed can tell a message still
    // awaiting its answer from one that was never sent. Callers handle false themselves, by
    // calling Fail or passing the result on.
    if (sent)
        m_ownSends[key.strMsgID] = true;
    return sent;
}

// Sends a text or an event. One _tagUserMsg serves both the page and the stored row, so the two
// agree on id, time and content. With show false the page is not touched, and the return value
// alone tells the caller about a failure.
bool ChatSender::SendText(int contentType, const std::string& content, bool show,
                          const std::map<std::string, AtMemberInfo>& atMembers)
{
    _tagUserMsg record;
    record.szMsgId = CreateGuidString();
    record.nSessionType = m_ports.SessionType();
    record.nReceiverId = m_ports.SessionKey();
    record.nSessionID = m_ports.RecentSessionId();
    record.nMsgType = contentType;
    record.nSenderId = m_ports.OwnUserId();
    record.llSendTime = m_ports.ServerNow();
    record.szContent = content;
    std::string ownName;
    int department = 0;
    if (m_ports.GetOwnPerson(ownName, department))
        record.szSenderName = ownName;
    else
        department = 0;
    record.nSenderDept = department;
    // An event is flagged as a notice, which OutgoingText turns into message type 1; other content
    // gets 0.
    record.bNotifyMsg = contentType == kEventContent;
    record.bHasAt = !atMembers.empty();
    for (const auto& member : atMembers)
        record.vecAtMember.push_back(member.second.memberId);
    record.szMsgFlag = OutgoingMsgFlag(AsksReceipts(), m_ports.IsMyDevice());

    const SendUserMessageReqUI key = NewKey(record.szMsgId);
    const bool sent = StoreAndSendText(record, key);
    // Noted whether or not the request went out, since the index has been taken from the window
    // either way.
    m_ports.NoteOwnMsg(key);
    if (!show)
        return sent;
    // The record must be on the page before Fail, because the failed state is shown on the record
    // with that id.
    m_ports.ShowText(record);
    if (!sent) {
        Fail(key);
        TouchSendTime(key);
    }
    return sent;
}

// Saves the row first and requests delivery second. False can come from a wrong session type, a
// session mismatch, a failed save or a refused request; in the last case the row is already
// stored, in the others it is not.
bool ChatSender::StoreAndSendText(const _tagUserMsg& record, const SendUserMessageReqUI& key)
{
    const int sessionType = key.msgKey.msgType;
    const bool group = IsGroupSession(sessionType);
    if (sessionType != kSessionP2P && !group)
        return false;
    const SessionMessage message = OutgoingText(record, m_ports.DeviceRegId(), group);
    // The row and the request are filled from the same message, so what is stored is what is
    // delivered. The remaining assignments set the local fields that the request does not have.
    Quarn::ChatMessage row;
    static_cast<SessionMessage&>(row) = message;
    row.msg_idx = key.msgIndex;
    row.read_status = 0;
    row.msg_status = 2;
    row.msg_gid = key.strMsgID;

    if (!group) {
        // The message must belong to the session it is filed under.
        int storedId = 0;
        const bool found = m_ports.StoredSessionId(storedId);
        const int peer = key.msgKey.typeId;
        // With a stored session id, the record must carry the same one. Without it, the peer must
        // be one of the two parties: for peer 7, a message from 3 to 7 passes and one from 3 to 5
        // is refused.
        if ((found && storedId != record.nSessionID) ||
            (!found && peer != record.nSenderId && peer != record.nReceiverId)) {
            LOG(ERROR) << "P2P WriteChatMsg Error==>" << "[sessionID=" << record.nSessionID << "][strmsgID="
                       << record.szMsgId << "][receiver=" << record.nReceiverId << "][sender=" << record.nSenderId
                       << "][typeId=" << peer << "]";
            return false;
        }
    }
    // A message sent without its row could never be shown as sent nor resent.
    if (!m_ports.SaveMessage(key.msgKey, row)) {
        LOG(ERROR) << "==>SendText SaveMessage=false:" << "[key.msgIndex=" << key.msgIndex << "][key.strMsgID="
                   << key.strMsgID << "]";
        return false;
    }
    const bool sent = group ? m_ports.RequestGroupMessage(key, ZelkChatMsgHelper::MakeSendGroupMsgRequest(message))
                            : m_ports.RequestUserMessage(key, ZelkChatMsgHelper::MakeSendUserMessageRequest(message));
    if (!sent) {
        LOG(WARNING) << "==>SendText request=false:" << "[key.msgIndex=" << key.msgIndex << "][key.msgKey.msgType="
                     << key.msgKey.msgType << "][key.msgKey.typeId=" << key.msgKey.typeId << "][key.strMsgID="
                     << key.strMsgID << "]";
        return false;
    }
    // Reached only when the row is stored and the request is out, so a text noted as pending does
    // have an answer to wait for.
    m_ports.NotePendingText(key);
    LOG(INFO) << "==>SendText:" << "[sessionType=" << record.nSessionType << "][sessionID=" << record.nSessionID
              << "][nSenderId=" << record.nSenderId << "][nReceiverId=" << record.nReceiverId << "][dMsgIdx="
              << key.msgIndex << "][szMsgId=" << record.szMsgId << "][strMsgContent bytes="
              << record.szContent.size() << "]";
    return true;
}

// Chooses the way by how the message first went out: saved picture parameters mean new uploads, a
// stored file message is requested again from its row, and anything else goes to ResendText. The
// picture case has to be tested first.
void ChatSender::Resend(const SendUserMessageReqUI& key)
{
    // On its way again until its answer, or a failure below, says otherwise.
    m_ownSends[key.strMsgID] = true;
    // A message with pictures goes out only once its pictures are up: its
    // stored content is the page's record, which must never reach the peer.
    std::string record;
    if (m_ports.GetSendTxtPicParam(key.strMsgID, record)) {
        std::vector<int> uploads;
        // Uploads start again for the whole picture list, and their new ids replace the old ones
        // in the wait, so a late report of an earlier upload finds no message.
        if (m_ports.UploadPicture(JsonToSendParam(record).rImageList, uploads)) {
            AwaitPictures(key, uploads);
            TouchSendTime(key);
        } else {
            Fail(key);
        }
        return;
    }
    // A file message went out from this window once its file was up: it
    // goes out from here again.
    Quarn::ChatMessage stored;
    if (m_ports.ReadMessage(key.msgKey, key.msgIndex, stored) && stored.contentType == kFileContent) {
        Json::Value content;
        // A stored file row has an empty uri until SendFile writes the real one. Without a uri the
        // peer would have nothing to download, so such a message fails instead of going out.
        if (!ParseJsonObject(ContentText(stored), content) || MemberText(content, "uri").empty() ||
            !Send(stored, key, {}))
            Fail(key);
        return;
    }
    m_ports.ResendText(key);
}

// ---- messages with pictures -------------------------------------------------------------

bool ChatSender::SendWithPictures(const SendUserMessageReqUI& key, const SendTxtPicParam& param,
                                  const std::string& pageRecord)
{
    // A message that is not stored could never be sent nor resent: it shows
    // failed at once, as does one whose pictures cannot all be uploaded.
    if (!StoreNew(key, kRichContent, pageRecord)) {
        LOG(ERROR) << "==>OnBnClickedSend SaveMessage=false:" << "[msgIndex=" << key.msgIndex << "][strMsgID="
                   << key.strMsgID << "]";
        Fail(key);
        return false;
    }
    // The parameters are what OnPictureUploaded and Resend rebuild the message from, so they are
    // saved before any upload starts.
    if (!m_ports.SetSendTxtPicParam(key.strMsgID, SendParamToJson(param)))
        LOG(ERROR) << "==>OnBnClickedSend SetSendTxtPicParam=false:" << "[strMsgID=" << key.strMsgID << "]";

    std::vector<int> uploads;
    if (!m_ports.UploadPicture(param.rImageList, uploads)) {
        LOG(WARNING) << "==>OnBnClickedSend UploadPicture=false:" << "[strMsgID=" << key.strMsgID << "]";
        Fail(key);
        return false;
    }
    AwaitPictures(key, uploads);
    return true;
}

// Puts the message in the waiting list with age 0 and makes sure the periodic check runs. An
// earlier wait of the same message is removed first, so a resend does not leave two entries with
// different upload ids.
void ChatSender::AwaitPictures(const SendUserMessageReqUI& key, const std::vector<int>& uploads)
{
    RemovePicPendingMsg(key.strMsgID);
    m_ownSends[key.strMsgID] = true;
    PicPendingMsg pending;
    pending.key = key;
    pending.uploads = uploads;
    m_picPending.push_back(pending);
    m_ports.RunPictureCheck(true);
}

// One tick of the picture check. Ages the waiting messages and fails those that reach
// kPictureTicks; the age is raised before the comparison, so a message fails on the tick that
// brings it to exactly that number.
void ChatSender::AgePictureWaits()
{
    for (auto it = m_picPending.begin(); it != m_picPending.end();) {
        if (++it->age < kPictureTicks) {
            ++it;
            continue;
        }
        LOG(INFO) << "CheckUpLoadPic: send pic msg timeout[" << it->age << "s].";
        m_ports.CancelUploads(it->uploads);
        // The key is copied because erase destroys the entry, and erase returns the next one, so
        // the loop does not advance here.
        const SendUserMessageReqUI key = it->key;
        it = m_picPending.erase(it);
        Fail(key);
    }
    // Nothing left to age: the check stops until a message waits again.
    if (m_picPending.empty())
        m_ports.RunPictureCheck(false);
}

// Copies the key out and leaves the message waiting; key is untouched when the result is false.
bool ChatSender::FindPicPendingMsg(const std::string& msgId, SendUserMessageReqUI& key) const
{
    for (const PicPendingMsg& pending : m_picPending) {
        if (pending.key.strMsgID == msgId) {
            key = pending.key;
            return true;
        }
    }
    return false;
}

// The first match is enough, since AwaitPictures keeps one entry per message id. Pointers from
// FindUploadWaiter are no longer valid after this call.
bool ChatSender::RemovePicPendingMsg(const std::string& msgId)
{
    for (auto it = m_picPending.begin(); it != m_picPending.end(); ++it) {
        if (it->key.strMsgID == msgId) {
            m_picPending.erase(it);
            return true;
        }
    }
    return false;
}

// The result points into m_picPending and is valid only until that list changes. Callers copy what
// they need before they remove or add a wait.
const PicPendingMsg* ChatSender::FindUploadWaiter(int uploadId) const
{
    for (const PicPendingMsg& pending : m_picPending) {
        if (std::find(pending.uploads.begin(), pending.uploads.end(), uploadId) != pending.uploads.end())
            return &pending;
    }
    return nullptr;
}

void ChatSender::OnPictureUploaded(const std::string& pictureKey, const std::string& uri, bool success,
                                   int uploadId)
{
    // The upload names its message; an upload no message waits for any more
    // (its message failed or timed out, and a resend uploads again) is
    // ignored.
    const PicPendingMsg* waiter = FindUploadWaiter(uploadId);
    if (!waiter)
        return;
    // A copy, because the wait is removed further down while the key and msgId are still in use.
    const SendUserMessageReqUI key = waiter->key;
    const std::string& msgId = key.strMsgID;
    std::string json;
    // Without saved parameters the report cannot be placed. The wait stays in the list, and
    // AgePictureWaits ends it in time.
    if (!m_ports.GetSendTxtPicParam(msgId, json))
        return;
    SendTxtPicParam param = JsonToSendParam(json);
    const auto image = param.rImageList.find(pictureKey);
    if (image == param.rImageList.end())
        return;

    if (!success) {
        // One picture that cannot go up fails the message now; its other
        // uploads stop, and the page offers the resend.
        std::vector<int> others;
        // The failed upload has ended by itself, so only its siblings are cancelled: for uploads
        // 4, 5 and 6 with 5 failing, these are 4 and 6. The list is built before the wait is
        // removed, which would leave waiter dangling.
        std::copy_if(waiter->uploads.begin(), waiter->uploads.end(), std::back_inserter(others),
                     [uploadId](int other) { return other != uploadId; });
        m_ports.CancelUploads(others);
        RemovePicPendingMsg(msgId);
        Fail(key);
        return;
    }

    param.rSuccImageList[pictureKey] = uri;
    m_ports.KeepUploadedPicture(uri, image->second);
    // Progress is saved after each picture, because the next report reads the parameters from the
    // store again. With two pictures, the first report saves one uri and returns; the second
    // completes the set and goes on to the send.
    if (!AllUploaded(param)) {
        m_ports.SetSendTxtPicParam(msgId, SendParamToJson(param));
        return;
    }
    // The wait ends before the send, so the timeout cannot fail a message that is already going
    // out.
    RemovePicPendingMsg(msgId);
    const bool sent = SendComposed(key, param);
    // A group's record stays until the server took the message.
    if (IsGroupSession(m_ports.SessionType()))
        m_ports.SetSendTxtPicParam(msgId, SendParamToJson(param));
    else
        m_ports.DeleteSendTxtPicParam(msgId);
    // Shown sent only by the server's answer; a request that did not go out
    // shows failed and can be sent again.
    if (!sent)
        Fail(key);
}

// Swaps the page record in the stored row for the content meant for the peer, then sends that row.
// The row must exist under the key, as SendWithPictures stored it; if it cannot be read, nothing
// is sent and the caller shows the failure.
bool ChatSender::SendComposed(const SendUserMessageReqUI& key, const SendTxtPicParam& param)
{
    Quarn::ChatMessage stored;
    if (!m_ports.ReadMessage(key.msgKey, key.msgIndex, stored)) {
        LOG(ERROR) << "==>SendPicPendingMsg ReadChatMsg=false" << "[msgType=" << key.msgKey.msgType << "]"
                   << "[typeId=" << key.msgKey.typeId << "]" << "[msgIndex=" << key.msgIndex << "]";
        return false;
    }
    // Until now the stored content was the page's record; the font it was
    // composed in stays.
    Json::Value record;
    ParseJsonObject(ContentText(stored), record);
    Json::Value root(Json::objectValue);
    // InputFormat gives the format of the input box now, which the user may have changed while the
    // pictures were going up. That is why the font from the stored record replaces it below.
    WriteRichContent(param, m_ports.InputFormat(), root);
    const Json::Value font = GetContentFont(record);
    if (root.isMember("font") && font.isObject())
        root["font"] = font;
    SetContent(stored, WriteCompactJson(root));
    const int sessionType = m_ports.SessionType();
    const std::string groupName = IsGroupSession(sessionType) ? m_ports.GroupName() : std::string();
    // Rebuilt because the earlier text was derived from the page record, not from this content.
    stored.notifyMsg = OutgoingNotifyText(stored.senderText, sessionType, groupName, kRichContent, root);
    stored.atState = param.rAtUserList.empty() ? 1 : 0;
    stored.atMemberIdList.clear();
    for (const auto& user : param.rAtUserList)
        stored.atMemberIdList.push_back(user.second.ID);
    // What a resend or a later load reads is the content that went out.
    if (!m_ports.UpdateMessage(key.msgKey, key.msgIndex, stored))
        LOG(ERROR) << "==>SendPicPendingMsg UpdateChatMsg=false" << "[msgIndex=" << key.msgIndex << "]";
    const bool sent = Send(stored, key, param.rAtUserList);
    m_ports.NoteOwnMsg(key);
    return sent;
}

// ---- files ------------------------------------------------------------------------------

bool ChatSender::StoreFile(const std::string& fileId, const std::wstring& name, int64_t size)
{
    // Stores a file message before its upload is done: the file id becomes the message id, and the
    // uri stays empty until SendFile fills it. A negative size is stored as 0, since the cast to
    // unsigned would turn -1 into a huge number.
    const std::string content =
        WriteCompactJson(MakeFileContent(name, static_cast<uint64_t>(std::max<int64_t>(size, 0)), std::string()));
    return StoreNew(NewKey(fileId), kFileContent, content);
}

void ChatSender::SendFile(const SendUserMessageReqUI& key, const std::wstring& name, int64_t size,
                          const std::string& uri)
{
    Quarn::ChatMessage stored;
    if (!m_ports.ReadMessage(key.msgKey, key.msgIndex, stored)) {
        LOG(ERROR) << "==>SetUploadFileInfo ReadChatMsg=false" << "[szMsgID=" << key.strMsgID << "]";
        Fail(key);
        return;
    }
    // Replaces the content stored without a uri, then updates the row before the request, so that
    // a later Resend finds the uri and can send the row again.
    SetContent(stored, WriteCompactJson(MakeFileContent(name, static_cast<uint64_t>(size), uri)));
    stored.sendTime = m_ports.Now();
    m_ports.UpdateMessage(key.msgKey, key.msgIndex, stored);
    // A request that did not go out shows failed and can be sent again.
    if (!Send(stored, key, {}))
        Fail(key);
}

// Tells the peer of a one-to-one chat that the file has arrived. The two sides get different
// texts: the peer's carries the name as given, the own row the name the file was saved under.
// Other session types return false before anything is stored.
bool ChatSender::SendFileDownloadReport(int64_t serverMsgId, int64_t size, const std::wstring& name,
                                        const std::wstring& savedName)
{
    if (m_ports.SessionType() != kSessionP2P)
        return false;
    const std::string peerText = BuildFileDownloadedEvent(serverMsgId, WideToUtf8(name), size);
    const std::string ownText = BuildFileDownloadedEvent(serverMsgId, WideToUtf8(savedName), size);

    const SendUserMessageReqUI key = NewKey(CreateGuidString());
    // A notice, never a message that asks for receipts.
    Quarn::ChatMessage own = Build(key, kEventContent, ownText, {});
    own.msgType = 1;
    own.notifyMsg = "对方已成功接收您发送的文件";
    own.msgFlag.clear();
    m_ports.SaveMessage(key.msgKey, own);

    // Copied from the own row, so both sides share all fields but the content.
    SessionMessage message = own;
    message.content.assign(peerText.begin(), peerText.end());
    const bool sent = m_ports.RequestUserMessage(key, ZelkChatMsgHelper::MakeSendUserMessageRequest(message));
    if (sent)
        LOG(INFO) << "==>_SendFileDownloadReport ReqSendUserMessage=Succ:" << "[FileMsgID=" << serverMsgId << "]";
    else
        LOG(ERROR) << "==>_SendFileDownloadReport ReqSendUserMessage=false:" << "[FileMsgID=" << serverMsgId << "]";
    return sent;
}

// ---- confirmed and failed -----------------------------------------------------------------

void ChatSender::Confirm(const std::string& msgId)
{
    // Marks the send as answered but keeps the entry, and shows state 0. An id that was not sent
    // from here gets no entry, just the state on the page.
    const auto own = m_ownSends.find(msgId);
    if (own != m_ownSends.end())
        own->second = false;
    m_ports.ShowMsgStatus(msgId, 0);
}

void ChatSender::Fail(const SendUserMessageReqUI& key)
{
    // Keeps the whole key, not just the id, because a resend needs the session and index to find
    // the row. Failing the same message again overwrites its entry.
    m_failedSends[key.strMsgID] = key;
    LOG(INFO) << "set fail signature,index:" << key.msgIndex;
    m_ports.ShowMsgStatus(key.strMsgID, 2);
}

void ChatSender::ShowUnconfirmed(const std::string& msgId, double index)
{
    // Decides what to show for a message the server has not confirmed. A recorded failure shows 2,
    // and a send still under way shows 1. Anything else, such as a message this object has no
    // record of, is recorded as failed through Fail, so it can be sent again.
    const auto own = m_ownSends.find(msgId);
    const bool failed = m_failedSends.count(msgId) != 0;
    if (failed || (own != m_ownSends.end() && own->second)) {
        m_ports.ShowMsgStatus(msgId, failed ? 2 : 1);
        return;
    }
    Fail(KeyOf(msgId, index));
}

// Hands a failure out once: the entry is erased, so a second call for the same id returns false
// until the message fails again. key is left as it was when nothing is found.
bool ChatSender::TakeFailure(const std::string& msgId, SendUserMessageReqUI& key)
{
    const auto failed = m_failedSends.find(msgId);
    if (failed == m_failedSends.end())
        return false;
    key = failed->second;
    m_failedSends.erase(failed);
    return true;
}

// Drops both the failure and the send mark; after that ShowUnconfirmed treats the id as unknown.
void ChatSender::Forget(const std::string& msgId)
{
    m_failedSends.erase(msgId);
    m_ownSends.erase(msgId);
}

// Moves the stored time to now and rewrites the row otherwise as it was read. The row is read
// afresh, so changes stored in the meantime are kept.
void ChatSender::TouchSendTime(const SendUserMessageReqUI& key)
{
    Quarn::ChatMessage stored;
    if (!m_ports.ReadMessage(key.msgKey, key.msgIndex, stored)) {
        LOG(ERROR) << "==>SendMsgFailure ReadChatMsg=false" << "[msgType=" << key.msgKey.msgType << "]"
                   << "[typeId=" << key.msgKey.typeId << "]" << "[msgIndex=" << key.msgIndex << "]";
        return;
    }
    stored.sendTime = m_ports.Now();
    if (!m_ports.UpdateMessage(key.msgKey, key.msgIndex, stored))
        LOG(ERROR) << "==>SendMsgFailure UpdateChatMsg=false" << "[msgType=" << key.msgKey.msgType << "]"
                   << "[typeId=" << key.msgKey.typeId << "]" << "[msgIndex=" << key.msgIndex << "]";
}

} // namespace Zelk
