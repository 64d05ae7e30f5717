/*
 * Fills a window with the receivers of one message, split into a read and an unread list, and
 * keeps it up to date. InitWindow shows the locally stored list at once and starts a detached
 * worker for the receivers' details. The worker and the report signal touch no control: they leave
 * their data under a mutex and post a message, which HandleCustomMessage answers by taking the
 * data and updating model and lists. Tab counts, rows and search results are all drawn from
 * m_model. Row controls of the full lists are cached by user and reused at a refill, while search
 * results are built anew.
 */
#include "main/broadcast/ReceiptFrame.h"

#include "common/StringHelper.h"
#include "msgreport/MsgReport.h"
#include "ZelkUIRoster.h"

#include <glog/logging.h>

#include <system_error>
#include <thread>

namespace DuiLib {

namespace {

constexpr char kItemSkin[] = "main/xml/session/IconTextUI.xml";
constexpr wchar_t kDefaultAvatar[] = L"main/image/default_avatar.png";
constexpr wchar_t kEmptyListBackground[] = L"file='share/image/unreadbk.png' dest_center='0,0,120,120' ";

std::mutex g_avatarMutex;
std::function<std::vector<std::wstring>(const std::vector<int>&)> g_avatarSource;

} // namespace

// The default services read this source at each avatar lookup, so a source set later also serves
// windows that are already open.
void SetReceiptAvatarSource(std::function<std::vector<std::wstring>(const std::vector<int>& userIds)> source)
{
    std::lock_guard<std::mutex> lock(g_avatarMutex);
    g_avatarSource = std::move(source);
}

ReceiptServices DefaultReceiptServices()
{
    ReceiptServices s;
    s.report = Zelk::CMsgReport::GetInstance();
    s.person = [](int userId, ReceiptPersonInfo& out) {
        Quarn::PersonInfo person;
        if (!Zelk::ZelkRoster::GetInstance()->GetPerson(userId, person))
            return false;
        out.userID = userId;
        out.departmentID = person.department_id;
        out.name = Zelk::Utf8ToWide(person.name);
        out.ename = Zelk::Utf8ToWide(person.ename);
        out.fullSpell = Zelk::Utf8ToWide(person.full_spell);
        out.shortSpell = Zelk::Utf8ToWide(person.short_spell);
        return true;
    };
    // Users the roster does not return get no entry in found, and a failed read leaves found as it
    // was.
    s.persons = [](const std::vector<int>& userIds, std::map<int, ReceiptPersonInfo>& found) {
        std::vector<Quarn::PersonInfo> persons;
        if (!Zelk::ZelkRoster::GetInstance()->GetPersonList(userIds, persons))
            return;
        for (const Quarn::PersonInfo& person : persons) {
            ReceiptPersonInfo& out = found[person.pid];
            out.userID = person.pid;
            out.departmentID = person.department_id;
            out.name = Zelk::Utf8ToWide(person.name);
            out.ename = Zelk::Utf8ToWide(person.ename);
            out.fullSpell = Zelk::Utf8ToWide(person.full_spell);
            out.shortSpell = Zelk::Utf8ToWide(person.short_spell);
        }
    };
    s.departmentName = [](int departmentId) {
        Zelk::DepartmentDetail dept;
        if (!Zelk::ZelkRoster::GetInstance()->GetDepartmentDetail(departmentId, dept))
            return std::wstring();
        return Zelk::Utf8ToWide(dept.name);
    };
    s.avatars = [](const std::vector<int>& userIds) {
        std::function<std::vector<std::wstring>(const std::vector<int>&)> source;
        {
            // The source is copied under the lock and called outside it, so a slow lookup does not
            // block SetReceiptAvatarSource, and a source that itself sets a new one does not
            // deadlock.
            std::lock_guard<std::mutex> lock(g_avatarMutex);
            source = g_avatarSource;
        }
        return source ? source(userIds) : std::vector<std::wstring>();
    };
    return s;
}

ReceiptFrame::ReceiptFrame(const Zelk::_tagChatKey& key, HWND, ReceiptServices services)
    : m_key(key), m_services(std::move(services))
{
    // Connected before the window exists: until InitWindow has set m_initialised, OnReportList
    // stores a list without posting to a window handle.
    if (m_services.report)
        m_services.report->GetSignals().SignalReportList.connect(this, &ReceiptFrame::OnReportList);
}

ReceiptFrame::~ReceiptFrame()
{
    // Disconnected by hand because the has_slots base would do it only after this class's members,
    // m_mutex and m_newList among them, are destroyed.
    if (m_services.report)
        m_services.report->GetSignals().SignalReportList.disconnect(this);
    // The worker stops at its next receiver and keeps what it needs; its
    // result goes to a window that is gone by then.
    if (m_lookup) {
        std::lock_guard<std::mutex> lock(m_lookup->mutex);
        m_lookup->stopping = true;
    }
    // The cached items are lent to the full lists: take them back, then go.
    for (CListUI* list : {m_readList, m_unreadList})
        if (list)
            list->RemoveAll();
    for (auto& item : m_items)
        delete item.second;
    m_items.clear();
}

void ReceiptFrame::InitWindow()
{
    m_readList = FindControl<CListUI>(L"readed_people_list");
    m_unreadList = FindControl<CListUI>(L"unread_people_list");
    m_readSearch = FindControl<CListUI>(L"readed_people_search_list");
    m_unreadSearch = FindControl<CListUI>(L"unread_people_search_list");
    m_readEdit = FindControl<CEditUI>(L"readed_receipt_edit");
    m_unreadEdit = FindControl<CEditUI>(L"unread_receipt_edit");
    m_readOption = FindControl<COptionUI>(L"option_readed");
    m_unreadOption = FindControl<COptionUI>(L"option_unread");
    m_tabs = FindControl<CTabLayoutUI>(L"tab_receipt_report");
    m_unreadTabs = FindControl<CTabLayoutUI>(L"tab_unread_receipt");
    m_readTabs = FindControl<CTabLayoutUI>(L"tab_readed_receipt");
    // The full lists must not delete their items, since m_items owns them and RemoveAll runs at
    // every refill. The search lists keep the default and delete theirs.
    for (CListUI* list : {m_readList, m_unreadList})
        if (list)
            list->SetAutoDestroy(false);
    // Set before the stored list is read, so an announcement arriving from here on is posted. The
    // message waits in this thread's queue and is handled after the first fill below.
    m_initialised = true;

    Zelk::GetMessageReportResponse stored;
    if (m_services.report)
        m_services.report->GetLocalReportList(m_key, stored);
    m_model.SetList(stored);
    // The worker's result also comes through the queue, so AddRowsBeyondFirstBatch finds the lists
    // already filled by FillLists even when the worker is quick.
    StartLookup(stored);
    UpdateOptionUI();
    FillLists();
    // Other session types start with the stored list alone; for them ShowTab is what sends the
    // first request.
    if (m_services.report &&
        (m_key.nSessionType == Zelk::kSessionGroup || m_key.nSessionType == Zelk::kSessionBroadcast))
        m_services.report->ReqMsgReportList({m_key.nSessionType, m_key.nKey}, m_key.strMsgID);
}

void ReceiptFrame::StartLookup(const Zelk::GetMessageReportResponse& list)
{
    m_lookup = std::make_shared<Lookup>();
    // Copies only: the worker may outlive the window. Window handles are
    // never reused, so a result for a window that is gone is dropped.
    auto work = [lookup = m_lookup, source = m_services.person, rows = list.reportList, window = GetHWND()] {
        // The roster lookups of thousands of receivers are what takes time.
        std::map<int, ReceiptPersonInfo> persons;
        for (const Zelk::MessageReportItem& row : rows) {
            {
                // The lock is held for the check alone and not during the roster lookup, so the
                // destructor can set stopping without waiting for the roster.
                std::lock_guard<std::mutex> lock(lookup->mutex);
                if (lookup->stopping)
                    return;
            }
            persons[row.userID] = LookUpReceiptPerson(source, row);
        }
        // Storing and posting happen under one lock. The destructor sets stopping under the same
        // mutex, so the worker either has posted before that or posts nothing.
        std::lock_guard<std::mutex> lock(lookup->mutex);
        if (lookup->stopping)
            return;
        lookup->prepared = std::move(persons);
        win::PostMessage(window, kMsgItemsPrepared, 0, 0);
    };
    // The thread constructor throws when no thread can be started. kMsgItemsPrepared then does not
    // come, and the lists keep their first batch until a new list refills them up to the full
    // limit.
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& e) {
        LOG(ERROR) << "[ReceiptFrame]==>the receivers' details cannot be looked up: " << e.what();
    }
}

