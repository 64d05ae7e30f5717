// The chat window's files: sending them (toolbar, drops, pastes), the card of
// a file being sent, the transfer reports of its files and pictures, upload
// and download with their cancelling and resuming, and opening a saved file
// or its folder. Every transfer goes through the window's IChatTransfers with
// the window as the report's observer; reports, page commands and the file
// manager's posts all arrive on the user-interface thread, so the maps here
// have no lock.
#include "main/session_frame/MsgSessionFrame.h"

#include "main/FileDialogEx.h"
#include "main/WinMessageBox.h"
#include "main/session_frame/content/ChatFileTexts.h"
#include "main/session_label/SessionKey.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"

#include <win/Desktop.h>
#include <win/Shell.h>

#include <glog/logging.h>

#include <QFileInfo>

#include <algorithm>
#include <ctime>
#include <cwchar>

namespace DuiLib {

namespace {

// Longest path a drop may name, in characters.
constexpr size_t kMaxDroppedPath = 260;
// Kind of a running transfer of this window: a file (pictures are 0).
constexpr int kRunningFile = 1;
// Chat-file rows: an upload (2) or a download (1) of a chat file (3).
constexpr int kRowUpload = 2;
constexpr int kRowDownload = 1;
constexpr int kRowChatFile = 3;
// The file is gone from the store.
constexpr int32_t kFileInvalid = 501;

std::string Utf8(const std::wstring& text) { return Zelk::WideToUtf8(text); }

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return QString::fromStdWString(a).compare(QString::fromStdWString(b), Qt::CaseInsensitive) == 0;
}

// Where the download tips and the missing-file boxes say what happened.
const wchar_t kTipOffline[] = L"您已离线，不能发送文件";
const wchar_t kTipTooMany[] = L"每次最多允许发送10个文件";
const wchar_t kTipSending[] = L"正在发送，不能多次上传";
const wchar_t kTipEmpty[] = L"文件为空文件，无法发送，请重新选择";
const wchar_t kTipTooLarge[] = L"发送文件大小超过%dM，请压缩后再发";
const wchar_t kTipDeleted[] = L"该文件已被删除，文件失效";
const wchar_t kBoxFileGone[] = L"文件不存在，可能被删除或者被移动到其他位置";
const wchar_t kBoxSavedGone[] = L"该文件在本地可能被删除或者移动到其他位置，请重新下载！";
const wchar_t kBoxNoProgram[] = L"该文件没有与之关联的程序来执行操作,无法打开!";
const wchar_t kBoxOverwrite[] = L"文件已经存在，是否覆盖？";
// Said when 打开 shows a received program's folder instead of running it.
const wchar_t kTipProgramInFolder[] = L"这是程序文件，为了安全不直接打开，已打开它所在的文件夹";

// The saved copy of a file; empty when none is known or it is gone.
std::wstring SavedCopy(Quarn::IZelkImmsgDB* store, const std::wstring& fileId)
{
    bool found = false;
    const std::wstring path = store ? store->GetFileTransferRecord(Utf8(fileId).c_str(), &found) : std::wstring();
    return !path.empty() && win::FileExists(path) ? path : std::wstring();
}

} // namespace

// ---- the window's transfers ---------------------------------------------------------

Zelk::IChatTransfers* CMsgSessionFrame::Transfers()
{
    return m_services.transfers.get();
}

void CMsgSessionFrame::AddTransfer(int32_t key, int kind)
{
    m_runningTransfers.emplace(key, kind);
}

void CMsgSessionFrame::RemoveTransfer(int32_t key)
{
    m_runningTransfers.erase(key);
}

bool CMsgSessionFrame::IsFileSending(const std::wstring& path) const
{
    return std::any_of(m_sendingFiles.begin(), m_sendingFiles.end(),
                       [&path](const auto& entry) { return SameTextIgnoringCase(entry.second.localPath, path); });
}

std::wstring CMsgSessionFrame::PeerName()
{
    if (!m_services.withRoster)
        return std::wstring();
    if (m_sessionType == Zelk::kSessionP2P) {
        Quarn::PersonInfo person;
        if (Zelk::ZelkRoster::GetInstance()->GetPerson(m_key, person))
            return Zelk::Utf8ToWide(person.name);
    } else if (m_sessionType == Zelk::kSessionGroup || m_sessionType == Zelk::kSessionDiscuss) {
        Zelk::GroupInfo group;
        if (Zelk::ZelkGroup::GetInstance()->GetGroup(m_key, group))
            return Zelk::Utf8ToWide(group.gname);
    }
    return std::wstring();
}

