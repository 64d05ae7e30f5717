// The history window's set-up, its lists (session types, time ranges,
// sessions), its notifications and its life: created by the main window,
// freed when it closes.
#include "message_manager/MessageManagerFrame.h"

#include "message_manager/HistoryTime.h"

#include "main/ControlsBuilder.h"
#include "main/CustomControls.h"
#include "main/MainFrameMessages.h"
#include "main/SessionSharedImage.h"
#include "main/summaries/SessionSharedIcon.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "login/LoginCookie.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIRoster.h"

#include <ZelkDataSource/DataSourceLoader.h>

#include <glog/logging.h>

#include <QString>
#include <QUrl>

#include <algorithm>
#include <ctime>

namespace DuiLib {

namespace {

const wchar_t kSessionItemSkin[] = L"message_manager/xml/session_item.xml";
const wchar_t kSessionMenuSkin[] = L"message_manager/xml/session_menu.xml";
// The number after each prefix carries the item's meaning: handlers get the type, range or session
// back by parsing the control's name, so changing a prefix or its layout changes what they read.
const wchar_t kTypeItemPrefix[] = L"Lis_Session_type_";
const wchar_t kRangeItemPrefix[] = L"Combo_Search_time_";
const wchar_t kSessionItemPrefix[] = L"List_Session_key_";

// Shown in the control "richedi_tip"; InitWindow sets it there.
const wchar_t kUsageTip[] = L"1、选中某个联系人时显示该联系人聊天记录 \n"
                            L"2、可根据消息类型、时间、联系人、内容一起查询记录 \n"
                            L"3、只输入会话名称时，根据输入的会话名称查询匹配的会话 \n"
                            L"4、联系人或者内容为空查询时，根据会话类型和时间查询所有匹配的会话";

// The number after the name's last "_"; -1 when there is none.
int ParseLastNumber(const std::wstring& name)
{
    // Searches from the end because the prefixes contain underscores themselves:
    // "Lis_Session_type_-1" gives -1 and "Combo_Search_time_5" gives 5.
    const size_t last = name.rfind(L'_');
    if (last == std::wstring::npos)
        return -1;
    return Zelk::StringToInt(Zelk::WideToUtf8(name.substr(last + 1)));
}

// The number between the name's last two "_"; -1 when there is none.
int ParseNextToLastNumber(const std::wstring& name)
{
    const size_t last = name.rfind(L'_');
    // An underscore at position 0 has nothing before it, and last - 1 would wrap round to npos.
    if (last == std::wstring::npos || last == 0)
        return -1;
    const size_t before = name.rfind(L'_', last - 1);
    if (before == std::wstring::npos)
        return -1;
    // In "List_Session_key_2_15" the text between the last two underscores is 2, the session type;
    // ParseLastNumber reads the 15.
    return Zelk::StringToInt(Zelk::WideToUtf8(name.substr(before + 1, last - before - 1)));
}

// Builds the name that ParseNextToLastNumber (type) and ParseLastNumber (id) take apart again;
// ShowSession also uses it to find a session's item in the list.
std::wstring SessionItemName(int type, int id)
{
    return kSessionItemPrefix + std::to_wstring(type) + L"_" + std::to_wstring(id);
}

// The program's record host: the message store, the roster and the chat helper.
class StoreRecordHost : public IHistoryRecordHost {
public:
    // Either store may be absent, when the data source could not be loaded. The methods below then
    // answer with empty values or skip the saving instead of failing.
    StoreRecordHost(const HistoryWindowServices::Stores& stores, int ownUserId)
        : m_stores(stores), m_ownUserId(ownUserId)
    {
    }
    int OwnUserId() const override { return m_ownUserId; }
    std::wstring ProgramDir() const override { return Zelk::GetExeDir(true); }
    std::wstring SoundCacheDir() const override
    {
        return m_stores.share ? m_stores.share->GetSoundCacheDir() : std::wstring();
    }
    std::string DepartmentName(int departmentId) override
    {
        // A department the roster cannot name gives an empty string, not an error.
        std::wstring name;
        if (!Zelk::ZelkRoster::GetInstance()->GetDepartmentName(departmentId, name))
            return std::string();
        return Zelk::WideToUtf8(name);
    }
    std::wstring FileTransferRecord(const std::string& id) override
    {
        // Only the returned path counts here; found is there because the store's call takes it.
        bool found = false;
        return m_stores.immsg ? m_stores.immsg->GetFileTransferRecord(id.c_str(), &found) : std::wstring();
    }
    void SaveFileTransferRecord(const std::string& id, const std::wstring& path) override
    {
        if (m_stores.immsg)
            m_stores.immsg->SaveFileTransferRecord(id.c_str(), path.c_str());
    }
    bool ChatFileState(int sessionType, int key, const std::string& msgId, int& state) override
    {
        Quarn::ChatFileKey chatKey;
        chatKey.k0 = sessionType;
        chatKey.k1 = key;
        chatKey.path = msgId;
        return Zelk::ZelkChatMsgHelper::GetInstance()->GetChatFileState(chatKey, state);
    }
    std::wstring StoredPicture(const std::string& uri) override
    {
        return m_stores.immsg ? Zelk::Utf8ToWide(m_stores.immsg->GetImageAssociated(m_ownUserId, uri))
                              : std::wstring();
    }
    void SetImageTemp(const std::string& placeholderId, const std::wstring& path) override
    {
        if (m_stores.immsg)
            m_stores.immsg->SetImageTemp(m_ownUserId, placeholderId, Zelk::WideToUtf8(path));
    }

private:
    HistoryWindowServices::Stores m_stores;
    int m_ownUserId;
};

} // namespace

// Fills the services with the program's real ones. The stores and the user id are functions that
// InitWindow calls later, so nothing is loaded while the services are being put together.
HistoryWindowServices DefaultHistoryWindowServices()
{
    HistoryWindowServices s;
    s.stores = [] {
        HistoryWindowServices::Stores stores;
        const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
        // Without the data source both stores stay empty. The window still opens, and LoadSessions
        // leaves its lists empty.
        if (!query)
            return stores;
        Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, stores.share);
        Quarn::QueryDataSource(query, Quarn::IID_IZelkImmsgDB, stores.immsg);
        return stores;
    };
    s.ownUserId = [] {
        const Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
        // No login context means user id 0.
        return context ? context->GetUserId() : 0;
    };
    s.history = MakeChatHelperHistoryStore();
    s.countUpTo = [](int type, int key, double msgIdx, int& count) {
        Zelk::ChatMsgKey chat;
        chat.msgType = type;
        chat.typeId = key;
        return Zelk::ZelkChatMsgHelper::GetInstance()->CountMessagesUpTo(chat, msgIdx, count);
    };
    s.sessionIcon = [](int type, int id) { return Zelk::GetSessionIcon(type, id, true); };
    s.shell = std::make_shared<IHistoryShell>();
    s.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    return s;
}

