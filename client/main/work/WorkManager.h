// The work-app launcher: the work area of the main window and the one place
// where a work app is opened. It lists the apps store's catalogue by category
// with logos, keeps the badges of the main window's module tabs, and opens an
// app by code, by id or by address: it first asks the server for single
// sign-on tokens (UserManager.getSsoToken), puts the token whose domain is
// the address's host into a sign-on address (SignOnUrl.h), and then shows it
// in the inline page, in the desktop's browser or in a meeting window.
//
// Threads: the launcher, its tables, controls and windows belong to the
// user-interface thread. Its slots and the token answer are called on the
// threads that deliver the server's answers and pushes; they hand their work
// to the user-interface thread while the launcher lives.
#pragma once

#include "apps/ZelkAppManagerCallBack.h"
#include "main/MainFrameParts.h"
#include "main/notices/ModuleBars.h"

#include <ZelkDataSource/IZelkShareData.h>
#include <ZelkSlice/ZelkService.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace DuiLib {

class CMeetingFrame;
class CWebWindowHost;

enum class MeetingKind { Phone, Video };

// What the launcher reaches outside itself; DefaultWorkServices() gives the
// client's own.
struct WorkServices {
    // Starts getSsoToken for the "*" domain; the answer reaches receiver with
    // the two texts (code and address, UTF-8). False when it was not started.
    std::function<bool(std::shared_ptr<Zelk::ISsoTokenReceiver> receiver, const std::string& code,
                       const std::string& url)>
        requestToken;
    // The desktop's browser (web addresses only, as one argument). done
    // hears later, on the user-interface thread, whether anything opened it.
    std::function<void(const std::wstring& url, std::function<void(bool opened)> done)> openInBrowser;
    // Tells the user something in a message box owned by the main window.
    std::function<void(HWND owner, const std::wstring& text)> tellUser;
    // A meeting window, not yet created.
    std::function<std::unique_ptr<CMeetingFrame>(MeetingKind kind, HWND mainWnd, const std::wstring& url)>
        makeMeeting;
    // The shared paths; null asks the data-source library.
    Quarn::IZelkShareData* shareData = nullptr;
    // The inline page host (a web view); off for launchers that show no page.
    bool withInlineHost = true;
    // Where inline pages go instead of the host (launchers without one).
    std::function<void(const std::wstring& url)> showInline;
};

WorkServices DefaultWorkServices();

class CWorkManager : public IMainWorkLauncher, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // The app codes with a meaning of their own.
    static constexpr const wchar_t* kPhoneMeetingCode = L"ZELK_APP_PC_PHONEMEET";
    static constexpr const wchar_t* kVideoMeetingCode = L"video_meeting_pc";
    static constexpr const wchar_t* kChatUrlCode = L"ZELK_APP_PC_OPENCHATURL";

    CWorkManager(CPaintManagerUI& pm, HWND mainWnd, WorkServices services = DefaultWorkServices());
    ~CWorkManager() override;

    // The launcher set up last and still alive (user-interface thread); null
    // while there is none.
    static CWorkManager* Current();

    // Binds the stores, connects the slots and builds the catalogue. The
    // inline host and its page are made with the first inline page.
    void Init();

    void OpenApp(const std::wstring& url, const std::wstring& appCode) override;
    // An app id whose code is the video meeting's opens as a video meeting,
    // any other as "Goto" (the desktop's browser). An empty address opens the
    // app's own entry address.
    void OpenAppById(int appId, const std::wstring& url) override;
    std::wstring GetModuleUrl(const std::wstring& code) override;
    std::wstring GetAppCode(int appId) override;
    void QueryAppCategoryC2S() override;
    void OnClick(TNotifyUI& msg) override;

    void SetTabModules(const TabModuleMap& modules);
    const TabModuleMap& GetTabModules() const { return m_modules; }

    // The token answer for what OpenApp asked (user-interface thread).
    void GetSsoTokenS2C(const std::wstring& code, const std::wstring& url, const Zelk::GetSsoTokenResponse& response);

    // Slots; any thread.
    void OnAppListChanged(const Zelk::AppInfoSeq& apps, const bool& changed);
    void OnAppLogo(const int& appId, const Zelk::GetAppLogoResponse& response);
    void OnPushBadge(int appId, const Zelk::AppMessage& msg);
    void OnAppMsgCount(int appId, int todo, int toread);

    void RebuildLauncher();
    void RefreshTabModules();
    void UpdateBadge(int appId, int count, bool askAgain);
    // "<app logo folder><app id>_<stamp>.png"; empty without the shared paths.
    std::wstring GetAppLogoPath(int appId, int stamp) const;
    // The next category heading is again the first one since the start
    // (tests; the program never does this).
    static void ResetFirstCategoryForTesting();

    CMeetingFrame* GetPhoneMeeting() const { return m_phoneMeeting.get(); }
    CMeetingFrame* GetVideoMeeting() const { return m_videoMeeting.get(); }
    // Null until the first inline page.
    CWebWindowHost* GetInlineHost() const { return m_inlineHost.get(); }
    const std::map<int, Zelk::AppInfo>& GetAppTable() const { return m_apps; }

private:
    class SsoRelay;

    void AddCategory(int categoryId, const std::wstring& name);
    void AddAppButton(int categoryId, int appId, const std::wstring& name, const std::wstring& url, int stamp);
    void SaveAppLogo(int appId, const std::string& bytes);
    void UpdateAppLogo(int appId);
    void OpenMeeting(MeetingKind kind, const std::wstring& url);
    void MakeInlineHost();
    void ShowInline(const std::wstring& url);
    void OpenInBrowser(const std::wstring& url);
    // The module of a code (as the table keys it), or null.
    TabModule* FindModule(const std::wstring& code);

    CPaintManagerUI& m_pm;
    HWND m_mainWnd;
    WorkServices m_services;
    Quarn::IZelkShareData* m_shareData = nullptr;
    std::map<int, Zelk::AppInfo> m_apps;
    std::unique_ptr<CMeetingFrame> m_phoneMeeting;
    std::unique_ptr<CMeetingFrame> m_videoMeeting;
    std::unique_ptr<CWebWindowHost> m_inlineHost;
    // The tabs as the corporation's rules give them, and as the launcher
    // filled them from the apps store (rebuilt from the rules at every
    // refresh, so a tab without an address of its own follows its app's).
    TabModuleMap m_moduleRules;
    TabModuleMap m_modules;
    std::shared_ptr<SsoRelay> m_relay;
    bool m_connected = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace DuiLib
