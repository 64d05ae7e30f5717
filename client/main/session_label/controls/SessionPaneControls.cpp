/*
 * Runs the controls of the session pane: title, add menu, recent node's menu, cards, user search
 * and scroll bar. Handlers look controls up by name through the paint manager and ask the host
 * which session is selected, since the pane keeps no selection of its own. Two free functions
 * decide which menu entries go, and the class applies their answer to a menu that is already
 * built. A server search spans two calls: SearchUsers sends the request and OnSignalSearchUser
 * later fills the search frame, provided the frame still waits for that answer.
 */
#include "main/session_label/SessionPaneControls.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/CoverWnd.h"
#include "main/WinMessageBox.h"

#include <json/json.h>
#include <glog/logging.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <memory>

namespace DuiLib {

namespace {

const wchar_t* const kAddMenuSkin = L"main/xml/BtnAddMenu.xml";
const wchar_t* const kRecentMenuSkin = L"main/xml/recent/RecentMenu.xml";

// Closer than this to the screen's bottom, the recent menu opens upwards.
constexpr int kMenuRoomPx = 128;

// An entry the skin does not contain is skipped. The menu keeps its size here, so callers finish
// with ResizeMenu once after their last removal.
void RemoveMenuItem(CMenuWnd& menu, const std::wstring& name)
{
    if (CMenuElementUI* item = menu.FindMenuItem(name))
        menu.GetMenuUI()->Remove(item);
}

// Types 1 and 2 both open the group card and depend on the group's state.
bool IsGroupSession(int type) { return type == 1 || type == 2; }

} // namespace

// The lookup returns whether the setting exists and puts its content in the second argument. A
// setting that exists decides alone, and the table's default counts when it is absent. With no
// settings at all, the create-group entry stays and the other three are returned for removal.
std::vector<std::wstring> AddMenuEntriesWithoutRight(const RightLookup& lookup)
{
    struct Right {
        const char* name;
        const wchar_t* entry;
        // Creating groups is allowed unless the corporation says otherwise;
        // the others need the right to be granted.
        bool grantedWhenAbsent;
    };
    static const Right kRights[] = {
        {"zelk_perm_create_group", L"btnaddmenu_oncreatgroup", true},
        {"zelk_perm_send_sms", L"btnaddmenu_onsendsms", false},
        {"zelk_perm_meeting_audio", L"btnaddmenu_onmeetingphone", false},
        {"zelk_perm_send_broadcast", L"btnaddmenu_onbroad", false},
    };
    std::vector<std::wstring> removed;
    for (const Right& r : kRights) {
        // Stays false unless the lookup writes it, and is read only when the lookup reports the
        // setting as found.
        bool value = false;
        const bool found = lookup(r.name, value);
        if (!(found ? value : r.grantedWhenAbsent))
            removed.push_back(r.entry);
    }
    return removed;
}

// Decides without touching a menu: removed entries disappear, disabled ones stay visible but grey.
// For example, type 2 with sessionID 7, setTopTime 0 and a group that is not normal removes the
// cancel-top, power, conference and e-mail entries and disables the session data entry.
RecentMenuPlan PlanRecentMenu(int type, const Quarn::SESSION_INFO& record, bool groupNormal)
{
    RecentMenuPlan plan;
    // Pinning is the server's: a session it does not know cannot be pinned.
    if (record.sessionID == 0) {
        plan.removed.push_back(L"recent_set_session_top");
        plan.removed.push_back(L"recent_cancel_session_top");
    } else if (record.setTopTime != 0) {
        // A non-zero setTopTime means already pinned, so just one of the two pin entries is left.
        plan.removed.push_back(L"recent_set_session_top");
    } else {
        plan.removed.push_back(L"recent_cancel_session_top");
    }
    // A person session whose creater equals its typeID is the user's own device. The type test
    // matters, because in other session types the two numbers could match by chance.
    const bool ownDevice = type == 0 && record.creater == record.typeID;
    // Removal is tested before disabling, so the entry never lands in both lists.
    if (ownDevice || type == 4 || type == 6)
        plan.removed.push_back(L"recent_read_session_data");
    else if (record.memberState == 1 || (IsGroupSession(type) && !groupNormal))
        plan.disabled.push_back(L"recent_read_session_data");
    if (type == 1) {
        plan.removed.push_back(L"recent_add_contact");
    } else if (type == 2) {
        plan.removed.push_back(L"recent_send_power");
        plan.removed.push_back(L"recent_conference_call");
        plan.removed.push_back(L"recent_send_email");
    }
    return plan;
}

// With the screen bottom at 1080, a cursor at 1000 leaves 80 pixels and the menu opens upwards. At
// 952 exactly 128 are left, which still counts as enough room to open downwards.
DWORD RecentMenuAlignment(int cursorY, int screenBottom)
{
    return screenBottom - cursorY < kMenuRoomPx ? (eMenuAlignment_Left | eMenuAlignment_Bottom) : eMenuAlignment_Left;
}

// The database pointer may be null; SetSessionMsgReport then does nothing.
CSessionPaneControls::CSessionPaneControls(CPaintManagerUI& pm, HWND mainWnd, ISessionPaneHost& host,
                                           Quarn::IZelkImmsgDB* immsgDB)
    : m_pm(pm), m_mainWnd(mainWnd), m_host(host), m_immsgDB(immsgDB)
{
}

// ---- clicks ------------------------------------------------------------------------------

void CSessionPaneControls::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    const std::wstring name = msg.pSender->GetName();
    if (name == L"btn_im_search") {
        CControlUI* edit = Find(L"edt_session_search");
        if (m_host.GetSearchFrame() && edit)
            StartUserSearch(edit->GetText());
    } else if (name == L"btn_session_addmenu") {
        ShowAddMenu(msg.pSender);
    } else if (name == L"btn_session_title" || name == L"btn_session_titleEx") {
        int type = 0, key = 0;
        Quarn::SESSION_INFO record;
        if (!Find(L"tree_recent_contact") || !m_host.GetSelectedNode(type, key, record))
            return;
        // These two checks match the conditions under which PlanRecentMenu greys out the session
        // data entry, so a title click cannot open a card the menu refuses. Change both places
        // together.
        if (record.memberState == 1)
            return;
        if (IsGroupSession(type) && !Zelk::ZelkGroup::GetInstance()->IsGroupStateNormal(record.typeID))
            return;
        ShowSessionInfo(type, key);
    } else if (name == L"btn_delrssion") {
        // The button sits four levels below its recent node.
        CControlUI* node = msg.pSender;
        // If the parent chain is shorter than four levels, node ends up null and nothing is
        // deleted. A change to the node's layout must adjust this count.
        for (int i = 0; i < 4 && node; ++i)
            node = node->GetParent();
        if (node)
            m_host.DeleteSession(node);
    }
}

