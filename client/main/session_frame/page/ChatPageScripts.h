// The chat page as the records model sees it, on top of the page bridge's
// scripts and the window's browser control.
#pragma once

#include "main/session_frame/page/ChatPageRecords.h"
#include "main/session_frame/page/CEFSessionJS.h"

#include <functional>
#include <memory>

namespace Zelk {

class CChatPageScripts : public IChatPage {
public:
    // exists: the window has its page control; loaded: its page has loaded;
    // frame: the page's main frame, empty until then.
    CChatPageScripts(std::function<bool()> exists, std::function<bool()> loaded,
                     std::function<CCEFSessionJS::FramePtr()> frame);

    bool Exists() const override;
    bool IsLoaded() const override;
    void InsertMsgs(const std::string& recordsJson, bool fromHistory) override;
    void SetChatInfo(const std::string& chatInfoJson) override;
    void SetMsgStatus(const std::string& msgId, int state) override;
    void ViewMore(bool more) override;
    void ShowTopNotice(const std::string& noticeJson) override;
    void UpdateAvatar(const std::string& userId, const std::string& url) override;
    void ReplacePicture(const std::string& id, const std::string& url, int width, int height, bool flag) override;
    void RemoveMsgById(const std::string& msgId, const std::wstring& notice) override;
    void SetReportTitle(const std::string& msgId, const std::string& title) override;
    void SetFileInvalid(const std::wstring& fileId) override;
    void ScrollToBottom() override;
    void StartUpload(const std::wstring& fileId) override;
    void StartDownload(const std::wstring& fileId) override;
    void CancelUpload(const std::wstring& fileId, bool flag) override;
    void CancelDownload(const std::wstring& fileId, bool flag) override;
    void FileInterrupt(const std::wstring& fileId, bool upload) override;
    void FileComplete(const std::wstring& fileId, bool upload) override;
    void SetFilePos(const std::wstring& fileId, double speed, int percent) override;
    void ChangeFileNameAfterSave(const std::wstring& fileId, const std::wstring& path) override;

private:
    // Empty while the page has not loaded: scripts are then refused.
    CCEFSessionJS::FramePtr Frame() const;

    std::function<bool()> m_exists;
    std::function<bool()> m_loaded;
    std::function<CCEFSessionJS::FramePtr()> m_frame;
};

} // namespace Zelk