CMessageManagerFrame::CMessageManagerFrame(HistoryWindowServices services) : m_services(std::move(services))
{
    // The clock is called without a check in the rest of the class, and an empty std::function
    // would throw, so a missing one is replaced here. Other optional services are tested where
    // they are used.
    if (!m_services.now)
        m_services.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    m_shell = m_services.shell ? m_services.shell : std::make_shared<IHistoryShell>();
}

// Repeats the clean-up of OnDestroy for a frame deleted without that message, as in Open when
// Create fails. After a normal close StopLoader finds no loader and does nothing.
CMessageManagerFrame::~CMessageManagerFrame()
{
    *m_alive = false;
    StopLoader();
    if (m_calendar && m_calendar->GetHWND())
        win::DestroyWindow(m_calendar->GetHWND());
    m_calendar.reset();
}

// Returns the open window, or null when it could not be made. The caller does not own the result:
// OnFinalMessage deletes the frame, so the pointer must not be used after the window has closed.
CMessageManagerFrame* CMessageManagerFrame::Open(HWND mainWnd, HistoryWindowServices services)
{
    auto* frame = new CMessageManagerFrame(std::move(services));
    frame->SetMainWnd(mainWnd);
    if (!frame->Create(nullptr, L"消息管理器", UI_WNDSTYLE_FRAME, 0)) {
        LOG(ERROR) << "[CMessageManagerFrame]==>the history window could not be made";
        // No window was made, so the frame is freed here.
        delete frame;
        return nullptr;
    }
    frame->ShowWindow(true, true);
    frame->CenterWindow();
    return frame;
}

// ---- set-up ----------------------------------------------------------------------------

void CMessageManagerFrame::InitWindow()
{
    if (m_services.stores)
        m_stores = m_services.stores();
    m_ownUserId = m_services.ownUserId ? m_services.ownUserId() : 0;
    // The record host gets the stores and the user id, so both have to be fetched first.
    m_recordHost = m_services.makeRecordHost ? m_services.makeRecordHost(m_stores, m_ownUserId)
                                             : std::make_unique<StoreRecordHost>(m_stores, m_ownUserId);
    if (m_services.makePage)
        m_page = m_services.makePage();
    // Used when no page was supplied. The lambda reads m_pageFrame at each call, because the frame
    // is set only once the browser exists and is dropped again in OnDestroy.
    if (!m_page)
        m_page = std::make_unique<Zelk::CHistoryPageScripts>([this] { return m_pageFrame; });

    // Null when CreateControl made a plain control for the web view; that is why m_web is tested
    // before each use.
    m_web = dynamic_cast<CCEFUI*>(FindControl(L"ie_msg"));
    m_typeList = FindControl<CListUI>(L"list_session_type");
    m_sessionList = FindControl<CListUI>(L"list_session_item");
    m_rangeCombo = FindControl<CComboUI>(L"combo_time");
    m_messageTabs = FindControl<CTabLayoutExUI>(L"tab_msg_show");
    m_sessionTabs = FindControl<CTabLayoutExUI>(L"tab_session_show");
    m_searchEdit = FindControl<CEditUI>(L"edit_search");
    m_sessionEdit = FindControl<CEditUI>(L"edit_session");
    if (CControlUI* tip = FindControl(L"richedi_tip"))
        tip->SetText(kUsageTip);

    // Comes after the lookups: FillTimeCombo selects an item, and OnItemSelect recognises the
    // sender by comparing it with these members.
    FillTimeCombo();
    FillSessionTypeList();
    if (CControlUI* day = FindControl(L"lab_calendar"))
        day->SetText(DateText(Zelk::Time64ToSystemTime(m_services.now())));
    if (m_web) {
        const QString page = QString::fromStdWString(Zelk::GetExeDir(true) + L"msgmng/index.html");
        // Going through QUrl encodes spaces and other special characters of the program's folder
        // in the file URL.
        m_web->LoadURL(QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded).toStdWString());
    }
}

