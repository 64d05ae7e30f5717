/*
 * Runs a meeting web page in a window and answers the calls its script makes. CMeetingJS turns
 * each call into a window message, CMeetingFrame::HandleCustomMessage starts the work, and the
 * result goes back to the page as a script through RunScript. Person data takes a longer way: a
 * roster request carries a cookie, OnSignalUserInfo recognises the answer by the cookie's kind and
 * moves it to the UI thread, and only then is the JSON built. The page and its frame are set in
 * OnCEFInit, so no script can run before that. MeetingTraits supplies the messages, kinds and
 * names that differ between meeting windows.
 */
#include "main/work/MeetingFrame.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "login/LoginCookie.h"
#include "main/MainFrameMessages.h"
#include "main/ShadowMsgBox.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>
#include <json/json.h>

#include <mutex>

namespace DuiLib {

namespace {

// Guards g_pickerFactory, which is set and read through the two functions that take this lock.
std::mutex g_pickerMutex;
MemberPickerFactory g_pickerFactory;

std::unique_ptr<IMemberPicker> MakePicker(int mode)
{
    MemberPickerFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_pickerMutex);
        // Copied under the lock but called after it is released, so a factory may take its time,
        // or even set another factory, without a deadlock.
        factory = g_pickerFactory;
    }
    return factory ? factory(mode) : nullptr;
}

// Style values of the waiting box and of the member picker, as the windows
// of this layer read them.
constexpr DWORD kWaitBoxStyle = 0x100;
constexpr DWORD kWaitBoxExStyle = 0x80;

} // namespace

void SetMemberPickerFactory(MemberPickerFactory factory)
{
    std::lock_guard<std::mutex> lock(g_pickerMutex);
    // Takes effect for pickers opened from now on. An empty factory is allowed: MakePicker then
    // gives null and OpenPicker logs that there is no picker.
    g_pickerFactory = std::move(factory);
}

// ---- the window --------------------------------------------------------------------------

CMeetingFrame::CMeetingFrame(const MeetingTraits& traits, const std::wstring& url, HWND mainWnd)
    : m_traits(traits), m_url(url), m_collected(Json::arrayValue), m_mainWnd(mainWnd),
      m_alive(std::make_shared<bool>(true))
{
}

CMeetingFrame::~CMeetingFrame()
{
    *m_alive = false;
    // The window may have gone through OnFinalMessage before, or never; DisconnectRoster does its
    // work only once, so both paths can call it.
    DisconnectRoster();
}

void CMeetingFrame::InitWindow()
{
    // The signal holds a plain pointer to this object, so each connect needs the disconnect in
    // DisconnectRoster before the object goes.
    Zelk::ZelkRoster::GetInstance()->SignalUserInfo.connect(this, &CMeetingFrame::OnSignalUserInfo);
    m_rosterConnected = true;
}

void CMeetingFrame::DisconnectRoster()
{
    if (!m_rosterConnected)
        return;
    m_rosterConnected = false;
    Zelk::ZelkRoster::GetInstance()->SignalUserInfo.disconnect(this);
}

void CMeetingFrame::OnFinalMessage(HWND hWnd)
{
    DisconnectRoster();
    // With the page and its frame cleared, a late OpenInPage returns at once and a late RunScript
    // reports false instead of using a page that is going away.
    m_page = nullptr;
    m_pageFrame.reset();
    WindowImplBase::OnFinalMessage(hWnd);
}

void CMeetingFrame::OnClick(TNotifyUI& msg)
{
    if (msg.pSender && msg.pSender->GetName() == L"btn_close") {
        Close(1);
        return;
    }
    WindowImplBase::OnClick(msg);
}

CControlUI* CMeetingFrame::CreateControl(LPCTSTR pstrClass)
{
    if (pstrClass && std::wstring(pstrClass) == L"CEF")
        return new CCEFUI(this);
    return nullptr;
}

std::shared_ptr<cef::V8Handler> CMeetingFrame::GetJSSession(std::shared_ptr<cef::V8Value> global)
{
    std::shared_ptr<CMeetingJS> bridge = MakeBridge();
    bridge->BindFunctions(global);
    return bridge;
}