void CMsgSessionFrame::ShowNotice(const std::wstring& text, bool owned)
{
    ShowWinMessageBox(owned ? GetHWND() : nullptr, L"提示", text.c_str(), L"确定", L"", 0);
}

void CMsgSessionFrame::SaveChatFileRow(const std::wstring& fileId, const std::wstring& name, const std::wstring& path,
                                       int kind)
{
    Quarn::ChatFileKey key;
    key.k0 = m_sessionType;
    key.k1 = m_key;
    key.path = Utf8(fileId);
    Quarn::ChatFile row;
    row.first = Utf8(name);
    row.second = Utf8(path);
    row.ttype = kind;
    row.associated_type = kRowChatFile;
    row.sstate = 0;
    Zelk::ZelkChatMsgHelper::GetInstance()->SaveChatFile(key, row);
}

// ---- the page's file cards ----------------------------------------------------------

void CMsgSessionFrame::PageCancelUpload(const std::wstring& fileId, bool flag)
{
    m_page->CancelUpload(fileId, flag);
}

void CMsgSessionFrame::PageCancelDownload(const std::wstring& fileId, bool flag)
{
    m_page->CancelDownload(fileId, flag);
}

void CMsgSessionFrame::PageStartUpload(const std::wstring& fileId)
{
    m_page->StartUpload(fileId);
}

void CMsgSessionFrame::PageFileInterrupt(const std::wstring& fileId, bool upload)
{
    m_page->FileInterrupt(fileId, upload);
}

// ---- sending files ------------------------------------------------------------------

void CMsgSessionFrame::OnDropFiles(HDROP drop)
{
    if (drop && m_sendFilePerm && CanActInSession(true))
        SendDroppedFiles(drop->files);
}

void CMsgSessionFrame::OnInputDropFiles(const std::vector<std::wstring>* paths, LPARAM effect)
{
    // Copied and cut files alike: the window sends them and never moves them.
    const DWORD kCopy = 1, kMove = 2;
    if (paths && (static_cast<DWORD>(effect) & (kCopy | kMove)) && m_sendFilePerm)
        SendDroppedFiles(*paths);
}

void CMsgSessionFrame::OnBtnSendFile()
{
    CFileDialogEx dialog;
    dialog.m_ofn.hwndOwner = GetHWND();
    dialog.SetMultiSelect(true);
    dialog.SetFileBufferSize(1024);
    dialog.SetFilter(L"所有文件(*.*)\0*.*\0\0");
    if (!dialog.ShowOpenFileDlg())
        return;
    std::vector<std::wstring> paths;
    size_t pos = 0;
    while (pos != std::wstring::npos) {
        const std::wstring path = dialog.GetNextPathName(pos);
        if (!path.empty())
            paths.push_back(path);
    }
    SendDroppedFiles(paths);
}

void CMsgSessionFrame::SendDroppedFiles(const std::vector<std::wstring>& paths)
{
    // The transfers' own refusal, asked here so that a file they would refuse
    // is never shown or stored: the user hears once why, with their limit.
    Zelk::IChatTransfers* transfers = Transfers();
    std::vector<std::wstring> files;
    Zelk::UploadCheck tooLarge;
    for (const std::wstring& path : paths) {
        if (path.size() > kMaxDroppedPath || !win::FileExists(path) || win::DirExists(path))
            continue;
        const Zelk::UploadCheck check =
            transfers ? transfers->CheckUpload(FileUploadInfo(std::wstring(), path)) : Zelk::UploadCheck();
        if (check.refusal == Zelk::UploadRefusal::kTooLarge)
            tooLarge = check;
        else
            files.push_back(path);
    }
    if (!files.empty())
        SendFiles(files);
    if (tooLarge.Refused()) {
        wchar_t tip[128];
        std::swprintf(tip, sizeof tip / sizeof tip[0], kTipTooLarge, tooLarge.limitMb);
        ShowBubbleTip(tip, true);
    }
}