CControlUI* CMessageManagerFrame::CreateControl(LPCTSTR pstrClass)
{
    if (!pstrClass)
        return nullptr;
    const QString tag = QString::fromWCharArray(pstrClass);
    // A window without a web view gets a plain control in its place, so the skin still loads with
    // the same layout.
    if (tag.compare(QStringLiteral("CEF"), Qt::CaseInsensitive) == 0)
        return m_services.withWebView ? static_cast<CControlUI*>(new CCEFUI(this)) : new CControlUI;
    if (tag == QStringLiteral("TabLayoutEx"))
        return new CTabLayoutExUI;
    return nullptr;
}

std::shared_ptr<cef::V8Handler> CMessageManagerFrame::GetJSSession(std::shared_ptr<cef::V8Value> global)
{
    // The bridge is given the window handle and not the frame, so it holds no pointer to an object
    // that deletes itself.
    auto bridge = std::make_shared<Zelk::CCEFMsgManagerJS>(GetHWND());
    bridge->BindFunctions(global);
    return bridge;
}

// Second half of the set-up, run once when the page has loaded: both places that call it test
// m_sessionsLoaded first. It starts the loader, reads the sessions and then carries out a
// ShowSession that came too early.
void CMessageManagerFrame::OnBrowserCreated()
{
    if (m_web)
        m_pageFrame = m_web->GetBrowser();
    StartLoader();
    LoadSessions();
    // Must be set before ShowSession below, which would otherwise only store the request as
    // pending again.
    m_sessionsLoaded = true;
    // The first item is "all sessions"; its selection reaches OnItemSelect, which fills the
    // session list.
    if (m_typeList && m_typeList->GetCount() > 0)
        m_typeList->SelectItem(0, false, true);
    if (m_pendingType >= 0) {
        // Copied and reset first, so the request is carried out only once.
        const int type = m_pendingType;
        m_pendingType = -1;
        ShowSession(type, m_pendingKey);
    }
}

void CMessageManagerFrame::FillTimeCombo()
{
    if (!m_rangeCombo)
        return;
    m_rangeCombo->RemoveAll();
    const struct {
        int range;
        const wchar_t* text;
    } ranges[] = {{kRangeWeek, L"最近一周"},
                  {kRangeMonth, L"最近一个月"},
                  {kRangeThreeMonths, L"最近三个月"},
                  {kRangeHalfYear, L"最近半年"},
                  {kRangeCustom, L"自定义"}};
    for (const auto& r : ranges) {
        auto* item = new CListLabelElementUI;
        // The name ends in the HistoryRange value, which OnItemSelect reads back; the item's
        // position would not do, since the custom range is fifth in the list but has the value 5,
        // not 4.
        item->SetName(kRangeItemPrefix + std::to_wstring(r.range));
        item->SetText(r.text);
        item->SetFixedHeight(30);
        item->SetTextPadding(RECT{10, 0, 8, 0});
        m_rangeCombo->Add(item);
    }
    // The selection's notification leads through OnItemSelect to OnRangeSelected, which gives the
    // view its first time bounds.
    m_rangeCombo->SelectItem(0, false, true);
}

void CMessageManagerFrame::FillSessionTypeList()
{
    if (!m_typeList)
        return;
    m_typeList->RemoveAll();
    const struct {
        int type;
        const wchar_t* text;
    } types[] = {{-1, L"所有会话"}, {0, L"我的联系人"}, {2, L"多人会话"}, {1, L"群组会话"}};
    for (const auto& t : types) {
        auto* item = new CListLabelElementUI;
        item->SetName(kTypeItemPrefix + std::to_wstring(t.type));
        item->SetText(t.text);
        item->SetFixedHeight(34);
        item->SetTextPadding(RECT{18, 0, 8, 0});
        m_typeList->Add(item);
    }
}

// ---- sessions --------------------------------------------------------------------------

