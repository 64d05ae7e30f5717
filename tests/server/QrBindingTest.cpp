// The binding tokens of the QR codes: one scan each, an expiry on the
// server's clock, nothing for guesses, and the bindings kept in the database.
#include "QrBinding.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

using namespace ZelkStandIn;

namespace {

// The scans at 119 and at 120 seconds below sit on either side of this value: the last second
// still binds, the expiry itself does not.
const std::chrono::seconds kLifetime(120);

TEST(QrBindingTest, ATokenBindsOnceWithinItsLifetime)
{
    TestDatabase store;
    QrBinding binding(store.db, kLifetime);
    // The test passes its own instants to Issue and Scan, so it reaches an expiry without waiting.
    const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    const std::string first = binding.Issue(10001, 101, start);
    const std::string second = binding.Issue(10001, 101, start);
    const std::string other = binding.Issue(10002, 102, start);
    ASSERT_EQ(first.rfind(QrBinding::Prefix(), 0), 0u);
    // Both were issued for the same user at the same instant, so neither of these alone may
    // determine a token.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find("10001"), std::string::npos) << "the code does not name the user";

    // The rows share one binding and run in order, since a scan uses up its token. Each offset
    // counts from start, not from the row before: the expired token is tried again at offset 0,
    // within its lifetime, and is still unknown.
    const struct {
        const char* what;
        std::string payload;
        std::chrono::seconds after;
        int result;
    } scans[] = {
        {"the first token, in time", first, std::chrono::seconds(119), 10001},
        {"the same token again", first, std::chrono::seconds(0), QrBinding::kUnknownToken},
        {"another user's token", other, std::chrono::seconds(10), 10002},
        {"a token at its expiry", second, kLifetime, QrBinding::kExpiredToken},
        {"an expired token, tried again", second, std::chrono::seconds(0), QrBinding::kUnknownToken},
        {"a guess", std::string(QrBinding::Prefix()) + "00112233445566778899aabbccddeeff", std::chrono::seconds(0),
         QrBinding::kUnknownToken},
        {"no prefix", first.substr(std::string(QrBinding::Prefix()).size()), std::chrono::seconds(0),
         QrBinding::kUnknownToken},
        {"nothing", "", std::chrono::seconds(0), QrBinding::kUnknownToken},
    };
    for (const auto& scan : scans)
        EXPECT_EQ(binding.Scan(scan.payload, "手机", start + scan.after), scan.result) << scan.what;
    // One entry only: the refused scans of his tokens added no second one.
    EXPECT_EQ(binding.BoundDevices(10001), std::vector<std::string>{"手机"});
    EXPECT_EQ(binding.BoundDevices(10002), std::vector<std::string>{"手机"});
    EXPECT_TRUE(binding.BoundDevices(10003).empty());
}

TEST(QrBindingTest, BindingsAreKeptAndTokensAreNot)
{
    TempFolder folder;
    const auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    std::string unscanned;
    {
        // The inner scope closes this database before the same file is opened again below.
        Database db(folder.Path() + "/standin.db", StandInSchema());
        QrBinding binding(db, kLifetime);
        ASSERT_EQ(binding.Scan(binding.Issue(10001, 101, now), "旧手机", now), 10001);
        unscanned = binding.Issue(10001, 101, now);
    }
    Database db(folder.Path() + "/standin.db", StandInSchema());
    QrBinding binding(db, kLifetime);
    EXPECT_EQ(binding.BoundDevices(10001), std::vector<std::string>{"旧手机"});
    // The instant is the one it was issued at, so the refusal cannot come from expiry.
    EXPECT_EQ(binding.Scan(unscanned, "新手机", now), QrBinding::kUnknownToken);
    EXPECT_EQ(binding.Scan(binding.Issue(10001, 101, now), "新手机", now), 10001);
    // The parentheses keep the macro from splitting its argument at the comma in the braces.
    EXPECT_EQ(binding.BoundDevices(10001), (std::vector<std::string>{"旧手机", "新手机"}));
}

// Codes asked for again and again (a window reopened all day, or a script)
// take no more room than a few: the user's oldest go, his newest and other
// users' codes still bind.
TEST(QrBindingTest, AUserAskingCodeAfterCodeHoldsOnlyHisNewest)
{
    TestDatabase store;
    QrBinding binding(store.db, kLifetime);
    const auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    const std::string first = binding.Issue(10001, 101, now);
    const std::string other = binding.Issue(10002, 102, now);
    std::vector<std::string> codes;
    // All are issued at one instant, so only their number can push a code out, not its age.
    for (int i = 0; i < 10000; ++i)
        codes.push_back(binding.Issue(10001, 101, now));
    EXPECT_EQ(binding.Scan(first, "手机", now), QrBinding::kUnknownToken);
    EXPECT_EQ(binding.Scan(codes[5000], "手机", now), QrBinding::kUnknownToken);
    // Index 9998 of 10000: the last code but one binds too, so a newer code does not at once
    // cancel the one before.
    EXPECT_EQ(binding.Scan(codes[codes.size() - 2], "手机", now), 10001);
    EXPECT_EQ(binding.Scan(codes.back(), "新手机", now), 10001);
    // Issued before the 10000, it would be gone if the limit were shared between users.
    EXPECT_EQ(binding.Scan(other, "手机", now), 10002);
}

} // namespace