// Sends the request, then shows the waiting tip and empties the old results, which
// OnSignalSearchUser replaces when the answer comes. Empty text sends nothing and leaves the shown
// results alone.
void CSessionPaneControls::StartUserSearch(const std::wstring& text)
{
    if (text.empty())
        return;
    SearchUsers(text);
    if (ISessionSearchFrame* frame = m_host.GetSearchFrame()) {
        frame->ShowTipLabel(true, 1, 52);
        frame->ClearResultTree();
    }
}

void CSessionPaneControls::ShowAddMenu(CControlUI* button)
{
    const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
    // Presence 3 is treated as disconnected. It is both the starting value and the value restored
    // when the query fails, so an unknown presence also ends in the message box instead of the
    // menu. The mobile state plays no part in the decision.
    int pc = 3, mobile = 3;
    if (!Zelk::UserPresenceManager::GetInstance()->GetUserPresence(ownId, pc, mobile))
        pc = 3;
    if (pc == 3) {
        ShowWinMessageBox(m_mainWnd, L"提示", L"网络连接已断开", L"确定", L"", 0);
        return;
    }
    RECT window{};
    GetWindowRect(m_mainWnd, &window);
    // The button's position is relative to the window, so the window's origin is added to get
    // screen coordinates. A window at (100, 200) with the button's top at 600 gives (105, 795),
    // and the menu's bottom edge is aligned there.
    const POINT pt{window.left + 5, window.top + button->GetPos().top - 5};
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, kAddMenuSkin, pt, &m_pm, nullptr, eMenuAlignment_Left | eMenuAlignment_Bottom);
    m_lastMenu = menu;
    // Must follow Init, which loads the skin: before that there are no entries to find and remove.
    ApplyAddMenuRights(*menu);
}