void CMessageManagerFrame::LoadSessions()
{
    // Cleared before the store is tested, so a missing store leaves empty lists and no old
    // entries.
    m_allSessions.clear();
    m_userSessions.clear();
    m_discussSessions.clear();
    m_groupSessions.clear();
    if (!m_stores.immsg)
        return;
    m_allSessions = m_stores.immsg->GetSessionList(0, 0);
    // Newest message first. The stable sort keeps sessions with equal times in the order the store
    // gave them.
    std::stable_sort(m_allSessions.begin(), m_allSessions.end(),
                     [](const Quarn::SESSION_INFO& a, const Quarn::SESSION_INFO& b) {
                         return a.lastMsgTime > b.lastMsgTime;
                     });
    // The lists by type are filled from the sorted one and so need no sorting of their own. A
    // session of another type appears only among all sessions.
    for (const Quarn::SESSION_INFO& session : m_allSessions) {
        if (session.sessionType == 0)
            m_userSessions.push_back(session);
        else if (session.sessionType == 2)
            m_discussSessions.push_back(session);
        else if (session.sessionType == 1)
            m_groupSessions.push_back(session);
    }
}

// The result points into the frame's own lists, which LoadSessions clears and refills, so it
// should not be kept across a reload. An unknown type gives null, and ShowSessionsOfType then
// shows an empty list.
const std::vector<Quarn::SESSION_INFO>* CMessageManagerFrame::SessionsOfType(int type) const
{
    switch (type) {
    case -1: return &m_allSessions;
    case 0: return &m_userSessions;
    case 1: return &m_groupSessions;
    case 2: return &m_discussSessions;
    default: return nullptr;
    }
}

int CMessageManagerFrame::DisplayId(const Quarn::SESSION_INFO& session) const
{
    // A contact's session may be stored under the user's own id; the other person is then its
    // creater. For user 7, a session with typeID 7 and creater 12 is shown as 12. DisplayName
    // applies the same condition, so id and name belong together.
    return session.sessionType == 0 && session.typeID == m_ownUserId ? session.creater : session.typeID;
}

std::string CMessageManagerFrame::DisplayName(const Quarn::SESSION_INFO& session) const
{
    return session.sessionType == 0 && session.typeID == m_ownUserId ? session.createrName : session.typeName;
}

void CMessageManagerFrame::ShowSessionsOfType(int type)
{
    m_awaitedCounts = 0;
    // The range's end has to reach the present before the filter below, or a session with a
    // message newer than the last choice of range would drop out of the list.
    m_view.RangeUpTo(m_services.now());
    SelectSessionTabs(0);
    std::vector<CControlUI*> items;
    if (const auto* sessions = SessionsOfType(type)) {
        for (const Quarn::SESSION_INFO& session : *sessions) {
            // Both bounds belong to the range. Only the last message's time is compared, so a
            // session with older messages inside the range but a newer last one is left out.
            if (session.lastMsgTime < m_view.rangeStart || session.lastMsgTime > m_view.rangeEnd)
                continue;
            if (CControlUI* item = MakeSessionItem(session))
                items.push_back(item);
        }
    }
    FillSessionItemList(items);
    SelectMessageTabs(0);
    SelectSessionTabs(1);
}

// Makes one list item from the skin. Null means there is nothing to show, and callers skip it;
// otherwise the item belongs to the caller until FillSessionItemList takes it.
CControlUI* CMessageManagerFrame::MakeSessionItem(const Quarn::SESSION_INFO& session)
{
    const int id = DisplayId(session);
    // A contact session still under the user's own id after DisplayId has no other person to show.
    if (session.sessionType == 0 && id == m_ownUserId)
        return nullptr;
    const std::wstring name = Zelk::Utf8ToWide(DisplayName(session));
    // A session without an id of its own gets an empty time.
    const std::wstring time =
        session.sessionID == 0 ? std::wstring() : FormatSessionTime(session.lastMsgTime, m_services.now());
    CControlUI* item = CreateControlsFromBuilder(&m_PaintManager, &m_itemBuilder, this, kSessionItemSkin);
    if (!item)
        return nullptr;
    // The name carries the displayed id, not always typeID, so every handler that parses it
    // addresses the other person.
    item->SetName(SessionItemName(session.sessionType, id));
    if (CControlUI* icon = m_PaintManager.FindSubControlByName(item, L"lab_icon")) {
        const std::wstring path = m_services.sessionIcon ? m_services.sessionIcon(session.sessionType, id)
                                                         : std::wstring();
        if (!path.empty())
            icon->SetBkImage(path);
    }
    if (CControlUI* label = m_PaintManager.FindSubControlByName(item, L"lab_name")) {
        label->SetText(name);
        label->SetToolTip(name);
    }
    if (CControlUI* label = m_PaintManager.FindSubControlByName(item, L"lab_time"))
        label->SetText(time);
    return item;
}

