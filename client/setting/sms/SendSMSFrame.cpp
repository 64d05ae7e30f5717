/*
 * Collects receivers in one tree, picked people as employee rows and typed numbers as phone items,
 * and sends one text to them all. Send gives each attempt a tag, hides the window and starts a
 * timer; OnSendSms posts the answer to the window's queue, and Answered accepts it only while that
 * attempt is pending. The timer feeds the same method with a failure, so whichever comes first
 * ends the attempt. Pickers, roster and sending are reached through SmsComposerServices, whose
 * members are tested before use because a caller may leave them empty.
 */
#include "setting/sms/SendSMSFrame.h"

#include "setting/sms/BatchInputFrame.h"
#include "setting/ZelkSMSMessageHelper.h"

#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/broadcast/BroadTipFrame.h"
#include "main/summaries/SessionSharedIcon.h"
#include "ZelkUIRoster.h"

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace DuiLib {

namespace {

// The send's result, handed from the answer's thread to the window.
constexpr UINT kMsgSmsResult = WM_USER + 0x5E2;

constexpr const wchar_t* kPhoneItemMarkup = L"sendSMS/xml/AddPhoneItem.xml";

// Shared by all compose windows: the helper's signal goes to each connected one, and distinct tags
// let a window ignore another's answer. The first send takes 1, the next 2.
std::atomic<int> g_nextSendTag{CSendSMSFrame::kSendTag};

std::mutex g_pickerMutex;
std::function<bool(HWND, std::vector<int>&)> g_picker;

// The name prefix given by AddPhoneItem is what tells a phone item from the other rows of the
// tree. Null is accepted and is no phone item.
bool IsPhoneItem(const CControlUI* node)
{
    return node && node->GetName().find(CSendSMSFrame::kPhoneItemPrefix) != std::wstring::npos;
}

// A delete button sits somewhere inside its row, so the walk climbs the parents to the nearest
// tree element; null when there is none.
CTreeElementUI* RowOf(CControlUI* control)
{
    for (CControlUI* c = control; c; c = c->GetParent())
        if (auto* row = dynamic_cast<CTreeElementUI*>(c))
            return row;
    return nullptr;
}

} // namespace

void SetSmsMemberPicker(std::function<bool(HWND parent, std::vector<int>& userIds)> picker)
{
    std::lock_guard<std::mutex> lock(g_pickerMutex);
    g_picker = std::move(picker);
}

SmsComposerServices DefaultSmsServices()
{
    SmsComposerServices s;
    s.limit = [] {
        int limit = 0;
        const Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
        return context && context->GetConfigInt("zelk_perm_send_sms_total", limit) ? limit : 0;
    };
    s.pickPeople = [](HWND parent, std::vector<int>& userIds) {
        std::function<bool(HWND, std::vector<int>&)> picker;
        {
            std::lock_guard<std::mutex> lock(g_pickerMutex);
            // Copied under the lock but called outside it: the picker runs modally, and a held
            // mutex would block SetSmsMemberPicker until the user is done.
            picker = g_picker;
        }
        if (!picker) {
            LOG(WARNING) << "[CSendSMSFrame]==>no member picker installed";
            return false;
        }
        return picker(parent, userIds);
    };
    s.person = [](int userId) {
        SmsPickedPerson out;
        Quarn::PersonInfo person;
        // An unknown id keeps the empty name and department 0, but an icon is still asked for.
        if (Zelk::ZelkRoster::GetInstance()->GetPerson(userId, person)) {
            out.name = Zelk::Utf8ToWide(person.name);
            out.departmentId = person.department_id;
        }
        out.avatar = Zelk::GetSessionIcon(0, userId, false);
        return out;
    };
    s.batchInput = [](HWND parent, std::vector<std::wstring>& numbers) -> UINT {
        CBatchInputFrame input;
        // The 0 for a window that could not be created differs from the results 1 and 2 of the
        // buttons, so the caller adds nothing.
        if (!input.Create(parent, L"手机号码录入", 0x100, 0))
            return 0;
        input.CenterWindow();
        const UINT result = input.ShowModal();
        // The object outlives its window, so the list is still there after the modal loop; it is
        // empty unless the user confirmed.
        numbers = input.GetNumbers();
        return result;
    };
    s.fillSender = [](Zelk::SendSmsRequest& request) {
        // Must come first: the lookup of the sender's name below reads request.userId.
        Zelk::ZelkSMSMessageHelper::FillSmsRequestHeader(request);
        Quarn::PersonInfo own;
        if (Zelk::ZelkRoster::GetInstance()->GetPerson(request.userId, own))
            request.senderName = own.name;
    };
    s.send = [](int tag, const Zelk::SendSmsRequest& request) {
        return Zelk::ZelkSMSMessageHelper::GetInstance()->ReqSendSms(tag, request);
    };
    s.resultTip = [](HWND owner, const std::wstring& text, bool closeSoon) {
        // Closable pop-ups free themselves; this one is the caller's.
        CBroadTipFrame tip(L"系统提示", text, false, L"sendSMS/image/sms_small.png", nullptr, false);
        if (!tip.Create(owner, L"手机短信提示", 0x100, 0))
            return;
        tip.StartShowTimer(closeSoon);
        tip.CenterWindow();
        tip.ShowModal();
    };
    return s;
}

CSendSMSFrame::CSendSMSFrame(HWND owner, SmsComposerServices services)
    : m_owner(owner), m_services(std::move(services))
{
}

CSendSMSFrame::~CSendSMSFrame()
{
    Disconnect();
}

// Called by OnFinalMessage and again by the destructor; m_connected turns the second call into a
// no-op. The destructor's call also covers a window that never got its final message.
void CSendSMSFrame::Disconnect()
{
    if (m_connected) {
        Zelk::ZelkSMSMessageHelper::GetInstance()->SignalSendSms.disconnect(this);
        m_connected = false;
    }
}

void CSendSMSFrame::InitWindow()
{
    // Read once per window, so a limit changed while it is open takes effect only in the next one.
    m_limit = m_services.limit ? m_services.limit() : 0;
    m_tree = FindControl<CTreeLayoutUI>(L"tree_sel");
    m_treeHelper.reset(new CSelMemberTreeUI(m_tree));
    Zelk::ZelkSMSMessageHelper::GetInstance()->SignalSendSms.connect(this, &CSendSMSFrame::OnSendSms);
    m_connected = true;
    ShowTip(std::wstring());
}

void CSendSMSFrame::OnFinalMessage(HWND hWnd)
{
    Disconnect();
    WindowImplBase::OnFinalMessage(hWnd);
}

void CSendSMSFrame::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btn_close" || name == L"opt_cancel") {
        Close(1);
    } else if (name == L"btn_add_contact") {
        std::vector<int> picked;
        if (m_services.pickPeople && m_services.pickPeople(GetHWND(), picked))
            AddPickedPeople(picked);
    } else if (name == L"btn_add_phone") {
        std::vector<std::wstring> numbers;
        // Only 1, the confirming result, adds numbers; 2 (closed) and 0 (not created) leave the
        // list alone.
        if (m_services.batchInput && m_services.batchInput(GetHWND(), numbers) == 1)
            AddTypedNumbers(numbers);
    } else if (name == L"opt_ok") {
        Send();
    } else if (name == L"btn_delselmember") {
        CTreeElementUI* row = RowOf(msg.pSender);
        if (m_treeHelper && CSelMemberTreeUI::GetNodeType(row) == CSelMemberTreeUI::kPersonKind) {
            // The id is read while the row is still in the tree; after RemoveNode the pointer must
            // not be used.
            const int id = CSelMemberTreeUI::GetNodeId(row);
            m_treeHelper->RemoveNode(row);
            // Without this the removed person would still receive the SMS, and AddPickedPeople
            // would skip him when he is picked again.
            m_pickedIds.erase(std::remove(m_pickedIds.begin(), m_pickedIds.end(), id), m_pickedIds.end());
        }
    } else if (name == L"btn_del_phone") {
        CTreeElementUI* row = RowOf(msg.pSender);
        // No list needs updating here, because Send reads the typed numbers back from the tree.
        if (m_tree && IsPhoneItem(row))
            m_tree->RemoveNode(row);
    }
}

