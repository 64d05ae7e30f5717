/*
 * Shows the files sent and received in one chat session and keeps each row in step with its
 * transfer. A file id ties everything together: m_records holds what a row displays, m_uploads and
 * m_downloads hold the transfers not yet finished, and the row itself is found by a name made from
 * the id. SetSessionKey has to come before InitWindow, which loads the stored records for that
 * key. The Add methods start or restart a row, the transfer callbacks find it again by transfer
 * number, and the row's buttons post messages carrying the id to m_owner.
 */
#include "main/filemanager/FileManagerFrame.h"

#include "main/ControlsBuilder.h"

#include "common/PeerText.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/ZelkGuid.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace DuiLib {

// The skin of one row; FillItem and SetItemState look up its controls by name, so a renamed
// control there must be renamed here too.
const wchar_t* const CFileManagerFrame::kItemSkin = L"filemanager/xml/FileListItem.xml";

namespace {

// The one transfer type this window follows; progress and end reports of other types are ignored.
constexpr int32_t kChatFile = 2;
// Tells which of the two transfer maps a report belongs to, since each is searched on its own.
constexpr int32_t kDownload = 1, kUpload = 2;
const wchar_t kItemPrefix[] = L"filedata_";

// The id "ab12" names its row "filedata_ab12"; ItemFileId turns the name back into the id.
std::wstring ItemName(const std::wstring& fileId) { return kItemPrefix + fileId; }

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

} // namespace

// A null database is allowed here: InitWindow then tries to load one.
CFileManagerFrame::CFileManagerFrame(Quarn::IZelkImmsgDB* immsgDb)
    : m_immsgDb(immsgDb)
{
}

CFileManagerFrame::~CFileManagerFrame() = default;

// Only stores the key. Rows already loaded stay as they are, and later database calls use the new
// key.
void CFileManagerFrame::SetSessionKey(int32_t key, int32_t sessionType)
{
    m_key = key;
    m_sessionType = sessionType;
}

void CFileManagerFrame::InitWindow()
{
    // A database handed to the constructor is kept; otherwise one is looked for through the
    // program's directory. The code below checks for a missing database at each use, so the window
    // then works without stored records.
    if (!m_immsgDb) {
        const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
        Quarn::QueryDataSource(query, Quarn::IID_IZelkImmsgDB, m_immsgDb);
    }
    // The controls have to be found before LoadList, which selects a tab and inserts rows into the
    // tree.
    m_fileList = FindControl<CTreeLayoutUI>(L"tree_file_list");
    m_tabs = FindControl<CTabLayoutUI>(L"tab_layout");
    LoadList();
}

void CFileManagerFrame::LoadList()
{
    if (!m_immsgDb)
        return;
    std::vector<Quarn::FileInfo> records = m_immsgDb->GetFileInfoList(m_key, m_sessionType);
    // Tab 0 is the page for an empty list, tab 1 the list itself.
    if (m_tabs)
        m_tabs->SelectItem(records.empty() ? 0 : 1);
    // Each row is inserted at the top, so going from oldest to newest leaves the newest first:
    // times 10, 20, 30 show as 30, 20, 10. Of two equal times, the one later in the database's
    // order ends up above.
    std::stable_sort(records.begin(), records.end(),
                     [](const Quarn::FileInfo& a, const Quarn::FileInfo& b) { return a.llSendTime < b.llSendTime; });
    for (const Quarn::FileInfo& record : records) {
        const std::wstring id = Zelk::Utf8CStrToWide(record.szFileID.c_str());
        // Stored before the row is made, because SetItemState and FillItem read the record; it
        // stays even when no row can be made.
        m_records[id] = record;
        if (!MakeListItem(id))
            continue;
        // This window saves a record only when its transfer has succeeded, so a loaded row starts
        // as finished; bIsComplety is not consulted.
        SetItemState(id, kDone);
        FillItem(id);
    }
}