void CMsgSessionFrame::SendFiles(const std::vector<std::wstring>& paths)
{
    if (!CanActInSession(true))
        return;
    if (m_services.ownPcOffline && m_services.ownPcOffline()) {
        ShowBubbleTip(kTipOffline, true);
        return;
    }
    if (paths.size() > kMaxSendingFiles) {
        ShowBubbleTip(kTipTooMany, true);
        return;
    }
    std::vector<std::wstring> accepted;
    for (const std::wstring& path : paths) {
        if (IsFileSending(path))
            ShowBubbleTip(Zelk::SendingTipName(path) + kTipSending, true);
        else
            accepted.push_back(path);
    }
    if (m_sendingFiles.size() >= kMaxSendingFiles)
        return;

    std::vector<std::pair<std::wstring, FileSendRecord>> batch;
    for (const std::wstring& path : accepted) {
        FileSendRecord record;
        record.localPath = path;
        record.fileSize = static_cast<int64_t>(Zelk::GetFileSizeByPath(path.c_str()));
        const std::wstring fileId = Zelk::Utf8ToWide(Zelk::CreateGuidString());
        if (record.fileSize > 0)
            batch.emplace_back(fileId, record);
        else
            ShowBubbleTip(Zelk::EmptyFileTipName(path) + kTipEmpty, true);
    }

    for (const auto& file : batch)
        WebAddSingnalFileStartUploadIcon(file.first, file.second, false);

    std::vector<std::wstring> failures;
    const std::wstring peer = PeerName();
    for (auto& file : batch) {
        const int32_t key = StartFileUpload(file.first, file.second.localPath);
        if (key < 1) {
            failures.push_back(file.first);
            continue;
        }
        file.second.tid = key;
        AddTransfer(key, kRunningFile);
        if (m_fileManager)
            m_fileManager->AddUploadItem(file.first, file.second, m_key, m_sessionType, peer);
    }
    for (const auto& file : batch) {
        m_sendingFiles[file.first] = file.second;
        SaveChatFileRow(file.first, Zelk::FileNameOfPath(file.second.localPath), file.second.localPath, kRowUpload);
        m_sender.StoreFile(Utf8(file.first), Zelk::FileNameOfPath(file.second.localPath), file.second.fileSize);
    }
    for (const std::wstring& fileId : failures) {
        LOG(ERROR) << "upload file fail, the file name ===" << Utf8(fileId);
        PageFileInterrupt(fileId, true);
    }
}

Zelk::TransferInfo CMsgSessionFrame::FileUploadInfo(const std::wstring& fileId, const std::wstring& path)
{
    Zelk::TransferInfo info;
    info.transferKey = Utf8(fileId);
    info.type = Zelk::kTransferFile;
    info.direction = Zelk::kTransferUpload;
    info.localPath = Utf8(path);
    info.observer = this;
    return info;
}

int32_t CMsgSessionFrame::StartFileUpload(const std::wstring& fileId, const std::wstring& path)
{
    Zelk::IChatTransfers* transfers = Transfers();
    if (!transfers)
        return 0;
    return transfers->Upload(FileUploadInfo(fileId, path));
}

int32_t CMsgSessionFrame::StartFileDownload(const std::wstring& fileId, const std::wstring& tempPath,
                                            const std::wstring& uri, int64_t size)
{
    Zelk::IChatTransfers* transfers = Transfers();
    if (!transfers)
        return 0;
    Zelk::TransferInfo info;
    info.transferKey = Utf8(fileId);
    info.type = Zelk::kTransferFile;
    info.direction = Zelk::kTransferDownload;
    info.localPath = Utf8(tempPath);
    info.fileSize = size;
    info.uri = Utf8(uri);
    info.observer = this;
    return transfers->Download(info, false);
}

void CMsgSessionFrame::WebAddSingnalFileStartUploadIcon(const std::wstring& fileId, const FileSendRecord& record,
                                                        bool fromHistory)
{
    const std::string id = Utf8(fileId);
    Json::Value page = m_send.MakeOwnPageRecord(id, fromHistory, false, true, false);
    page["font"] = Zelk::GetDefaultFont();
    page["content"] = Json::Value(Json::arrayValue);
    page["content"].append(
        Zelk::MakePageFileItem(id, Zelk::FileNameOfPath(record.localPath), static_cast<uint64_t>(record.fileSize), true));
    page["UserData"]["showtime"] = false;
    page["UserData"]["withdraw"] = true;
    page["UserData"]["msgmenu_at"] = true;
    Json::Value records(Json::arrayValue);
    records.append(page);
    const std::string text = Zelk::WriteCompactJson(records);
    if (!m_page->Exists())
        return;
    if (m_page->IsLoaded()) {
        m_page->SetChatInfo(Zelk::WriteCompactJson(m_records->GenerateSessionInfo()));
        m_page->InsertMsgs(text, fromHistory);
        return;
    }
    // Records carry file names: the log gets their size only.
    LOG(ERROR) << "==>WebAddSingnalFileStartUploadIcon AddJsonMsg Fail!:" << "[Json.length=" << text.size() << "]"
               << "[bIsFromHis=" << fromHistory << "]";
    m_records->CachePageInsert(text, fromHistory);
}