void ReceiptFrame::OnReportList(const Zelk::_tagChatKey& key, const Zelk::GetMessageReportResponse& list)
{
    if (!Zelk::SameChatKey(key, m_key))
        return;
    {
        // A newer list replaces one not yet taken. Two quick announcements post two messages: the
        // first takes the newer list, the second finds m_newList empty and returns.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_newList = std::make_unique<Zelk::GetMessageReportResponse>(list);
    }
    if (m_initialised)
        win::PostMessage(GetHWND(), kMsgNewList, 0, 0);
}

LRESULT ReceiptFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (msg == kMsgItemsPrepared) {
        bHandled = true;
        std::map<int, ReceiptPersonInfo> persons;
        if (m_lookup) {
            std::lock_guard<std::mutex> lock(m_lookup->mutex);
            // Swapped out so that the lock is released before the model and the controls are
            // worked on.
            persons.swap(m_lookup->prepared);
        }
        m_model.AddPersons(persons);
        AddRowsBeyondFirstBatch();
        m_allAdded = true;
        return 0;
    }
    if (msg == kMsgNewList) {
        bHandled = true;
        std::unique_ptr<Zelk::GetMessageReportResponse> list;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            list.swap(m_newList);
        }
        if (!list)
            return 0;
        m_model.SetList(*list);
        // The receivers the worker has not looked up yet (all of them when
        // the server answers first) are read together.
        m_model.LookUpPersons(m_services.persons ? m_services.persons : OneByOne(m_services.person));
        UpdateOptionUI();
        FillLists();
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

