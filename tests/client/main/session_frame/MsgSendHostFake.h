// A chat window for the send button and the sender: a real input box in a
// window of its own, a store of one session in memory, and everything else
// recorded.
#pragma once

#include "main/session_frame/page/ChatPageRecords.h"
#include "main/session_frame/send/ChatSender.h"
#include "main/session_frame/send/MsgSessionSend.h"

#include <EventWait.h>

#include <duilib/UICommonControls.h>
#include <duilib/UIContainer.h>
#include <duilib/UIManager.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace ZelkTest {

// Page scripts, as "name|argument".
class RecordingPage : public Zelk::IChatPage {
public:
    // A test sets these two flags itself. Nothing in the class changes them, and calls are
    // recorded whatever they say.
    bool exists = true;
    bool loaded = true;
    // Holds every recorded script in call order. It is not emptied here, so a test that looks at
    // one step clears it first.
    std::vector<std::string> calls;

    bool Exists() const override { return exists; }
    bool IsLoaded() const override { return loaded; }
    // The history flag becomes part of the script name, so Named("InsertMsgs") finds just the
    // calls made with fromHistory false and Named("InsertMsgs(his)") just the others.
    void InsertMsgs(const std::string& json, bool fromHistory) override
    {
        calls.push_back(std::string(fromHistory ? "InsertMsgs(his)|" : "InsertMsgs|") + json);
    }
    void SetChatInfo(const std::string& json) override { calls.push_back("setChatInfo|" + json); }
    void SetMsgStatus(const std::string& id, int state) override
    {
        // Lookups must use this exact spelling of the script name. SetMsgStatus("m1", 2) is kept
        // as "setMsgSatus|m1:2".
        calls.push_back("setMsgSatus|" + id + ":" + std::to_string(state));
    }
    // The methods with empty bodies leave no trace in calls, so a test cannot conclude from the
    // list that they were not called.
    void ViewMore(bool) override {}
    void ShowTopNotice(const std::string&) override {}
    void UpdateAvatar(const std::string&, const std::string&) override {}
    void ReplacePicture(const std::string&, const std::string&, int, int, bool) override {}
    void RemoveMsgById(const std::string&, const std::wstring&) override {}
    void SetReportTitle(const std::string&, const std::string&) override {}
    void SetFileInvalid(const std::wstring& id) override { File("setFileInvalid", id, ""); }
    void ScrollToBottom() override {}
    void StartUpload(const std::wstring& id) override { File("startUpload", id, ""); }
    void StartDownload(const std::wstring& id) override { File("startDownload", id, ""); }
    void CancelUpload(const std::wstring& id, bool flag) override { File("cancelUpload", id, flag ? "1" : "0"); }
    void CancelDownload(const std::wstring& id, bool flag) override { File("cancelDownload", id, flag ? "1" : "0"); }
    void FileInterrupt(const std::wstring& id, bool upload) override { File("FileInterrupt", id, upload ? "1" : "0"); }
    void FileComplete(const std::wstring& id, bool upload) override { File("FileComplete", id, upload ? "1" : "0"); }
    // The double is dropped and the percentage alone is kept: 50 percent for "f1" reads
    // "SetFilePos|f1:50".
    void SetFilePos(const std::wstring& id, double, int percent) override
    {
        File("SetFilePos", id, std::to_string(percent));
    }
    void ChangeFileNameAfterSave(const std::wstring& id, const std::wstring& path) override
    {
        File("changeFileNameAfterSave", id, QString::fromStdWString(path).toStdString());
    }

    // The calls of one script, each as its argument text.
    std::vector<std::string> Named(const std::string& script) const
    {
        std::vector<std::string> found;
        // The bar is compared along with the name, so a script whose name merely begins with the
        // wanted one does not match. Only the first bar separates; later ones stay in the returned
        // argument.
        for (const std::string& call : calls)
            if (call.compare(0, script.size() + 1, script + "|") == 0)
                found.push_back(call.substr(script.size() + 1));
        return found;
    }

private:
    // A file card's script as "name|id" or "name|id:value".
    void File(const char* script, const std::wstring& id, const std::string& value)
    {
        // An empty value drops the colon too: "startUpload|f1" against "cancelUpload|f1:1".
        calls.push_back(std::string(script) + "|" + QString::fromStdWString(id).toStdString() +
                        (value.empty() ? "" : ":" + value));
    }
};

