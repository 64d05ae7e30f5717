// The chat window's send button: checks the composer's input, takes it apart
// into a composed message and either hands it to the session manager (no
// pictures) or shows, stores and uploads it (pictures). The window it works
// for is reached only through IMsgSendHost, so the whole path runs without a
// window. Everything here runs on the user-interface thread.
#pragma once

#include "ZelkUIChatMsg.h"
#include "login/DeviceSessionSignals.h"
#include "main/session_frame/MsgContent.h"

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace DuiLib {
class CRichEditUI;
}

namespace Zelk {

class IChatPage;
class ChatPageRecords;

// Refusals of the send button, shown in the window's bubble tip.
extern const wchar_t kSendTipPeerLeft[];
extern const wchar_t kSendTipTooLong[];
extern const wchar_t kSendTipBlank[];
extern const wchar_t kSendTipTooManyPictures[];

constexpr int kMaxSendChars = 3000;
constexpr int kMaxSendPictures = 5;

// What the send button needs of its chat window. The defaults read the
// client's roster, settings and program folder.
class IMsgSendHost {
public:
    virtual ~IMsgSendHost() = default;

    // The composer "rich_send"; null when the window has none.
    virtual DuiLib::CRichEditUI* SendInput() = 0;
    virtual int SessionType() const = 0;
    virtual int SessionKey() const = 0;
    // Names the per-session tables of the message store.
    virtual int SessionId() const = 0;
    virtual int OwnUserId() const = 0;
    // The chat with the user's own other device.
    virtual bool IsMyDevice() const = 0;
    // The one-to-one peer has left the company.
    virtual bool IsPeerLeft() const = 0;
    virtual ComposerFormat InputFormat() const = 0;
    // Shown for 5 s.
    virtual void ShowBubbleTip(const std::wstring& text, bool show) = 0;

    // The page control and the records model; null when the window has no
    // page control.
    virtual IChatPage* ChatPage() = 0;
    virtual ChatPageRecords* PageRecords() = 0;

    // The session's local user configuration (JSON); empty when none.
    virtual std::string LocalUserConfig() = 0;
    // The provisional index of a new own message of the session.
    virtual double GetNewMsgIdx() = 0;
    // Builds the outgoing record of a message (content type, content JSON,
    // no mentions) and stores it; false when it was not stored.
    virtual bool SaveOutgoingMsg(const SendUserMessageReqUI& key, int contentType, const std::string& content) = 0;
    // The send records of the session (message id -> JSON), and one more.
    virtual bool SetSendTxtPicParam(const std::string& msgId, const std::string& json) = 0;
    virtual std::map<std::string, std::string> GetSendTxtPicParamList() = 0;
    // Starts one upload per picture (key -> local file; the key names the
    // transfer) and gives the upload ids. False when any upload could not be
    // started; none is then left running.
    virtual bool UploadPicture(const std::map<std::string, std::wstring>& images, std::vector<int>& uploadIds) = 0;
    // The message waits for its pictures (the window's check timer ages it).
    virtual void AddPicPendingMsg(const SendUserMessageReqUI& key, const std::vector<int>& uploadIds) = 0;
    // Marks a shown message failed (state 2) and remembers it for a resend.
    virtual void AddFailSignature(const SendUserMessageReqUI& key) = 0;

    // The own person's name (UTF-8) and department; false when the roster has
    // no record.
    virtual bool GetOwnPerson(std::string& name, int& departmentId);
    // UTF-8; empty when the roster has none.
    virtual std::string DepartmentName(int departmentId);
    // Where the composer's pictures are copied before they are sent; empty:
    // the account's image cache folder.
    virtual std::wstring ImageCacheFolder();
    // A user's head picture file.
    virtual std::wstring UserHeadIconPath(int userId);
    // Ends with a separator.
    virtual std::wstring ProgramDir();
    // Seconds since 1970.
    virtual int64_t Now();
};

// The send record (the composed message as JSON) kept until its message is
// through: every map is an array of one-member objects.
std::string SendParamToJson(const SendTxtPicParam& param);
// Tolerates missing or wrongly typed members.
SendTxtPicParam JsonToSendParam(const std::string& json);

// The @-mentions as the send signal carries them.
std::map<std::string, AtMemberInfo> ToAtMembers(const std::map<std::string, AtUserInfo>& users);

// The embedded objects of a rich edit as the content code reads them.
class RichEditInputObjects : public IRichInputObjects {
public:
    explicit RichEditInputObjects(DuiLib::CRichEditUI* input) : m_input(input) {}
    std::vector<InputObject> GetObjects() const override;

private:
    DuiLib::CRichEditUI* m_input;
};

class CMsgSessionSend {
public:
    explicit CMsgSessionSend(IMsgSendHost& host) : m_host(host) {}

    void OnBnClickedSend();

    // Without embedded objects every kind of blank goes from both ends of
    // the input; with them only blanks and paragraph breaks before the first
    // and after the last object (tabs stay).
    void TrimInput();
    // Positions of the first and last face, picture or @-mention of the
    // input; both -1 without one.
    void GetOleRange(long& last, long& first) const;

    Json::Value MakePageMsgInfo(const std::string& msgId, int64_t sendTime, bool own, bool top, double index,
                                bool sending, bool done) const;
    // deviceMarker: a message status marker; "AA1" draws the computer.
    Json::Value MakePageUserInfo(int userId, const std::string& name, const std::string& department,
                                 const std::string& deviceMarker) const;
    // The message id of the stored send record holding the picture; empty
    // when none does.
    std::string FindSendRecordOfPicture(const std::string& pictureKey) const;

private:
    void SendWithoutPictures(const SendTxtPicParam& param, const std::map<std::string, AtUserInfo>& atUsers);
    void SendWithPictures(const SendTxtPicParam& param);
    void EmptyInput();

    IMsgSendHost& m_host;
};

} // namespace Zelk
