// Hands out the library's objects by interface identifier: singletons made on
// first request and kept until the library goes away, per-request objects
// counted by references.
#pragma once

#include <ZelkDataSource/ZelkGuid.h>

#include <functional>
#include <mutex>
#include <vector>

namespace Quarn {

class CDataSourceFactory {
public:
    CDataSourceFactory();
    CDataSourceFactory(const CDataSourceFactory&) = delete;
    CDataSourceFactory& operator=(const CDataSourceFactory&) = delete;
    // Deletes the singletons, last created first.
    ~CDataSourceFactory();

    ZRESULT QueryInterface(const GUID* riid, void** ppv);

    // The factory behind the library's export.
    static CDataSourceFactory& Instance();

private:
    enum class Kind { PerRequest, Singleton, NotBuilt };
    struct Row {
        GUID iid;
        Kind kind;
        // Per request: a new object with one reference. Singleton: the object,
        // and how to delete it.
        std::function<void*()> make;
        std::function<void(void*)> destroy;
        void* instance = nullptr;
    };

    // Two first requests on two threads make one object. Re-entrant: a
    // singleton's constructor may ask the factory for another singleton.
    std::recursive_mutex m_mutex;
    std::vector<Row> m_rows;
    std::vector<Row*> m_created;
};

} // namespace Quarn