// ---- transfer reports -----------------------------------------------------------------

void CMsgSessionFrame::OnPreTransfer(const int32_t& key, const std::string& transferKey, const int32_t& type,
                                     const int32_t& direction, const int64_t& total, const int64_t& position)
{
    if (m_fileManager)
        m_fileManager->OnPreTransfer(key, transferKey, type, direction, total, position);
}

void CMsgSessionFrame::OnTransfering(const int32_t& key, const std::string& transferKey, const int32_t& type,
                                     const int32_t& direction, const int64_t& total, const int64_t& position,
                                     const double& speed)
{
    if (type != Zelk::kTransferFile)
        return;
    const int percent = total > 0 ? static_cast<int>(position * 1.0 / total * 100) : 0;
    OnFileProgress(key, direction, percent, speed);
    if (m_fileManager)
        m_fileManager->OnTransfering(key, transferKey, type, direction, total, position, speed);
}

void CMsgSessionFrame::OnPostTransfer(const int32_t& key, const std::string& localPath, const std::string& transferKey,
                                      const int32_t& type, const int32_t& direction, const int64_t& fileSize,
                                      const int64_t& position, const std::string& uri, const int32_t& errorCode,
                                      const std::string& errorText)
{
    const bool success = errorText.empty();
    if (type == Zelk::kTransferPicture) {
        if (direction == Zelk::kTransferUpload)
            OnPictureUploaded(transferKey, uri, success, key);
        else
            OnPictureDownloaded(transferKey, uri, success, key, errorCode);
        return;
    }
    if (type != Zelk::kTransferFile)
        return;
    // A download that could not become its file is no success for the file
    // manager either: it shows the item interrupted and stores nothing.
    std::string failure = errorText;
    if (!success)
        OnFileTransferFailed(transferKey, key, direction, errorCode);
    else if (!OnFileTransferDone(key, direction, uri))
        failure = direction == Zelk::kTransferUpload ? "the file's message was not stored and did not go out"
                                                      : "the received file could not be moved to its name";
    if (m_fileManager)
        m_fileManager->OnPostTransfer(key, localPath, transferKey, type, direction, fileSize, position, uri, errorCode,
                                      failure);
}

void CMsgSessionFrame::OnFileProgress(int32_t key, int32_t direction, int percent, double speed)
{
    if (direction == Zelk::kTransferUpload) {
        for (const auto& file : m_sendingFiles)
            if (file.second.tid == key)
                m_page->SetFilePos(file.first, speed, percent);
    } else {
        for (const auto& file : m_rFileDownloadList)
            if (file.second.tid == key)
                m_page->SetFilePos(file.first, speed, percent);
    }
}

bool CMsgSessionFrame::OnFileTransferDone(int32_t key, int32_t direction, const std::string& uri)
{
    if (Zelk::IChatTransfers* transfers = Transfers())
        transfers->Cancel(key, false);
    RemoveTransfer(key);
    if (direction == Zelk::kTransferUpload) {
        for (auto it = m_sendingFiles.begin(); it != m_sendingFiles.end(); ++it) {
            if (it->second.tid != key)
                continue;
            const std::wstring fileId = it->first;
            const FileSendRecord record = it->second;
            m_sendingFiles.erase(it);
            return SetUploadFileInfo(fileId, key, record.localPath, record.fileSize, uri);
        }
        return true;
    }
    for (auto it = m_rFileDownloadList.begin(); it != m_rFileDownloadList.end(); ++it) {
        if (it->second.tid != key)
            continue;
        const std::wstring fileId = it->first;
        const FileDownloadRecord record = it->second;
        const bool finished =
            FinishFileDownload(fileId, key, record.localPath, record.fileSize, record.uri, record.fileName);
        m_managerDownloads.erase(fileId);
        if (finished) {
            m_rFileDownloadList.erase(fileId);
            return true;
        }
        // The card shows the download interrupted: its transfer has ended,
        // so its next click receives the file anew.
        if (auto entry = m_rFileDownloadList.find(fileId); entry != m_rFileDownloadList.end())
            entry->second.tid = -1;
        return false;
    }
    return true;
}

