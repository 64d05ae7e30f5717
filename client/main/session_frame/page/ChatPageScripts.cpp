/*
 * Carries out the records model's page scripts by handing them to CCEFSessionJS together with the
 * page's main frame. A script method asks Frame() for the frame at the moment of the call, and
 * Frame() in turn asks IsLoaded() and Exists(), so the three callbacks given at construction
 * decide whether there is a frame to run on. Nothing is queued or remembered here: a script called
 * before the page has loaded gets an empty frame, and holding it back until later is the caller's
 * task.
 */
#include "main/session_frame/page/ChatPageScripts.h"

namespace Zelk {

// The callbacks are kept, not their results, so the object can be built before the page control
// exists. Whatever they capture must outlive this object.
CChatPageScripts::CChatPageScripts(std::function<bool()> exists, std::function<bool()> loaded,
                                   std::function<CCEFSessionJS::FramePtr()> frame)
    : m_exists(std::move(exists)), m_loaded(std::move(loaded)), m_frame(std::move(frame))
{
}

bool CChatPageScripts::Exists() const
{
    // An unset callback counts as "no"; calling an empty std::function would throw.
    return m_exists && m_exists();
}

bool CChatPageScripts::IsLoaded() const
{
    // Existence is tested first, so the loaded callback is not asked about a missing page control.
    return Exists() && m_loaded && m_loaded();
}

CCEFSessionJS::FramePtr CChatPageScripts::Frame() const
{
    // The frame callback runs only once the page has loaded.
    if (!IsLoaded() || !m_frame)
        return nullptr;
    return m_frame();
}

void CChatPageScripts::InsertMsgs(const std::string& recordsJson, bool fromHistory)
{
    CCEFSessionJS::InsertMsgs(Frame(), recordsJson, fromHistory);
}

void CChatPageScripts::SetChatInfo(const std::string& chatInfoJson)
{
    CCEFSessionJS::SetChatInfo(Frame(), chatInfoJson);
}

void CChatPageScripts::SetMsgStatus(const std::string& msgId, int state)
{
    CCEFSessionJS::SetMsgStatus(Frame(), msgId, state);
}

void CChatPageScripts::ViewMore(bool more)
{
    CCEFSessionJS::ViewMore(Frame(), more);
}

void CChatPageScripts::ShowTopNotice(const std::string& noticeJson)
{
    CCEFSessionJS::ShowTopNotice(Frame(), noticeJson);
}

void CChatPageScripts::UpdateAvatar(const std::string& userId, const std::string& url)
{
    CCEFSessionJS::UpdateAvatar(Frame(), userId, url);
}

void CChatPageScripts::ReplacePicture(const std::string& id, const std::string& url, int width, int height, bool flag)
{
    CCEFSessionJS::ReplacePicture(Frame(), id, url, width, height, flag);
}

void CChatPageScripts::RemoveMsgById(const std::string& msgId, const std::wstring& notice)
{
    CCEFSessionJS::RemoveMsgById(Frame(), msgId, notice);
}

void CChatPageScripts::SetReportTitle(const std::string& msgId, const std::string& title)
{
    CCEFSessionJS::SetReportTitle(Frame(), msgId, title);
}

void CChatPageScripts::SetFileInvalid(const std::wstring& fileId)
{
    CCEFSessionJS::SetFileInvalid(Frame(), fileId);
}

void CChatPageScripts::ScrollToBottom()
{
    CCEFSessionJS::DeScroll2Bottom(Frame());
}

void CChatPageScripts::StartUpload(const std::wstring& fileId)
{
    CCEFSessionJS::StartUpload(Frame(), fileId);
}

void CChatPageScripts::StartDownload(const std::wstring& fileId)
{
    CCEFSessionJS::StartDownload(Frame(), fileId);
}

void CChatPageScripts::CancelUpload(const std::wstring& fileId, bool flag)
{
    CCEFSessionJS::CancelUpload(Frame(), fileId, flag);
}

void CChatPageScripts::CancelDownload(const std::wstring& fileId, bool flag)
{
    CCEFSessionJS::CancelDownload(Frame(), fileId, flag);
}

void CChatPageScripts::FileInterrupt(const std::wstring& fileId, bool upload)
{
    CCEFSessionJS::FileInterrupt(Frame(), fileId, upload);
}

void CChatPageScripts::FileComplete(const std::wstring& fileId, bool upload)
{
    CCEFSessionJS::FileComplete(Frame(), fileId, upload);
}

void CChatPageScripts::SetFilePos(const std::wstring& fileId, double speed, int percent)
{
    CCEFSessionJS::SetFilePos(Frame(), fileId, speed, percent);
}

void CChatPageScripts::ChangeFileNameAfterSave(const std::wstring& fileId, const std::wstring& path)
{
    CCEFSessionJS::ChangeFileNameAfterSave(Frame(), fileId, path);
}

} // namespace Zelk
