/*
 * Runs the composer window: it collects recipients, checks the draft, sends it through a signal
 * and waits for the answer. Send hides the window and starts a watchdog; the result arrives on
 * another thread, is posted to the window's queue and is matched by send id in
 * HandleCustomMessage. Success closes the window, while failure or a timeout shows it again with a
 * tip. m_recipients is the record of who was chosen, and the tree is rebuilt from it after each
 * change. What the window needs from the session comes through the functions in m_services, most
 * of which may be empty.
 */
#include "main/broadcast/MsgBroadFrame.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "login/DeviceSessionSignals.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "ZelkUIRoster.h"

#include <glog/logging.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <mutex>

namespace DuiLib {

namespace {

// The send's result, handed from the answer's thread to the window.
constexpr UINT kMsgBroadcastResult = WM_USER + 0x5E1;

// Guards g_picker, which is set and read through separate calls.
std::mutex g_pickerMutex;
std::function<bool(HWND, BroadcastPick&)> g_picker;

} // namespace

void SetBroadcastMemberPicker(std::function<bool(HWND parent, BroadcastPick& pick)> picker)
{
    // An empty function removes the picker; choosing members then logs a warning and changes
    // nothing.
    std::lock_guard<std::mutex> lock(g_pickerMutex);
    g_picker = std::move(picker);
}

BroadcastComposerServices DefaultComposerServices()
{
    BroadcastComposerServices s;
    s.hasRight = [] {
        bool allowed = false;
        const Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
        // The right is granted only when there is a login context, the setting can be read and its
        // value is true; otherwise the send is refused.
        return context && context->GetConfigBool("zelk_perm_send_broadcast", allowed) && allowed;
    };
    s.ownUserId = [] {
        const Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
        return context ? context->GetUserId() : 0;
    };
    // Holds its own copy of ownUserId, since s is a local that is gone once the function has
    // returned.
    s.isOffline = [own = s.ownUserId] { return Zelk::UserPresenceManager::GetInstance()->IsPcOffline(own()); };
    s.pickMembers = [](HWND parent, BroadcastPick& pick) {
        std::function<bool(HWND, BroadcastPick&)> picker;
        {
            std::lock_guard<std::mutex> lock(g_pickerMutex);
            // Copied under the lock and called after it is released, so a picker that stays open
            // for long blocks no one, and one that calls SetBroadcastMemberPicker does not
            // deadlock.
            picker = g_picker;
        }
        if (!picker) {
            LOG(WARNING) << "[CMsgBroadFrame]==>no member picker installed";
            return false;
        }
        return picker(parent, pick);
    };
    s.personName = [](int userId) {
        Quarn::PersonInfo person;
        if (Zelk::ZelkRoster::GetInstance()->GetPerson(userId, person))
            return Zelk::Utf8ToWide(person.name);
        // A person the roster does not know is listed by number, so id 42 shows as "42".
        return std::to_wstring(userId);
    };
    s.departmentName = [](int departmentId) {
        Zelk::DepartmentDetail dept;
        if (Zelk::ZelkRoster::GetInstance()->GetDepartmentDetail(departmentId, dept))
            return Zelk::Utf8ToWide(dept.name);
        return std::to_wstring(departmentId);
    };
    return s;
}

CMsgBroadFrame::CMsgBroadFrame(BroadcastComposerServices services) : m_services(std::move(services)) {}

CMsgBroadFrame::~CMsgBroadFrame()
{
    // Covers a window that goes away without OnFinalMessage; m_connected keeps the disconnect from
    // running twice.
    if (m_connected)
        Zelk::DeviceSessionSignals::GetInstance().SignalBroadcastResult.disconnect(this);
}

void CMsgBroadFrame::InitWindow()
{
    m_text = FindControl<CRichEditUI>(L"redt_broadtxt");
    m_tree = FindControl<CContainerUI>(L"tree_sel");
    // From here results can come in on another thread, so the connection must end before this
    // object does.
    Zelk::DeviceSessionSignals::GetInstance().SignalBroadcastResult.connect(this, &CMsgBroadFrame::OnBroadcastResult);
    m_connected = true;
    ShowTip(std::wstring());
}

void CMsgBroadFrame::OnFinalMessage(HWND hWnd)
{
    if (m_connected) {
        // Disconnected while the window is ending, so that later answers are no longer posted to
        // it.
        Zelk::DeviceSessionSignals::GetInstance().SignalBroadcastResult.disconnect(this);
        m_connected = false;
    }
    WindowImplBase::OnFinalMessage(hWnd);
}

void CMsgBroadFrame::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btn_close" || name == L"opt_cancel") {
        Close(IDCANCEL);
    } else if (name == L"btn_add" || name == L"btn_add_text") {
        BroadcastPick pick;
        // A picker that returns false leaves the recipient list as it was.
        if (m_services.pickMembers && m_services.pickMembers(GetHWND(), pick))
            AddRecipients(pick);
    } else if (name == L"opt_ok") {
        Send();
    } else if (name == L"btn_delselmember") {
        // The button's node carries the recipient: 4 a department, 5 a person.
        for (CControlUI* c = msg.pSender; c; c = c->GetParent()) {
            // Climbs from the button to the row made by RebuildRecipientList, which holds the tag
            // and the id as text. A row with tag 4 and data "17" removes department 17.
            if (c->GetTag() == 4 || c->GetTag() == 5) {
                RemoveRecipient(c->GetTag() == 4, static_cast<int>(std::wcstol(c->GetUserData().c_str(), nullptr, 10)));
                // The removal has just cleared the tree, so the walk must not go on to the row's
                // parents.
                break;
            }
        }
    }
}