void CSessionPaneControls::ApplyAddMenuRights(CMenuWnd& menu)
{
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    const auto removed = AddMenuEntriesWithoutRight(
        [&context](const std::string& name, bool& value) { return context->GetConfigBool(name, value); });
    for (const std::wstring& entry : removed)
        RemoveMenuItem(menu, entry);
    // Without this the window would keep the height of the removed rows.
    menu.ResizeMenu();
}

// ---- the recent node's menu ----------------------------------------------------------------

void CSessionPaneControls::ShowRecentMenu(TNotifyUI&)
{
    int type = 0, key = 0;
    Quarn::SESSION_INFO record;
    if (!m_host.GetSelectedNode(type, key, record))
        return;
    POINT cursor{};
    GetCursorPos(&cursor);
    // Used when Qt reports no screen at all. The distance is then exactly kMenuRoomPx, which is
    // not below the limit, so the menu opens downwards.
    int screenBottom = cursor.y + kMenuRoomPx;
    // QRect::bottom() is the last row inside the rectangle, hence the added 1: a screen of 1080
    // rows starting at 0 reports 1079.
    if (QScreen* screen = QGuiApplication::screenAt(QPoint(cursor.x, cursor.y)))
        screenBottom = screen->geometry().bottom() + 1;
    else if (QScreen* primary = QGuiApplication::primaryScreen())
        screenBottom = primary->geometry().bottom() + 1;
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, kRecentMenuSkin, cursor, &m_pm, nullptr, RecentMenuAlignment(cursor.y, screenBottom));
    m_lastMenu = menu;
    // The group state is asked for group sessions alone; for the others record.typeID is no
    // group's number, and they count as normal.
    const bool groupNormal = !IsGroupSession(type) || Zelk::ZelkGroup::GetInstance()->IsGroupStateNormal(record.typeID);
    const RecentMenuPlan plan = PlanRecentMenu(type, record, groupNormal);
    for (const std::wstring& entry : plan.removed)
        RemoveMenuItem(*menu, entry);
    for (const std::wstring& entry : plan.disabled)
        if (CMenuElementUI* item = menu->FindMenuItem(entry))
            item->SetEnabled(false);
    menu->ResizeMenu();
}

// Acts on the session selected when the command arrives, which is read afresh here and not
// remembered from the opening of the menu.
LRESULT CSessionPaneControls::OnRecentMenuCommand(UINT item)
{
    int type = 0, key = 0;
    Quarn::SESSION_INFO record;
    CControlUI* node = m_host.GetSelectedNode(type, key, record);
    if (!node)
        return 0;
    // RegisterWindowMessage returns the same number for the same string, so entry names serve as
    // command ids without a table of constants. The names must match those in the menu skin
    // exactly.
    auto is = [item](const wchar_t* name) { return item == RegisterWindowMessage(name); };
    if (is(L"recent_set_session_top"))
        m_host.SetTopSession(record.sessionID, type, key);
    else if (is(L"recent_cancel_session_top"))
        m_host.CancelTopSession(record.sessionID, type, key);
    else if (is(L"recent_read_session_data"))
        ShowSessionInfo(type, key);
    else if (is(L"recent_remove_session"))
        m_host.DeleteSession(node);
    // The contact, file, conference, e-mail and history entries do nothing.
    return 0;
}

// ---- cards -----------------------------------------------------------------------------------

