// The one owner of the user's outgoing messages in a chat window. Whatever a
// message holds (a composed text with pictures, a file, a download report),
// its stored form is built here (its flag as msg/MsgFlags.h decides), stored where this class decides, sent
// through one request, and ends confirmed by the server's answer or failed
// and kept for a resend. A message with pictures waits here for its uploads.
// The session manager hears the answers of every send (they reach windows
// that did not send, too) and keeps the texts awaiting one. User-interface
// thread only.
#pragma once

#include "ZelkUIChatMsg.h"
#include "login/DeviceSessionSignals.h"
#include "main/session_frame/content/MsgContent.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace Zelk {

// What the sender needs of its chat window and of the client: the session,
// the store, the server's send requests, the picture uploads and the page.
class IChatSendPorts {
public:
    virtual ~IChatSendPorts() = default;

    virtual int SessionType() const = 0;
    virtual int SessionKey() const = 0;
    // Names the per-session tables of the message store.
    virtual int SessionId() const = 0;
    virtual int OwnUserId() const = 0;
    // The chat with the user's own other device.
    virtual bool IsMyDevice() const = 0;
    // The session's local user configuration (JSON); empty when none.
    virtual std::string LocalUserConfig() = 0;
    // The provisional index of a new own message of the session.
    virtual double GetNewMsgIdx() = 0;
    // The own person's name (UTF-8) and department; false when the roster
    // has no record.
    virtual bool GetOwnPerson(std::string& name, int& departmentId) = 0;
    // The group's or discussion's name for the notification text; empty
    // when not known.
    virtual std::string GroupName() = 0;
    // The composer's format, which a message's content is written in.
    virtual ComposerFormat InputFormat() const = 0;
    // The device the client registered as; 0 before the login.
    virtual int DeviceRegId() = 0;
    // Seconds since 1970.
    virtual int64_t Now() = 0;
    // Seconds since 1970 by the server's clock as last heard; what a text's
    // stored time is until the server's answer gives its own.
    virtual int64_t ServerNow() = 0;
    // The id the recent list files the session under; 0 when it has none.
    virtual int RecentSessionId() = 0;
    // The stored session's id; false when the store has no such session.
    virtual bool StoredSessionId(int& sessionId) = 0;

    // The message store.
    virtual bool SaveMessage(const ChatMsgKey& key, Quarn::ChatMessage& record) = 0;
    virtual bool ReadMessage(const ChatMsgKey& key, double index, Quarn::ChatMessage& record) = 0;
    virtual bool UpdateMessage(const ChatMsgKey& key, double index, const Quarn::ChatMessage& record) = 0;
    // The send records (the composed message as JSON) by message id.
    virtual bool SetSendTxtPicParam(const std::string& msgId, const std::string& json) = 0;
    virtual bool GetSendTxtPicParam(const std::string& msgId, std::string& json) = 0;
    virtual void DeleteSendTxtPicParam(const std::string& msgId) = 0;

    // The server's send requests; true when the request went out.
    virtual bool RequestUserMessage(const SendUserMessageReqUI& key, const SendUserMessageRequest& request) = 0;
    virtual bool RequestGroupMessage(const SendUserMessageReqUI& key, const SendGroupMsgRequest& request) = 0;
    // The session manager sends a stored text again.
    virtual void ResendText(const SendUserMessageReqUI& key) = 0;
    // The session manager awaits the server's answer to a text sent here.
    virtual void NotePendingText(const SendUserMessageReqUI& key) = 0;

    // Starts one upload per picture (key -> local file; the key names the
    // transfer) and gives the upload ids. False when any upload could not be
    // started; none is then left running.
    virtual bool UploadPicture(const std::map<std::string, std::wstring>& images, std::vector<int>& uploadIds) = 0;
    // An uploaded picture's file is what its uri shows from now on.
    virtual void KeepUploadedPicture(const std::string& uri, const std::wstring& path) = 0;
    // Stops uploads that no message waits for any more.
    virtual void CancelUploads(const std::vector<int>& uploadIds) = 0;
    // The one-second check that ages the messages waiting for pictures runs
    // while one waits.
    virtual void RunPictureCheck(bool run) = 0;

    // The records model knows the message by its id and index.
    virtual void NoteOwnMsg(const SendUserMessageReqUI& key) = 0;
    // The page's state of a message: 0 sent, 1 on its way, 2 failed.
    virtual void ShowMsgStatus(const std::string& msgId, int status) = 0;
    // An own text shows on the page as just sent, and the input has the focus.
    virtual void ShowText(const _tagUserMsg& record) = 0;
};

// A message with pictures waiting for them to be uploaded.
struct PicPendingMsg {
    SendUserMessageReqUI key;
    int age = 0;
    std::vector<int> uploads;
};

class ChatSender {
public:
    // Ticks of the picture check after which a message still waiting for its
    // pictures fails.
    static constexpr int kPictureTicks = 31;
    // Content types of the messages sent here.
    static constexpr int kFileContent = 3;
    static constexpr int kRichContent = 4;
    static constexpr int kEventContent = 6;