// The counts cover all rows of the model, not just the rows shown: with 3500 unread the tab says
// 3500 while the list stops at kReceiptListLimit. The empty-list picture depends on the tab in
// front, so this must run after a tab change as well as after a new list.
void ReceiptFrame::UpdateOptionUI()
{
    const size_t read = m_model.ReadRows().size();
    const size_t unread = m_model.UnreadRows().size();
    if (m_readOption)
        m_readOption->SetText(L"已读人数(" + std::to_wstring(read) + L")");
    if (m_unreadOption)
        m_unreadOption->SetText(L"未读人数(" + std::to_wstring(unread) + L")");
    const bool readShown = ShownTab() == 1;
    if (m_unreadList)
        m_unreadList->SetBkImage(!readShown && unread == 0 ? kEmptyListBackground : L"");
    if (m_readList)
        m_readList->SetBkImage(readShown && read == 0 ? kEmptyListBackground : L"");
    LOG(INFO) << "ReceiptFrame::UpdateOptionUI()  sessionKey=" << m_key.nKey << "  sessionType=" << m_key.nSessionType
              << "  msgID=" << m_key.strMsgID << " " << unread << "未读人数";
}

// The first call stops at the first batch to open the window quickly; later calls go up to the
// full limit without waiting for the worker. The unread list is redone first, so a receiver who
// has read the message meanwhile has left it before the same cached control joins the read list.
void ReceiptFrame::FillLists()
{
    const size_t limit = m_firstFillDone ? kReceiptListLimit : kReceiptFirstBatch;
    if (m_unreadList) {
        m_unreadList->RemoveAll();
        AddRows(m_unreadList, m_model.UnreadRows(), 0, limit);
    }
    if (m_readList) {
        m_readList->RemoveAll();
        AddRows(m_readList, m_model.ReadRows(), 0, limit);
    }
    m_firstFillDone = true;
}

void ReceiptFrame::AddRowsBeyondFirstBatch()
{
    // A list refilled meanwhile holds more than the first batch already;
    // each goes on from where it stands.
    if (m_unreadList)
        AddRows(m_unreadList, m_model.UnreadRows(), static_cast<size_t>(m_unreadList->GetCount()), kReceiptListLimit);
    if (m_readList)
        AddRows(m_readList, m_model.ReadRows(), static_cast<size_t>(m_readList->GetCount()), kReceiptListLimit);
}

