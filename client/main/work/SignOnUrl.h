// Single sign-on for work apps: which of the server's tokens an address may
// carry, and the sign-on address that carries it.
//
// A token goes only to the host it was issued for: the address's host must
// equal the token's domain or end with "." and the domain. A domain that
// merely occurs somewhere in the address (in its path, its query, or inside
// a look-alike host such as "evil-example.com" or "example.com.evil.net")
// does not count, so a link from a peer's message gets a token only when it
// points at one of the company's own hosts.
#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <string>

namespace Zelk {

struct SignOnChoice {
    // A token matched: url is its sign-on address, otherwise the entry
    // address unchanged.
    bool matched = false;
    std::wstring url;
    // The domain of the token used; the last one tried when none matched
    // (empty for an empty list).
    std::string domain;
};

// Whether a token issued for domain may go to host (both compared without
// regard to case; a leading "." of the domain is ignored). An empty domain
// matches no host.
bool HostMatchesDomain(const std::string& host, const std::string& domain);

// The host of an http or https address, lower case; empty for any other
// address (no token ever goes to a file, a script or a relative address).
std::string WebHostOf(const std::wstring& url);

// Picks the token for entryUrl from the server's list: among the tokens whose
// domain matches the host, the most specific domain (the one that begins
// earliest in the address); of equal ones the first in the list. A token
// whose sign-on address is not http or https is passed over. The sign-on
// address is the token's url, "?cookie=" ("&cookie=" when that url already
// has a query), the token value URL-encoded, "&url=" and the entry address
// (UTF-8) URL-encoded.
SignOnChoice ChooseSignOn(const std::wstring& entryUrl, const SsoTokenSeq& tokens);

// An address as the log may show it: without query and fragment, which carry
// tokens and personal data.
std::string AddressForLog(const std::wstring& url);

} // namespace Zelk