bool CMsgSessionFrame::SetUploadFileInfo(const std::wstring& fileId, int32_t key, const std::wstring& path,
                                         int64_t size, const std::string& uri)
{
    RemoveTransfer(key);
    const std::string id = Utf8(fileId);
    if (m_stores.immsg) {
        m_stores.immsg->SaveFileTransferRecord(id.c_str(), path.c_str());
        m_stores.immsg->SaveFileTransferRecord(uri.c_str(), path.c_str());
        if (!m_stores.immsg->SaveFileUploadRecord(id, uri, Utf8(path)))
            LOG(ERROR) << "==>SetUploadFileInfo Fail! " << "[szMsgID=" << id << "]" << "[szMD5=" << uri << "]"
                       << "[szFullFileName=" << Utf8(path) << "]";
    }

    Zelk::ChatMsgInfo entry;
    if (!m_records->GetMsgInfo(id, entry)) {
        // The message could not be stored when the send began: nothing goes
        // to the peer. The card's next click stores it and sends the file
        // again.
        LOG(ERROR) << "==>SetUploadFileInfo no stored message" << "[szMsgID=" << id << "]";
        PageFileInterrupt(fileId, true);
        return false;
    }
    m_page->FileComplete(fileId, true);
    Zelk::SendUserMessageReqUI msgKey;
    msgKey.msgKey.msgType = entry.sessionType;
    msgKey.msgKey.typeId = entry.key;
    msgKey.msgIndex = entry.localIndex;
    msgKey.strMsgID = id;
    m_sender.SendFile(msgKey, Zelk::FileNameOfPath(path), size, uri);
    return true;
}

bool CMsgSessionFrame::FinishFileDownload(const std::wstring& fileId, int32_t key, const std::wstring& tempPath,
                                          int64_t size, const std::wstring& uri, const std::wstring& fileName)
{
    RemoveTransfer(key);
    const std::wstring finalPath = Zelk::DownloadFinalPath(tempPath);
    // One rename replaces the old file: until it succeeds the old one stays.
    if (!win::MoveFile(tempPath, finalPath, true)) {
        LOG(ERROR) << "==>FinishFileDownload MoveFile=false" << "[fileid=" << Utf8(fileId) << "]";
        PageFileInterrupt(fileId, false);
        return false;
    }
    m_page->FileComplete(fileId, false);

    const std::string id = Utf8(fileId);
    Quarn::ChatFileKey rowKey;
    rowKey.k0 = m_sessionType;
    rowKey.k1 = m_key;
    rowKey.path = id;
    Quarn::ChatFile row;
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    if (chat->GetChatFileByPath(rowKey, row)) {
        row.first = Utf8(Zelk::FileNameOfPath(finalPath));
        row.second = Utf8(finalPath);
        chat->SaveChatFile(rowKey, row);
    }
    bool ownUpload = false;
    if (m_stores.immsg) {
        m_stores.immsg->SaveFileTransferRecord(id.c_str(), finalPath.c_str());
        m_stores.immsg->SaveFileTransferRecord(Utf8(uri).c_str(), finalPath.c_str());
        ReleaseReplacedCopies(finalPath, id, uri);
        std::string uploadedUri;
        std::string uploadedPath;
        ownUpload = m_stores.immsg->GetFileUploadRecord(id, uploadedUri, uploadedPath) &&
                    SameTextIgnoringCase(Zelk::Utf8ToWide(uploadedUri), uri);
    }
    if (m_key != m_ownUserId && !finalPath.empty() && !ownUpload) {
        m_sender.SendFileDownloadReport(Zelk::StringToInt64(id), size, fileName, Zelk::FileNameOfPath(finalPath));
        LOG(INFO) << "==>_SendFileDownloadReport:" << "[szMsgID" << id << "]";
    }
    return true;
}

void CMsgSessionFrame::ReleaseReplacedCopies(const std::wstring& path, const std::string& ownerId,
                                             const std::wstring& ownerUri)
{
    // A download over a file of the same name replaced what other messages
    // saved there: they no longer have a copy of their own. A message of the
    // same stored file keeps it; the others offer to receive theirs again.
    const std::string uri = Utf8(ownerUri);
    for (const std::string& released : m_stores.immsg->ReleaseFileTransferPath(path.c_str(), {ownerId, uri})) {
        const std::wstring fileId = Zelk::Utf8ToWide(released);
        if (!uri.empty() && FileMessageUri(released) == uri) {
            m_stores.immsg->SaveFileTransferRecord(released.c_str(), path.c_str());
            continue;
        }
        LOG(INFO) << "==>the saved copy of another message was replaced" << "[szMsgID=" << released << "]";
        ResetFileDownload(fileId);
    }
}

