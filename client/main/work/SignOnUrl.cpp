/*
 * Chooses a sign-on token by comparing hosts and wraps the entry address into that token's sign-on
 * address. ChooseSignOn parses the entry host once with WebHostOf, then tests it against each
 * token through HostMatchesDomain. Both sides are lower-cased first, so the comparisons are plain
 * byte comparisons.
 */
#include "main/work/SignOnUrl.h"

#include "common/StringHelper.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>

namespace Zelk {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string NormalDomain(const std::string& domain)
{
    std::string d = Lower(TrimString(domain));
    if (!d.empty() && d[0] == '.')
        d.erase(0, 1);
    return d;
}

bool IsWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

bool HostMatchesDomain(const std::string& host, const std::string& domain)
{
    const std::string h = Lower(host);
    const std::string d = NormalDomain(domain);
    if (d.empty() || h.empty())
        return false;
    if (h == d)
        return true;
    // With domain "example.com" (11), host "a.example.com" (13) has its dot at index 1 and
    // matches; "evilexample.com" (15) has "l" at index 3 and does not. The size test wants at
    // least one character before the dot.
    return h.size() > d.size() + 1 && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
           h[h.size() - d.size() - 1] == '.';
}

std::string WebHostOf(const std::wstring& url)
{
    // Browsers read a backslash in a web address as a slash; the parser here
    // does not, so such an address could name another host than it seems to.
    if (url.find(L'\\') != std::wstring::npos)
        return std::string();
    const QUrl parsed(QString::fromStdWString(url), QUrl::TolerantMode);
    if (!parsed.isValid() || !IsWebScheme(parsed))
        return std::string();
    // The encoded form turns an international host name into its ASCII form, so a token's domain
    // must be in that form to match.
    return parsed.host(QUrl::FullyEncoded).toLower().toStdString();
}

SignOnChoice ChooseSignOn(const std::wstring& entryUrl, const SsoTokenSeq& tokens)
{
    SignOnChoice choice;
    choice.url = entryUrl;
    const std::string host = WebHostOf(entryUrl);
    const SsoToken* best = nullptr;
    size_t bestLength = 0;
    for (const SsoToken& token : tokens) {
        choice.domain = token.domain;
        // An entry address that is not a web address has an empty host, which matches no domain,
        // so it leaves unchanged.
        if (!HostMatchesDomain(host, token.domain) || WebHostOf(Utf8ToWide(token.url)).empty())
            continue;
        // The longest matching domain begins earliest in the host.
        const size_t length = NormalDomain(token.domain).size();
        if (!best || length > bestLength) {
            best = &token;
            bestLength = length;
        }
    }
    if (!best)
        return choice;
    choice.matched = true;
    choice.domain = best->domain;
    std::string url = best->url;
    url += url.find('?') != std::string::npos ? "&cookie=" : "?cookie=";
    // Encoding keeps a "&", "=" or "#" in the value from ending the cookie parameter early.
    url += UrlEncode(best->value.c_str());
    url += "&url=";
    url += UrlEncode(WideToUtf8(entryUrl).c_str());
    choice.url = Utf8ToWide(url);
    return choice;
}

std::string AddressForLog(const std::wstring& url)
{
    const std::string text = WideToUtf8(url);
    // Without "?" or "#" the search gives npos, and substr keeps the whole text.
    return text.substr(0, text.find_first_of("?#"));
}

} // namespace Zelk