    explicit ChatSender(IChatSendPorts& ports) : m_ports(ports) {}

    // The key of a new own message of the session.
    SendUserMessageReqUI NewKey(const std::string& msgId);
    // The key of a message of the session at its local index.
    SendUserMessageReqUI KeyOf(const std::string& msgId, double index) const;
    // The stored form of an outgoing message, on its way (state 2).
    Quarn::ChatMessage Build(const SendUserMessageReqUI& key, int contentType, const std::string& content,
                             const std::map<std::string, AtUserInfo>& atUsers);
    // The page asks for receipts on the user's own messages of the session.
    bool AsksReceipts();
    // The own-device marker the page draws an own message with.
    std::string OwnDeviceMarker() const;

    // A text without pictures (content type kRichContent) or an event
    // (kEventContent): built, stored, sent; shown when show, and then marked
    // failed at once when it did not go out. False when it did not go out.
    bool SendText(int contentType, const std::string& content, bool show,
                  const std::map<std::string, AtMemberInfo>& atMembers);

    // A composed message with pictures, shown already: stored with the
    // page's record as its content until its pictures are up, its send
    // record kept, its uploads started. False when it failed at once (it is
    // then marked failed).
    bool SendWithPictures(const SendUserMessageReqUI& key, const SendTxtPicParam& param,
                          const std::string& pageRecord);
    // A picture's upload ended. A picture of no waiting message is ignored.
    void OnPictureUploaded(const std::string& pictureKey, const std::string& uri, bool success, int uploadId);
    // One tick of the picture check: messages that waited too long fail.
    void AgePictureWaits();
    bool FindPicPendingMsg(const std::string& msgId, SendUserMessageReqUI& key) const;
    bool RemovePicPendingMsg(const std::string& msgId);
    const std::list<PicPendingMsg>& PicPendingMsgs() const { return m_picPending; }

    // A file being sent: its message is stored now with no uri, and goes out
    // once the file is up (SendFile). False when it was not stored.
    bool StoreFile(const std::string& fileId, const std::wstring& name, int64_t size);
    // The file is up: its stored message gets the uri and goes out; a
    // message that cannot be read back or go out shows failed.
    void SendFile(const SendUserMessageReqUI& key, const std::wstring& name, int64_t size, const std::string& uri);
    // Tells the sender of a one-to-one file that it was downloaded; the own
    // copy of the report, stored, names the file as it was saved.
    bool SendFileDownloadReport(int64_t serverMsgId, int64_t size, const std::wstring& name,
                                const std::wstring& savedName);

    // Sends a stored outgoing message; false when the request did not go out.
    bool Send(const Quarn::ChatMessage& record, const SendUserMessageReqUI& key,
              const std::map<std::string, AtUserInfo>& atUsers);
    // Sends a failed message again: a text through the session manager, a
    // message with pictures once they are up again, a file message at once.
    void Resend(const SendUserMessageReqUI& key);

    // An own message shown as just sent (its answer is awaited).
    void Track(const std::string& msgId) { m_ownSends[msgId] = true; }
    // The server's answer took the message.
    void Confirm(const std::string& msgId);
    // The message failed: it shows failed and is kept for a resend (the
    // newest failure is what a resend sends).
    void Fail(const SendUserMessageReqUI& key);
    // A message the server has not confirmed, shown from the store: one on
    // its way from here stays so, one failed here keeps its failure, any
    // other is failed.
    void ShowUnconfirmed(const std::string& msgId, double index);
    // The failure of a message, taken for a resend; false when none is kept.
    bool TakeFailure(const std::string& msgId, SendUserMessageReqUI& key);
    bool IsFailed(const std::string& msgId) const { return m_failedSends.count(msgId) != 0; }
    // The message was deleted.
    void Forget(const std::string& msgId);
    // The failed message's stored time becomes now.
    void TouchSendTime(const SendUserMessageReqUI& key);
    // The user's messages sent from this window, by id: true while the
    // server's answer is awaited.
    const std::map<std::string, bool>& OwnSends() const { return m_ownSends; }

private:
    // The message waiting for the upload; null when none does.
    const PicPendingMsg* FindUploadWaiter(int uploadId) const;
    void AwaitPictures(const SendUserMessageReqUI& key, const std::vector<int>& uploads);
    bool StoreNew(const SendUserMessageReqUI& key, int contentType, const std::string& content);
    bool SendComposed(const SendUserMessageReqUI& key, const SendTxtPicParam& param);
    bool StoreAndSendText(const _tagUserMsg& record, const SendUserMessageReqUI& key);

    IChatSendPorts& m_ports;
    std::map<std::string, bool> m_ownSends;
    std::map<std::string, SendUserMessageReqUI> m_failedSends;
    std::list<PicPendingMsg> m_picPending;
};

} // namespace Zelk