void CMsgSessionFrame::OnFileTransferFailed(const std::string& transferKey, int32_t key, int32_t direction,
                                            int32_t errorCode)
{
    Zelk::IChatTransfers* transfers = Transfers();
    if (transfers)
        transfers->Pause(key);
    if (direction == Zelk::kTransferUpload) {
        for (auto& file : m_sendingFiles) {
            if (file.second.tid != key)
                continue;
            file.second.flag = 1;
            PageFileInterrupt(file.first, true);
        }
        return;
    }
    const std::wstring fileId = Zelk::Utf8ToWide(transferKey);
    if (errorCode != kFileInvalid) {
        // Paused: a later click on the card goes on from here.
        PageFileInterrupt(fileId, false);
        return;
    }
    if (transfers)
        transfers->Cancel(key, true);
    RemoveTransfer(key);
    ShowBubbleTip(kTipDeleted, true);
    m_page->SetFileInvalid(fileId);
    Quarn::ChatFileKey rowKey;
    rowKey.k0 = m_sessionType;
    rowKey.k1 = m_key;
    rowKey.path = transferKey;
    Quarn::ChatFile row;
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    if (chat->GetChatFileByPath(rowKey, row)) {
        row.sstate = 1;
        chat->SaveChatFile(rowKey, row);
    }
}

// ---- the card's buttons and the file manager's --------------------------------------

void CMsgSessionFrame::OnBnClickedCloseUpload(const std::wstring& fileId)
{
    auto found = m_sendingFiles.find(fileId);
    if (found == m_sendingFiles.end() || found->second.tid == -1)
        return;
    if (Zelk::IChatTransfers* transfers = Transfers())
        transfers->Cancel(found->second.tid, false);
    RemoveTransfer(found->second.tid);
    if (m_fileManager)
        m_fileManager->SetItemCancelled(fileId);
    double index = 0;
    if (m_records->GetMsgIdxById(Utf8(fileId), index)) {
        Zelk::ChatMsgKey key;
        key.msgType = m_sessionType;
        key.typeId = m_key;
        if (!Zelk::ZelkChatMsgHelper::GetInstance()->DeleteMessage(key, index))
            LOG(ERROR) << "MsgSessionFrame==>OnBnClickedCloseUpload==>" << "删除消息数据库中的当条文件消息失败";
    }
    m_sendingFiles.erase(found);
    PageCancelUpload(fileId, true);
}

void CMsgSessionFrame::OnBnClickedUploadFile(const std::wstring& fileId)
{
    auto found = m_sendingFiles.find(fileId);
    if (found == m_sendingFiles.end()) {
        ResendStoredFile(fileId);
        return;
    }
    FileSendRecord& record = found->second;
    if (!win::FileExists(record.localPath)) {
        PageFileInterrupt(fileId, true);
        ShowNotice(kBoxFileGone, true);
        return;
    }
    if (m_services.ownPcOffline && m_services.ownPcOffline()) {
        win::PostOwned(GetHWND(), UM_FILE_INTERRUPT, 0, std::make_unique<std::wstring>(fileId));
        return;
    }
    if (record.tid == -1) {
        const int32_t key = StartFileUpload(fileId, record.localPath);
        if (key < 1) {
            // The card went on when clicked: it stops again.
            PageFileInterrupt(fileId, true);
            return;
        }
        record.tid = key;
        record.flag = 0;
        AddTransfer(key, kRunningFile);
        if (m_fileManager)
            m_fileManager->AddUploadItem(fileId, record, m_key, m_sessionType, PeerName());
        return;
    }
    Zelk::IChatTransfers* transfers = Transfers();
    const int32_t key = transfers ? transfers->Resume(record.tid) : 0;
    if (key <= 0) {
        // The transfer cannot go on (its task is gone): it ends as failed,
        // and the card's next click starts the upload again, which continues
        // from what the store kept.
        RemoveTransfer(record.tid);
        record.tid = -1;
        record.flag = 1;
        PageFileInterrupt(fileId, true);
        if (m_fileManager)
            m_fileManager->SetItemInterrupted(fileId);
        return;
    }
    RemoveTransfer(record.tid);
    record.tid = key;
    AddTransfer(key, kRunningFile);
    // The file manager follows the transfer under its new key: it shows the
    // item transferring and, at the end, done.
    if (m_fileManager)
        m_fileManager->AddUploadItem(fileId, record, m_key, m_sessionType, PeerName());
    record.flag = 0;
}

