// "我的头像": the signed-in user picks a new own avatar from a picture file or
// a screen capture, sees it in three sizes and uploads it through the active
// transfer path. When the transfer reports the stored picture's address the
// window sends it to the server (updateUserInfo), keeps it in the roster
// store, copies the picture into the avatar cache and tells the main window
// and its owner to reload the own avatar.
//
// The window is hidden, not closed, by its buttons and shown again by its
// owner. Window work on the user-interface thread; the upload answer may
// arrive on an Ice thread and is handed over first.
#pragma once

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <QImage>

#include <functional>
#include <memory>
#include <string>

namespace Quarn {
class IZelkShareData;
}

namespace DuiLib {

class CStatusIconUI;
class CGifAnimUI;

// Posted (no parameters) to the main window and the own profile window when
// the own avatar changed.
constexpr UINT UM_MY_ICON_CHANGED = 4366;

// Pictures above this many bytes are re-encoded before they are used.
constexpr uint64_t kAvatarReencodeBytes = 0x80000;

// The picture to use for a chosen avatar file: the file itself up to 512 KB,
// above that a BMP at most 512 pixels wide written under a new name into
// imageCacheDir. False when the large picture cannot be re-encoded.
bool PrepareAvatarPicture(const std::wstring& chosen, const std::wstring& imageCacheDir, std::wstring& usable);

class CUploadSelfPicFrame : public WindowImplBase, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // How the window reaches the world; the client's own unless a test says
    // otherwise.
    struct Services {
        // Starts the avatar upload; false when it could not start.
        std::function<bool(int userId, const std::wstring& path)> upload;
        // Runs the screen capture for the owner; false when it was cancelled
        // or failed, else the captured picture.
        std::function<bool(HWND owner, QImage& picture)> capture;
    };

    CUploadSelfPicFrame();
    ~CUploadSelfPicFrame() override;

    void SetMainFrame(HWND mainWnd) { m_mainWnd = mainWnd; }
    void SetOwnerWnd(HWND owner) { m_ownerWnd = owner; }
    void SetServices(Services services) { m_services = std::move(services); }
    // The account's avatar and picture caches (with a trailing '/'); the
    // data-source library's unless given before the window is created.
    void SetCacheFolders(const std::wstring& iconCache, const std::wstring& imageCache)
    {
        m_iconCacheDir = iconCache;
        m_imageCacheDir = imageCache;
    }

    // The avatar now in use; also drops a picture chosen but not uploaded.
    void SetIconPath(const std::wstring& path);
    void ShowPreview(const std::wstring& path);

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    // The upload's answer; any thread.
    void OnSignalIconUpload(int userId, const std::string& address, bool success);

    std::wstring GetChosenPicture() const { return m_chosen; }
    std::wstring GetCurrentAvatar() const { return m_current; }

protected:
    LPCTSTR GetWindowClassName() const override { return L"CUploadSelfPicFrameClassName"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"myselfinforframe/xml/selectownface.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT ResponseDefaultKeyEvent(WPARAM) override { return 0; }
    void OnFinalMessage(HWND hWnd) override;

private:
    void ChooseImageFile();
    void CaptureScreen();
    void UploadIcon();
    void OnUploadAnswer(int userId, const std::string& address, bool success);
    bool ModifyUserInfoLogic_Picture(int userId, const std::string& address);
    void ShowUploadedIcon(const std::wstring& path);
    void OnUploadFailed();
    void StopProgress(bool hide);
    void TellIconChanged(bool toOwner);
    void Disconnect();

    HWND m_mainWnd = nullptr;
    HWND m_ownerWnd = nullptr;
    std::wstring m_iconCacheDir;
    std::wstring m_imageCacheDir;
    std::wstring m_chosen;
    std::wstring m_current;
    // The picture of the upload under way; empty when none is, or the user
    // gave it up (its answer then changes nothing).
    std::wstring m_uploading;
    Quarn::IZelkShareData* m_shareData = nullptr;
    Services m_services;
    CStatusIconUI* m_previews[3] = {nullptr, nullptr, nullptr};
    CGifAnimUI* m_progress = nullptr;
    bool m_connected = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace DuiLib
