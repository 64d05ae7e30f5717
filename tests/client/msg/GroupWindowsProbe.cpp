/*
 * Drives the group dialogs of the signed-in client from inside its own process, by sending the
 * notifications and menu messages that user input would cause. A create dialog blocks its opener
 * in a modal loop, so the work on it is handed to a timer-driven watcher set up before the dialog
 * is opened. From there persons are ticked by walking the organisation tree, the create button is
 * clicked, and the server's answer is picked up through a signal. Nearly each step polls with a
 * time limit, because pages, rows and answers arrive asynchronously.
 */
#include "GroupWindowsProbe.h"

#include "ChainTestSupport.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "group/CreateGroupDlg.h"
#include "group/RosterWndUI.h"
#include "main/MainFrame.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <atomic>

using namespace DuiLib;

namespace ZelkTest {

// The timer polls for the window every 20 ms. It is served by whatever message loop is running,
// which is how act gets to run while the caller is still blocked in a modal dialog.
WhenWindowShows::WhenWindowShows(std::wstring windowClass, std::function<void(CWindowWnd&)> act)
    : m_class(std::move(windowClass)), m_act(std::move(act)), m_timer(new QTimer)
{
    m_timer->setInterval(20);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
        const HWND hwnd = win::FindWindow(m_class, L"");
        CWindowWnd* window = hwnd ? CWindowWnd::FromHandle(hwnd) : nullptr;
        if (!window)
            return;
        // Once: the act may run nested loops in which the timer would fire again.
        m_timer->stop();
        // Set before act runs, so Ran() says that the window was found and act was begun, not that
        // act succeeded.
        m_ran = true;
        m_act(*window);
    });
    m_timer->start();
}

// The timer's handler captures this, so no tick may come once the members are going away.
WhenWindowShows::~WhenWindowShows() { m_timer->stop(); }

namespace {

// The row of a department or person (kind 1, 2) in a picker page.
CControlUI* FindRow(CRosterWndUI& picker, CListUI* page, int kind, int id)
{
    // A page that is not built yet counts as a row not found, which lets callers simply poll until
    // it appears.
    if (!page)
        return nullptr;
    return picker.GetPaintManager().FindSubControlByName(page, std::to_wstring(kind) + L"_" + std::to_wstring(id));
}

} // namespace

// ms limits each wait separately, not the whole call: a deep department path can take several
// times ms before it fails.
bool TickInTree(CRosterWndUI& picker, int personId, int ms)
{
    // Where he works: the user looks him up in his department.
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    int department = 0;
    if (!roster->GetPersonDepartmentId(personId, department)) {
        roster->ReqOneUserInfo(personId, new Zelk::RosterCookie(personId, Zelk::kRosterCookieDetails));
        if (!WaitUntil([&] { return roster->GetPersonDepartmentId(personId, department); }, ms)) {
            LOG(WARNING) << "TickInTree: the department of " << personId << " is not known";
            return false;
        }
    }
    // His department and those above it.
    std::vector<int> chain;
    // Collects the path from his own department upwards: department 12 under 5, with 5 at the top
    // (parent 0), gives 12, 5. The limit of 64 ends the walk if the parent ids form a loop.
    for (int id = department; id > 0 && chain.size() < 64;) {
        chain.push_back(id);
        Zelk::DepartmentDetail detail;
        if (!roster->GetDepartmentDetail(id, detail))
            break;
        id = detail.parent_id;
    }
    // The organisation's crumb shows the top departments once the sign-in
    // has told which the user sees.
    std::vector<int> visible;
    // Only the arrival of the list matters here; the ids themselves are not used below.
    if (!WaitUntil([&] { return roster->GetVisibleDepartmentIds(visible) && !visible.empty(); }, ms)) {
        LOG(WARNING) << "TickInTree: the organisation did not arrive";
        return false;
    }
    COptionUI* top = nullptr;
    if (!WaitUntil([&] { return (top = picker.FindControl<COptionUI>(L"0")) != nullptr; }, ms) || !top->Activate()) {
        LOG(WARNING) << "TickInTree: no organisation crumb";
        return false;
    }
    zelktest::Pump(5);
    // Down the rows of the departments above him to his own.
    for (int page = 0; page != department;) {
        CControlUI* row = nullptr;
        int next = 0;
        if (!WaitUntil(
                [&] {
                    // The chain runs from his department upwards, so the row nearest to him wins
                    // if a page shows several. With chain 12, 5, 1 and a user who sees only 5 at
                    // the top, page 0 leads to 5, page 5 to 12, and the loop ends there;
                    // department 1 is never needed.
                    for (int id : chain)
                        if ((row = FindRow(picker, picker.GetDepartmentPage(page), 1, id)) != nullptr) {
                            next = id;
                            return true;
                        }
                    return false;
                },
                ms)) {
            LOG(WARNING) << "TickInTree: no department above " << personId << " in the page of " << page;
            return false;
        }
        picker.GetPaintManager().SendNotify(row, DUI_MSGTYPE_ITEMCLICK);
        zelktest::Pump(5);
        page = next;
    }
    COptionUI* tick = nullptr;
    if (!WaitUntil(
            [&] {
                CControlUI* row = FindRow(picker, picker.GetDepartmentPage(department), 2, personId);
                tick = row ? dynamic_cast<COptionUI*>(picker.GetPaintManager().FindSubControlByName(row, L"opt_personsel"))
                           : nullptr;
                return tick != nullptr;
            },
            ms)) {
        LOG(WARNING) << "TickInTree: no row of " << personId << " in the page of " << department;
        return false;
    }
    // A tick that is already set is left alone, since another click would clear it.
    if (!tick->IsSelected() && !tick->Activate()) {
        LOG(WARNING) << "TickInTree: the tick of " << personId << " cannot be clicked";
        return false;
    }
    zelktest::Pump(5);
    // Read again after the events have run, so the result is the state the dialog settled on, not
    // just that the click was delivered.
    return tick->IsSelected();
}