LRESULT CMeetingFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // Set up front for the branches that return 0; it is turned back to false before the base
    // class gets the message.
    bHandled = true;
    if (msg == UM_CEF_CREATED) {
        OnCEFInit();
        return 0;
    }
    if (msg == m_traits.raiseMessage) {
        if (QWidget* host = GetWidget()) {
            host->raise();
            host->activateWindow();
            host->setFocus();
        }
        return 0;
    }
    if (msg == UM_MEETING_PICK_MEMBERS) {
        // CMeetingJS sends 0 for the page's OnBnClickedAddMember, which wants ids only, and 1 for
        // getOrgPerson, which wants whole person objects.
        if (l == 0)
            PickMemberIds();
        else
            PickMemberPersons();
        return 0;
    }
    if (msg == m_traits.ownDataMessage) {
        RequestOwnData();
        return 0;
    }
    if (msg == UM_MEETING_OPEN_URL) {
        // w points at a string owned by the sender, so this message must be sent, not posted: the
        // string has to outlive the handling.
        if (const auto* url = reinterpret_cast<const std::wstring*>(w))
            OpenInPage(*url);
        return 0;
    }
    // Without forwardPopups the message falls through to the base class. With it, the popup counts
    // as handled even when the main window is gone, and nothing opens.
    if (msg == UM_CEF_POPUP && m_traits.forwardPopups) {
        // The main window opens it through the launcher: single sign-on, then
        // the desktop's browser.
        if (win::IsWindow(m_mainWnd))
            win::SendMessage(m_mainWnd, UM_OPEN_CHAT_URL, w, l);
        return 0;
    }
    bHandled = false;
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

LRESULT CMeetingFrame::OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (w == kTimerAnswer) {
        OnAnswerTimeout();
        bHandled = true;
        return 0;
    }
    return WindowImplBase::OnTimer(msg, w, l, bHandled);
}

void CMeetingFrame::OnCEFInit()
{
    // The control can be missing from the window's layout; m_page then stays null and the window
    // shows no page.
    m_page = FindControl<CCEFUI>(m_traits.pageControl);
    if (!m_page)
        return;
    m_pageFrame = m_page->GetBrowser();
    m_page->LoadURL(m_url);
}

void CMeetingFrame::OpenInPage(const std::wstring& url)
{
    if (!m_page)
        return;
    // The page decides this address: only a web address is shown, and the
    // bridge stays with the meeting's own site.
    if (!Zelk::IsWebAddress(url)) {
        LOG(WARNING) << m_traits.bridgeLogPrefix << "open refused: not an http or https address]";
        return;
    }
    m_page->LoadURL(url, false);
}

void CMeetingFrame::SetScriptObserver(std::function<void(const std::string&)> observer)
{
    m_scriptObserver = std::move(observer);
}

bool CMeetingFrame::RunScript(const char* name, const std::string& script)
{
    // Called ahead of the frame check, so the observer also sees scripts that are not run because
    // the page has not loaded.
    if (m_scriptObserver)
        m_scriptObserver(script);
    if (!m_pageFrame) {
        LOG(ERROR) << "CEF未加载完成时执行操作！";
        return false;
    }
    // Person data goes to the page, not to the log.
    LOG(INFO) << m_traits.bridgeLogPrefix << name << " length=" << script.size() << "]";
    m_pageFrame->ExecuteJavaScript(script, std::string(), 0);
    return true;
}

// ---- person data -------------------------------------------------------------------------

namespace {

Json::Value PersonJson(int userId, const Quarn::PersonInfo& person)
{
    Json::Value object(Json::objectValue);
    object["user_id"] = userId;
    object["email"] = person.email;
    object["loginname"] = person.loginName;
    object["name"] = person.name;
    object["phone"] = person.phone;
    return object;
}

} // namespace

// An unknown person gives a JSON null instead of an object. OnPersonsAnswer appends it all the
// same, so the page's array keeps one entry per id, in the order of the ids.
Json::Value CMeetingFrame::PersonObject(int userId)
{
    Quarn::PersonInfo person;
    if (!Zelk::ZelkRoster::GetInstance()->GetPerson(userId, person)) {
        LOG(WARNING) << "==>ReadPersonInfo faile:" << "[UserID=" << userId << "]";
        return Json::Value(Json::nullValue);
    }
    return PersonJson(userId, person);
}

// The text has line breaks, tabs and quotes in it, so it must pass through EscapeJSString before
// it is put between the quotes of a script call.
std::string CMeetingFrame::StyledJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