void CSessionPaneControls::ShowSessionInfo(int type, int key)
{
    // Session types other than 0, 1 and 2 have no card, and the call does nothing for them.
    if (type == 0) {
        // One card at a time: a second click while it is open does nothing.
        if (m_cardShown)
            return;
        std::unique_ptr<CWindowWnd> card(m_host.MakeUserCard(m_mainWnd, key));
        if (!card)
            return;
        // Set once a card exists and cleared on the way out even if the cover could not be
        // created, so a failed attempt does not block later clicks.
        m_cardShown = true;
        CCoverWnd cover;
        if (cover.Create(m_mainWnd, L"CoverWnd", WS_POPUP, WS_EX_TOOLWINDOW))
            cover.ShowCover(m_mainWnd, card.get());
        m_cardShown = false;
    } else if (type == 1 || type == 2) {
        // The card is owned here and freed after ShowModal returns; the last argument tells type 2
        // from type 1.
        std::unique_ptr<CWindowWnd> card(m_host.MakeGroupCard(m_mainWnd, key, type == 2));
        if (!card)
            return;
        card->CenterWindow();
        card->ShowModal();
    }
}

// ---- delete button and scroll bar ----------------------------------------------------------

void CSessionPaneControls::ShowRecentDelButton(TNotifyUI& msg)
{
    if (msg.pSender)
        m_host.ShowDeleteButton(msg.pSender, true);
}

void CSessionPaneControls::HideRecentDelButton(TNotifyUI& msg)
{
    if (msg.pSender)
        m_host.ShowDeleteButton(msg.pSender, false);
}

void CSessionPaneControls::ShowRecentScrollBar(bool show)
{
    auto* tree = dynamic_cast<CContainerUI*>(Find(L"tree_recent_contact"));
    CScrollBarUI* bar = nullptr;
    // CListUI is itself a container, so it has to be tested first or the second branch would take
    // it.
    if (auto* list = dynamic_cast<CListUI*>(tree))
        bar = list->GetVerticalScrollBar();
    else if (tree)
        bar = tree->GetVerticalScrollBar();
    if (!bar)
        return;
    // Showing and hiding are two styles from the skin's default attributes. If the skin lacks one,
    // the bar keeps its present look.
    const std::wstring attributes = m_pm.GetDefaultAttributeList(show ? L"VScrollBar" : L"VScrollBarHide");
    if (!attributes.empty())
        bar->ApplyAttributeList(attributes);
}

// ---- search ----------------------------------------------------------------------------------

void CSessionPaneControls::OnSearchTextTimer(TNotifyUI& msg)
{
    if (msg.pSender && msg.pSender->GetName() == L"edt_session_search")
        UpdateSessionSearch();
}

void CSessionPaneControls::UpdateSessionSearch()
{
    auto* edit = dynamic_cast<CEditUI*>(Find(L"edt_session_search"));
    if (!edit)
        return;
    auto* tabs = dynamic_cast<CTabLayoutUI*>(Find(L"tab_session_search"));
    const std::wstring text = edit->GetText();
    // An empty box returns to page 0 and leaves the search frame untouched; page 1 holds the
    // results.
    if (text.empty()) {
        if (tabs)
            tabs->SelectItem(0);
        edit->SetFocus();
        return;
    }
    ISessionSearchFrame* frame = m_host.GetSearchFrame();
    if (!frame)
        return;
    frame->Search(text);
    // Switches on the first character only, so further typing does not select the page again.
    // Focus then goes back to the edit box so that typing can continue.
    if (tabs && tabs->GetCurSel() != 1) {
        tabs->SelectItem(1);
        edit->SetFocus();
    }
}

void CSessionPaneControls::OnSearchReturn(TNotifyUI& msg)
{
    if (!msg.pSender || msg.pSender->GetName() != L"edt_session_search" || !m_host.GetSearchFrame())
        return;
    StartUserSearch(msg.pSender->GetText());
}

void CSessionPaneControls::SearchUsers(const std::wstring& text)
{
    ISessionSearchFrame* frame = m_host.GetSearchFrame();
    if (!frame)
        return;
    // What the user typed goes out the way the local code page holds it.
    const std::wstring keyword = Zelk::AnsiToWide(Zelk::WideToAnsi(text));
    // The frame gets the text as typed, while the server gets the converted keyword. What
    // BeginServerSearch returns travels with the request as its requester, which
    // OnSignalSearchUser checks to drop answers the frame no longer waits for.
    Zelk::ZelkRoster::GetInstance()->ReqSearchUser(Zelk::WideToUtf8(keyword), frame->BeginServerSearch(text), 100);
}

