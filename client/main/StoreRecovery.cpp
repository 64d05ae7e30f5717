/*
 * Turns damage reports from stores into one recovery pass on the user-interface thread. The
 * handlers set by Watch note a store's index in the shared Pending; the report that finds the list
 * empty also posts RecoverPending, which takes the list, reopens those stores and tells the user
 * once. Handlers hold Pending by shared_ptr, so a late report never touches the CStoreRecovery
 * itself. A store added after Watch has no handler until Watch runs again.
 */
#include "main/StoreRecovery.h"

#include "login/DamagedStores.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <mutex>

namespace DuiLib {

struct CStoreRecovery::Pending {
    // Guards stores only; alive and owner are set in the constructor, before a handler can exist,
    // and stay unchanged.
    std::mutex mutex;
    std::vector<size_t> stores;
    std::weak_ptr<bool> alive;
    CStoreRecovery* owner = nullptr;
};

CStoreRecovery::CStoreRecovery(std::function<void(const std::wstring&)> tell)
    : m_tell(std::move(tell)), m_pending(std::make_shared<Pending>()), m_alive(std::make_shared<bool>(true))
{
    m_pending->alive = m_alive;
    m_pending->owner = this;
}

CStoreRecovery::~CStoreRecovery()
{
    *m_alive = false;
    // Uses each store's file pointer, so the files must outlive this object.
    Unwatch();
}

void CStoreRecovery::Add(Store store)
{
    if (store.file)
        m_stores.push_back(std::move(store));
}

std::wstring CStoreRecovery::TakeReplacedAtOpen()
{
    std::vector<std::string> replaced;
    for (Store& store : m_stores) {
        const std::string aside = store.file->TakeSetAsideFile();
        if (aside.empty())
            continue;
        replaced.push_back(aside);
        if (store.refill)
            store.refill(false);
    }
    return Zelk::DamagedStoresText(replaced);
}

void CStoreRecovery::Watch()
{
    for (size_t i = 0; i < m_stores.size(); ++i) {
        std::shared_ptr<Pending> pending = m_pending;
        m_stores[i].file->SetDamageHandler([pending, i] { OnDamaged(pending, i); });
    }
}

void CStoreRecovery::Unwatch()
{
    for (Store& store : m_stores)
        store.file->SetDamageHandler(nullptr);
}

void CStoreRecovery::OnDamaged(const std::shared_ptr<Pending>& pending, size_t index)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(pending->mutex);
        // If stores 2 and 0 report before the posted call runs, only 2 finds the list empty and
        // posts; the one pass handles both.
        first = pending->stores.empty();
        if (std::find(pending->stores.begin(), pending->stores.end(), index) == pending->stores.end())
            pending->stores.push_back(index);
    }
    // Stores found damaged together are told of in one box.
    if (first) {
        CStoreRecovery* owner = pending->owner;
        win::PostToUiWhileAlive(pending->alive, [owner] { owner->RecoverPending(); });
    }
}

void CStoreRecovery::RecoverPending()
{
    std::vector<size_t> indexes;
    {
        std::lock_guard<std::mutex> lock(m_pending->mutex);
        // The swap empties the list, so later damage posts a new pass. The lock ends before
        // reopen, whose own damage report would need the same mutex.
        indexes.swap(m_pending->stores);
    }
    std::vector<std::string> replaced;
    bool stuck = false;
    for (size_t index : indexes) {
        Store& store = m_stores[index];
        if (store.reopen)
            store.reopen();
        const std::string aside = store.file->TakeSetAsideFile();
        if (aside.empty()) {
            LOG(ERROR) << "[CStoreRecovery]==>a store found damaged while in use could not be replaced";
            stuck = true;
            continue;
        }
        replaced.push_back(aside);
        if (store.refill)
            store.refill(true);
    }
    std::wstring text = Zelk::DamagedStoresText(replaced);
    if (stuck)
        text += L"本机的数据文件已损坏，且无法换上新的文件。请检查磁盘空间和数据文件夹的权限后重新启动。";
    if (!text.empty() && m_tell)
        m_tell(text);
}

} // namespace DuiLib
