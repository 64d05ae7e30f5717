#include "myselfinforframe/UploadSelfPicFrame.h"

#include "Shotlet/Shotlet.h"
#include "ZelkUIRoster.h"
#include "ZelkUITransfer.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "login/LoginCookie.h"
#include "main/FileDialogEx.h"
#include "main/SessionSharedImage.h"
#include "main/WinMessageBox.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <win/MessageWindow.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <glog/logging.h>

namespace DuiLib {

namespace {

const wchar_t* const kPreviewNames[3] = {L"st_myselficon", L"st_mid_myselficon", L"st_min_myselficon"};

bool DefaultUpload(int userId, const std::wstring& path)
{
    return Zelk::ZelkUITransfer::GetInstance()->ReqUploadUserIcon(userId, path);
}

bool DefaultCapture(HWND owner, QImage& picture)
{
    Zelk::CCaptureLauncher launcher;
    launcher.SetUseProcess(1);
    if (!launcher.Capture(owner))
        return false;
    // The capture leaves its picture on the clipboard.
    picture = QGuiApplication::clipboard()->image();
    return !picture.isNull();
}

// The small and grey companions that the lists draw beside the avatar file.
void WriteAvatarVariants(const std::wstring& path)
{
    QFile file(QString::fromStdWString(path));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = file.readAll();
    if (!WriteHeadVariants(data.constData(), static_cast<size_t>(data.size()), path))
        LOG(ERROR) << "[CUploadSelfPicFrame]==>avatar variants not written";
}

} // namespace

bool PrepareAvatarPicture(const std::wstring& chosen, const std::wstring& imageCacheDir, std::wstring& usable)
{
    if (Zelk::GetFileSizeByPath(chosen.c_str()) <= kAvatarReencodeBytes) {
        usable = chosen;
        return true;
    }
    const std::wstring target = imageCacheDir + Zelk::Utf8ToWide(Zelk::CreateGuidString()) + L".bmp";
    if (!ScaleImageFile(chosen, target, 512, 0, 60))
        return false;
    usable = target;
    return true;
}

CUploadSelfPicFrame::CUploadSelfPicFrame()
    : m_services{DefaultUpload, DefaultCapture}, m_alive(std::make_shared<bool>(true))
{
}

CUploadSelfPicFrame::~CUploadSelfPicFrame()
{
    *m_alive = false;
    Disconnect();
}

void CUploadSelfPicFrame::Disconnect()
{
    if (m_connected)
        Zelk::ZelkRoster::GetInstance()->SignalIconUpload.disconnect(this);
    m_connected = false;
}

void CUploadSelfPicFrame::OnFinalMessage(HWND) { Disconnect(); }

CControlUI* CUploadSelfPicFrame::CreateControl(LPCTSTR pstrClass)
{
    if (std::wstring(pstrClass) == L"StatusIcon")
        return new CStatusIconUI;
    return nullptr;
}

void CUploadSelfPicFrame::InitWindow()
{
    if (m_iconCacheDir.empty()) {
        const Quarn::ZQueryInterfaceFunc query =
            Quarn::LoadDataSource(Zelk::WideToUtf8(CPaintManagerUI::GetInstancePath()));
        Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, m_shareData);
        if (m_shareData) {
            m_iconCacheDir = m_shareData->GetUserIconCacheDir();
            m_imageCacheDir = m_shareData->GetImageCacheDir();
        }
    }
    for (int i = 0; i < 3; ++i)
        m_previews[i] = FindControl<CStatusIconUI>(kPreviewNames[i]);
    m_progress = FindControl<CGifAnimUI>(L"gif_logining");
    if (m_progress)
        m_progress->SetVisible(false);
    Zelk::ZelkRoster::GetInstance()->SignalIconUpload.connect(this, &CUploadSelfPicFrame::OnSignalIconUpload);
    m_connected = true;
}

void CUploadSelfPicFrame::Notify(TNotifyUI& msg)
{
    if (msg.sType == DUI_MSGTYPE_CLICK)
        OnClick(msg);
}

void CUploadSelfPicFrame::SetIconPath(const std::wstring& path)
{
    m_current = m_chosen = path;
    ShowPreview(path);
}

void CUploadSelfPicFrame::ShowPreview(const std::wstring& path)
{
    for (CStatusIconUI* preview : m_previews) {
        if (!preview)
            continue;
        preview->SetIconFile(path);
        preview->SetVisible(true);
    }
}

void CUploadSelfPicFrame::TellIconChanged(bool toOwner)
{
    if (m_mainWnd)
        win::PostMessage(m_mainWnd, UM_MY_ICON_CHANGED, 0, 0);
    if (toOwner && m_ownerWnd)
        win::PostMessage(m_ownerWnd, UM_MY_ICON_CHANGED, 0, 0);
}

void CUploadSelfPicFrame::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btn_sysclose") {
        TellIconChanged(false);
        ShowWindow(false);
    } else if (name == L"btn_load") {
        ChooseImageFile();
    } else if (name == L"btn_CatScreen") {
        CaptureScreen();
    } else if (name == L"btn_ok") {
        if (m_chosen != m_current) {
            UploadIcon();
        } else {
            TellIconChanged(false);
            ShowWindow(false);
        }
    } else if (name == L"btn_cancel") {
        m_uploading.clear();
        StopProgress(false);
        ShowPreview(m_current);
        m_chosen = m_current;
        ShowWindow(false);
        TellIconChanged(false);
    }
}

