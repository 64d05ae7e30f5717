/*
 * Binds libcurl's functions at run time: the first Curl() call runs Load(), which fills one static
 * table through Resolve(), and later calls return the same pointer.
 */
#include "CurlLibrary.h"

#include <dlfcn.h>

namespace Depotcore {

namespace {

// Function is deduced from the field passed in, so the cast follows that field's declared type;
// dlsym matches the name only.
template <class Function>
bool Resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

const CurlLibrary* Load()
{
    // Never unloaded: its handles live in the transfer threads.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    static CurlLibrary curl;
    const bool complete = Resolve(library, "curl_global_init", curl.global_init) &&
                          Resolve(library, "curl_easy_init", curl.easy_init) &&
                          Resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
                          Resolve(library, "curl_easy_perform", curl.easy_perform) &&
                          Resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                          Resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                          Resolve(library, "curl_slist_append", curl.slist_append) &&
                          Resolve(library, "curl_slist_free_all", curl.slist_free_all);
    // global_init is called through the table, so the check for missing names must come first.
    if (!complete || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return nullptr;
    return &curl;
}

} // namespace

const CurlLibrary* Curl()
{
    // Threads arriving together wait for one Load(); a null result is kept too, so a failed load
    // is not tried again.
    static const CurlLibrary* curl = Load();
    return curl;
}

} // namespace Depotcore
