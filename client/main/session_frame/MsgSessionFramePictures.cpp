// The chat window's picture transfers: uploading the pictures of an own
// message for its sender (which waits for them), the one-second check that
// ages the waiting messages, and fetching the pictures of received messages
// into the image cache. User-interface thread only.
#include "main/session_frame/MsgSessionFrame.h"

#include "main/session_frame/content/ChatFileTexts.h"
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
constexpr int32_t kFileInvalid = 501;

std::string Utf8(const std::wstring& text) { return Zelk::WideToUtf8(text); }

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
        CancelUploads(uploadIds);
        uploadIds.clear();
        return false;
    }
    return true;
}

void CMsgSessionFrame::CancelUploads(const std::vector<int>& uploadIds)
{
    for (const int key : uploadIds) {
        if (Zelk::IChatTransfers* transfers = Transfers())
            transfers->Cancel(key, false);
        RemoveTransfer(key);
    }
}

void CMsgSessionFrame::RunPictureCheck(bool run)
{
    if (!GetHWND())
        return;
    if (run)
        win::SetTimer(GetHWND(), kTimerCheckPictures, kPictureCheckMs);
    else
        win::KillTimer(GetHWND(), kTimerCheckPictures);
}

void CMsgSessionFrame::KeepUploadedPicture(const std::string& uri, const std::wstring& path)
{
    if (m_stores.immsg)
        m_stores.immsg->SetImageAssociated(m_ownUserId, uri, Utf8(path));
}

void CMsgSessionFrame::OnPictureUploaded(const std::string& pictureKey, const std::string& uri, bool success,
                                         int32_t key)
{
    if (Zelk::IChatTransfers* transfers = Transfers())
        transfers->Cancel(key, false);
    RemoveTransfer(key);
    m_sender.OnPictureUploaded(pictureKey, uri, success, key);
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
        // Each display of a picture has a key of its own (a history page
        // shown again, the same picture twice): one still on its way is
        // not asked for again, its download shows it here too.
        const auto running = m_pictureFetches.find(picture.second.uri);
        if (running != m_pictureFetches.end() && transfers->HasTask(running->second.transfer)) {
            running->second.pictureKeys.push_back(picture.first);
            continue;
        }
        const int32_t key = transfers->Download(
            PictureTransfer(picture.first, Zelk::kTransferDownload, localPath, picture.second.uri, this), true);
        if (key < 1)
            continue;
        AddTransfer(key, kRunningPicture);
        // Pictures that waited for a download gone without its end wait for
        // this one.
        PictureFetch& fetch = m_pictureFetches[picture.second.uri];
        fetch.transfer = key;
        fetch.pictureKeys.push_back(picture.first);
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
    const PictureDownload picture = found->second;
    std::vector<std::string> shown{pictureKey};
    const auto fetch = m_pictureFetches.find(picture.uri);
    if (fetch != m_pictureFetches.end() && fetch->second.transfer == key) {
        shown = fetch->second.pictureKeys;
        m_pictureFetches.erase(fetch);
    }
    if (success) {
        if (m_stores.immsg)
            m_stores.immsg->SetImageAssociated(m_ownUserId, uri.empty() ? picture.uri : uri, Utf8(picture.localPath));
        // A picture shown is not asked for again: its entry goes.
        for (const std::string& shownKey : shown) {
            m_records->ShowPicture(shownKey, picture.localPath, true);
            if (m_stores.immsg)
                m_stores.immsg->SetImageTemp(m_ownUserId, shownKey, Utf8(picture.localPath));
            m_pictureDownloads.erase(shownKey);
        }
        return;
    }
    // A failed picture keeps its entry: a click on it downloads it again.
    const wchar_t* failure = errorCode == kFileInvalid ? L"images/recvinvalid.png" : L"images/recvfailure.png";
    for (const std::string& shownKey : shown)
        m_records->ShowPicture(shownKey, ProgramDir() + failure, false);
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