// Answers the sender with fixed values and keeps what it is asked to do in public lists. The
// ...Works flags make single steps fail. It owns a real QWidget, so a QApplication must exist
// before one is built.
class FakeSendHost : public Zelk::IMsgSendHost {
public:
    // The parameters hide the members of the same name, in the initialisers and in the body. The 9
    // given to records is the session id that SessionId() returns.
    FakeSendHost(int type = 0, int key = 42, int ownId = 7)
        : type(type), key(key), ownId(ownId), records(page, recordHost, type, key, 9, ownId, false)
    {
        m_window.resize(600, 300);
        m_pm.Init(&m_window, nullptr);
        // The root is attached to the paint manager and the input added to the root, which by
        // duilib's rule makes them the owners; input stays a borrowed pointer that nobody here
        // deletes.
        auto* root = new DuiLib::CVerticalLayoutUI;
        input = new DuiLib::CRichEditUI;
        root->Add(input);
        m_pm.AttachDialog(root);
        m_window.show();
        // Laying out after show() and then running the event loop gives the input its place before
        // the first test step uses it.
        m_pm.UpdateLayout();
        zelktest::Pump();
    }

    DuiLib::CRichEditUI* SendInput() override { return input; }
    int SessionType() const override { return type; }
    int SessionKey() const override { return key; }
    int SessionId() const override { return 9; }
    int OwnUserId() const override { return ownId; }
    bool IsMyDevice() const override { return myDevice; }
    bool IsPeerLeft() const override { return peerLeft; }
    Zelk::ComposerFormat InputFormat() const override { return format; }
    // Requests to hide the tip are ignored, so tips lists each text shown, repeats included.
    void ShowBubbleTip(const std::wstring& text, bool show) override
    {
        if (show)
            tips.push_back(text);
    }
    // Not null even when page.exists is false; a missing page is expressed through Exists() alone.
    Zelk::IChatPage* ChatPage() override { return &page; }
    Zelk::ChatPageRecords* PageRecords() override { return &records; }
    std::string LocalUserConfig() override { return config; }
    double GetNewMsgIdx() override { return newIndex; }
    std::string GroupName() override { return "项目组"; }
    int DeviceRegId() override { return 5; }

    // The store: one session's messages by index.
    bool SaveMessage(const Zelk::ChatMsgKey& k, Quarn::ChatMessage& record) override
    {
        // The attempt goes into saved before saveWorks is looked at, so a refused save appears
        // there but not in store. The text is the content type, a bar and the raw content, such as
        // "3|{}".
        Zelk::SendUserMessageReqUI reqUI;
        reqUI.msgKey = k;
        reqUI.msgIndex = record.msg_idx;
        reqUI.strMsgID = record.msg_gid;
        saved.push_back({reqUI, std::to_string(record.contentType) + "|" +
                                    std::string(record.content.begin(), record.content.end())});
        if (!saveWorks)
            return false;
        store[record.msg_idx] = record;
        return true;
    }
    bool ReadMessage(const Zelk::ChatMsgKey&, double index, Quarn::ChatMessage& record) override
    {
        // The message key is ignored and the index must be the very same double that was saved. On
        // a miss the caller's record is left as it was.
        const auto found = store.find(index);
        if (found == store.end())
            return false;
        record = found->second;
        return true;
    }
    bool UpdateMessage(const Zelk::ChatMsgKey&, double index, const Quarn::ChatMessage& record) override
    {
        // Without this check operator[] would add the message, and an update of an unknown index
        // would pass as a success.
        if (!store.count(index))
            return false;
        store[index] = record;
        return true;
    }
    bool SetSendTxtPicParam(const std::string& msgId, const std::string& json) override
    {
        sendRecords[msgId] = json;
        return true;
    }
    bool GetSendTxtPicParam(const std::string& msgId, std::string& json) override
    {
        const auto found = sendRecords.find(msgId);
        if (found == sendRecords.end())
            return false;
        json = found->second;
        return true;
    }
    void DeleteSendTxtPicParam(const std::string& msgId) override { sendRecords.erase(msgId); }

    // The server's requests, as the message that went out.
    bool RequestUserMessage(const Zelk::SendUserMessageReqUI& k, const Zelk::SendUserMessageRequest& r) override
    {
        // User and group requests share one list in the order made, and a request is listed even
        // when requestWorks makes it fail.
        requests.push_back({k, r.msg});
        return requestWorks;
    }
    bool RequestGroupMessage(const Zelk::SendUserMessageReqUI& k, const Zelk::SendGroupMsgRequest& r) override
    {
        requests.push_back({k, r.msg});
        return requestWorks;
    }
    void ResendText(const Zelk::SendUserMessageReqUI& k) override { textResends.push_back(k); }
    void NotePendingText(const Zelk::SendUserMessageReqUI& k) override { pendingTexts.push_back(k.strMsgID); }
    int RecentSessionId() override { return recentSessionId; }
    bool StoredSessionId(int& id) override
    {
        // Zero counts as a stored id. When there is none, the caller's id is left untouched.
        if (storedSessionId < 0)
            return false;
        id = storedSessionId;
        return true;
    }