void CSendSMSFrame::AddPickedPeople(const std::vector<int>& userIds)
{
    if (!m_treeHelper)
        return;
    for (int id : userIds) {
        if (std::find(m_pickedIds.begin(), m_pickedIds.end(), id) != m_pickedIds.end() ||
            m_treeHelper->FindEmployeeNode(id))
            continue;
        const SmsPickedPerson person = m_services.person ? m_services.person(id) : SmsPickedPerson();
        // The id is recorded only when its row was really added, so nobody is sent an SMS without
        // being shown in the list.
        if (m_treeHelper->AddEmployeeNode(static_cast<UINT_PTR>(person.departmentId), id, person.name, person.avatar,
                                          0))
            m_pickedIds.push_back(id);
    }
}

void CSendSMSFrame::AddTypedNumbers(const std::vector<std::wstring>& numbers)
{
    // The numbers listed are read once: a paste of thousands does not walk
    // the whole list again for each of its numbers.
    std::set<std::wstring> listed;
    for (const TypedReceiver& receiver : TypedReceivers())
        listed.insert(receiver.phone);
    for (const std::wstring& pasted : numbers) {
        // Cut before comparing, so that two pasted numbers differing only after character 255
        // count as one.
        const std::wstring number = CutPhoneNumber(pasted);
        // The set grows along with the list, which also catches duplicates within the same paste;
        // a number whose item failed stays out of it.
        if (listed.count(number) == 0 && AddPhoneItem(number))
            listed.insert(number);
    }
}