void CUploadSelfPicFrame::ChooseImageFile()
{
    CFileDialogEx dialog;
    dialog.SetFilter(L"头像文件(*.bmp;*.jpg;*.jpeg;*.png;)\0*.bmp;*.jpg;*.jpeg;*.png\0\0");
    dialog.SetMultiSelect(false);
    dialog.m_ofn.hwndOwner = m_hWnd;
    if (!dialog.ShowOpenFileDlg())
        return;
    const std::wstring path = dialog.GetPathName();
    if (path.empty())
        return;
    std::wstring usable;
    if (!PrepareAvatarPicture(path, m_imageCacheDir, usable)) {
        ShowWinMessageBox(m_hWnd, L"提示", L"图片尺寸过大，请重新选择", L"确定", L"", 0);
        return;
    }
    m_chosen = usable;
    ShowPreview(m_chosen);
}

void CUploadSelfPicFrame::CaptureScreen()
{
    QImage picture;
    if (!m_services.capture || !m_services.capture(m_ownerWnd, picture))
        return;
    // A capture that could not be written leaves the choice as it was, so
    // that no later upload names a file that is not there.
    std::wstring path;
    if (!SaveImageWithGuidName(picture, m_iconCacheDir, path)) {
        LOG(ERROR) << "[CUploadSelfPicFrame::CaptureScreen]==>capture not written";
        return;
    }
    m_chosen = path;
    SetForegroundWindow(m_hWnd);
    ShowPreview(m_chosen);
}

void CUploadSelfPicFrame::UploadIcon()
{
    const int userId = Zelk::LoginUnities::GetInstance()->GetUserId();
    if (m_services.upload && m_services.upload(userId, m_chosen)) {
        m_uploading = m_chosen;
        if (m_progress) {
            m_progress->StopGif();
            m_progress->SetVisible(true);
            m_progress->PlayGif();
        }
        return;
    }
    ShowWinMessageBox(m_hWnd, L"提示", L"头像上传失败，请检查网络连接。", L"确定", L"", 0);
}

void CUploadSelfPicFrame::OnSignalIconUpload(int userId, const std::string& address, bool success)
{
    // The resource path answers on an Ice thread.
    if (win::IsUiThread()) {
        OnUploadAnswer(userId, address, success);
        return;
    }
    win::PostToUiWhileAlive(m_alive, [this, userId, address, success] { OnUploadAnswer(userId, address, success); });
}

void CUploadSelfPicFrame::OnUploadAnswer(int userId, const std::string& address, bool success)
{
    if (userId != Zelk::LoginUnities::GetInstance()->GetUserId())
        return;
    // Cancelled while it was under way: the picture the user gave up is
    // neither announced nor put in place of the avatar.
    if (m_uploading.empty()) {
        LOG(INFO) << "[CUploadSelfPicFrame]==>answer of an upload given up [success=" << success << "]";
        return;
    }
    if (!success || !ModifyUserInfoLogic_Picture(userId, address))
        OnUploadFailed();
    m_uploading.clear();
}

bool CUploadSelfPicFrame::ModifyUserInfoLogic_Picture(int userId, const std::string& address)
{
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    Quarn::PersonIcon icon;
    icon.pid = userId;
    icon.icon_url = address;
    icon.path = Zelk::WideToUtf8(m_iconCacheDir + std::to_wstring(userId));
    icon.s_last_update = 0;
    Quarn::PersonInfo person;
    if (!roster->GetPerson(userId, person))
        return false;
    if (!roster->ReqModifyUserInfo(person, icon))
        return false;
    // Contact details are personal: their lengths only.
    LOG(INFO) << "[ModifyUserInfoLogic_Picture]==>[pid=" << userId << "][phoneLen=" << person.phone.size()
              << "][shortNoLen=" << person.short_no.size() << "][telephoneLen=" << person.telephone.size()
              << "][emailLen=" << person.email.size() << "]";
    // From here the server holds the new address: a local step that fails is
    // logged, and the user is not told that the upload failed. What goes in
    // place is the picture uploaded, whatever the window has shown since (it
    // may have been opened again on the avatar in use, which is the target).
    const std::wstring cached = Zelk::Utf8ToWide(icon.path);
    const QString target = QString::fromStdWString(cached);
    const QString source = QString::fromStdWString(m_uploading);
    std::wstring shown = cached;
    bool placed = source == target;
    if (!placed) {
        // The old picture goes in any case: it does not stand for the new
        // address.
        QFile::remove(target);
        placed = QFile::copy(source, target);
    }
    if (placed) {
        WriteAvatarVariants(cached);
    } else {
        LOG(ERROR) << "[ModifyUserInfoLogic_Picture]==>avatar not copied into the cache [pid=" << userId << "]";
        shown = m_uploading;
    }
    if (!roster->SavePersonIcon(icon))
        LOG(ERROR) << "[ModifyUserInfoLogic_Picture]==>avatar row not stored [pid=" << userId << "]";
    ShowUploadedIcon(shown);
    m_current = m_chosen = shown;
    TellIconChanged(true);
    ShowWindow(false);
    return true;
}

void CUploadSelfPicFrame::ShowUploadedIcon(const std::wstring& path)
{
    StopProgress(true);
    ShowPreview(path);
}

void CUploadSelfPicFrame::StopProgress(bool hide)
{
    if (!m_progress)
        return;
    m_progress->StopGif();
    if (hide)
        m_progress->SetVisible(false);
}

void CUploadSelfPicFrame::OnUploadFailed()
{
    ShowWinMessageBox(m_hWnd, L"提示", L"上传失败，请重新上传！", L"确定", L"", 0);
    StopProgress(true);
    m_chosen = m_current;
    ShowPreview(m_current);
}

} // namespace DuiLib
