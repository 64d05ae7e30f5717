// The chat window's test fixture: the window on its own skin with a
// recording page in place of the web view, its services answered by the
// fixture, and the signals it emits recorded.
#pragma once

#include "main/session_frame/MsgSessionFrame.h"

#include "common/SystemHelper.h"
#include "main/filemanager/FileManagerFrame.h"
#include "main/session_frame/page/CEFSessionJS.h"
#include "main/session_frame/send/MsgSessionSend.h"
#include "main/session_frame/input/WndAt.h"
#include "main/summaries/SessionSharedIcon.h"
#include "main/session_label/SessionLayout.h"

#include "login/DeviceSessionSignals.h"
#include "login/LoginCookie.h"

#include "ZelkConfigDB.h"
#include "ZelkImmsgDB.h"

#include <duilib/UIlib.h>
#include <win/testing/VirtualTime.h>

#include "WinTestSupport.h"

#include <EventWait.h>

#include <json/json.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace chatframe_fixture {

using zelktest::Pump;

using namespace DuiLib;
using namespace Zelk;

// The user the tests are logged in as: the constructor puts it in the login context, the ownUserId
// service answers with it, and Text() picks the sender's name by it.
constexpr int kOwnId = 1001;

// The page as a list of the scripts run in it.
struct PageLog {
    // What RecordingPage answers when asked about its state. The page starts out present but not
    // loaded, and running scripts changes neither flag, so a test that needs a loaded page sets it
    // here.
    bool exists = true;
    bool loaded = false;
    struct Call {
        std::string script;
        std::string text;
        // Means something different per script: from history for InsertMsgs, more to view for
        // ViewMore, upload rather than download for FileInterrupt and FileComplete. Scripts
        // without a flag leave it false.
        bool flag = false;
    };
    std::vector<Call> calls;

    // The scripts that put records into the page and set it up.
    std::vector<std::string> Scripts() const
    {
        std::vector<std::string> names;
        for (const Call& c : calls)
            if (c.script == "InsertMsgs" || c.script == "setChatInfo")
                names.push_back(c.script);
        return names;
    }
    // Counts from zero over the same two scripts that Scripts() lists. The countdown sits behind
    // the &&, so other scripts don't use it up: with ViewMore, setChatInfo, InsertMsgs recorded,
    // Nth(1) skips ViewMore, drops n to 0 at setChatInfo and returns InsertMsgs. The reference
    // points into calls, so a later script may invalidate it.
    const Call& Nth(size_t n) const
    {
        // Static so that the reference stays good after the return. Asking past the end thus gives
        // a call with empty script and text instead of a crash.
        static const Call none;
        for (const Call& c : calls)
            if ((c.script == "InsertMsgs" || c.script == "setChatInfo") && n-- == 0)
                return c;
        return none;
    }
};