bool CSendSMSFrame::AddPhoneItem(const std::wstring& number)
{
    if (!m_tree)
        return false;
    // One builder serves all calls: the first loads the markup file, later ones reuse the parsed
    // markup, so a long paste reads the file once.
    static CDialogBuilder builder;
    CControlUI* built = builder.HasMarkup() ? builder.Create(this, &m_PaintManager)
                                            : builder.Create(kPhoneItemMarkup, this, &m_PaintManager);
    auto* item = dynamic_cast<CTreeElementUI*>(built);
    if (!item) {
        // Reached for a null result as well as for markup whose root is no tree element; deleting
        // null does nothing.
        delete built;
        LOG(ERROR) << "[CSendSMSFrame]==>no phone item from the markup";
        return false;
    }
    // IsPhoneItem looks only for the prefix, so the suffix need not be unique after rows were
    // deleted.
    item->SetName(kPhoneItemPrefix + std::to_wstring(m_tree->GetNodeCount()));
    if (!m_tree->AddNode(item)) {
        // A refused item still belongs to this method; once added, it is the tree's.
        delete item;
        return false;
    }
    if (CControlUI* phone = m_PaintManager.FindSubControlByName(item, L"edit_phone"))
        phone->SetText(number);
    return true;
}

// Takes the texts from the controls at each call, so a name or number changed in its row is what
// gets compared and sent.
std::vector<TypedReceiver> CSendSMSFrame::TypedReceivers() const
{
    std::vector<TypedReceiver> out;
    if (!m_tree)
        return out;
    for (int i = 0; i < m_tree->GetNodeCount(); ++i) {
        CTreeElementUI* node = m_tree->GetNodeAt(i);
        if (!IsPhoneItem(node))
            continue;
        TypedReceiver receiver;
        if (CControlUI* name = m_PaintManager.FindSubControlByName(node, L"edit_name"))
            receiver.name = name->GetText();
        if (CControlUI* phone = m_PaintManager.FindSubControlByName(node, L"edit_phone"))
            receiver.phone = phone->GetText();
        out.push_back(receiver);
    }
    return out;
}

void CSendSMSFrame::Send()
{
    if (m_sending)
        return;
    CollectTypedNumbers(TypedReceivers(), m_numbers, m_names);
    // Counts distinct, non-empty numbers plus picked people: three typed rows, two of them with
    // the same number, and two people make 4, which is checked against the limit.
    const size_t count = m_numbers.size() + m_pickedIds.size();
    auto* edit = FindControl<CRichEditUI>(L"redt_text");
    SmsDraft draft;
    draft.text = Zelk::TrimWString(edit ? edit->GetText() : std::wstring());
    const std::wstring refusal = CheckSmsDraft(m_limit, count, draft.text);
    if (!refusal.empty()) {
        ShowTip(refusal);
        return;
    }
    draft.numbers = m_numbers;
    draft.names = m_names;
    draft.userIds = m_pickedIds;
    Zelk::SendSmsRequest request;
    if (m_services.fillSender)
        m_services.fillSender(request);
    // Runs after fillSender, so the content, receivers and time set here stand even if that
    // service touched them.
    FillSmsRequest(draft, request);

    CControlUI* ok = FindControl(L"opt_ok");
    if (ok)
        ok->SetEnabled(false);
    // Flag and tag are set before the request goes out, because the answer may come on its own
    // thread before send returns. Its posted message waits in the queue until this method is done
    // and then finds the attempt pending.
    m_sending = true;
    m_sendTag = g_nextSendTag++;
    if (m_services.send && m_services.send(m_sendTag, request)) {
        SetTimer(GetHWND(), kTimerAnswer, kAnswerMs);
        // Hidden but not destroyed: the window must go on receiving messages to get the answer or
        // the timer.
        ShowWindow(false);
        return;
    }
    // Cleared before the pop-up, whose modal loop also dispatches this window's messages; Answered
    // then ignores a result for this tag.
    m_sending = false;
    if (m_services.resultTip)
        m_services.resultTip(GetHWND(), L"手机短信发送失败", false);
    ShowWindow(true);
    if (ok)
        ok->SetEnabled(true);
}