// Adds the rows from "from" up to but not including upTo, or to the end of rows if that comes
// first. With 2000 rows, 800 shown and a limit of 3000, rows 800 to 1999 are added; with from at
// 2000 nothing happens.
void ReceiptFrame::AddRows(CListUI* list, const std::vector<Zelk::MessageReportItem>& rows, size_t from,
                           size_t upTo)
{
    // The avatars of the rows not built yet are read together.
    std::vector<int> unbuilt;
    for (size_t i = from; i < rows.size() && i < upTo; ++i)
        if (m_items.count(rows[i].userID) == 0)
            unbuilt.push_back(rows[i].userID);
    const std::vector<std::wstring> read = Avatars(unbuilt);
    std::map<int, std::wstring> avatars;
    for (size_t i = 0; i < unbuilt.size(); ++i)
        avatars.emplace(unbuilt[i], read[i]);
    for (size_t i = from; i < rows.size() && i < upTo; ++i) {
        // A row without an entry here already has its control, and CachedItem then ignores the
        // path.
        const auto avatar = avatars.find(rows[i].userID);
        if (CControlUI* item = CachedItem(rows[i], avatar == avatars.end() ? std::wstring() : avatar->second))
            list->Add(item);
    }
}

std::vector<std::wstring> ReceiptFrame::Avatars(const std::vector<int>& userIds) const
{
    std::vector<std::wstring> avatars;
    if (!userIds.empty() && m_services.avatars)
        avatars = m_services.avatars(userIds);
    // Callers index the result by the position of the id, so it must be as long as userIds. Two
    // paths for three users leave the third empty, which BuildItem turns into the default picture.
    avatars.resize(userIds.size());
    return avatars;
}

// A cached control keeps the name, department and avatar it was built with; a later row for the
// same user does not change them. A failed build is not cached, so the next fill tries again.
CControlUI* ReceiptFrame::CachedItem(const Zelk::MessageReportItem& row, const std::wstring& avatar)
{
    auto it = m_items.find(row.userID);
    if (it != m_items.end())
        return it->second;
    CControlUI* item = BuildItem(row.userID, Zelk::Utf8ToWide(row.userName), row.departmentID, true, avatar);
    if (item)
        m_items[row.userID] = item;
    return item;
}

CControlUI* ReceiptFrame::BuildItem(int userId, const std::wstring& name, int departmentId, bool listItem,
                                    std::wstring avatar)
{
    if (!m_itemBuilder) {
        // The first Create parses the skin file and its control is thrown away. Items come from
        // the shorter Create below, which builds from the parsed markup without reading the file
        // again.
        m_itemBuilder = std::make_unique<CDialogBuilder>();
        CControlUI* first = m_itemBuilder->Create(Zelk::Utf8ToWide(kItemSkin), nullptr, &m_PaintManager);
        if (!first) {
            LOG(ERROR) << "[ReceiptFrame]==>the item skin is missing: " << kItemSkin;
            return nullptr;
        }
        delete first;
    }
    CControlUI* item = m_itemBuilder->Create(nullptr, &m_PaintManager);
    auto* container = dynamic_cast<CContainerUI*>(item);
    // Without a container there are no labels to fill, so the bare control, or null if none was
    // built, goes back to the caller.
    if (!container)
        return item;
    item->SetName(std::to_wstring(userId));
    // A list item also replaces the generic boy picture; a search item only an empty path.
    if (avatar.empty() || (listItem && avatar.find(L"boy_icon.png") != std::wstring::npos))
        avatar = kDefaultAvatar;
    if (CControlUI* icon = container->FindSubControl(L"lab_icon")) {
        // Drops the picture cached under this path, so that a file changed under the same name is
        // loaded afresh.
        CPaintManagerUI::RemoveImage(avatar);
        icon->SetBkImage(avatar);
    }
    if (CControlUI* label = container->FindSubControl(L"lab_name"))
        label->SetText(name);
    if (CControlUI* label = container->FindSubControl(L"lab_dept"))
        label->SetText(DepartmentName(departmentId));
    return item;
}

// Asks for each department once per window. An empty name from a failed lookup is remembered too
// and is not asked for again.
std::wstring ReceiptFrame::DepartmentName(int departmentId)
{
    auto it = m_departments.find(departmentId);
    if (it != m_departments.end())
        return it->second;
    const std::wstring name = m_services.departmentName ? m_services.departmentName(departmentId) : std::wstring();
    m_departments[departmentId] = name;
    return name;
}

void ReceiptFrame::Notify(TNotifyUI& msg)
{
    if (msg.sType == L"textchanged" && msg.pSender &&
        (msg.pSender == m_readEdit || msg.pSender == m_unreadEdit)) {
        // Both boxes share one timer, restarted at each change: typing at 0 and 300 ms searches
        // once, at about 700 ms. Typing in the other box within the delay moves the pending search
        // there.
        m_searchRead = msg.pSender == m_readEdit;
        KillTimer(GetHWND(), kTimerSearch);
        SetTimer(GetHWND(), kTimerSearch, kSearchDelayMs);
        return;
    }
    WindowImplBase::Notify(msg);
}