void CSessionPaneControls::OnSignalSearchUser(const std::vector<int>& userIds, bool, void* requester)
{
    ISessionSearchFrame* frame = m_host.GetSearchFrame();
    if (!frame || !frame->IsAwaitedServerAnswer(requester))
        return;
    // Nodes are prepared for the whole answer before being filled by position: three ids prepare
    // three nodes, then fill 0 to 2. An empty answer still passes 0 here.
    frame->PrepareResultNodes(static_cast<int>(userIds.size()));
    for (size_t i = 0; i < userIds.size(); ++i)
        frame->FillResultNode(userIds[i], static_cast<int>(i));
    // A failed search says "nothing found" as well.
    if (userIds.empty())
        frame->ShowTipLabel(true, 2, 30);
    else
        frame->ShowTipLabel(false, 0, 30);
}

// ---- title ------------------------------------------------------------------------------------

void CSessionPaneControls::OnSignalUserInfo(int kind, int userId)
{
    int type = 0, key = 0;
    Quarn::SESSION_INFO record;
    // Key and type are compared only after GetSelectedNode has filled them. The type test keeps a
    // group whose key happens to equal the user id from getting a person's name as its title.
    if (kind != 5 || !m_host.GetSelectedNode(type, key, record) || type != 0 || key != userId)
        return;
    Quarn::PersonInfo person;
    if (!Zelk::ZelkRoster::GetInstance()->GetPerson(userId, person))
        return;
    SetSessionTitle(Zelk::Utf8ToWide(person.name), Zelk::Utf8ToWide(person.signature));
}

void CSessionPaneControls::SetSessionTitle(const std::wstring& text, const std::wstring& tooltip)
{
    SetTitle(text, &tooltip);
}

void CSessionPaneControls::SetSessionTitleText(const std::wstring& text) { SetTitle(text, nullptr); }

// A null tooltip keeps the present one, while an empty string replaces it.
void CSessionPaneControls::SetTitle(const std::wstring& text, const std::wstring* tooltip)
{
    auto* title = dynamic_cast<CLabelUI*>(Find(L"btn_session_title"));
    if (!title)
        return;
    // The button is as wide as its text, so the title bar's next controls
    // follow right behind it.
    const QFontMetrics metrics(m_pm.GetFont(title->GetFont()));
    // Measured in the title's own font, as another font would cut the text or leave a gap. Text 80
    // pixels wide gives a control of 85.
    const int width = metrics.horizontalAdvance(QString::fromStdWString(text));
    title->SetFixedWidth(width + 5);
    title->SetText(text);
    if (tooltip)
        title->SetToolTip(*tooltip);
}

// ---- timers and settings --------------------------------------------------------------------

LRESULT CSessionPaneControls::OnTimer(UINT_PTR id)
{
    if (id != kBroadcastResultTimer && id != kBroadcastResultHideTimer)
        return 0;
    // Windows timers repeat until killed, so this makes both of them fire once.
    KillTimer(m_mainWnd, id);
    m_host.CloseBroadcastResultPopup();
    return 0;
}

// Stores the setting only for a session that has a window.
void CSessionPaneControls::SetSessionMsgReport(bool on, int type, int key)
{
    if (!m_immsgDB || !m_host.HasSessionWindow(type, key))
        return;
    Json::Value config(Json::objectValue);
    config["bneedmsgreport"] = on;
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer put everything on one line, such as
    // {"bneedmsgreport":true}.
    writer["indentation"] = "";
    if (!m_immsgDB->SetLocalUserConfig(type, key, Json::writeString(writer, config)))
        LOG(ERROR) << "[CSessionPaneControls]==>SetLocalUserConfig failed: [type=" << type << "][key=" << key << "]";
}

} // namespace DuiLib