bool CFileManagerFrame::MakeListItem(const std::wstring& fileId)
{
    if (!m_fileList)
        return false;
    // A file transferred again (received anew after its copy was deleted,
    // sent once more) keeps its one item, moved to the top: a second item
    // under the same name would never be told about, nor removed with it.
    if (auto* listed = static_cast<CTreeElementUI*>(m_PaintManager.FindControl(ItemName(fileId))))
        return m_fileList->MoveNode(listed, 0);
    CControlUI* control = CreateControlsFromBuilder(&m_PaintManager, &m_builder, this, kItemSkin);
    // The skin's root must offer the TreeElement interface, or it cannot be a row and is deleted
    // again.
    auto* item = control ? static_cast<CTreeElementUI*>(control->GetInterface(L"TreeElement")) : nullptr;
    if (!item) {
        delete control;
        return false;
    }
    // Every later lookup of the row goes through this name, so it must match the key used in
    // m_records.
    item->SetName(ItemName(fileId));
    // The tree takes over the row only when the insertion succeeds; after a refusal it still
    // belongs to this method and has to be deleted here.
    if (!m_fileList->InsertNode(item, 0)) {
        delete item;
        return false;
    }
    return true;
}

// Copies the record into the row's labels. It needs both the record and the row, and does nothing
// when either is absent; a label the skin lacks is skipped.
void CFileManagerFrame::FillItem(const std::wstring& fileId)
{
    auto record = m_records.find(fileId);
    CControlUI* item = m_PaintManager.FindControl(ItemName(fileId));
    if (record == m_records.end() || !item)
        return;
    const Quarn::FileInfo& info = record->second;
    const std::wstring path = Zelk::Utf8CStrToWide(info.szFullFileName.c_str());
    // All rows share the same control names, so the search is confined to this row; a search of
    // the whole window could hit another one.
    auto find = [&](const wchar_t* name) { return m_PaintManager.FindSubControlByName(item, name); };
    if (CControlUI* icon = find(L"label_file_icon"))
        icon->SetBkImage(FileIconImage(path));
    if (CControlUI* name = find(L"label_file_name")) {
        // Either kind of slash counts: "/home/files/a.txt" shows as "a.txt", and a path without a
        // slash is shown whole.
        const size_t slash = path.find_last_of(L"/\\");
        const std::wstring fileName = Zelk::RowText(slash == std::wstring::npos ? path : path.substr(slash + 1));
        name->SetText(fileName);
        name->SetToolTip(fileName);
    }
    if (CControlUI* size = find(L"label_file_size"))
        size->SetText(FileSizeText(info.llFileSize));
    if (CControlUI* time = find(L"label_opertion_time"))
        time->SetText(SendTimeText(info.llSendTime));
    if (CControlUI* peer = find(L"label_opertion_name"))
        peer->SetText((info.bIsUpload ? L"发给:" : L"来自:") + Zelk::Utf8CStrToWide(info.szToName.c_str()));
}

std::wstring CFileManagerFrame::FileIconImage(const std::wstring& path)
{
    // A dot before the last slash belongs to a folder: "/a.b/readme" has no extension and gets
    // null.png.
    const size_t dot = path.rfind(L'.');
    const size_t slash = path.find_last_of(L"/\\");
    const std::wstring ext = dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)
                                 ? std::wstring()
                                 : path.substr(dot);
    // A partial match is enough, so ".docx" is found by ".doc" and ".xlsx" by ".xls".
    auto has = [&ext](const wchar_t* part) { return ext.find(part) != std::wstring::npos; };
    if (has(L".doc"))
        return L"filemanager/image/word.png";
    if (has(L".xls"))
        return L"filemanager/image/excel.png";
    if (has(L".pdf"))
        return L"filemanager/image/pdf.png";
    if (has(L".rar") || has(L".zip"))
        return L"filemanager/image/zip.png";
    if (has(L".txt"))
        return L"filemanager/image/txt.png";
    if (has(L".ppt"))
        return L"filemanager/image/ppt.png";
    if (has(L".jpg") || has(L".jpeg") || has(L".bmp") || has(L".png"))
        return L"filemanager/image/jpeg.png";
    return L"filemanager/image/null.png";
}