// Takes over the items: they go into the list, or are deleted when the skin has no list. The
// caller must not use them afterwards if there is no list.
void CMessageManagerFrame::FillSessionItemList(const std::vector<CControlUI*>& items)
{
    if (!m_sessionList) {
        for (CControlUI* item : items)
            delete item;
        return;
    }
    m_sessionList->RemoveAll();
    if (items.empty()) {
        // With no session to page through, the paging buttons are switched off.
        EnablePageButtons(false);
        return;
    }
    for (CControlUI* item : items)
        m_sessionList->Add(item);
}

void CMessageManagerFrame::ShowSessionList(const std::vector<Quarn::SESSION_INFO>& sessions)
{
    // An empty result leaves the present list as it is.
    if (sessions.empty())
        return;
    std::vector<CControlUI*> items;
    // Unlike ShowSessionsOfType this applies no time filter; the caller has already chosen the
    // sessions.
    for (const Quarn::SESSION_INFO& session : sessions) {
        if (CControlUI* item = MakeSessionItem(session))
            items.push_back(item);
    }
    FillSessionItemList(items);
    SelectSessionTabs(1);
    // Selecting the first one leads through OnItemSelect to ShowSelectedSession, which asks for
    // its messages.
    if (m_sessionList && m_sessionList->GetCount() > 0)
        m_sessionList->SelectItem(0, false, true);
}

void CMessageManagerFrame::ShowSession(int type, int key)
{
    // Before the sessions are read there is no item to find. The request is kept for
    // OnBrowserCreated, and a later one replaces it.
    if (!m_sessionsLoaded) {
        m_pendingType = type;
        m_pendingKey = key;
        return;
    }
    if (!m_sessionList)
        return;
    CControlUI* item = m_PaintManager.FindControl(SessionItemName(type, key));
    int index = item ? m_sessionList->GetItemIndex(item) : -1;
    if (index < 0) {
        // Older than the range shown: listed with all sessions of any time.
        bool found = false;
        // Without a store found stays false, and the request ends without changing the list.
        const Quarn::SESSION_INFO session =
            m_stores.immsg ? m_stores.immsg->GetSession(type, key, &found) : Quarn::SESSION_INFO();
        if (!found)
            return;
        // The list is refilled with this one session, whatever its time, and ShowSessionList
        // selects it.
        ShowSessionList({session});
        return;
    }
    SelectSessionItem(index);
    m_sessionList->EnsureVisible(index);
}

void CMessageManagerFrame::SelectSessionItem(int index)
{
    // GetItemIndex results are passed in directly, so an item that is not in the list arrives here
    // as a negative index.
    if (!m_sessionList || index < 0)
        return;
    // Selecting the selected item again changes nothing in the list: after a
    // search its messages are asked for here.
    if (index == m_sessionList->GetCurSel() && !m_view.selectionShown) {
        ShowSelectedSession(m_sessionList->GetItemAt(index));
        return;
    }
    m_sessionList->SelectItem(index, false, true);
}

// Gives -1 both for "all sessions" and for no selection, so every session is listed until a type
// is chosen.
int CMessageManagerFrame::SelectedType() const
{
    if (!m_typeList || m_typeList->GetCurSel() < 0)
        return -1;
    CControlUI* item = m_typeList->GetItemAt(m_typeList->GetCurSel());
    return item ? ParseLastNumber(item->GetName()) : -1;
}

// ---- notifications ---------------------------------------------------------------------

void CMessageManagerFrame::Notify(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    const std::wstring name = sender ? sender->GetName() : std::wstring();
    // Clicks and selections are passed on whole. OnClick hands unknown buttons to the base class
    // itself, while a selection from any other control ends in OnItemSelect.
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        OnClick(msg);
        return;
    }
    if (msg.sType == DUI_MSGTYPE_ITEMSELECT) {
        OnItemSelect(msg);
        return;
    }
    if (msg.sType == DUI_MSGTYPE_RETURN && name == L"edit_search") {
        Search();
        return;
    }
    if (msg.sType == DUI_MSGTYPE_TEXTCHANGED && name == L"edit_session") {
        OnSessionTextChanged();
        return;
    }
    // The comparison covers the prefix only, since type and id follow it in each item's name.
    if (msg.sType == DUI_MSGTYPE_ITEMDBCLICK && name.compare(0, wcslen(kSessionItemPrefix), kSessionItemPrefix) == 0) {
        if (m_mainWnd) {
            // Posted, not sent, so this window does not wait while the main window opens the
            // session.
            win::PostMessage(m_mainWnd, UM_OPEN_SESSION, static_cast<WPARAM>(ParseNextToLastNumber(name)),
                             static_cast<LPARAM>(ParseLastNumber(name)));
            win::PostMessage(m_mainWnd, UM_SHOW_MAINFRAME, 0, 0);
            SetForegroundWindow(m_mainWnd);
        }
        return;
    }
    if (msg.sType == DUI_MSGTYPE_ITEMCLICK && m_sessionList && sender &&
        name.compare(0, wcslen(kSessionItemPrefix), kSessionItemPrefix) == 0) {
        // A click on a new item has selected it already; one on the
        // selected item brings its messages back after a search.
        SelectSessionItem(m_sessionList->GetItemIndex(sender));
        return;
    }
    if (msg.sType == DUI_MSGTYPE_ITEMRCLICK && name.compare(0, wcslen(kSessionItemPrefix), kSessionItemPrefix) == 0) {
        ShowSessionMenu();
        return;
    }
    // lParam carries the chosen date as a pointer, so a notification without one goes on to the
    // base class.
    if (msg.sType == DUI_MSGTYPE_DATETIMESELECT && msg.lParam) {
        const auto* date = reinterpret_cast<const DuiDate*>(msg.lParam);
        ShowDay(date->year, date->month, date->day);
        return;
    }
    WindowImplBase::Notify(msg);
}