    bool UploadPicture(const std::map<std::string, std::wstring>& images, std::vector<int>& ids) override
    {
        uploadsAsked.push_back(images);
        if (!uploadWorks)
            return false;
        // Ids are appended, one for each image, and the counter runs on between calls: two images
        // get 100 and 101, the next call starts at 102. A refused upload uses up no id.
        for (size_t i = 0; i < images.size(); ++i)
            ids.push_back(nextUpload++);
        return true;
    }
    void KeepUploadedPicture(const std::string& uri, const std::wstring& path) override { kept[uri] = path; }
    void CancelUploads(const std::vector<int>& ids) override
    {
        cancelled.insert(cancelled.end(), ids.begin(), ids.end());
    }
    // Keeps the last request only. No timer runs here, so a test has to drive the picture check
    // itself.
    void RunPictureCheck(bool run) override { pictureCheck = run; }
    void NoteOwnMsg(const Zelk::SendUserMessageReqUI& k) override { noted.push_back(k.strMsgID); }
    void ShowMsgStatus(const std::string& msgId, int status) override { statuses.push_back({msgId, status}); }
    void ShowText(const Zelk::_tagUserMsg& record) override
    {
        shownTexts.push_back(record);
        // Showing a text also registers its id with the sender, which makes this the one recorder
        // that calls back into it.
        sender.Track(record.szMsgId);
    }

    // The send button over this window and its sender.
    Zelk::CMsgSessionSend Button() { return Zelk::CMsgSessionSend(*this, sender); }

    bool GetOwnPerson(std::string& name, int& department) override
    {
        name = "李雷";
        department = 9;
        return true;
    }
    std::string DepartmentName(int department) override { return department == 9 ? "研发部" : std::string(); }
    // QTemporaryDir gives its path without a closing slash, so it is added for callers that append
    // a file name.
    std::wstring ImageCacheFolder() override { return cache.path().toStdWString() + L"/"; }
    std::wstring UserHeadIconPath(int) override { return L"/heads/7.png"; }
    std::wstring ProgramDir() override { return L"/opt/zelk/"; }
    int64_t Now() override { return 1700000000; }
    // Runs 100 ahead of Now(), so a test can tell which of the two clocks a value came from.
    int64_t ServerNow() override { return 1700000100; }

    int type;
    int key;
    int ownId;
    bool myDevice = false;
    bool peerLeft = false;
    bool saveWorks = true;
    bool uploadWorks = true;
    bool requestWorks = true;
    bool pictureCheck = false;
    // GetNewMsgIdx() returns this unchanged each time. Two messages saved without moving it share
    // one index, and the second replaces the first in store.
    double newIndex = 17.001;
    int nextUpload = 100;
    std::string config;
    Zelk::ComposerFormat format{L"微软雅黑", 200, 0x336699, 0};
    std::vector<std::wstring> tips;
    std::vector<std::pair<Zelk::SendUserMessageReqUI, std::string>> saved;
    std::map<std::string, std::string> sendRecords;
    std::vector<std::map<std::string, std::wstring>> uploadsAsked;
    std::map<double, Quarn::ChatMessage> store;
    std::vector<std::pair<Zelk::SendUserMessageReqUI, Zelk::SessionMessage>> requests;
    std::vector<Zelk::SendUserMessageReqUI> textResends;
    std::vector<std::string> pendingTexts;
    std::vector<Zelk::_tagUserMsg> shownTexts;
    int recentSessionId = 9;
    // The store's session id; below 0: the store has no such session.
    int storedSessionId = 9;
    std::map<std::string, std::wstring> kept;
    std::vector<int> cancelled;
    std::vector<std::string> noted;
    std::vector<std::pair<std::string, int>> statuses;
    QTemporaryDir cache;

    // page and recordHost must stay declared above records, whose constructor receives both, since
    // members are built in declaration order.
    RecordingPage page;
    Zelk::IChatRecordHost recordHost;
    Zelk::ChatPageRecords records;
    // Built before the window and before the constructor body creates the input, so the host is
    // not ready for SendInput() at this point.
    Zelk::ChatSender sender{*this};
    DuiLib::CRichEditUI* input = nullptr;

private:
    // Declared before m_pm so that it is destroyed after it; the paint manager was initialised
    // with this window's address.
    QWidget m_window;
    DuiLib::CPaintManagerUI m_pm;
};

} // namespace ZelkTest