void CMsgSessionFrame::ResendStoredFile(const std::wstring& fileId)
{
    Quarn::ChatFileKey rowKey;
    rowKey.k0 = m_sessionType;
    rowKey.k1 = m_key;
    rowKey.path = Utf8(fileId);
    Quarn::ChatFile row;
    // The row written when the send started reads back with the full path first.
    const std::wstring path = Zelk::ZelkChatMsgHelper::GetInstance()->GetChatFileByPath(rowKey, row)
                                  ? Zelk::Utf8ToWide(row.first)
                                  : std::wstring();
    if (path.empty() || !win::FileExists(path)) {
        PageFileInterrupt(fileId, true);
        ShowNotice(kBoxFileGone, true);
        return;
    }
    const int32_t key = StartFileUpload(fileId, path);
    if (key <= 0) {
        PageFileInterrupt(fileId, true);
        return;
    }
    FileSendRecord record;
    record.localPath = path;
    record.fileSize = static_cast<int64_t>(Zelk::GetFileSizeByPath(path.c_str()));
    record.tid = key;
    record.flag = 0;
    m_sendingFiles[fileId] = record;
    AddTransfer(key, kRunningFile);
    // The message already stored for the file is the one sent at the end.
    double index = 0;
    if (!m_records->GetMsgIdxById(Utf8(fileId), index))
        m_sender.StoreFile(Utf8(fileId), Zelk::FileNameOfPath(path), record.fileSize);
    if (m_fileManager)
        m_fileManager->AddUploadItem(fileId, record, m_key, m_sessionType, PeerName());
}

void CMsgSessionFrame::OnBnClickedDownloadFile(const std::wstring& fileId, bool defaultFolder)
{
    if (!CanActInSession(true))
        return;
    auto found = m_rFileDownloadList.find(fileId);
    if (found == m_rFileDownloadList.end()) {
        LOG(INFO) << "OnBnClickedDownloadFile  the file is not exist in m_rFileDownloadList, the fileID=="
                  << Utf8(fileId);
        return;
    }
    LOG(INFO) << "点击下载(续)文件==>fileid:" << Utf8(fileId);
    Zelk::IChatTransfers* transfers = Transfers();
    if (transfers && found->second.tid > 0) {
        const int32_t key = transfers->Resume(found->second.tid);
        if (key > 0) {
            RemoveTransfer(found->second.tid);
            found->second.tid = key;
            AddTransfer(key, kRunningFile);
            m_page->StartDownload(fileId);
            // As for an upload: the file manager follows the new key.
            if (m_fileManager)
                m_fileManager->AddDownloadItem(fileId, found->second, m_key, m_sessionType, PeerName());
            m_managerDownloads[fileId] = found->second;
            return;
        }
    }

    const std::wstring name = Zelk::SafeBaseName(found->second.fileName);
    std::wstring destination;
    if (!defaultFolder) {
        CFileDialogEx dialog;
        dialog.m_ofn.hwndOwner = GetHWND();
        dialog.SetFilter(L"All Files (*.*)\0*.*\0\0");
        dialog.SetFileName(name.c_str());
        if (!dialog.ShowSaveFileDlg())
            return;
        destination = dialog.GetPathName();
    } else {
        if (!m_stores.config)
            return;
        destination = Zelk::ReceivedFilePath(Zelk::Utf8ToWide(m_stores.config->GetReceiveFilePath()), name);
        if (destination.empty())
            return;
        if (win::FileExists(destination)) {
            LOG(INFO) << " the download filename ===" << Utf8(destination);
            if (ShowWinMessageBox(GetHWND(), L"提示", kBoxOverwrite, L"是", L"否", 1) != 1)
                return;
        }
    }
    if (!CanActInSession(true) || destination.empty())
        return;
    // The entry may have gone while the questions were open.
    found = m_rFileDownloadList.find(fileId);
    if (found == m_rFileDownloadList.end())
        return;
    FileDownloadRecord& record = found->second;
    if (Zelk::ExtensionOfPath(destination).empty() && !Zelk::ExtensionOfPath(name).empty())
        destination += Zelk::ExtensionOfPath(name);
    destination = Zelk::DownloadDestination(destination);
    const std::wstring tempPath =
        Zelk::DownloadTempPath(destination, [](const std::wstring& path) { return win::FileExists(path); });

    record.localPath = tempPath;
    m_page->StartDownload(fileId);
    m_page->ChangeFileNameAfterSave(fileId, destination);
    LOG(INFO) << "==>Call JSChangeFileName" << "[szFileID=" << Utf8(fileId) << "]" << "[path=" << Utf8(destination)
              << "]";
    SaveChatFileRow(fileId, Zelk::FileNameOfPath(tempPath), tempPath, kRowDownload);

    if (record.fileSize > 0) {
        const int32_t key = StartFileDownload(fileId, tempPath, record.uri, record.fileSize);
        if (key < 1) {
            PageFileInterrupt(fileId, false);
            return;
        }
        record.tid = key;
        AddTransfer(key, kRunningFile);
        if (m_fileManager)
            m_fileManager->AddDownloadItem(fileId, record, m_key, m_sessionType, PeerName());
        m_managerDownloads[fileId] = record;
        return;
    }
    // An empty file needs no transfer.
    if (!Zelk::CreateEmptyFile(tempPath.c_str())) {
        PageFileInterrupt(fileId, false);
        return;
    }
    const FileDownloadRecord done = record;
    // Kept when it could not be finished: the interrupted card's next click
    // tries again.
    if (FinishFileDownload(fileId, 0, done.localPath, 0, done.uri, done.fileName))
        m_rFileDownloadList.erase(fileId);
}

