// The member search shared by the pickers: the records of a search and its
// results, the interfaces between a result list, its host window and a data
// provider, the search worker CSearchLogic and the result list
// CSearchLayoutUI.
//
// Local searches run on the worker's thread, newest keyword only; server
// searches go out as UserManager.searchUser and come back on an Ice thread.
// Both kinds of result are announced on the user-interface thread.
#pragma once

#include "base/BaseWnd.h"

#include <ZelkSlice/ZelkTypes.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace DuiLib {

struct _tagGetSearchDataKey {
    CDuiString keyword;
    // The control name of the result list that asked.
    CDuiString layoutName;
    int tag = 0;
};

struct _tagSearchItemUI {
    CDuiString title;
    CDuiString name;
    CDuiString icon;
    CDuiString extra;
    bool showOption = false;
    bool include = true;
    int id = 0;
    int type = -1; // 2: a person
    int tag = 0;
};
using SearchItems = std::vector<_tagSearchItemUI>;

struct SearchResultPack {
    explicit SearchResultPack(const _tagGetSearchDataKey& searchKey) : key(searchKey) {}
    _tagGetSearchDataKey key;
    SearchItems items;
};

// The cookie of a server search: an odd number, never given twice in the
// process, so that a late answer to a forgotten search is never taken for a
// newer one, and no other searcher's cookie (a window handle, an object's
// address: never odd) is taken for one of ours.
void* NextServerSearchCookie();

using SearchResultSignal = sigslot::signal2<_tagGetSearchDataKey, SearchItems, sigslot::multi_threaded_local>;

class ISearchLogic {
public:
    virtual ~ISearchLogic() = default;
    virtual bool SearchDirect(_tagGetSearchDataKey& key, SearchItems& items) = 0;
    virtual bool PostSearchRequest(_tagGetSearchDataKey& key) = 0;
    virtual bool SearchOnServer(_tagGetSearchDataKey key) = 0;
    // Local results first, server results second.
    virtual std::pair<SearchResultSignal*, SearchResultSignal*> GetResultSignals() = 0;
};

class ISearchData {
public:
    virtual ~ISearchData() = default;
    // On the worker's thread.
    virtual bool Search(_tagGetSearchDataKey& key, SearchItems& items) = 0;
    // On the thread of the server's answer.
    virtual void FillItem(const Zelk::UserSummary& user, _tagSearchItemUI& item) = 0;
};

class IGetSearchUIData {
public:
    virtual ~IGetSearchUIData() = default;
    virtual CDuiString GetSearchText() = 0;
    virtual bool IsSearchPageShown() = 0;
    virtual bool IsItemSelected(const int* id, const int* type) = 0;
};

class CSearchLogic : public Zelk::CBaseWnd, public ISearchLogic, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    static constexpr win::UINT kLocalResultMessage = 5424;
    // Server searches waiting for their answer; older ones are forgotten.
    static constexpr size_t kMaxPendingServerSearches = 32;

    explicit CSearchLogic(ISearchData* data);
    // Stops and joins the worker before anything goes.
    ~CSearchLogic() override;

    bool SearchDirect(_tagGetSearchDataKey&, SearchItems&) override { return false; }
    bool PostSearchRequest(_tagGetSearchDataKey& key) override;
    bool SearchOnServer(_tagGetSearchDataKey key) override;
    std::pair<SearchResultSignal*, SearchResultSignal*> GetResultSignals() override
    {
        return {&SignalLocalResult, &SignalServerResult};
    }

    // Slot of ZelkRoster::SignalSearchUser (an Ice thread).
    void OnSignalSearchUser(const Zelk::UserSummarySeq& users, bool ok, void* cookie);

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

    bool IsWorkerRunning() const { return m_thread.joinable(); }
    size_t PendingServerSearches() const;
    // How a server search is sent (the roster's request unless a test says
    // otherwise): keyword, cookie, maximum count.
    using ServerRequest = std::function<bool(const std::string&, void*, int)>;
    void SetServerRequest(ServerRequest request) { m_serverRequest = std::move(request); }

    SearchResultSignal SignalLocalResult;
    SearchResultSignal SignalServerResult;

private:
    void Run();
    void SearchAndPost(const _tagGetSearchDataKey& key);

    ISearchData* m_data;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<_tagGetSearchDataKey> m_pending;
    bool m_stop = false;
    std::thread m_thread;

    mutable std::mutex m_requestLock;
    // Server searches waiting for their answer, by cookie.
    std::map<const void*, _tagGetSearchDataKey> m_mapReqSearchParam;
    ServerRequest m_serverRequest;
    std::shared_ptr<bool> m_alive;
};

class CSearchLayoutUI : public CListUI, public IDialogBuilderCallback, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    CSearchLayoutUI();
    ~CSearchLayoutUI() override;

    LPCTSTR GetClass() const override { return L"CSearchLayoutUI"; }
    void* GetInterface(const std::wstring& name) override;
    void DoInit() override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    CControlUI* CreateControl(LPCTSTR) override { return nullptr; }

    void SetSearchLogicContent(ISearchLogic* logic, IGetSearchUIData* uiData);
    // Lets go of the worker and the host before they go (a host whose worker
    // dies before its window's controls).
    void DetachSearchLogic();
    bool PostSearchRequest(_tagGetSearchDataKey& key);
    bool RunSearch(_tagGetSearchDataKey key);
    bool ClearResults();
    void SwitchResultView(bool loading);
    void ShowListHeader(bool show);
    void SetHostOption(int option) { m_hostOption = option; }
    CControlUI* FindItem(int id, int type);
    void SetItemChecked(CControlUI* row, bool checked);
    CControlUI* AddResultItem(_tagSearchItemUI item, bool selected);

    void OnLocalResult(_tagGetSearchDataKey key, SearchItems items);
    void OnServerResult(_tagGetSearchDataKey key, SearchItems items);

    CLabelUI* GetTipLabel() const { return m_tip; }
    CHorizontalLayoutUI* GetLoadingRow() const { return m_loading; }

private:
    // True when the result belongs to this list and the text shown now.
    bool Accepts(const _tagGetSearchDataKey& key);
    void ShowItems(const SearchItems& items);

    CDialogBuilder m_itemBuilder;
    CDuiString m_headTitle;
    CDuiString m_loadImage;
    // The row skin ("itemskin"); empty: the pickers' person row.
    CDuiString m_rowSkin;
    CHorizontalLayoutUI* m_loading = nullptr;
    CLabelUI* m_tip = nullptr;
    IGetSearchUIData* m_uiData = nullptr;
    ISearchLogic* m_logic = nullptr;
    int m_hostOption = 0;
};

} // namespace DuiLib