void CMeetingFrame::SetOrgPerson()
{
    RunScript("setOrgPerson", FormatJSCall("setOrgPerson('%s');", EscapeJSString(StyledJson(m_collected)).c_str()));
    // Emptied whether or not the script ran, so the next choice does not carry these persons
    // along.
    m_collected = Json::Value(Json::arrayValue);
}

std::unique_ptr<IMemberPicker> CMeetingFrame::OpenPicker()
{
    std::unique_ptr<IMemberPicker> picker = MakePicker(m_traits.pickerMode);
    if (!picker) {
        LOG(WARNING) << m_traits.bridgeLogPrefix << "no member picker in this client]";
        return nullptr;
    }
    if (!picker->Create(GetHWND(), m_traits.pickerWindowName))
        return nullptr;
    return picker;
}

void CMeetingFrame::PickMemberIds()
{
    std::unique_ptr<IMemberPicker> picker = OpenPicker();
    if (!picker)
        return;
    std::vector<int> chosen;
    const UINT result = picker->RunModal([&chosen](const std::vector<int>& ids) {
        chosen = ids;
        return true;
    });
    // The ids are used only when the run ends with 1; a cancelled picker or an empty choice leaves
    // the page without a call.
    if (result != 1 || chosen.empty())
        return;
    std::string text;
    for (int id : chosen)
        text += std::to_string(id) + ",";
    // Takes off the last comma: ids 3, 7 and 12 are first "3,7,12," and then "3,7,12".
    text.pop_back();
    RunScript("SetMember", FormatJSCall("SetMember('%s');", EscapeJSString(text).c_str()));
}

void CMeetingFrame::PickMemberPersons()
{
    std::unique_ptr<IMemberPicker> picker = OpenPicker();
    if (!picker)
        return;
    IMemberPicker* dialog = picker.get();
    // The request is made while the picker is still open. The callback's result is that of
    // RequestPersons, which is false only after a timeout, so the picker can remain for another
    // try.
    picker->RunModal([this, dialog](const std::vector<int>& ids) { return RequestPersons(dialog->GetHWND(), ids); });
}