class RecordingPage : public IChatPage {
public:
    // The log is borrowed and must outlive the page. The fixture's own PageLog does, as the window
    // is destroyed before it.
    explicit RecordingPage(PageLog* log) : m_log(log) {}
    bool Exists() const override { return m_log->exists; }
    bool IsLoaded() const override { return m_log->loaded; }
    void InsertMsgs(const std::string& json, bool fromHistory) override { Add("InsertMsgs", json, fromHistory); }
    void SetChatInfo(const std::string& json) override { Add("setChatInfo", json); }
    void SetMsgStatus(const std::string& msgId, int state) override
    {
        // Id and state share the one text field, so message m1500 with state 2 is recorded as
        // "m1500:2". Tests must match the script names exactly as they are spelled in these calls.
        Add("setMsgSatus", msgId + ":" + std::to_string(state));
    }
    void ViewMore(bool more) override { Add("ViewMore", "", more); }
    void ShowTopNotice(const std::string& json) override { Add("ShowTopNotice", json); }
    // Only the user id is kept; the second argument is dropped, so a test can't check it through
    // the log.
    void UpdateAvatar(const std::string& userId, const std::string&) override { Add("updateAvatar", userId); }
    void ReplacePicture(const std::string& id, const std::string&, int, int, bool) override
    {
        Add("ReplacePicture", id);
    }
    void RemoveMsgById(const std::string& msgId, const std::wstring& notice) override
    {
        Add("RemoveMsgById", msgId + "|" + Narrow(notice));
    }
    void SetReportTitle(const std::string& msgId, const std::string& title) override
    {
        Add("setreporttitle", msgId + "|" + title);
    }
    void SetFileInvalid(const std::wstring&) override { Add("setFileInvalid", ""); }
    void ScrollToBottom() override { Add("deScroll2Bottom", ""); }
    // The file cards' scripts carry the file id as their text.
    void StartUpload(const std::wstring& id) override { Add("startUpload", Narrow(id)); }
    void StartDownload(const std::wstring& id) override { Add("startDownload", Narrow(id)); }
    void CancelUpload(const std::wstring& id, bool flag) override { Add("cancelUpload", Narrow(id), flag); }
    void CancelDownload(const std::wstring& id, bool flag) override { Add("cancelDownload", Narrow(id), flag); }
    void FileInterrupt(const std::wstring& id, bool upload) override { Add("FileInterrupt", Narrow(id), upload); }
    void FileComplete(const std::wstring& id, bool upload) override { Add("FileComplete", Narrow(id), upload); }
    // The double is dropped and only the whole percent recorded, as "id:percent".
    void SetFilePos(const std::wstring& id, double, int percent) override
    {
        Add("SetFilePos", Narrow(id) + ":" + std::to_string(percent));
    }
    void ChangeFileNameAfterSave(const std::wstring& id, const std::wstring& path) override
    {
        Add("changeFileNameAfterSave", Narrow(id) + ":" + Narrow(path));
    }

private:
    void Add(const char* script, const std::string& text, bool flag = false)
    {
        m_log->calls.push_back({script, text, flag});
    }
    // The log holds UTF-8 throughout, so wide ids, notices and paths can be compared with plain
    // string literals.
    static std::string Narrow(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }
    PageLog* m_log;
};

struct Asked {
    std::vector<std::pair<int, int>> groups; // (group id, flag)
    std::vector<int> users;
    std::vector<std::pair<int, int>> memberLists;
    int sends = 0;
};

// Builds a one-item text message whose id and time follow from the index: 2.5 gives id "m2500" and
// a time two seconds past the base. Indexes less than a thousandth apart can share an id, and the
// time ignores the fraction. The index times 1000 must fit an int.
inline _tagUserMsg Text(double index, int sender, const std::string& text)
{
    _tagUserMsg msg;
    msg.szMsgId = "m" + std::to_string(static_cast<int>(index * 1000));
    msg.nMsgType = 4;
    msg.dMsgIdx = index;
    msg.nSenderId = sender;
    msg.szSenderName = sender == kOwnId ? "张三" : "李四";
    msg.llSendTime = 1765600000 + static_cast<int64_t>(index);
    Json::Value root;
    Json::Value item;
    item["type"] = 0;
    item["text"] = text;
    // The content is an array even for a single text; FirstText() reads the same content[0].text
    // path back.
    root["content"].append(item);
    msg.szContent = Json::FastWriter().write(root);
    return msg;
}

// Joins the first text of each record with commas, in the array's order: two records "a" and "b"
// give "a,b", which lets a test check content and order in one comparison. An empty array gives an
// empty string.
inline std::string FirstText(const std::string& recordsJson)
{
    Json::Value records;
    Json::Reader().parse(recordsJson, records);
    std::string texts;
    for (const Json::Value& record : records)
        texts += (texts.empty() ? "" : ",") + record["content"][0]["text"].asString();
    return texts;
}

// A text or an event, which the chat window's sender sends as texts.
inline bool IsText(const SessionMessage& message) { return message.contentType == 4 || message.contentType == 6; }

