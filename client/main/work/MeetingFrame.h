// The phone and the video meeting windows, told once: a skinned window with
// one web view that shows the meeting page the launcher built (its address
// carries the single sign-on token) and offers that page a small bridge. The
// page asks for the user's own person data, lets the user pick colleagues
// (as plain ids, or as person data fetched from the server) and navigates
// itself; the window answers by calling page functions. The twins differ
// only in the values of MeetingTraits.
//
// Threads: the window lives on the user-interface thread. Page calls come
// from the bridge's dispatcher thread as posted messages (and one sent
// message); roster answers come on Ice threads and are handed over before
// they touch the window.
#pragma once

#include <cef/BindJS.h>
#include <cef/PageBridge.h>
#include <cef/CEFApp.h>
#include <cef/CEFUI.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <Ice/LocalObject.h>
#include <json/value.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zelk {
class RosterCookie;
} // namespace Zelk

namespace DuiLib {

class CMeetingJS;
class CShadowMsgBox;

// What tells the phone meeting window from the video meeting window.
struct MeetingTraits {
    const wchar_t* className;
    const wchar_t* skinFile;
    const wchar_t* pageControl;
    UINT raiseMessage;
    UINT ownDataMessage;
    int ownDataKind;
    int pickedKind;
    int pickerMode;
    const wchar_t* pickerWindowName;
    const char* ownReadFailLog;
    const char* ownNumberEmptyLog;
    const char* bridgeLogPrefix;
    // Pop-ups of the page go to the main window (video); otherwise they are
    // only cancelled (phone).
    bool forwardPopups;
};

// The member picker of the groups subsystem, as the meeting windows run it.
class IMemberPicker {
public:
    virtual ~IMemberPicker() = default;
    // Makes the dialog's window, owned by owner; false when it could not be
    // made.
    virtual bool Create(HWND owner, const std::wstring& windowName) = 0;
    virtual HWND GetHWND() const = 0;
    // Centres the dialog and runs it modally. Its OK button refuses an empty
    // choice; otherwise confirm gets the chosen user ids while the dialog is
    // still open, and the dialog closes with 1 when confirm returns true and
    // stays open when it returns false. Returns the dialog's result.
    virtual UINT RunModal(std::function<bool(const std::vector<int>& ids)> confirm) = 0;
};
using MemberPickerFactory = std::function<std::unique_ptr<IMemberPicker>(int mode)>;
// Installed once by the program (and by tests); without one a pick opens
// nothing and the page hears nothing, as when the user cancels.
void SetMemberPickerFactory(MemberPickerFactory factory);

// Messages of the meeting windows.
enum : UINT {
    // lParam 0: pick members as ids; otherwise as person data.
    UM_MEETING_PICK_MEMBERS = 5407,
    // Sent; wParam: the address (const std::wstring*), valid during the send.
    UM_MEETING_OPEN_URL = 5393,
};

class CMeetingFrame : public WindowImplBase,
                      public sigslot::has_slots<sigslot::multi_threaded_local>,
                      public IGetJSSession {
public:
    enum : UINT_PTR { kTimerAnswer = 1002 };
    static constexpr UINT kAnswerWaitMs = 15000;

    CMeetingFrame(const MeetingTraits& traits, const std::wstring& url, HWND mainWnd);
    ~CMeetingFrame() override;

    const MeetingTraits& Traits() const { return m_traits; }
    const std::wstring& GetMeetingUrl() const { return m_url; }

    // Makes the window's bridge for a new page document and binds its
    // functions on the document's global object.
    std::shared_ptr<cef::V8Handler> GetJSSession(std::shared_ptr<cef::V8Value> global) override;

    // The person object of a user from the roster store (JSON object with
    // "email", "loginname", "name", "phone", "user_id"); null when the
    // store has no such person.
    static Json::Value PersonObject(int userId);
    // The styled JSON text of a value, as the page receives it.
    static std::string StyledJson(const Json::Value& value);

    // Every page script also goes to the observer (tests).
    void SetScriptObserver(std::function<void(const std::string& script)> observer);

    // The roster helper's answers; any thread.
    void OnSignalUserInfo(const Ice::LocalObjectPtr& cookie);

    // Whether the waiting box of a person-data pick is up.
    bool IsWaitingForAnswer() const { return m_waitBox != nullptr; }

protected:
    // The twin's own bridge class.
    virtual std::shared_ptr<CMeetingJS> MakeBridge() = 0;
    LPCTSTR GetWindowClassName() const override { return m_traits.className; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return m_traits.skinFile; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    void InitWindow() override;
    void OnFinalMessage(HWND hWnd) override;
    void OnClick(TNotifyUI& msg) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

private:
    void OnCEFInit();
    // The member picker, made and created over this window; null when the
    // client has none or it could not be created.
    std::unique_ptr<IMemberPicker> OpenPicker();
    void PickMemberIds();
    void PickMemberPersons();
    // Sends the request of a confirmed choice and waits for its answer under
    // the waiting box; true when the answer came before the time-out.
    bool RequestPersons(HWND pickerWnd, const std::vector<int>& ids);
    void RequestOwnData();
    void OnAnswerTimeout();
    void OnPersonsAnswer(const std::vector<int>& ids);
    void OnOwnDataAnswer();
    void OpenInPage(const std::wstring& url);
    void DisconnectRoster();
    bool RunScript(const char* name, const std::string& script);
    void SetOrgPerson();

    const MeetingTraits& m_traits;
    std::shared_ptr<cef::Frame> m_pageFrame;
    std::wstring m_url;
    CCEFUI* m_page = nullptr;
    std::vector<int> m_pendingIds;
    Json::Value m_collected;
    // Set while a person-data answer is waited for; its modal run owns it.
    CShadowMsgBox* m_waitBox = nullptr;
    bool m_timedOut = false;
    HWND m_mainWnd;
    bool m_rosterConnected = false;
    std::function<void(const std::string&)> m_scriptObserver;
    std::shared_ptr<bool> m_alive;
};

// The bridge of one meeting page document: its four page functions go to the
// owning window through the bridge's dispatcher thread. The video and phone
// meeting bridges only choose the traits: they add nothing Deliver uses, so
// the calls stopping in this destructor is early enough.
class CMeetingJS : public CPageBridge {
public:
    CMeetingJS(HWND window, const MeetingTraits& traits, std::shared_ptr<CBindJSClock> clock = nullptr);
    ~CMeetingJS() override;

private:
    void Deliver(const std::string& name, const std::vector<std::wstring>& args) override;
    // Posts to the window while it exists.
    void Post(UINT msg, LPARAM l) const;

    HWND m_window;
    const MeetingTraits& m_traits;
};

} // namespace DuiLib
