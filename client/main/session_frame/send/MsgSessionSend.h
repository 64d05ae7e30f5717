// The chat window's send button: checks the composer's input, takes it apart
// into a composed message and gives it to the sender (a message with
// pictures is shown here first). The window it
// works for is reached only through IMsgSendHost, so the whole path runs
// without a window. Everything here runs on the user-interface thread.
#pragma once

#include "ZelkUIChatMsg.h"
#include "login/DeviceSessionSignals.h"
#include "main/session_frame/content/MsgContent.h"
#include "main/session_frame/send/ChatSender.h"
#include "main/session_frame/send/MsgSendRecord.h"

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

// What the send button needs of its chat window, beyond what the sender
// needs. The defaults read the client's roster, settings and program folder.
class IMsgSendHost : public IChatSendPorts {
public:
    // The composer "rich_send"; null when the window has none.
    virtual DuiLib::CRichEditUI* SendInput() = 0;
    // The one-to-one peer has left the company.
    virtual bool IsPeerLeft() const = 0;
    // Shown for 5 s.
    virtual void ShowBubbleTip(const std::wstring& text, bool show) = 0;

    // The page control and the records model; null when the window has no
    // page control.
    virtual IChatPage* ChatPage() = 0;
    virtual ChatPageRecords* PageRecords() = 0;

    bool GetOwnPerson(std::string& name, int& departmentId) override;
    int64_t Now() override;
    int64_t ServerNow() override;
    // UTF-8; empty when the roster has none.
    virtual std::string DepartmentName(int departmentId);
    // Where the composer's pictures are copied before they are sent; empty:
    // the account's image cache folder.
    virtual std::wstring ImageCacheFolder();
    // A user's head picture file.
    virtual std::wstring UserHeadIconPath(int userId);
    // Ends with a separator.
    virtual std::wstring ProgramDir();
};

// The embedded objects of a rich edit as the content code reads them.
class RichEditInputObjects : public IRichInputObjects {
public:
    explicit RichEditInputObjects(DuiLib::CRichEditUI* input) : m_input(input) {}
    std::vector<InputObject> GetObjects() const override;

private:
    DuiLib::CRichEditUI* m_input;
};

// The send button: it takes the input apart into a composed message and
// hands it to the sender.
class CMsgSessionSend {
public:
    CMsgSessionSend(IMsgSendHost& host, ChatSender& sender) : m_host(host), m_sender(sender) {}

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
    // The head of the page's record of an own message sent from here: its
    // message fields (asking for receipts when the session does) and the own
    // person's fields (drawn as the computer between own devices).
    Json::Value MakeOwnPageRecord(const std::string& msgId, bool top, bool sending, bool done, bool withDepartment);

private:
    void SendWithoutPictures(const SendTxtPicParam& param, const std::map<std::string, AtUserInfo>& atUsers);
    void SendWithPictures(const SendTxtPicParam& param);
    void EmptyInput();

    IMsgSendHost& m_host;
    ChatSender& m_sender;
};

} // namespace Zelk