class Receiver : public sigslot::has_slots<> {
public:
    void OnResend(const SendUserMessageReqUI& reqUI) { resent.push_back(reqUI.strMsgID); }
    // A text or event request that went out, as "type:key:content type:content".
    void OnSend(const SendUserMessageReqUI& key, const SessionMessage& message)
    {
        // Other content types are left out of sent, so file and picture requests don't disturb a
        // test's list of texts.
        if (!IsText(message))
            return;
        // For example, type 1, key 2002, content type 4 and content "hi" are recorded as
        // "1:2002:4:hi".
        sent.push_back(std::to_string(key.msgKey.msgType) + ":" + std::to_string(key.msgKey.typeId) + ":" +
                       std::to_string(message.contentType) + ":" +
                       std::string(message.content.begin(), message.content.end()));
    }
    std::vector<std::string> sent;
    std::vector<std::string> resent;
    void OnRequest(int type, int key, double index, int count, int sessionId, bool more)
    {
        requests.emplace_back(type, key, index, count, sessionId, more);
    }
    // Fields stand in the order of the signal's arguments, so a test can compare a whole request
    // with one tuple.
    std::vector<std::tuple<int, int, double, int, int, bool>> requests;
};

class MsgSessionFrameTest : public ::testing::Test {
protected:
    MsgSessionFrameTest()
    {
        m_context = new LoginUnities(nullptr, nullptr, PasswordCipherSettings());
        m_context->SetUserId(kOwnId);
        // Installed for the whole process, not just this fixture, which is why the destructor puts
        // null back.
        LoginUnities::SetInstanceForTesting(m_context);
        SessionIconSources icons;
        // Both icon requests report success but fetch nothing, so no test depends on a real user
        // lookup or download.
        icons.askUserInfo = [](int) { return true; };
        icons.askHeadDownload = [](int) { return true; };
        SetSessionIconSources(icons);
        DeviceSessionSignals::GetInstance().SignalRequestRecordMsg.connect(&receiver, &Receiver::OnRequest);
        DeviceSessionSignals::GetInstance().SignalResendUserMsg.connect(&receiver, &Receiver::OnResend);
    }
    ~MsgSessionFrameTest() override
    {
        // The window goes first, and the pump then handles events still queued, while the signals,
        // icon sources and login context are all in place. Tearing those down earlier would let
        // late events run without them.
        frame.reset();
        Pump();
        DeviceSessionSignals::GetInstance().SignalRequestRecordMsg.disconnect(&receiver);
        DeviceSessionSignals::GetInstance().SignalResendUserMsg.disconnect(&receiver);
        ResetSessionIconSources();
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    // Most answers capture the fixture and read its fields when called, so a test can change
    // settings, colour or members after Open(). The enterKeyFromStore, transfers and
    // desktopHandOffs fields, and whether openFile and showInFolder are set, are read here once
    // and must be chosen before Open().
    SessionFrameServices Services()
    {
        SessionFrameServices s;
        s.stores = [this] { return stores; };
        s.ownUserId = [] { return kOwnId; };
        s.systemConfig = [this](const std::string& name, std::string& value) {
            const auto it = settings.find(name);
            // An unknown name returns false and leaves the caller's value untouched.
            if (it == settings.end())
                return false;
            value = it->second;
            return true;
        };
        s.askGroup = [this](int id, int flag) { asked.groups.emplace_back(id, flag); };
        s.askUserInfo = [this](int id) { asked.users.push_back(id); };
        // The group id is ignored: every group has the same members.
        s.groupMembers = [this](int, GroupMemberExSeq& list) {
            list = members;
            return true;
        };
        s.askGroupMembers = [this](int id, int flag) { asked.memberLists.emplace_back(id, flag); };
        s.userLeft = [this](int id) { return id == leftUser; };
        if (!enterKeyFromStore)
            s.enterNeedsCtrl = [this] { return enterNeedsCtrl; };
        s.ownPcOffline = [this] { return offline; };
        s.transfers = transfers;
        s.sendUserMessage = [this](const SendUserMessageReqUI& key, const SendUserMessageRequest& request) {
            // Recorded before the result is decided, so refused sends show up too. Group sends
            // aren't added here; their texts appear in receiver.sent.
            userSends.emplace_back(key, request);
            receiver.OnSend(key, request.msg);
            // Texts then take the helper's result, and sendsGoOut decides only for the rest.
            if (sendsReachTheHelper && IsText(request.msg))
                return ZelkChatMsgHelper::GetInstance()->ReqSendUserMessage(key, request);
            return sendsGoOut;
        };
        s.sendGroupMessage = [this](const SendUserMessageReqUI& key, const SendGroupMsgRequest& request) {
            receiver.OnSend(key, request.msg);
            if (sendsReachTheHelper && IsText(request.msg))
                return ZelkChatMsgHelper::GetInstance()->ReqSendGroupMessage(key, request);
            return sendsGoOut;
        };
        // Every page made writes to the same log, so the calls carry on in one list if the window
        // makes another.
        s.makePage = [this] { return std::make_unique<RecordingPage>(&page); };
        s.chooseColour = [this](HWND, uint32_t& chosen) {
            // Written even when colourChosen is false, so the return value alone tells whether a
            // colour was picked.
            chosen = colour;
            return colourChosen;
        };
        s.capture = [this](HWND) { return captured; };
        s.sendFileAllowed = [this] { return sendFileAllowed; };
        s.viewPicture = [this](const std::wstring& path) {
            viewed.push_back(path);
            return true;
        };
        // Takes precedence: openFile and showInFolder set by the test are ignored in this case.
        if (desktopHandOffs) {
            const SessionFrameServices desktop = DefaultSessionFrameServices();
            s.openFile = desktop.openFile;
            s.showInFolder = desktop.showInFolder;
        } else {
            if (openFile)
                s.openFile = [this](const std::wstring& path, std::function<void(bool)> done) {
                    // The answer arrives before the service call returns, so no pumping is needed
                    // for it. The function is looked up at call time and may be swapped after
                    // Open(), but not emptied.
                    done(openFile(path));
                };
            if (showInFolder)
                s.showInFolder = [this](const std::wstring& path, std::function<void(bool)> done) {
                    done(showInFolder(path));
                };
        }
        s.withWebView = false;
        s.withRoster = false;
        return s;
    }

    // Opens the window and returns it still owned by the fixture, so the pointer dies with the
    // next Open(). On a second call the new window is built before the old one is destroyed. Pass
    // countSends as false to leave out the counting send handler.
    CMsgSessionFrame* Open(int type, int key, bool ownDevice = false, HWND parent = nullptr, bool countSends = true)
    {
        frame = std::make_unique<CMsgSessionFrame>(type, key, 77, ownDevice, Services());
        if (countSends)
            frame->SetSendHandler([this](CMsgSessionFrame&) { ++asked.sends; });
        // A failure is reported but doesn't stop the test: the ASSERT form can't be used in a
        // function that returns a value.
        EXPECT_TRUE(frame->CreateChild(parent));
        frame->ShowWindow(true, false);
        // Lets events queued by creating and showing the window run before the test looks at it.
        Pump();
        return frame.get();
    }

    LoginUnitiesPtr m_context;
    PageLog page;
    Asked asked;
    Receiver receiver;
    bool enterNeedsCtrl = false;
    // The send key read from the configuration store, as in the program.
    bool enterKeyFromStore = false;
    std::map<std::string, std::string> settings;
    GroupMemberExSeq members;
    int leftUser = 0;
    bool offline = false;
    // Files and pictures: none unless a test gives the window its transfers.
    std::shared_ptr<IChatTransfers> transfers;
    // The colour chooser's answer and whether the screen capture took one.
    uint32_t colour = 0;
    bool colourChosen = true;
    bool captured = false;
    bool sendFileAllowed = true;
    // The pictures handed to the picture viewer.
    std::vector<std::wstring> viewed;
    // The desktop's opener and file manager, answering at once; null:
    // nothing is there. desktopHandOffs: the program's own instead.
    std::function<bool(const std::wstring&)> openFile, showInFolder;
    bool desktopHandOffs = false;
    // The window's own sends and whether their requests go out.
    std::vector<std::pair<SendUserMessageReqUI, SendUserMessageRequest>> userSends;
    bool sendsGoOut = true;
    // Texts go on to the chat helper (and its server) as in the program.
    bool sendsReachTheHelper = false;
    SessionFrameServices::Stores stores;
    // Declared last so that it is destroyed before the fields its services read.
    std::unique_ptr<CMsgSessionFrame> frame;
};

} // namespace chatframe_fixture