void CMsgBroadFrame::AddRecipients(const BroadcastPick& pick)
{
    // Kind and id together make a recipient, so person 7 and department 7 can both be listed. The
    // check reads the growing list, so an id repeated within one pick is also added once.
    auto listed = [this](bool department, int id) {
        return std::any_of(m_recipients.begin(), m_recipients.end(),
                           [&](const Recipient& r) { return r.department == department && r.id == id; });
    };
    for (int id : pick.userIds)
        if (!listed(false, id))
            m_recipients.push_back({false, id, m_services.personName ? m_services.personName(id) : std::wstring()});
    for (int id : pick.departmentIds)
        if (!listed(true, id))
            m_recipients.push_back(
                {true, id, m_services.departmentName ? m_services.departmentName(id) : std::wstring()});
    RebuildRecipientList();
}

void CMsgBroadFrame::RemoveRecipient(bool department, int id)
{
    m_recipients.erase(std::remove_if(m_recipients.begin(), m_recipients.end(),
                                      [&](const Recipient& r) { return r.department == department && r.id == id; }),
                       m_recipients.end());
    RebuildRecipientList();
}

void CMsgBroadFrame::RebuildRecipientList()
{
    if (!m_tree)
        return;
    // The rows are thrown away and made anew from m_recipients. The tag, the user data and the
    // button name set below are what OnClick reads to find the recipient, so they must change
    // together with it.
    m_tree->RemoveAll();
    for (const Recipient& r : m_recipients) {
        auto* row = new CHorizontalLayoutUI;
        row->SetFixedHeight(30);
        row->SetInset(RECT{10, 0, 6, 0});
        row->SetTag(r.department ? 4 : 5);
        row->SetUserData(std::to_wstring(r.id));
        auto* label = new CLabelUI;
        label->SetText((r.department ? L"[部门] " : L"") + r.name);
        label->SetTextColor(0xFF1F2937);
        row->Add(label);
        auto* remove = new CButtonUI;
        remove->SetName(L"btn_delselmember");
        remove->SetFixedWidth(24);
        remove->SetText(L"✕");
        remove->SetTextColor(0xFF8A94A3);
        remove->SetHotTextColor(0xFFE5484D);
        row->Add(remove);
        m_tree->Add(row);
    }
}

void CMsgBroadFrame::Send()
{
    // One send at a time: m_sendId and the watchdog timer can follow only one.
    if (m_sending)
        return;
    BroadcastDraft draft;
    draft.text = m_text ? m_text->GetText() : std::wstring();
    // The conditional picks the vector that receives the id, departments or persons.
    for (const Recipient& r : m_recipients)
        (r.department ? draft.departmentIds : draft.userIds).push_back(r.id);
    draft.otherIds = m_otherIds;
    const std::wstring refusal = CheckBroadcastDraft(m_services.hasRight && m_services.hasRight(), draft);
    if (!refusal.empty()) {
        ShowTip(refusal);
        return;
    }
    // The sender receives his broadcast too.
    const int own = m_services.ownUserId ? m_services.ownUserId() : 0;
    // Added after the check, so the sender's own id cannot make a draft without recipients pass.
    // With users {5} and own id 9 the list becomes {5, 9}; an own id of 0 adds nothing.
    if (own && std::find(draft.userIds.begin(), draft.userIds.end(), own) == draft.userIds.end())
        draft.userIds.push_back(own);
    const std::string content = BuildBroadcastContent(draft.text);
    // Checked before m_sending is set, so the window stays open and the user can simply try again.
    if (m_services.isOffline && m_services.isOffline()) {
        ShowTip(L"网络已断开");
        return;
    }
    // The flag, the id and the watchdog are all set before the signal goes out, because the answer
    // comes on another thread and may be there before the signal call returns.
    m_sending = true;
    // Each send is told by its own id: a late result of an earlier send,
    // given up by the watchdog, does not decide this one.
    m_sendId = Zelk::CreateGuidString();
    SetTimer(GetHWND(), kTimerWatchdog, kWatchdogMs);
    // Hidden, not closed: the text and recipients must still be there if SendFailed shows the
    // window again.
    ShowWindow(false);
    Zelk::DeviceSessionSignals::GetInstance().SignalSendBroadcast(draft.userIds, draft.departmentIds, draft.otherIds,
                                                                 content, m_sendId);
}

