// A chat window for the send button: a real input box in a window of its
// own, and everything else recorded.
#pragma once

#include "main/session_frame/ChatPageRecords.h"
#include "main/session_frame/MsgSessionSend.h"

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
    bool exists = true;
    bool loaded = true;
    std::vector<std::string> calls;

    bool Exists() const override { return exists; }
    bool IsLoaded() const override { return loaded; }
    void InsertMsgs(const std::string& json, bool fromHistory) override
    {
        calls.push_back(std::string(fromHistory ? "InsertMsgs(his)|" : "InsertMsgs|") + json);
    }
    void SetChatInfo(const std::string& json) override { calls.push_back("setChatInfo|" + json); }
    void SetMsgStatus(const std::string& id, int state) override
    {
        calls.push_back("setMsgSatus|" + id + ":" + std::to_string(state));
    }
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
        for (const std::string& call : calls)
            if (call.compare(0, script.size() + 1, script + "|") == 0)
                found.push_back(call.substr(script.size() + 1));
        return found;
    }

private:
    // A file card's script as "name|id" or "name|id:value".
    void File(const char* script, const std::wstring& id, const std::string& value)
    {
        calls.push_back(std::string(script) + "|" + QString::fromStdWString(id).toStdString() +
                        (value.empty() ? "" : ":" + value));
    }
};

class FakeSendHost : public Zelk::IMsgSendHost {
public:
    FakeSendHost(int type = 0, int key = 42, int ownId = 7)
        : type(type), key(key), ownId(ownId), records(page, recordHost, type, key, 9, ownId, false)
    {
        m_window.resize(600, 300);
        m_pm.Init(&m_window, nullptr);
        auto* root = new DuiLib::CVerticalLayoutUI;
        input = new DuiLib::CRichEditUI;
        root->Add(input);
        m_pm.AttachDialog(root);
        m_window.show();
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
    void ShowBubbleTip(const std::wstring& text, bool show) override
    {
        if (show)
            tips.push_back(text);
    }
    Zelk::IChatPage* ChatPage() override { return &page; }
    Zelk::ChatPageRecords* PageRecords() override { return &records; }
    std::string LocalUserConfig() override { return config; }
    double GetNewMsgIdx() override { return newIndex; }
    bool SaveOutgoingMsg(const Zelk::SendUserMessageReqUI& k, int contentType, const std::string& content) override
    {
        saved.push_back({k, std::to_string(contentType) + "|" + content});
        return saveWorks;
    }
    bool SetSendTxtPicParam(const std::string& msgId, const std::string& json) override
    {
        sendRecords[msgId] = json;
        return true;
    }
    std::map<std::string, std::string> GetSendTxtPicParamList() override { return sendRecords; }
    bool UploadPicture(const std::map<std::string, std::wstring>& images, std::vector<int>& ids) override
    {
        uploadsAsked.push_back(images);
        if (!uploadWorks)
            return false;
        for (size_t i = 0; i < images.size(); ++i)
            ids.push_back(nextUpload++);
        return true;
    }
    void AddPicPendingMsg(const Zelk::SendUserMessageReqUI& k, const std::vector<int>& ids) override
    {
        pending.push_back({k, ids});
    }
    void AddFailSignature(const Zelk::SendUserMessageReqUI& k) override { failed.push_back(k); }

    bool GetOwnPerson(std::string& name, int& department) override
    {
        name = "李雷";
        department = 9;
        return true;
    }
    std::string DepartmentName(int department) override { return department == 9 ? "研发部" : std::string(); }
    std::wstring ImageCacheFolder() override { return cache.path().toStdWString() + L"/"; }
    std::wstring UserHeadIconPath(int) override { return L"/heads/7.png"; }
    std::wstring ProgramDir() override { return L"/opt/zelk/"; }
    int64_t Now() override { return 1700000000; }

    int type;
    int key;
    int ownId;
    bool myDevice = false;
    bool peerLeft = false;
    bool saveWorks = true;
    bool uploadWorks = true;
    double newIndex = 17.001;
    int nextUpload = 100;
    std::string config;
    Zelk::ComposerFormat format{L"微软雅黑", 200, 0x336699, 0};
    std::vector<std::wstring> tips;
    std::vector<std::pair<Zelk::SendUserMessageReqUI, std::string>> saved;
    std::map<std::string, std::string> sendRecords;
    std::vector<std::map<std::string, std::wstring>> uploadsAsked;
    std::vector<std::pair<Zelk::SendUserMessageReqUI, std::vector<int>>> pending;
    std::vector<Zelk::SendUserMessageReqUI> failed;
    QTemporaryDir cache;

    RecordingPage page;
    Zelk::IChatRecordHost recordHost;
    Zelk::ChatPageRecords records;
    DuiLib::CRichEditUI* input = nullptr;

private:
    QWidget m_window;
    DuiLib::CPaintManagerUI m_pm;
};

} // namespace ZelkTest