void CMessageManagerFrame::OnClick(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    const std::wstring name = sender ? sender->GetName() : std::wstring();
    if (name == L"btn_min") {
        win::SendMessage(GetHWND(), WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
    } else if (name == L"btn_max") {
        win::SendMessage(GetHWND(), WM_SYSCOMMAND, win::SC_MAXIMIZE, 0);
    } else if (name == L"btn_restore") {
        win::SendMessage(GetHWND(), WM_SYSCOMMAND, win::SC_RESTORE, 0);
    } else if (name == L"btn_close") {
        Close(IDOK);
    } else if (name == L"btn_cearch") {
        Search();
    } else if (name == L"btn_refurbish") {
        Refresh();
    } else if (name == L"btn_former") {
        Page(HistoryViewState::Move::Oldest);
    } else if (name == L"btn_previous") {
        Page(HistoryViewState::Move::Older);
    } else if (name == L"btn_next") {
        Page(HistoryViewState::Move::Newer);
    } else if (name == L"btn_final") {
        Page(HistoryViewState::Move::Newest);
    } else if (name == L"btn_search_cancel") {
        CancelNearView();
    } else if (name == L"btn_edit_delete") {
        ClearSessionBox();
        m_view.sessionText.clear();
    } else if (name == L"btn_start_time" || name == L"btn_end_time" || name == L"btn_calendar") {
        // Three buttons share this branch. The mode decides which box supplies the starting date
        // and where the calendar appears.
        const int mode = name == L"btn_start_time" ? kCalendarStart
                                                   : (name == L"btn_end_time" ? kCalendarEnd : kCalendarDay);
        const wchar_t* source = mode == kCalendarStart ? L"edit_start_time"
                                                       : (mode == kCalendarEnd ? L"edit_end_time" : L"lab_calendar");
        CControlUI* box = FindControl(source);
        ShowCalendar(mode, box ? box->GetText() : std::wstring());
        // The calendar may have failed to open, and positioning it needs its window.
        if (!m_calendar || !m_calendar->GetHWND())
            return;
        POINT corner{sender->GetPos().left, sender->GetPos().top};
        ClientToScreen(GetHWND(), &corner);
        const RECT rc = m_calendar->GetWindowRect();
        // Offsets from the button's top left corner on the screen. For a button at (500, 600) the
        // day calendar opens at (405, 340), above it, and the calendars of the range boxes at
        // (300, 618), just below.
        const int dx = mode == kCalendarDay ? -95 : -200;
        const int dy = mode == kCalendarDay ? -260 : 18;
        // Moves the calendar but keeps the size it already has.
        m_calendar->MoveWindow(static_cast<int>(corner.x) + dx, static_cast<int>(corner.y) + dy,
                               static_cast<int>(rc.right - rc.left), static_cast<int>(rc.bottom - rc.top));
        m_calendar->ShowWindow(true, true);
    } else {
        WindowImplBase::OnClick(msg);
    }
}

void CMessageManagerFrame::OnItemSelect(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    // The list members are null when the skin lacks them, and a null sender would compare equal to
    // them.
    if (!sender)
        return;
    if (sender == m_typeList) {
        // A new session type starts afresh: the day view, keyword, session box and context view
        // all end. The context view is only switched off and not cancelled, because
        // CancelContextView would bring back the saved keyword.
        ResetDayView(false);
        ShowSessionsOfType(SelectedType());
        ClearSessionBox();
        EnablePageButtons(false);
        m_view.keyword.clear();
        m_view.sessionText.clear();
        m_view.contextView = false;
        m_view.searchInSelected = false;
        m_page->HighLightMsg(std::string(), std::string());
        return;
    }
    if (sender == m_sessionList) {
        const int index = m_sessionList->GetCurSel();
        ShowSelectedSession(index >= 0 ? m_sessionList->GetItemAt(index) : nullptr);
        return;
    }
    if (sender == m_rangeCombo) {
        const int index = m_rangeCombo->GetCurSel();
        CControlUI* item = index >= 0 ? m_rangeCombo->GetItemAt(index) : nullptr;
        OnRangeSelected(item ? ParseLastNumber(item->GetName()) : -1);
    }
}

// Brings a session's messages into the pane, from a new selection or, through SelectSessionItem,
// from a repeated click after a search. The view state is updated first because the page request
// is built from it.
void CMessageManagerFrame::ShowSelectedSession(CControlUI* item)
{
    if (!item)
        return;
    const std::wstring name = item->GetName();
    m_view.SelectSession(ParseNextToLastNumber(name), ParseLastNumber(name));
    m_page->HighLightMsg(std::string(), std::string());
    ResetDayView(true);
    SendChatInfo();
    LoadPage();
    CControlUI* label = m_PaintManager.FindSubControlByName(item, L"lab_name");
    if (m_sessionEdit) {
        m_sessionEdit->SetText(label ? label->GetText() : std::wstring());
        // Set after the text: a change notification handled during SetText would clear it, because
        // sessionText may still hold the previous name. The data is the item's name and ties the
        // box to this exact session, which the displayed name alone may not do.
        m_sessionEdit->SetUserData(name);
    }
    m_view.sessionText = label ? label->GetText() : std::wstring();
    if (CControlUI* clear = FindControl(L"btn_edit_delete"))
        clear->SetVisible(true);
}

void CMessageManagerFrame::OnRangeSelected(int range)
{
    const int64_t now = m_services.now();
    CControlUI* row = FindControl(L"hor_date_time");
    if (range == kRangeCustom) {
        const Zelk::SYSTEMTIME today = Zelk::Time64ToSystemTime(now);
        Zelk::SYSTEMTIME yesterday = today;
        // Custom starts as yesterday and today. On 2016-10-01 the one day uses up October's first,
        // and the start becomes 2016-09-30.
        SubtractDate(yesterday, 1, 0, 0);
        if (CControlUI* end = FindControl(L"edit_end_time"))
            end->SetText(Zelk::FormatWString(L"%04d-%02d-%02d", today.wYear, today.wMonth, today.wDay));
        if (CControlUI* start = FindControl(L"edit_start_time"))
            start->SetText(Zelk::FormatWString(L"%04d-%02d-%02d", yesterday.wYear, yesterday.wMonth, yesterday.wDay));
        if (row)
            row->SetVisible(true);
        // These bounds also become the last valid ones, so there is always a pair in the right
        // order to go back to.
        m_view.rangeStart = m_view.lastValidStart = static_cast<int32_t>(LocalTime(yesterday, 0, 0, 0));
        m_view.rangeEnd = m_view.lastValidEnd = static_cast<int32_t>(now);
    } else {
        if (row)
            row->SetVisible(false);
        // For no selection (-1) only the end is set and the start keeps its value.
        GetRangeTimes(range, now, m_view.rangeStart, m_view.rangeEnd);
    }
    // Both fields have to be set before OnRangeChanged: it lists the sessions through RangeUpTo,
    // which would otherwise recompute the bounds for the previous range.
    m_view.range = range;
    m_view.rangeEndsNow = true;
    OnRangeChanged();
}

// Lists the sessions again for the new bounds and empties both input boxes, whose contents
// belonged to the earlier list.
void CMessageManagerFrame::OnRangeChanged()
{
    ShowSessionsOfType(SelectedType());
    if (m_searchEdit)
        m_searchEdit->SetText(std::wstring());
    ClearSessionBox();
}

// Empties the box and forgets the session it stood for. m_view.sessionText is left to the callers,
// some of which clear it themselves.
void CMessageManagerFrame::ClearSessionBox()
{
    if (m_sessionEdit) {
        m_sessionEdit->SetText(std::wstring());
        m_sessionEdit->SetUserData(std::wstring());
    }
    if (CControlUI* clear = FindControl(L"btn_edit_delete"))
        clear->SetVisible(false);
}

void CMessageManagerFrame::OnSessionTextChanged()
{
    if (!m_sessionEdit)
        return;
    const std::wstring text = Zelk::TrimWString(m_sessionEdit->GetText());
    // Text that differs from the selected session's name no longer stands for that session, so the
    // link to its item is dropped.
    if (text != m_view.sessionText)
        m_sessionEdit->SetUserData(std::wstring());
    CControlUI* clear = FindControl(L"btn_edit_delete");
    if (!text.empty()) {
        if (clear)
            clear->SetVisible(true);
        return;
    }
    if (clear)
        clear->SetVisible(false);
    m_view.sessionText.clear();
}

void CMessageManagerFrame::ShowSessionMenu()
{
    POINT pt{};
    GetCursorPos(&pt);
    auto* menu = new CMenuWnd;
    // The choice comes back as WM_MENUCLICK and is handled in OnMenuCommand.
    menu->Init(nullptr, kSessionMenuSkin, pt, &m_PaintManager, nullptr,
               static_cast<DWORD>(CalcMenuAlign(30, 150, pt)));
}

void CMessageManagerFrame::OnMenuCommand(WPARAM item)
{
    if (!m_mainWnd)
        return;
    // The commands apply to the session held in the view state, the one last selected.
    const WPARAM type = static_cast<WPARAM>(m_view.sessionType);
    const LPARAM key = static_cast<LPARAM>(m_view.sessionKey);
    // RegisterWindowMessage gives the same number for the same string, so a menu item can be
    // recognised by its name. Other items are ignored.
    if (item == RegisterWindowMessage(L"menu_session_send_message")) {
        win::PostMessage(m_mainWnd, UM_OPEN_SESSION, type, key);
        win::PostMessage(m_mainWnd, UM_SHOW_WINDOW, 0, 0);
    } else if (item == RegisterWindowMessage(L"menu_session_read_data")) {
        win::PostMessage(m_mainWnd, UM_SHOW_SESSION_INFO, type, key);
    }
}

void CMessageManagerFrame::SelectTab(CTabLayoutExUI* tabs, int page)
{
    // The skin may lack a tab control; switching it then does nothing.
    if (tabs)
        tabs->SelectItem(page);
}

// ---- messages and life -----------------------------------------------------------------

LRESULT CMessageManagerFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    switch (msg) {
    case Zelk::UM_HISTORY_PAGE_COMMAND:
        OnPageCommand(static_cast<int>(w), l);
        break;
    case WM_MENUCLICK:
        OnMenuCommand(w);
        break;
    case UM_CEF_CREATED:
        // The page is still loading: it is used once it has loaded.
        if (m_web)
            m_pageFrame = m_web->GetBrowser();
        // Covers a page that finished loading before this message arrived. Otherwise
        // UM_CEF_LOAD_END does the set-up.
        if (m_web && m_web->IsPageLoaded() && !m_sessionsLoaded)
            OnBrowserCreated();
        break;
    case UM_CEF_LOAD_END:
        // A later load of the page must not start the loader and fill the lists a second time.
        if (!m_sessionsLoaded)
            OnBrowserCreated();
        break;
    case UM_CALENDAR_DATE:
        // The date is read through a pointer while the message is handled, so the sender has to
        // keep it alive until the call returns.
        if (l)
            OnCalendarDate(static_cast<int>(w), *reinterpret_cast<const CalendarDate*>(l));
        break;
    case UM_HISTORY_SHOW_SESSION:
        ShowSession(static_cast<int>(w), static_cast<int>(l));
        break;
    case UM_CEF_POPUP:
        // Pop-ups of the page open nothing.
        bHandled = true;
        // Returns at once, so this message alone does not reach the base class.
        return 0;
    default:
        break;
    }
    // Every message also reaches the base class.
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

LRESULT CMessageManagerFrame::OnSysCommand(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // The state is compared before and after the base class has acted, so the two buttons change
    // places only when the window really was maximized or restored, whichever way the command
    // came.
    const bool wasMaximized = GetWidget() && GetWidget()->isMaximized();
    const LRESULT result = WindowImplBase::OnSysCommand(msg, w, l, bHandled);
    const bool maximized = GetWidget() && GetWidget()->isMaximized();
    if (wasMaximized != maximized) {
        if (CControlUI* restore = FindControl(L"btn_restore"))
            restore->SetVisible(maximized);
        if (CControlUI* max = FindControl(L"btn_max"))
            max->SetVisible(!maximized);
    }
    return result;
}

LRESULT CMessageManagerFrame::ResponseDefaultKeyEvent(WPARAM w)
{
    // Enter searches (in the keyword box) and Escape leaves the window open.
    (void)w;
    // Enter still arrives in Notify as DUI_MSGTYPE_RETURN from "edit_search", and the search
    // starts there.
    return 0;
}

void CMessageManagerFrame::StartLoader()
{
    // Calling it again keeps the running loader, and without a history store there is nothing to
    // load from.
    if (m_loader || !m_services.history)
        return;
    m_loader = std::make_unique<ShowMsgToWebThread>(this, m_services.history);
    if (!m_loader->Start())
        LOG(ERROR) << "[CMessageManagerFrame]==>the loader did not start";
}

// Ends the loader and forgets it, so the second call, from the destructor after OnDestroy, finds
// nothing to do.
void CMessageManagerFrame::StopLoader()
{
    if (!m_loader)
        return;
    m_loader->Stop(m_services.loaderStopWaitMs);
    m_loader.reset();
}

LRESULT CMessageManagerFrame::OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // Nothing the loader still reads reaches the window's controls any more.
    StopLoader();
    if (m_calendar && m_calendar->GetHWND())
        win::DestroyWindow(m_calendar->GetHWND());
    // The controls go away with the window. With these two cleared, later calls find no web view
    // and the default page object gets an empty frame.
    m_web = nullptr;
    m_pageFrame.reset();
    return WindowImplBase::OnDestroy(msg, w, l, bHandled);
}

void CMessageManagerFrame::OnFinalMessage(HWND hWnd)
{
    WindowImplBase::OnFinalMessage(hWnd);
    // The last step of the frame's life, after the base class has finished with the window. No
    // member may be touched after it.
    delete this;
}

} // namespace DuiLib