void ReceiptFrame::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btn_close")
        Close();
    else if (name == L"option_unread" && ShownTab() != 0)
        ShowTab(false);
    else if (name == L"option_readed" && ShownTab() != 1)
        ShowTab(true);
}

// The request's answer comes later as an announcement through OnReportList. The tab must be
// selected before UpdateOptionUI, which reads ShownTab to place the empty-list picture. The list
// returns to its full page, though text in the search box stays.
void ReceiptFrame::ShowTab(bool readList)
{
    if (m_services.report)
        m_services.report->ReqMsgReportList({m_key.nSessionType, m_key.nKey}, m_key.strMsgID);
    if (m_tabs)
        m_tabs->SelectItem(readList ? 1 : 0);
    if (CTabLayoutUI* pages = readList ? m_readTabs : m_unreadTabs)
        pages->SelectItem(0);
    if (readList && m_readList)
        m_readList->SetFocus();
    UpdateOptionUI();
}

LRESULT ReceiptFrame::OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (w == kTimerSearch) {
        // A window timer repeats until killed; without this the search would run again every 400
        // ms.
        KillTimer(GetHWND(), kTimerSearch);
        RunSearch(m_searchRead);
        bHandled = true;
        return 0;
    }
    return WindowImplBase::OnTimer(msg, w, l, bHandled);
}

void ReceiptFrame::RunSearch(bool readList)
{
    CEditUI* edit = readList ? m_readEdit : m_unreadEdit;
    CTabLayoutUI* pages = readList ? m_readTabs : m_unreadTabs;
    CListUI* results = readList ? m_readSearch : m_unreadSearch;
    if (!edit || !pages || !results)
        return;
    const std::wstring text = edit->GetText();
    // An empty box means no search: the full list comes back and the focus stays in the box for
    // further typing.
    if (text.empty()) {
        pages->SelectItem(0);
        edit->SetFocus();
        return;
    }
    results->RemoveAll();
    const std::vector<ReceiptPersonInfo> found = m_model.Search(readList, text);
    if (found.empty()) {
        pages->SelectItem(2);
        return;
    }
    pages->SelectItem(1);
    std::vector<int> ids;
    for (const ReceiptPersonInfo& person : found)
        ids.push_back(person.userID);
    const std::vector<std::wstring> avatars = Avatars(ids);
    // Search items are separate controls because the cached ones belong to the full lists; the
    // results list deletes them at its next RemoveAll. Avatars returns one entry per id, so
    // avatars[i] fits found[i].
    for (size_t i = 0; i < found.size(); ++i)
        if (CControlUI* item = BuildItem(found[i].userID, found[i].name, found[i].departmentID, false, avatars[i]))
            results->Add(item);
}

int ReceiptFrame::ListCount(bool readList) const
{
    const CListUI* list = readList ? m_readList : m_unreadList;
    return list ? list->GetCount() : 0;
}

int ReceiptFrame::SearchCount(bool readList) const
{
    const CListUI* list = readList ? m_readSearch : m_unreadSearch;
    return list ? list->GetCount() : 0;
}

std::wstring ReceiptFrame::TabText(bool readList) const
{
    const COptionUI* option = readList ? m_readOption : m_unreadOption;
    return option ? option->GetText() : std::wstring();
}

// A skin without the tab layout counts as showing the unread tab.
int ReceiptFrame::ShownTab() const { return m_tabs ? m_tabs->GetCurSel() : 0; }

int ReceiptFrame::ShownListPage(bool readList) const
{
    const CTabLayoutUI* pages = readList ? m_readTabs : m_unreadTabs;
    return pages ? pages->GetCurSel() : 0;
}

// Blocks until the window is closed, as ShowModal runs its own message loop, which also delivers
// the posted results. The unique_ptr deletes the frame afterwards, and likewise when Create fails.
void ShowReceiptFrame(const Zelk::_tagChatKey& key, HWND parent)
{
    std::unique_ptr<ReceiptFrame> frame(new ReceiptFrame(key, parent));
    if (!frame->Create(parent, L"BroadRecvMemList", 0x100, 0))
        return;
    frame->CenterWindow();
    frame->ShowModal();
}

} // namespace DuiLib