bool CMeetingFrame::RequestPersons(HWND pickerWnd, const std::vector<int>& ids)
{
    m_pendingIds.insert(m_pendingIds.end(), ids.begin(), ids.end());
    // With nobody chosen there is no answer to wait for, so the page gets its (normally empty)
    // array at once.
    if (m_pendingIds.empty()) {
        SetOrgPerson();
        return true;
    }
    // The cookie carries the ids and pickedKind; OnSignalUserInfo reads both from it to tell this
    // answer from the own-data one.
    Zelk::RosterCookiePtr cookie = new Zelk::RosterCookie(m_pendingIds, m_traits.pickedKind);
    Zelk::ZelkRoster::GetInstance()->ReqUserInfo(m_pendingIds, cookie, 2);
    m_pendingIds.clear();

    RECT rc{};
    // The box only covers the picker during the wait. If it cannot be placed or created, the
    // method returns true without waiting or starting the timer, and the answer still reaches the
    // page through OnPersonsAnswer.
    if (!DuiLib::GetWindowRect(pickerWnd, &rc))
        return true;
    auto box = std::make_unique<CShadowMsgBox>(pickerWnd, rc.left, rc.top, rc.right, rc.bottom, 0);
    if (!box->Create(pickerWnd, L"ShadowMsgBox", kWaitBoxStyle, kWaitBoxExStyle | WS_EX_TOPMOST, rc))
        return true;
    box->MoveWindow(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    m_waitBox = box.get();
    // Reset before the timer starts, because OnAnswerTimeout sets it and it alone tells the two
    // endings of the box apart.
    m_timedOut = false;
    win::SetTimer(GetHWND(), kTimerAnswer, kAnswerWaitMs);
    // Blocks until the box is gone, while messages go on being handled: either OnPersonsAnswer or
    // OnAnswerTimeout destroys it. m_waitBox is cleared right after, so an answer or timer that
    // comes later does not touch a finished box.
    box->ShowModal();
    m_waitBox = nullptr;
    const bool answered = !m_timedOut;
    m_timedOut = false;
    return answered;
}

void CMeetingFrame::OnAnswerTimeout()
{
    // A window timer repeats until it is killed, and one wait needs one timeout at most.
    win::KillTimer(GetHWND(), kTimerAnswer);
    if (!m_waitBox || !m_waitBox->GetHWND())
        return;
    // Ends the box's modal run; the picker stays open for another try.
    m_timedOut = true;
    win::DestroyWindow(m_waitBox->GetHWND());
}

// Does not wait: the answer comes through OnSignalUserInfo to OnOwnDataAnswer, and the page is
// called from there.
void CMeetingFrame::RequestOwnData()
{
    const int own = Zelk::LoginUnities::GetInstance()->GetUserId();
    Zelk::RosterCookiePtr cookie = new Zelk::RosterCookie(own, m_traits.ownDataKind);
    Zelk::ZelkRoster::GetInstance()->ReqOneUserInfo(own, cookie);
}

void CMeetingFrame::OnSignalUserInfo(const Ice::LocalObjectPtr& cookie)
{
    // The signal serves other requests too; one with a foreign cookie, or of a kind this window
    // did not ask for, is ignored.
    const auto* roster = dynamic_cast<const Zelk::RosterCookie*>(cookie.get());
    if (!roster)
        return;
    if (roster->GetType() == m_traits.pickedKind) {
        const std::vector<int> ids = roster->ids;
        // The ids are captured by value because the posted call runs after this method has
        // returned and the cookie may be gone. m_alive keeps the call from reaching a destroyed
        // window.
        win::PostToUiWhileAlive(m_alive, [this, ids] { OnPersonsAnswer(ids); });
    } else if (roster->GetType() == m_traits.ownDataKind) {
        win::PostToUiWhileAlive(m_alive, [this] { OnOwnDataAnswer(); });
    }
}

void CMeetingFrame::OnPersonsAnswer(const std::vector<int>& ids)
{
    // Stopped first, so that a timeout cannot follow an answer that has already come.
    win::KillTimer(GetHWND(), kTimerAnswer);
    for (int id : ids)
        m_collected.append(PersonObject(id));
    SetOrgPerson();
    // A late answer finds no box: the page has the persons all the same.
    if (m_waitBox && m_waitBox->GetHWND())
        win::DestroyWindow(m_waitBox->GetHWND());
}

void CMeetingFrame::OnOwnDataAnswer()
{
    const int own = Zelk::LoginUnities::GetInstance()->GetUserId();
    Quarn::PersonInfo person;
    if (!Zelk::ZelkRoster::GetInstance()->GetPerson(own, person)) {
        LOG(ERROR) << m_traits.ownReadFailLog;
        // The page is answered even when the read fails: it gets the user's id with the other
        // fields blank, and the log has both the failed read and the empty number.
        person = Quarn::PersonInfo();
    }
    if (person.phone.empty())
        LOG(ERROR) << m_traits.ownNumberEmptyLog;
    RunScript("setMyUserInfo",
              FormatJSCall("setMyUserInfo('%s');", EscapeJSString(StyledJson(PersonJson(own, person))).c_str()));
}

// ---- the bridge --------------------------------------------------------------------------

CMeetingJS::CMeetingJS(HWND window, const MeetingTraits& traits, std::shared_ptr<CBindJSClock> clock)
    : CPageBridge({"OnBnClickedAddMember", "getOrgPerson", "getMyUserInfo", "open"}, std::move(clock)),
      m_window(window), m_traits(traits)
{
}

CMeetingJS::~CMeetingJS()
{
    // Done here and not left to the base class: by the time its destructor runs, the members that
    // Deliver uses are already gone.
    StopCalls();
}

void CMeetingJS::Post(UINT msg, LPARAM l) const
{
    // The bridge knows the window only by its handle, which can outlive the window, hence the
    // check before each post.
    if (win::IsWindow(m_window))
        win::PostMessage(m_window, msg, 0, l);
}

// Picker and data requests are posted, so the page's call does not wait for a modal picker or the
// roster. Results come back later as script calls, not as return values. A name not handled here,
// or "open" without an address, does nothing.
void CMeetingJS::Deliver(const std::string& name, const std::vector<std::wstring>& args)
{
    if (name == "OnBnClickedAddMember") {
        Post(UM_MEETING_PICK_MEMBERS, 0);
    } else if (name == "getOrgPerson") {
        Post(UM_MEETING_PICK_MEMBERS, 1);
    } else if (name == "getMyUserInfo") {
        Post(m_traits.ownDataMessage, 0);
    } else if (name == "open" && !args.empty()) {
        // Waits until the window has taken the address (or is gone).
        win::SendMessage(m_window, UM_MEETING_OPEN_URL, reinterpret_cast<WPARAM>(&args[0]), 0);
    }
}

} // namespace DuiLib
