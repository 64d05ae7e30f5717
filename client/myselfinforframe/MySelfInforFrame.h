// The own profile window: avatar, name, position, department, gender,
// signature and four contact fields, and the state of the own mobile device.
// It shows the own record of the roster store and sends every change as the
// whole record (updateUserInfo); after a good answer it asks for the record
// again and shows what the store then holds. The signature, the contact
// fields and the avatar each need a right (allowed when the server says
// nothing); the gender needs none.
//
// Its slots are called on Ice threads; each hands its work to the window's
// own thread by posting a private message. Phone numbers and e-mail addresses
// are never logged.
#pragma once

#include <ZelkDataSource/IZelkRoster.h>
#include <ZelkSlice/ZelkTypes.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <Ice/LocalObject.h>

#include <functional>
#include <memory>
#include <string>

namespace DuiLib {

class CStatusIconUI;
class CUploadSelfPicFrame;

// What the window needs of the rest of the client; the program's are the
// defaults (DefaultMySelfInforServices), tests pass their own.
struct MySelfInforServices {
    std::function<int()> ownUserId;
    // A right or option of the user, then of the corporation; false when
    // neither says anything.
    std::function<bool(const std::string& name, bool& value)> configBool;
    // updateUserInfo with the whole record; false when it was not sent.
    std::function<bool(const Quarn::PersonInfo&, const Quarn::PersonIcon&)> modifyUserInfo;
    // Asks for the user's record again (the answer comes on SignalUserInfo).
    std::function<bool(int userId)> askUserInfo;
    // setUserState with the record; false when it was not sent.
    std::function<bool(const Zelk::PresenceRecord&)> setUserState;
    // The own avatar picture (full size); asking may start its download.
    std::function<std::wstring(int userId)> ownAvatarPath;
    // Makes the avatar window object (not yet created); the profile makes
    // one on the first click on its avatar, keeps it hidden between clicks
    // and destroys it with itself.
    std::function<std::unique_ptr<CUploadSelfPicFrame>()> makeAvatarWindow;
};

MySelfInforServices DefaultMySelfInforServices();

class CMySelfInforFrame : public WindowImplBase, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // Posted by the avatar window after a good upload.
    static constexpr UINT kMyIconChanged = 4366;
    // The menu's choice (wParam RegisterWindowMessage of the item's name).
    static constexpr UINT kMenuChoice = 1145;

    explicit CMySelfInforFrame(MySelfInforServices services = DefaultMySelfInforServices());
    ~CMySelfInforFrame() override;

    void SetMainFrame(HWND mainWnd) { m_mainWnd = mainWnd; }
    void SetIconPath(const std::wstring& path);
    std::wstring GetIconPath() const { return m_iconPath; }
    // The avatar window; null before the first click on the avatar.
    CUploadSelfPicFrame* GetAvatarWindow() const { return m_avatarWindow.get(); }

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    // Public for the gender menu's tests: "sex_man" or "sex_woman".
    void OnGenderChosen(const std::wstring& item);
    bool ReqModUserInfoLogic();

    // Slots; any thread.
    void OnSignalPresence(const int& userId);
    void OnSignalModUserInfo(int id, bool success);
    void OnSignalUserInfo(const Ice::LocalObjectPtr& cookie);
    void OnSignalUserConfig();
    void OnSignalUserIconChanged(int userId, bool changed);

protected:
    LPCTSTR GetWindowClassName() const override { return L"CMySelfInforFrameClassName"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"myselfinforframe/xml/myselfinforframe.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;
    LRESULT OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

private:
    void ShowAvatarWindow();
    void DestroyAvatarWindow();
    void FindControls();
    void ApplyRights();
    bool Allowed(const char* right);
    void ShowIcon();
    bool ReadOwnPerson(Quarn::PersonInfo& person);
    void ShowPersonInfo(const Quarn::PersonInfo& person);
    void ShowStoredPerson(const char* logPlace);
    void RefreshMobileState();
    void SetMobileOffline(bool offline);
    void TakeMobileOffline();
    void SetSignatureEditMode(bool on);
    void SetContactEditMode(bool on);
    void SaveSignature();
    void CancelSignature();
    void CancelContacts();
    void PutBackContacts(const Quarn::PersonInfo& person);
    void ShowGenderMenu();
    Quarn::PersonIcon ReadOwnIcon();
    bool SendPerson(const Quarn::PersonInfo& person);
    void ReportSaveFailed();
    void AskOwnRecord();
    void Connect();
    void Disconnect();
    int OwnId() const;

    MySelfInforServices m_services;
    HWND m_mainWnd = nullptr;
    std::wstring m_iconPath;
    std::unique_ptr<CUploadSelfPicFrame> m_avatarWindow;
    bool m_connected = false;
    CStatusIconUI* m_icon = nullptr;
    CEditUI* m_phone = nullptr;
    CEditUI* m_shortNo = nullptr;
    CEditUI* m_telephone = nullptr;
    CEditUI* m_mail = nullptr;
    CEditUI* m_signature = nullptr;
};

// Opens the own profile modally over the main window.
void RunOwnProfile(HWND mainWnd, const std::wstring& avatarPath);

} // namespace DuiLib
