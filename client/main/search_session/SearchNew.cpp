/*
 * Runs member searches by two routes and shows their results in a list. A local search goes to a
 * worker thread, whose result is posted as a window message and announced by SignalLocalResult. A
 * server search is noted under a cookie, and the roster's answer with that cookie is announced by
 * SignalServerResult. Both signals reach CSearchLayoutUI, which drops results that no longer fit
 * its name, the text shown or the visible page. The list is bound by SetSearchLogicContent and has
 * to be detached while the logic still lives.
 */
#include "main/search_session/SearchNew.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <atomic>
#include <cstdint>

namespace DuiLib {

namespace {

const wchar_t* const kRowMarkup = L"main/xml/search_session/searchperson.xml";

bool SendToServer(const std::string& keyword, void* cookie, int count)
{
    return Zelk::ZelkRoster::GetInstance()->ReqSearchUser(keyword, cookie, count);
}

} // namespace

void* NextServerSearchCookie()
{
    // Shifting and setting the low bit turns the counts 0, 1, 2 into the cookies 1, 3, 5, so a
    // cookie is never null. Relaxed order is enough because only the uniqueness of the number
    // matters.
    static std::atomic<std::uintptr_t> next{0};
    return reinterpret_cast<void*>((next.fetch_add(1, std::memory_order_relaxed) << 1) | 1);
}

// ---- the worker ------------------------------------------------------------------------------------

CSearchLogic::CSearchLogic(ISearchData* data)
    : m_data(data), m_serverRequest(SendToServer), m_alive(std::make_shared<bool>(true))
{
    // Starting a thread can throw. The exception is caught so that the object stays usable:
    // m_thread is then not joinable, and PostSearchRequest searches by itself.
    try {
        m_thread = std::thread(&CSearchLogic::Run, this);
    } catch (const std::system_error& e) {
        LOG(ERROR) << "[CSearchLogic]==>worker not started, local searches run on the asking thread: " << e.what();
    }
    // The window is the worker's mailbox. Windows delivers posted messages on the thread that
    // created the window, so the object has to be built on the user-interface thread for local
    // results to arrive there.
    Create(nullptr, nullptr, L"CSearchLogic_Wnd", 0x80000000u, 0x200u, -1, -1, 0, 0, nullptr);
    Zelk::ZelkRoster::GetInstance()->SignalSearchUser.connect(this, &CSearchLogic::OnSignalSearchUser);
}

CSearchLogic::~CSearchLogic()
{
    *m_alive = false;
    {
        // The flag is set under the worker's lock. Otherwise it could change between the worker's
        // test and its sleep, the wake-up would be lost and the join would wait forever.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        m_pending.clear();
    }
    m_wake.notify_all();
    // Waits for a search that is already running, so the data provider has to stay valid until
    // this returns.
    if (m_thread.joinable())
        m_thread.join();
    Zelk::ZelkRoster::GetInstance()->SignalSearchUser.disconnect(this);
}

bool CSearchLogic::PostSearchRequest(_tagGetSearchDataKey& key)
{
    if (!m_thread.joinable()) {
        // Without a worker nothing would ever take the request.
        SearchAndPost(key);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Only the newest request waits. When "ab" and then "abc" are asked for during the search
        // for "a", the worker goes on with "abc" and never searches "ab".
        m_pending.clear();
        m_pending.push_back(key);
    }
    m_wake.notify_one();
    return true;
}

void CSearchLogic::Run()
{
    for (;;) {
        std::vector<_tagGetSearchDataKey> keys;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The condition also catches a request posted while the worker was searching, when its
            // notification found nobody waiting. Stopping comes before pending work.
            m_wake.wait(lock, [this] { return m_stop || !m_pending.empty(); });
            if (m_stop)
                return;
            keys.swap(m_pending);
        }
        // Searched without the lock: a new request never waits for a search.
        for (const _tagGetSearchDataKey& key : keys)
            SearchAndPost(key);
    }
}

void CSearchLogic::SearchAndPost(const _tagGetSearchDataKey& key)
{
    if (!m_data)
        return;
    // The provider gets the pack's own copy of the key and may change it; the changed key is the
    // one announced. Its return value is not used: an empty result is posted too, since the list
    // answers it with a hint.
    auto pack = std::make_unique<SearchResultPack>(key);
    m_data->Search(pack->key, pack->items);
    win::PostOwned(GetHwnd(), kLocalResultMessage, 0, std::move(pack));
}

win::LRESULT CSearchLogic::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    if (msg == kLocalResultMessage) {
        // Takes back the ownership that SearchAndPost gave to the message, so the pack is freed
        // after the slots have run. The number is therefore reserved for messages whose lParam is
        // such a pack or null.
        std::unique_ptr<SearchResultPack> pack(reinterpret_cast<SearchResultPack*>(lParam));
        if (pack)
            SignalLocalResult(pack->key, pack->items);
    }
    return CBaseWnd::HandleMessage(msg, wParam, lParam);
}

