// libcurl, loaded with the first transfer rather than with the program: it
// draws in many libraries (TLS, Kerberos, LDAP, SSH…) that a client's start
// has no use for.
#pragma once

#include <curl/curl.h>

namespace Depotcore {

struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* handle);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// The library with curl_global_init done (once, thread-safe); null when it
// cannot be loaded, and then no transfer starts.
const CurlLibrary* Curl();

} // namespace Depotcore
