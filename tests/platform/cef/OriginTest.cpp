#include <cef/Runtime.h>

#include <gtest/gtest.h>

// Navigation and the page bridge are allowed by origin; two spellings of one
// origin must compare equal and different origins must not.
TEST(OriginOfTest, UrlsMapToTheirSecurityOrigin)
{
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"file:///opt/zelk/html/index.html", L"file://"},
        {L"file:///tmp/other.html?x#y", L"file://"},
        {L"https://Meet.Example.com/room?token=1", L"https://meet.example.com:443"},
        {L"https://meet.example.com:443/", L"https://meet.example.com:443"},
        {L"https://meet.example.com:8443/", L"https://meet.example.com:8443"},
        {L"http://127.0.0.1/x", L"http://127.0.0.1:80"},
        {L"http://127.0.0.1:9/x", L"http://127.0.0.1:9"},
        {L"data:text/html,<p>x</p>", L""},
        {L"about:blank", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cef::OriginOf(c.first), c.second) << std::string(c.first.begin(), c.first.end());
}
