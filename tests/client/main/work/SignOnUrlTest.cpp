// Which token an address may carry and the sign-on address that carries it.
#include "main/work/SignOnUrl.h"

#include "common/StringHelper.h"

#include <gtest/gtest.h>

using namespace Zelk;

namespace {

// The defaults make a token that ChooseSignOn can use, so a case passes only what it is about. The
// url has to be a web address, since a matching token without one is passed over.
SsoToken Token(const std::string& domain, const std::string& value = "T0K",
               const std::string& url = "https://sso.example.com/login")
{
    SsoToken token;
    token.domain = domain;
    token.value = value;
    token.url = url;
    token.tokenFlag = 0;
    token.tokenType = 0;
    return token;
}

const std::string kEntryEncoded = "https%3A%2F%2Fapp%2Eexample%2Ecom%2Ftodo%3Fa%3D1";

TEST(SignOnUrlTest, ATokenGoesOnlyToItsOwnHostOrItsSubdomains)
{
    // The comparison is with the host alone, ignoring case, and a longer host must have a dot just
    // before the domain: app.example.com ends in ".example.com" and matches, while
    // evil-example.com ends in the same letters without the dot and does not. User info, path and
    // query never count as the host.
    struct Case {
        const char* entry;
        const char* domain;
        bool matched;
    } const cases[] = {
        {"https://example.com/a", "example.com", true},
        {"https://app.example.com/a", "example.com", true},
        {"https://deep.app.example.com:8443/a", "example.com", true},
        {"HTTPS://APP.EXAMPLE.COM/a", "Example.com", true},
        {"https://app.example.com/a", ".example.com", true},
        // Look-alikes and mentions elsewhere in the address.
        {"https://evil-example.com/a", "example.com", false},
        {"https://example.com.evil.net/a", "example.com", false},
        {"https://evil.net/?next=https://example.com/", "example.com", false},
        {"https://evil.net/example.com", "example.com", false},
        {"https://example.com@evil.net/", "example.com", false},
        {"https://evil.net\\@example.com/", "example.com", false},
        // Not a web address, no host, or a domain that names nothing.
        {"file:///home/example.com/a.html", "example.com", false},
        {"javascript:alert('example.com')", "example.com", false},
        {"example.com/a", "example.com", false},
        {"https://example.com/a", "", false},
        {"https://example.com/a", "*", false},
        {"http://127.0.0.1:8080/apps/todo/", "127.0.0.1", true},
        {"http://127.0.0.10:8080/apps/todo/", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        // With a single token in the list, the result depends on this domain alone.
        const SignOnChoice choice = ChooseSignOn(Utf8ToWide(c.entry), SsoTokenSeq{Token(c.domain)});
        EXPECT_EQ(choice.matched, c.matched) << c.entry << " / " << c.domain;
        if (!c.matched) {
            // An unmatched entry comes back unchanged, so no token value has been added to it.
            EXPECT_EQ(choice.url, Utf8ToWide(c.entry)) << c.entry;
        }
    }
}

TEST(SignOnUrlTest, TheSignOnAddressCarriesTheEncodedTokenAndEntryAddress)
{
    // Each expected text stops at "url=", and the encoded entry address is appended in the check.
    // The first parameter is joined with '?', or with '&' where the token's address already has a
    // query. A character outside ASCII is escaped byte by byte from its UTF-8 form, so one
    // character gives three escapes.
    struct Case {
        const char* tokenUrl;
        const char* value;
        const char* expected;
    } const cases[] = {
        {"https://sso.example.com/login", "T0K", "https://sso.example.com/login?cookie=T0K&url="},
        {"https://sso.example.com/login?from=pc", "T0K", "https://sso.example.com/login?from=pc&cookie=T0K&url="},
        // Letters and digits stay, blanks become '+', every other byte %XX.
        {"https://sso.example.com/login", "a b+c/=", "https://sso.example.com/login?cookie=a+b%2Bc%2F%3D&url="},
        {"https://sso.example.com/login", "令", "https://sso.example.com/login?cookie=%E4%BB%A4&url="},
    };
    for (const Case& c : cases) {
        const SignOnChoice choice = ChooseSignOn(L"https://app.example.com/todo?a=1",
                                                 SsoTokenSeq{Token("example.com", c.value, c.tokenUrl)});
        ASSERT_TRUE(choice.matched);
        EXPECT_EQ(WideToUtf8(choice.url), std::string(c.expected) + kEntryEncoded) << c.tokenUrl;
        // The domain reported is the token's, not the entry's host app.example.com.
        EXPECT_EQ(choice.domain, "example.com");
    }
}

TEST(SignOnUrlTest, TheMostSpecificDomainWinsAndTheFirstOfEqualOnes)
{
    // Both domains below cover this host. The broad one is listed first, so taking the first match
    // would give the wrong token.
    const std::wstring entry = L"https://a.app.example.com/todo";
    // The domain that begins earlier in the address is the longer one.
    SignOnChoice choice = ChooseSignOn(
        entry, SsoTokenSeq{Token("example.com", "broad"), Token("app.example.com", "narrow")});
    ASSERT_TRUE(choice.matched);
    EXPECT_NE(choice.url.find(L"cookie=narrow"), std::wstring::npos);

    // These domains differ only in case and are equally specific, so the order in the list
    // decides.
    choice = ChooseSignOn(entry, SsoTokenSeq{Token("app.example.com", "first"), Token("APP.example.com", "second")});
    ASSERT_TRUE(choice.matched);
    EXPECT_NE(choice.url.find(L"cookie=first"), std::wstring::npos);

    // A match whose sign-on address is no web address is passed over.
    choice = ChooseSignOn(entry, SsoTokenSeq{Token("app.example.com", "bad", "javascript:steal()"),
                                             Token("example.com", "good")});
    ASSERT_TRUE(choice.matched);
    // The unusable token is both first and more specific, so finding "good" shows that the search
    // goes on to the broader domain.
    EXPECT_NE(choice.url.find(L"cookie=good"), std::wstring::npos);
}

TEST(SignOnUrlTest, WithoutAMatchTheEntryStaysAndTheLastDomainTriedIsNamed)
{
    const std::wstring entry = L"https://intranet.corp/x";
    SignOnChoice choice = ChooseSignOn(entry, SsoTokenSeq{Token("one.com"), Token("two.com")});
    EXPECT_FALSE(choice.matched);
    EXPECT_EQ(choice.url, entry);
    // A filled domain does not mean a match: here it only names the last one tried, so matched has
    // to be checked first.
    EXPECT_EQ(choice.domain, "two.com");

    // With no tokens nothing is tried, so there is no domain to name.
    choice = ChooseSignOn(entry, SsoTokenSeq());
    EXPECT_FALSE(choice.matched);
    EXPECT_TRUE(choice.domain.empty());
}

// The sign-on address carries the token value in its query, which must not reach a log.
TEST(SignOnUrlTest, TheLogSeesNoQueryOrFragment)
{
    // The cut at '?' also removes the fragment behind it; the next address has only a fragment and
    // is cut at '#'.
    EXPECT_EQ(AddressForLog(L"https://sso.example.com/login?cookie=SECRET&url=x#y"), "https://sso.example.com/login");
    EXPECT_EQ(AddressForLog(L"https://a.example.com/p#frag"), "https://a.example.com/p");
    EXPECT_EQ(AddressForLog(L"https://a.example.com/p"), "https://a.example.com/p");
}

} // namespace
