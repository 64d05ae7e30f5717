// The file transfers of one conversation: every chat file sent or received,
// newest on top, with its progress while it moves and buttons to open,
// continue or cancel it. The window never starts or stops a transfer: its
// buttons post to the chat window that owns it. Finished transfers are kept
// in the conversation's file table and listed again next time.
#pragma once

#include "FileTransferNotify.h"

#include <ZelkDataSource/IZelkImmsgDB.h>
#include <duilib/UIlib.h>

#include <cstdint>
#include <map>
#include <string>

namespace DuiLib {

// Posted to the owner: wParam 0, lParam an owned std::wstring, the file id
// (the handler takes it with std::unique_ptr; the message layer frees one
// that never reaches a handler).
constexpr UINT UM_FILE_OPEN = 5395;
constexpr UINT UM_FILE_DOWNLOAD_GO_ON = 5396;
constexpr UINT UM_FILE_DOWNLOAD_CANCEL = 5397;
constexpr UINT UM_FILE_UPLOAD_CANCEL = 5398;
constexpr UINT UM_FILE_UPLOAD_GO_ON = 5399;

struct FileTransItem {
    std::wstring localPath;
    std::wstring remoteText; // the uploaded file's identifier; empty at the start
    int64_t fileSize = 0;
    int32_t tid = -1;
    int32_t flag = 0;
};

struct FileDownItem {
    std::wstring localPath; // the temporary download path, ending in ".tmp"
    std::wstring fileName;
    std::wstring uri;
    int64_t fileSize = 0;
    int32_t tid = -1;
};

class CFileManagerFrame : public WindowImplBase, public Zelk::FileTransferNotify {
public:
    enum ItemState { kTransferring = 0, kDone = 1, kInterrupted = 2, kCancelled = 3 };

    // Without a store the window asks the data-source library for one.
    explicit CFileManagerFrame(Quarn::IZelkImmsgDB* immsgDb = nullptr);
    ~CFileManagerFrame() override;

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;

    void SetOwnerHwnd(HWND owner) { m_owner = owner; }
    void SetSessionKey(int32_t key, int32_t sessionType);
    bool AddUploadItem(const std::wstring& fileId, const FileTransItem& item, int32_t key, int32_t sessionType,
                       const std::wstring& peerName);
    bool AddDownloadItem(const std::wstring& fileId, const FileDownItem& item, int32_t key, int32_t sessionType,
                         const std::wstring& peerName);
    void SetItemTransferring(const std::wstring& fileId) { SetItemState(fileId, kTransferring); }
    void SetItemInterrupted(const std::wstring& fileId) { SetItemState(fileId, kInterrupted); }
    void SetItemCancelled(const std::wstring& fileId) { SetItemState(fileId, kCancelled); }
    void RemoveFileItem(const std::wstring& fileId, bool isUpload);
    void SetItemState(const std::wstring& fileId, int state);

    void OnPreTransfer(const int32_t& key, const std::string& transferKey, const int32_t& type,
                       const int32_t& direction, const int64_t& total, const int64_t& position) override;
    void OnTransfering(const int32_t& key, const std::string& transferKey, const int32_t& type,
                       const int32_t& direction, const int64_t& total, const int64_t& position,
                       const double& speed) override;
    void OnPostTransfer(const int32_t& key, const std::string& localPath, const std::string& transferKey,
                        const int32_t& type, const int32_t& direction, const int64_t& fileSize,
                        const int64_t& position, const std::string& uri, const int32_t& errorCode,
                        const std::string& errorText) override;

    // The texts an item shows.
    static std::wstring FileSizeText(int64_t size);
    static std::wstring FileIconImage(const std::wstring& path);
    static std::wstring SendTimeText(int64_t seconds);
    // A download's final path: cut before the last ".tmp".
    static std::wstring WithoutTmp(const std::wstring& path);

    static const wchar_t* const kItemSkin;

protected:
    LPCTSTR GetWindowClassName() const override { return L"FileMessagerFrame"; }
    std::wstring GetSkinFolder() override { return L"Res\\"; }
    std::wstring GetSkinFile() override { return L"filemanager\\xml\\FileManagerFrame.xml"; }
    UINT GetResourceType() const override { return 1; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT OnSysCommand(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

private:
    void LoadList();
    // A new transfer's store record, not yet complete.
    Quarn::FileInfo MakeRecord(const std::wstring& fileId, const std::wstring& path, const std::wstring& remote,
                               int64_t size, int32_t key, int32_t sessionType, const std::wstring& peerName,
                               bool upload) const;
    bool MakeListItem(const std::wstring& fileId);
    void FillItem(const std::wstring& fileId);
    void ShowListPage();
    void Post(UINT message, const std::wstring& fileId);
    // The file id of the item holding the control; empty when none.
    static std::wstring ItemFileId(CControlUI* control);
    // The file id whose upload (direction 2) or download (1) entry has tid.
    std::wstring IdOfTransfer(int32_t tid, int32_t direction) const;

    std::map<std::wstring, FileTransItem> m_uploads;
    std::map<std::wstring, FileDownItem> m_downloads;
    std::map<std::wstring, Quarn::FileInfo> m_records;
    CTreeLayoutUI* m_fileList = nullptr;
    CTabLayoutUI* m_tabs = nullptr;
    CDialogBuilder m_builder;
    HWND m_owner = nullptr;
    Quarn::IZelkImmsgDB* m_immsgDb = nullptr;
    int32_t m_key = 0, m_sessionType = 0;
};

} // namespace DuiLib