void CSendSMSFrame::OnSendSms(int tag, bool succeeded)
{
    // On the answer's thread: the window learns it through its queue.
    win::PostMessage(GetHWND(), kMsgSmsResult, succeeded ? 1 : 0, static_cast<LPARAM>(tag));
}

void CSendSMSFrame::Answered(int tag, bool succeeded)
{
    if (!m_sending || tag != m_sendTag)
        return; // a late answer after the time-out, or none asked
    // Flag and timer go before the pop-ups below, so that nothing dispatched by their modal loop
    // can end the same send twice.
    m_sending = false;
    KillTimer(GetHWND(), kTimerAnswer);
    if (succeeded) {
        // Posted ahead of the modal pop-up, so the owner need not wait for the user to dismiss it.
        if (m_owner)
            win::PostMessage(m_owner, kMsgSyncSessionList, 0, 0);
        if (m_services.resultTip)
            m_services.resultTip(GetHWND(), L"手机短信发送成功", true);
        // Comes after the pop-up, which is owned by this window.
        Close(1);
        return;
    }
    if (m_services.resultTip)
        m_services.resultTip(GetHWND(), L"手机短信发送失败", false);
    // Text and receivers were not cleared, so the user can press "opt_ok" again; that attempt gets
    // a new tag.
    ShowWindow(true);
    if (CControlUI* ok = FindControl(L"opt_ok"))
        ok->SetEnabled(true);
}

LRESULT CSendSMSFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (msg == kMsgIgnored) {
        bHandled = true;
        return 0;
    }
    if (msg == kMsgSmsResult) {
        bHandled = true;
        Answered(static_cast<int>(l), w != 0);
        return 0;
    }
    if (msg == WM_TIMER && w == kTimerHideTip) {
        bHandled = true;
        ShowTip(std::wstring());
        return 0;
    }
    if (msg == WM_TIMER && w == kTimerAnswer) {
        bHandled = true;
        KillTimer(GetHWND(), kTimerAnswer);
        // No answer in time: whatever the server did, the user must not be
        // left with an invisible modal window, nor take the SMS for sent.
        LOG(WARNING) << "[CSendSMSFrame]==>no answer to sendSms in time";
        Answered(m_sendTag, false);
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

void CSendSMSFrame::ShowTip(const std::wstring& text)
{
    // Windows timers repeat until killed, so this makes the hiding happen once and gives a tip
    // that replaces another its own full 5 seconds.
    KillTimer(GetHWND(), kTimerHideTip);
    CControlUI* bubble = FindControl<CControlUI>(L"hor_bubbles_tip");
    if (!bubble)
        return;
    if (text.empty()) {
        bubble->SetVisible(false);
        return;
    }
    auto* label = FindControl<CLabelUI>(L"labe_bubbles_tip");
    if (!label)
        return;
    // The label gets the width of its text plus 5 pixels: a text 120 wide makes a label of 125.
    label->SetFixedWidth(static_cast<int>(CRenderEngine::GetTextSize(&m_PaintManager, text, label->GetFont()).cx) + 5);
    label->SetText(text);
    bubble->SetVisible(true);
    SetTimer(GetHWND(), kTimerHideTip, kTipMs);
}

std::wstring CSendSMSFrame::GetTipText() const
{
    auto* bubble = FindControl<CControlUI>(L"hor_bubbles_tip");
    auto* label = FindControl<CLabelUI>(L"labe_bubbles_tip");
    return bubble && label && bubble->IsVisible() ? label->GetText() : std::wstring();
}

void ShowSendSmsFrame(HWND mainWnd)
{
    // The frame lives on this stack, which holds because ShowModal returns only when the window
    // has ended.
    CSendSMSFrame frame(mainWnd);
    if (!frame.Create(mainWnd, L"手机短息", 0x100, 0))
        return;
    frame.CenterWindow();
    frame.ShowModal();
}

} // namespace DuiLib
