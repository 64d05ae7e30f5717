// The account's stores under the main window's care. A damaged file a store
// moved aside when it opened is told to the user once. A store that proves
// damaged while in use is opened again on the user-interface thread (which
// moves its file aside and makes a new one), what it held is asked of the
// server again, and the user is told the same way: nothing is left waiting
// on a store that can no longer answer.
#pragma once

#include <ZelkDataSource/IZelkStoreFile.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

class CStoreRecovery {
public:
    struct Store {
        Quarn::IZelkStoreFile* file = nullptr;
        // Opens the store again on its file.
        std::function<void()> reopen;
        // A new file took the damaged one's place. running: false at sign-in,
        // when the requests that fill the stores are still to come.
        std::function<void(bool running)> refill;
    };

    // tell shows a text to the user (the main window's box).
    explicit CStoreRecovery(std::function<void(const std::wstring&)> tell);
    ~CStoreRecovery();
    CStoreRecovery(const CStoreRecovery&) = delete;
    CStoreRecovery& operator=(const CStoreRecovery&) = delete;

    void Add(Store store);
    // After the stores opened at sign-in: runs refill(false) of each store
    // whose file was moved aside and gives the text that tells of them
    // (empty for none).
    std::wstring TakeReplacedAtOpen();
    // From now on damage met while in use is recovered; Unwatch ends that
    // (before the stores close).
    void Watch();
    void Unwatch();

private:
    struct Pending;
    // Any thread, inside the store's operation: only notes and posts.
    static void OnDamaged(const std::shared_ptr<Pending>& pending, size_t index);
    void RecoverPending();

    std::function<void(const std::wstring&)> m_tell;
    std::vector<Store> m_stores;
    std::shared_ptr<Pending> m_pending;
    std::shared_ptr<bool> m_alive;
};

} // namespace DuiLib