bool TickAll(CMemberPickerDlg& dialog, const std::vector<int>& persons)
{
    if (!WaitUntil([&] { return dialog.GetPicker() != nullptr; }))
        return false;
    for (int id : persons)
        if (!TickInTree(*dialog.GetPicker(), id))
            return false;
    return true;
}

bool ClickControl(CWindowWnd& window, const std::wstring& name)
{
    auto* skinned = dynamic_cast<WindowImplBase*>(&window);
    CControlUI* control = skinned ? skinned->FindControl(name) : nullptr;
    // The notification below goes straight to the handlers without passing through mouse input, so
    // a disabled control has to be refused here.
    if (!control || !control->IsEnabled())
        return false;
    skinned->GetPaintManager().SendNotify(control, DUI_MSGTYPE_CLICK);
    zelktest::Pump(5);
    return true;
}

void ChooseMenuItem(CMainFrame& main, const wchar_t* item)
{
    // SendMessage returns only after the handler has, so a modal dialog opened by the item has
    // closed by then. The item is identified by the message number registered for its name.
    win::SendMessage(main.GetHWND(), WM_MENUCLICK, win::RegisterWindowMessage(item), 0);
    zelktest::Pump(5);
}

namespace {

// The id of the group the server made for a request of this process.
class CreatedGroup : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    CreatedGroup() { Zelk::ZelkGroup::GetInstance()->SignalCreateGroup.connect(this, &CreatedGroup::OnCreated); }
    ~CreatedGroup() override { Zelk::ZelkGroup::GetInstance()->SignalCreateGroup.disconnect(this); }
    std::atomic<int> gid{0};

private:
    void OnCreated(int id, const std::string&, win::HWND)
    {
        // An id of zero or less leaves gid at 0, so the waiting caller runs into its time limit
        // and reports no answer.
        if (id > 0)
            gid = id;
    }
};

} // namespace

int CreateThroughDialog(const std::function<void()>& open, int kind, const std::wstring& name,
                        const std::vector<int>& persons, std::string& failure,
                        const std::function<void(CCreateGroupDlg&)>& beforeCreate)
{
    failure.clear();
    // Connected before the dialog opens, so that an answer arriving while the dialog is still up
    // is not missed.
    CreatedGroup created;
    int listed = 0;
    WhenWindowShows driver(kind == 1 ? L"CCreateGroupDlg" : L"CCreateDiscussDlg", [&](CWindowWnd& window) {
        auto* dialog = dynamic_cast<CCreateGroupDlg*>(&window);
        if (!dialog || !TickAll(*dialog, persons)) {
            failure = "the persons could not be ticked";
        } else {
            // Counted while the dialog still exists, for the check after it has closed: a
            // discussion listing 1 person returns 0 with failure empty, one listing 2 goes on to
            // wait for its id.
            listed = dialog->GetSelectionList() ? dialog->GetSelectionList()->GetItemCount() : 0;
            if (kind == 1)
                if (CControlUI* title = dialog->FindControl(L"edt_grouptitle"))
                    title->SetText(name);
            if (beforeCreate)
                beforeCreate(*dialog);
            if (!ClickControl(*dialog, L"btn_reqtnotice"))
                failure = "no create button";
            // The server's answer closes it.
            else if (!WaitUntil([&] { return !dialog->GetHWND() || !win::IsWindow(dialog->GetHWND()); }))
                failure = "the dialog stayed open";
        }
        // After a failure the dialog would stay open and keep open() from returning, so it is
        // closed here.
        if (!failure.empty() && dialog && dialog->GetHWND())
            dialog->Close(2);
    });
    open();
    if (!driver.Ran())
        failure = "no dialog";
    if (!failure.empty())
        return 0;
    // A discussion with one other person is a chat with him.
    if (kind == 2 && listed < 2)
        return 0;
    if (!WaitUntil([&] { return created.gid != 0; }))
        failure = "no answer";
    return created.gid;
}

int CreateFromMainWindow(CMainFrame& main, int kind, const std::wstring& name, const std::vector<int>& persons,
                         std::string& failure, const std::function<void(CCreateGroupDlg&)>& beforeCreate)
{
    return CreateThroughDialog([&] { ChooseMenuItem(main, kind == 1 ? L"btnaddmenu_oncreatgroup" : L"btnaddmenu_ontempchat"); },
                               kind, name, persons, failure, beforeCreate);
}

} // namespace ZelkTest