bool CSearchLogic::SearchOnServer(_tagGetSearchDataKey key)
{
    const std::string keyword = Zelk::WideToUtf8(key.keyword);
    void* cookie = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        // Answers that never came (a refused search announces nothing).
        // Cookies grow with every search: the first is the oldest.
        while (m_mapReqSearchParam.size() >= kMaxPendingServerSearches)
            m_mapReqSearchParam.erase(m_mapReqSearchParam.begin());
        cookie = NextServerSearchCookie();
        // Noted before the request is sent, because the answer may arrive on another thread before
        // the request returns. The lock is released before sending, so an answer given within the
        // call can take it too.
        m_mapReqSearchParam.emplace(cookie, key);
    }
    return m_serverRequest && m_serverRequest(keyword, cookie, 100);
}

size_t CSearchLogic::PendingServerSearches() const
{
    std::lock_guard<std::mutex> lock(m_requestLock);
    return m_mapReqSearchParam.size();
}

void CSearchLogic::OnSignalSearchUser(const Zelk::UserSummarySeq& users, bool, void* cookie)
{
    _tagGetSearchDataKey key;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        auto found = m_mapReqSearchParam.find(cookie);
        // Another searcher's answer.
        if (found == m_mapReqSearchParam.end())
            return;
        key = found->second;
        // A cookie is good for one answer; a second one with the same cookie is ignored.
        m_mapReqSearchParam.erase(found);
    }
    SearchItems items;
    items.reserve(users.size());
    // Each user gives one item. The provider is called outside the lock and on the answer's
    // thread, so FillItem must not touch controls.
    for (const Zelk::UserSummary& user : users) {
        _tagSearchItemUI item;
        if (m_data)
            m_data->FillItem(user, item);
        items.push_back(item);
    }
    // Captures copies, since the user list belongs to the caller and the posted call may run after
    // this method has returned. The life flag drops the call once the logic is destroyed.
    auto deliver = [this, key, items] { SignalServerResult(key, items); };
    if (win::IsUiThread())
        deliver();
    else
        win::PostToUiWhileAlive(m_alive, deliver);
}

// ---- the result list -------------------------------------------------------------------------------

CSearchLayoutUI::CSearchLayoutUI() = default;

CSearchLayoutUI::~CSearchLayoutUI() { DetachSearchLogic(); }

// The logic must still be alive here, as its signals are used. A repeated call does nothing, so a
// host may detach early and the destructor can do it again. Afterwards searches return false and
// results are refused.
void CSearchLayoutUI::DetachSearchLogic()
{
    if (m_logic) {
        auto signals = m_logic->GetResultSignals();
        signals.first->disconnect(this);
        signals.second->disconnect(this);
    }
    m_logic = nullptr;
    m_uiData = nullptr;
}

void* CSearchLayoutUI::GetInterface(const std::wstring& name)
{
    if (name == L"SearchLayout")
        return this;
    return CListUI::GetInterface(name);
}

void CSearchLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value)
{
    const std::wstring attribute(name);
    // These three values are only kept. The title and the image are read when DoInit builds the
    // header, so they have to be set before it; the row skin is read when the first row is made.
    if (attribute == L"headtitle")
        m_headTitle = value;
    else if (attribute == L"loadimage")
        m_loadImage = value;
    else if (attribute == L"itemskin")
        m_rowSkin = value;
    else
        CListUI::SetAttribute(name, value);
}

void CSearchLayoutUI::DoInit()
{
    CListHeaderUI* header = GetHeader();
    // The tip doubles as the mark that the header is built, so a second initialisation adds no
    // second set of controls.
    if (header && !m_tip) {
        m_tip = new CLabelUI;
        m_tip->SetAttribute(L"align", L"center");
        m_tip->SetAttribute(L"text", m_headTitle.c_str());
        m_loading = new CHorizontalLayoutUI;
        // The empty controls on both sides share the free width and so centre the animation.
        m_loading->Add(new CControlUI);
        auto* animation = new CGifAnimUI;
        animation->SetAttribute(L"bkimage", m_loadImage.c_str());
        animation->SetAttribute(L"autosize", L"true");
        m_loading->Add(animation);
        m_loading->Add(new CControlUI);
        header->SetAttribute(L"height", L"40");
        header->SetAttribute(L"inset", L"0,0,10,0");
        header->Add(m_tip);
        header->Add(m_loading);
        m_tip->SetVisible(false);
        m_loading->SetVisible(true);
    }
    CListUI::DoInit();
}

void CSearchLayoutUI::SetSearchLogicContent(ISearchLogic* logic, IGetSearchUIData* uiData)
{
    if (!logic) {
        LOG(ERROR) << "==>SetSearchLogicContent: ISearchLogic==NULL";
        return;
    }
    if (!uiData) {
        LOG(ERROR) << "==>SetSearchLogicContent: IGetSearchUIData==NULL";
        return;
    }
    // The former logic is not disconnected here, so DetachSearchLogic has to come first when the
    // list changes to another one.
    m_logic = logic;
    m_uiData = uiData;
    auto signals = logic->GetResultSignals();
    signals.first->connect(this, &CSearchLayoutUI::OnLocalResult);
    signals.second->connect(this, &CSearchLayoutUI::OnServerResult);
}