void CMsgSessionFrame::OnBnClickedCloseDownload(const std::wstring& fileId)
{
    auto found = m_rFileDownloadList.find(fileId);
    if (found == m_rFileDownloadList.end() || found->second.tid == -1)
        return;
    if (Zelk::IChatTransfers* transfers = Transfers())
        transfers->Cancel(found->second.tid, true);
    RemoveTransfer(found->second.tid);
    // The cancelled transfer is forgotten: a later click starts a new one.
    found->second.tid = -1;
    if (m_fileManager)
        m_fileManager->SetItemInterrupted(fileId);
    m_managerDownloads.erase(fileId);
}

// ---- saved files ------------------------------------------------------------------

void CMsgSessionFrame::OnBnClickedFileView(const std::wstring& fileId)
{
    const std::wstring path = SavedCopy(m_stores.immsg, fileId);
    if (path.empty()) {
        ResetFileDownload(fileId);
        ShowNotice(kBoxSavedGone, true);
        return;
    }
    ShowSavedInFolder(path);
}

std::function<void(bool)> CMsgSessionFrame::NoProgramBoxUnlessShown()
{
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive](bool shown) {
        const std::shared_ptr<bool> token = alive.lock();
        if (!shown && token && *token)
            ShowNotice(kBoxNoProgram, true);
    };
}

void CMsgSessionFrame::ShowSavedInFolder(const std::wstring& path, const wchar_t* shownTip)
{
    if (!m_services.showInFolder) {
        ShowNotice(kBoxNoProgram, true);
        return;
    }
    // Where the desktop has nothing to show a folder with, the user hears it.
    std::function<void(bool)> noProgram = NoProgramBoxUnlessShown();
    std::weak_ptr<bool> alive = m_alive;
    m_services.showInFolder(path, [this, alive, noProgram, shownTip](bool shown) {
        noProgram(shown);
        const std::shared_ptr<bool> token = alive.lock();
        if (shown && shownTip && token && *token)
            ShowBubbleTip(shownTip, true);
    });
}

void CMsgSessionFrame::ViewSuccessFile(const std::wstring& fileId)
{
    const std::wstring path = SavedCopy(m_stores.immsg, fileId);
    if (path.empty()) {
        ResetFileDownload(fileId);
        ShowNotice(kBoxSavedGone, true);
        return;
    }
    if (win::OpeningOf(path) == win::FileOpening::ShowInFolder) {
        LOG(WARNING) << "ViewSuccessFile: a runnable file is shown in its folder, not opened";
        ShowSavedInFolder(path, kTipProgramInFolder);
        return;
    }
    if (m_services.openFile)
        m_services.openFile(path, NoProgramBoxUnlessShown());
    else
        ShowNotice(kBoxNoProgram, true);
}

void CMsgSessionFrame::EmbedDownloadFileIcon(const std::wstring& fileId)
{
    if (!SavedCopy(m_stores.immsg, fileId).empty())
        m_page->FileComplete(fileId, false);
    else
        PageCancelDownload(fileId, true);
}

void CMsgSessionFrame::EmbedDownloadFileIcon(const std::string& recordsJson, const std::string& fileId)
{
    // The records carry peer text: the log gets their size only.
    LOG(INFO) << "[文件传输]嵌入下载文件图标:" << "[Json.length=" << recordsJson.size() << "]";
    EmbedDownloadFileIcon(Zelk::Utf8ToWide(fileId));
}

} // namespace DuiLib