void CMsgBroadFrame::OnBroadcastResult(const std::string& textId, const bool& succeeded)
{
    // On the answer's thread: the window learns it through its queue.
    win::PostOwned(GetHWND(), kMsgBroadcastResult, succeeded ? 1 : 0, std::make_unique<std::string>(textId));
}

void CMsgBroadFrame::SendFailed(const std::wstring& tip)
{
    // Cleared first so that the user can send again; it also makes a late result of the failed
    // send be dropped.
    m_sending = false;
    ShowWindow(true);
    ShowTip(tip);
}

LRESULT CMsgBroadFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (msg == kMsgIgnored) {
        bHandled = true;
        return 0;
    }
    if (msg == kMsgBroadcastResult) {
        bHandled = true;
        // Takes ownership before the id is compared, so the string is freed for ignored results
        // too.
        const std::unique_ptr<std::string> textId(reinterpret_cast<std::string*>(l));
        // If send A timed out and send B is under way, A's late answer carries another id and
        // leaves B and its watchdog alone.
        if (!m_sending || *textId != m_sendId)
            return 0;
        KillTimer(GetHWND(), kTimerWatchdog);
        if (w)
            Close(IDOK);
        else
            SendFailed(L"发送广播消息失败!");
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

LRESULT CMsgBroadFrame::OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (w == kTimerHideTip) {
        // An empty text also kills this timer, so it need not be killed here.
        ShowTip(std::wstring());
        bHandled = true;
        return 0;
    }
    if (w == kTimerWatchdog) {
        KillTimer(GetHWND(), kTimerWatchdog);
        bHandled = true;
        // No answer in time: whatever the server did, the user must not take
        // it for sent.
        if (m_sending)
            SendFailed(L"网络异常,广播发送失败");
        return 0;
    }
    return WindowImplBase::OnTimer(msg, w, l, bHandled);
}

void CMsgBroadFrame::ShowTip(const std::wstring& text)
{
    CControlUI* bubble = FindControl<CControlUI>(L"hor_bubbles_tip");
    auto* label = FindControl<CLabelUI>(L"labe_bubbles_tip");
    if (!bubble || !label)
        return;
    if (text.empty()) {
        bubble->SetVisible(false);
        KillTimer(GetHWND(), kTimerHideTip);
        return;
    }
    label->SetText(text);
    // The label is as wide as the measured text plus 5, so the bubble fits each message.
    label->SetFixedWidth(static_cast<int>(CRenderEngine::GetTextSize(&m_PaintManager, text, label->GetFont()).cx) + 5);
    bubble->SetVisible(true);
    // Reusing the timer id restarts the wait, so a new tip gets its full time even when an older
    // one was still showing.
    SetTimer(GetHWND(), kTimerHideTip, kTipMs);
}

std::wstring CMsgBroadFrame::GetTipText() const
{
    auto* bubble = FindControl<CControlUI>(L"hor_bubbles_tip");
    auto* label = FindControl<CLabelUI>(L"labe_bubbles_tip");
    // A hidden bubble gives an empty text, although the label still holds the last tip.
    return bubble && label && bubble->IsVisible() ? label->GetText() : std::wstring();
}

void ShowBroadcastComposer(HWND parent)
{
    // The composer lives on the stack and OnFinalMessage does not delete it, so ShowModal has to
    // last until the window is done.
    CMsgBroadFrame composer;
    if (!composer.Create(parent, L"发送广播", 0x100, 0))
        return;
    composer.CenterWindow();
    composer.ShowModal();
}

} // namespace DuiLib