std::wstring CFileManagerFrame::FileSizeText(int64_t size)
{
    char text[64];
    // 1023 gives "1023B", 1536 gives "1.50KB" and 1048576 gives "1.00MB". Megabytes are the
    // largest unit, so 1073741824 gives "1024.00MB".
    if (size < 1024)
        std::snprintf(text, sizeof text, "%lldB", static_cast<long long>(size));
    else if (size >= 1048576)
        std::snprintf(text, sizeof text, "%.2fMB", static_cast<double>(size) / 1024.0 / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.2fKB", static_cast<double>(size) / 1024.0);
    return Zelk::Utf8CStrToWide(text);
}

std::wstring CFileManagerFrame::SendTimeText(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Shown in the machine's local time. The structure counts years from 1900 and months from 0,
    // hence the additions below; month and day are not padded, hour and minute take two digits.
    localtime_r(&t, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    return Zelk::Utf8CStrToWide(text);
}

std::wstring CFileManagerFrame::WithoutTmp(const std::wstring& path)
{
    // Cuts at the last ".tmp", so "report.doc.tmp" becomes "report.doc"; a path without it comes
    // back unchanged.
    const size_t tmp = path.rfind(L".tmp");
    return tmp == std::wstring::npos ? path : path.substr(0, tmp);
}

void CFileManagerFrame::ShowListPage()
{
    // Called after a new row is added, to leave the empty page; when the list already shows, the
    // tab is not selected again.
    if (m_tabs && m_tabs->GetCurSel() != 1)
        m_tabs->SelectItem(1);
}

Quarn::FileInfo CFileManagerFrame::MakeRecord(const std::wstring& fileId, const std::wstring& path,
                                              const std::wstring& remote, int64_t size, int32_t key,
                                              int32_t sessionType, const std::wstring& peerName, bool upload) const
{
    Quarn::FileInfo record;
    record.szFileID = Zelk::WideToUtf8(fileId);
    record.szFullFileName = Zelk::WideToUtf8(path);
    // Despite its name, this field carries the upload's remote text or the download's uri, as the
    // Add methods pass it.
    record.szMD5 = Zelk::WideToUtf8(remote);
    record.szToName = Zelk::WideToUtf8(peerName);
    // The starting time for now; OnPostTransfer replaces it with the finishing time before saving.
    record.llSendTime = Now();
    record.nFileIdx = static_cast<int32_t>(m_records.size()) + 1;
    record.llFileSize = size;
    record.nKey = key;
    record.nSessionType = sessionType;
    record.bIsComplety = false;
    record.bIsUpload = upload;
    return record;
}

bool CFileManagerFrame::AddUploadItem(const std::wstring& fileId, const FileTransItem& item, int32_t key,
                                      int32_t sessionType, const std::wstring& peerName)
{
    auto known = m_uploads.find(fileId);
    // An upload started again brings a new item, whose tid the callbacks need in order to find the
    // row. The record and the row's place are left alone, and false tells the caller that nothing
    // was added.
    if (known != m_uploads.end()) {
        known->second = item;
        SetItemState(fileId, kTransferring);
        return false;
    }
    m_uploads[fileId] = item;
    // The record goes in before SetItemState, which reads the direction from it to choose its
    // wording.
    m_records[fileId] = MakeRecord(fileId, item.localPath, item.remoteText, item.fileSize, key, sessionType,
                                   peerName, true);
    // The row has to exist before the two calls that fill it, as both look it up by name and give
    // up silently without it.
    MakeListItem(fileId);
    ShowListPage();
    SetItemState(fileId, kTransferring);
    FillItem(fileId);
    return true;
}

bool CFileManagerFrame::AddDownloadItem(const std::wstring& fileId, const FileDownItem& item, int32_t key,
                                        int32_t sessionType, const std::wstring& peerName)
{
    auto known = m_downloads.find(fileId);
    if (known != m_downloads.end()) {
        // The restarted download may carry another tid and another local path, so the stored item,
        // the record and the row's labels are all renewed, and the row moves to the top.
        known->second = item;
        auto record = m_records.find(fileId);
        if (record != m_records.end()) {
            record->second.szFullFileName = Zelk::WideToUtf8(WithoutTmp(item.localPath));
            FillItem(fileId);
            if (m_fileList)
                if (auto* node = static_cast<CTreeElementUI*>(m_PaintManager.FindControl(ItemName(fileId))))
                    m_fileList->MoveNode(node, 0);
        }
    } else {
        m_downloads[fileId] = item;
        // The record gets the path without ".tmp", so the row shows the final file name while the
        // download is still running.
        m_records[fileId] = MakeRecord(fileId, WithoutTmp(item.localPath), item.uri, item.fileSize, key, sessionType,
                                       peerName, false);
        MakeListItem(fileId);
        ShowListPage();
        FillItem(fileId);
    }
    // Runs for new and restarted downloads alike, after the record is in place. Unlike
    // AddUploadItem, the result is true in both cases.
    SetItemState(fileId, kTransferring);
    return true;
}

// Shows one of the transfer states in the row. It changes only the controls, not the maps or the
// database, so callers update those themselves.
void CFileManagerFrame::SetItemState(const std::wstring& fileId, int state)
{
    CControlUI* item = m_PaintManager.FindControl(ItemName(fileId));
    if (!item)
        return;
    auto find = [&](const wchar_t* name) { return m_PaintManager.FindSubControlByName(item, name); };
    // The slider is asked for its Progress interface, so a control of another kind under that name
    // counts as absent.
    auto* slider = static_cast<CProgressUI*>(find(L"slider_file") ? find(L"slider_file")->GetInterface(L"Progress")
                                                                  : nullptr);
    CControlUI* read = find(L"btn_file_read");
    CControlUI* cancel = find(L"btn_file_cancel");
    CControlUI* goOn = find(L"btn_file_go_on");
    CControlUI* control1 = find(L"control1");
    CControlUI* statusText = find(L"label_file_status");
    CControlUI* statusIcon = find(L"ctrl_file_status");
    // Only the status icon is optional. If another control is absent, the row is left exactly as
    // it was rather than half changed.
    if (!slider || !read || !cancel || !goOn || !control1 || !statusText)
        return;
    auto record = m_records.find(fileId);
    // Without a record the row is treated as a download.
    const bool upload = record != m_records.end() && record->second.bIsUpload;
    // A null image keeps the picture already set and changes only the visibility.
    auto setIcon = [statusIcon](bool shown, const wchar_t* image) {
        if (!statusIcon)
            return;
        statusIcon->SetVisible(shown);
        if (image)
            statusIcon->SetBkImage(image);
    };

    // Each case sets the visibility of all the controls, so the states can follow one another in
    // any order without leftovers from the last one.
    switch (state) {
    case kTransferring:
        slider->SetVisible(true);
        read->SetVisible(false);
        cancel->SetVisible(true);
        goOn->SetVisible(false);
        control1->SetVisible(false);
        setIcon(false, nullptr);
        statusText->SetText(upload ? L"正在上传" : L"正在下载");
        break;
    case kDone:
        slider->SetVisible(false);
        // Back to zero while hidden, so the next transfer in this row does not begin with the old
        // progress.
        slider->SetValue(0);
        read->SetVisible(true);
        cancel->SetVisible(false);
        goOn->SetVisible(false);
        control1->SetVisible(false);
        setIcon(true, L"filemanager/image/download_ok.png");
        statusText->SetText(upload ? L"上传成功" : L"下载成功");
        break;
    case kInterrupted:
        slider->SetVisible(false);
        slider->SetValue(0);
        read->SetVisible(false);
        cancel->SetVisible(false);
        goOn->SetVisible(true);
        // The continue button serves both directions and therefore gets its picture here, each
        // time the row is interrupted.
        goOn->SetBkImage(upload ? L"file='filemanager/image/btn_upload.png' dest_center='0,0,23,23'"
                                : L"file='filemanager/image/btn_download.png' dest_center='0,0,23,23'");
        control1->SetVisible(false);
        // Only an interrupted upload shows an icon and a text; a download shows just the continue
        // button.
        setIcon(upload, upload ? L"filemanager/image/dowload_error.png" : nullptr);
        statusText->SetText(upload ? L"上传中断，请重新上传" : L"");
        break;
    // Takes every state not named above; a row whose upload the user cancels ends up here.
    default:
        slider->SetVisible(false);
        read->SetVisible(false);
        cancel->SetVisible(false);
        goOn->SetVisible(false);
        control1->SetVisible(true);
        setIcon(upload, upload ? L"filemanager/image/upload_error.png" : nullptr);
        statusText->SetText(upload ? L"已取消上传" : L"");
        break;
    }
}

// Takes the file out of the row list, the transfer map for its direction, the records and the
// database. Nothing is posted, so a running transfer is not told to stop from here.
void CFileManagerFrame::RemoveFileItem(const std::wstring& fileId, bool isUpload)
{
    if (m_fileList)
        if (auto* node = static_cast<CTreeElementUI*>(m_PaintManager.FindControl(ItemName(fileId))))
            m_fileList->RemoveNode(node);
    if (isUpload)
        m_uploads.erase(fileId);
    else
        m_downloads.erase(fileId);
    m_records.erase(fileId);
    if (m_immsgDb)
        m_immsgDb->DeleteFileInfo(m_key, m_sessionType, Zelk::WideToUtf8(fileId), false);
    // When the last row is gone, the window goes back to the empty page.
    if (m_fileList && m_tabs && m_fileList->GetNodeCount() == 0)
        m_tabs->SelectItem(0);
}

// The callbacks report a transfer number, while rows and records go by file id. The direction
// picks the map to search; an unknown number or direction gives an empty id.
std::wstring CFileManagerFrame::IdOfTransfer(int32_t tid, int32_t direction) const
{
    if (direction == kUpload) {
        for (const auto& upload : m_uploads)
            if (upload.second.tid == tid)
                return upload.first;
    } else if (direction == kDownload) {
        for (const auto& download : m_downloads)
            if (download.second.tid == tid)
                return download.first;
    }
    return std::wstring();
}

// Nothing to do before a transfer: the Add methods have already set up the row.
void CFileManagerFrame::OnPreTransfer(const int32_t&, const std::string&, const int32_t&, const int32_t&,
                                      const int64_t&, const int64_t&)
{
}

void CFileManagerFrame::OnTransfering(const int32_t& key, const std::string&, const int32_t& type,
                                      const int32_t& direction, const int64_t& total, const int64_t& position,
                                      const double&)
{
    // A total of zero or less gives no percentage and would spoil the division below.
    if (type != kChatFile || total <= 0)
        return;
    const std::wstring id = IdOfTransfer(key, direction);
    // Any step may come up empty, for a transfer not listed here or a row already removed; the
    // report is then dropped.
    CControlUI* item = id.empty() ? nullptr : m_PaintManager.FindControl(ItemName(id));
    CControlUI* slider = item ? m_PaintManager.FindSubControlByName(item, L"slider_file") : nullptr;
    // The value is a whole percentage with the fraction cut off: 512 of 2048 bytes gives 25.
    if (auto* progress = slider ? static_cast<CProgressUI*>(slider->GetInterface(L"Progress")) : nullptr)
        progress->SetValue(static_cast<int>(position * 1.0 / total * 100));
}

void CFileManagerFrame::OnPostTransfer(const int32_t& key, const std::string&, const std::string& transferKey,
                                       const int32_t& type, const int32_t& direction, const int64_t&,
                                       const int64_t&, const std::string&, const int32_t&,
                                       const std::string& errorText)
{
    if (type != kChatFile)
        return;
    const std::wstring id = IdOfTransfer(key, direction);
    // An error text is the only sign of failure used here. The transfer stays in its map, so the
    // continue button can still find its tid.
    if (!errorText.empty()) {
        if (!id.empty())
            SetItemState(id, kInterrupted);
        return;
    }
    // The record is found by the transfer key, separately from the tid lookup above, so it is
    // saved even when no listed transfer matches the number.
    auto record = m_records.find(Zelk::Utf8CStrToWide(transferKey.c_str()));
    if (record != m_records.end() && m_immsgDb) {
        record->second.llSendTime = Now();
        m_immsgDb->SaveFileInfo(record->second);
    }
    if (id.empty())
        return;
    SetItemState(id, kDone);
    if (m_immsgDb)
        m_immsgDb->UpdateFileInfo(m_key, m_sessionType, Zelk::WideToUtf8(id), true);
    // A finished transfer leaves its map but keeps its record and row. If the same id is added
    // later it counts as new, and MakeListItem moves the existing row up instead of making a
    // second one.
    if (direction == kUpload)
        m_uploads.erase(id);
    else
        m_downloads.erase(id);
}

std::wstring CFileManagerFrame::ItemFileId(CControlUI* control)
{
    // The clicked button lies somewhere inside a row, so the search climbs through its parents to
    // the first control whose name has the row prefix. A control outside any row gives an empty
    // id.
    for (CControlUI* c = control; c; c = c->GetParent()) {
        const std::wstring name = c->GetName();
        if (name.compare(0, std::char_traits<wchar_t>::length(kItemPrefix), kItemPrefix) != 0)
            continue;
        const size_t underscore = name.rfind(L'_');
        return underscore == std::wstring::npos ? std::wstring() : name.substr(underscore + 1);
    }
    return std::wstring();
}

void CFileManagerFrame::Post(UINT message, const std::wstring& fileId)
{
    // A copy: the next post must not change what an earlier one carries.
    win::PostOwned(m_owner, message, 0, std::make_unique<std::wstring>(fileId));
}

void CFileManagerFrame::Notify(TNotifyUI& msg)
{
    if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) {
        WindowImplBase::Notify(msg);
        return;
    }
    const std::wstring name = msg.pSender->GetName();
    // Closing only hides the window: its rows and maps live on, and transfer reports keep updating
    // them.
    if (name == L"btn_close") {
        ShowWindow(false, false);
        return;
    }
    if (name != L"btn_file_read" && name != L"btn_file_go_on" && name != L"btn_file_cancel") {
        WindowImplBase::Notify(msg);
        return;
    }
    const std::wstring id = ItemFileId(msg.pSender);
    auto record = m_records.find(id);
    // A button outside a row, or a row without a record, is ignored.
    if (id.empty() || record == m_records.end())
        return;
    const bool upload = record->second.bIsUpload;
    // A tid of -1 counts as no transfer, the same as an id that is not in the map.
    auto known = [](const auto& map, const std::wstring& key) {
        auto it = map.find(key);
        return it != map.end() && it->second.tid != -1;
    };
    if (name == L"btn_file_read") {
        Post(UM_FILE_OPEN, id);
    } else if (name == L"btn_file_go_on") {
        // Only the message goes out for a download; the row changes when AddDownloadItem is called
        // for it again.
        if (!upload) {
            Post(UM_FILE_DOWNLOAD_GO_ON, id);
            return;
        }
        if (known(m_uploads, id))
            Post(UM_FILE_UPLOAD_GO_ON, id);
        SetItemState(id, kTransferring);
    } else if (upload) {
        if (known(m_uploads, id))
            Post(UM_FILE_UPLOAD_CANCEL, id);
        // An upload's row shows the cancelled state at once, without waiting for an answer from
        // the owner.
        SetItemState(id, kCancelled);
    } else if (known(m_downloads, id)) {
        // A cancelled download keeps its row as it is here; only the message is posted.
        Post(UM_FILE_DOWNLOAD_CANCEL, id);
    }
}

LRESULT CFileManagerFrame::OnSysCommand(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // Windows uses the low four bits of the command for itself, so they are masked off before the
    // comparison. The system's close command then hides the window just as btn_close does, and
    // bHandled marks it as dealt with.
    if ((w & 0xFFF0) == win::SC_CLOSE) {
        ShowWindow(false, false);
        bHandled = true;
        return 0;
    }
    return WindowImplBase::OnSysCommand(msg, w, l, bHandled);
}

} // namespace DuiLib