bool CSearchLayoutUI::PostSearchRequest(_tagGetSearchDataKey& key)
{
    return m_logic && m_logic->PostSearchRequest(key);
}

bool CSearchLayoutUI::RunSearch(_tagGetSearchDataKey key) { return m_logic && m_logic->SearchOnServer(key); }

bool CSearchLayoutUI::ClearResults()
{
    RemoveAll();
    return true;
}

void CSearchLayoutUI::SwitchResultView(bool loading)
{
    // Both controls are missing until DoInit has run with a header. After that, exactly one of the
    // two is shown.
    if (!m_tip || !m_loading)
        return;
    m_loading->SetVisible(loading);
    m_tip->SetVisible(!loading);
}

void CSearchLayoutUI::ShowListHeader(bool show)
{
    if (CListHeaderUI* header = GetHeader())
        header->SetVisible(show);
}

CControlUI* CSearchLayoutUI::FindItem(int id, int type)
{
    // The same form as in AddResultItem: the person with id 57 is "2_57". The type is part of it
    // because equal ids may occur under different types.
    const std::wstring name = std::to_wstring(type) + L"_" + std::to_wstring(id);
    for (int i = 0; i < GetCount(); ++i)
        if (CControlUI* row = GetItemAt(i); row && row->GetName() == name)
            return row;
    return nullptr;
}

void CSearchLayoutUI::SetItemChecked(CControlUI* row, bool checked)
{
    if (!row || !m_pManager)
        return;
    if (auto* option = dynamic_cast<COptionUI*>(m_pManager->FindSubControlByName(row, L"optsearch_personsel")))
        option->Selected(checked, false);
}

CControlUI* CSearchLayoutUI::AddResultItem(_tagSearchItemUI item, bool selected)
{
    // The builder keeps the markup it parsed for the first row and makes the later ones from it. A
    // row skin set after the first row therefore has no effect.
    CControlUI* row = m_itemBuilder.HasMarkup()
                          ? m_itemBuilder.Create(this, m_pManager)
                          : m_itemBuilder.Create(m_rowSkin.empty() ? kRowMarkup : m_rowSkin.c_str(), this, m_pManager);
    if (!row)
        return nullptr;
    row->SetName(std::to_wstring(item.type) + L"_" + std::to_wstring(item.id));
    row->SetUserData(L"item_serach");
    row->SetTag(static_cast<UINT_PTR>(item.tag));
    if (CControlUI* title = m_pManager->FindSubControlByName(row, L"labsearch_persontitle")) {
        title->SetText(item.title);
        title->SetUserData(item.name);
    }
    if (CControlUI* icon = m_pManager->FindSubControlByName(row, L"labsearch_personicon"))
        icon->SetBkImage(item.icon);
    if (auto* option = dynamic_cast<COptionUI*>(m_pManager->FindSubControlByName(row, L"optsearch_personsel"))) {
        option->SetVisible(item.showOption);
        // In a group duilib lets one option be selected at a time, so a non-zero host option turns
        // the list into a single choice.
        if (m_hostOption != 0)
            option->SetGroup(L"opt_group_searchitem");
        // Set without raising the option's event, so filling the list does not look like a click
        // by the user.
        option->Selected(selected, false);
    }
    Add(row);
    return row;
}

bool CSearchLayoutUI::Accepts(const _tagGetSearchDataKey& key)
{
    if (key.layoutName != GetName() || !m_uiData)
        return false;
    // Drops late results: when the text has grown from "li" to "lin", the answer for "li" no
    // longer matches.
    if (key.keyword != m_uiData->GetSearchText())
        return false;
    return m_uiData->IsSearchPageShown();
}

void CSearchLayoutUI::ShowItems(const SearchItems& items)
{
    // Replaces the rows, so a server result takes the place of the local one instead of being
    // appended. m_uiData needs no test because both callers have passed Accepts.
    ShowListHeader(false);
    RemoveAll();
    for (const _tagSearchItemUI& item : items)
        AddResultItem(item, m_uiData->IsItemSelected(&item.id, &item.type));
}

void CSearchLayoutUI::OnLocalResult(_tagGetSearchDataKey key, SearchItems items)
{
    if (!Accepts(key))
        return;
    // The hint, which asks the user to press Enter for a server search, appears only while the
    // list has no rows. An empty result over existing rows goes on to ShowItems, which removes
    // them.
    if (items.empty() && GetCount() == 0) {
        SwitchResultView(false);
        if (m_tip)
            m_tip->SetText(L"请按Enter键向服务器搜索！");
        return;
    }
    ShowItems(items);
}

void CSearchLayoutUI::OnServerResult(_tagGetSearchDataKey key, SearchItems items)
{
    if (!Accepts(key))
        return;
    if (items.empty() && GetCount() == 0) {
        // An earlier result may have hidden the header through ShowItems, and the message that
        // nothing was found would stay invisible inside it.
        ShowListHeader(true);
        SwitchResultView(false);
        if (m_tip)
            m_tip->SetText(L"没有搜索到数据");
        return;
    }
    ShowItems(items);
}

} // namespace DuiLib
