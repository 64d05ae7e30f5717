// The stand-in's receipt book: who may mark and who may read a message's
// receipts, and which rows a request since a time gets.
#include "ReceiptBook.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

using namespace ZelkStandIn;

namespace {

TEST(ReceiptBookTest, FlagsThatAskForReceipts)
{
    const std::pair<const char*, bool> cases[] = {{"A1", true}, {"01", true}, {"AA1", false}, {"A", false},
                                                  {"", false},  {"A0", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ReceiptBook::AsksForReceipts(c.first), c.second) << c.first;
}

TEST(ReceiptBookTest, OnlyReceiversMarkAndOnlyTheSenderReads)
{
    long long now = 1000;
    TestDatabase data;
    ReceiptBook book(data.db, [&now] { return now; });
    book.Register(7, 10001, {10001, 10002, 10003}); // the sender is no receiver of his own message
    EXPECT_EQ(book.Receivers(7), 2);

    now = 1010;
    EXPECT_TRUE(book.MarkRead(10001, {7}).empty());
    EXPECT_TRUE(book.MarkRead(10009, {7}).empty());
    EXPECT_TRUE(book.MarkRead(10002, {8}).empty()); // asks for no receipts
    const auto changed = book.MarkRead(10002, {7, 7});
    ASSERT_EQ(changed.size(), 1u); // read once, however often it is said
    EXPECT_EQ(changed[0], std::make_pair(7, 10001));

    std::vector<ReceiptBook::Row> rows;
    EXPECT_EQ(book.Rows(7, 10002, 0, rows), ReceiptBook::kNotSender);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(book.Rows(8, 10001, 0, rows), ReceiptBook::kUnknown);
    ASSERT_EQ(book.Rows(7, 10001, 0, rows), ReceiptBook::kGranted);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].pcReport, "1");
    EXPECT_EQ(rows[0].lastUpdate, 1010);
    EXPECT_EQ(rows[1].pcReport, "0");

    // A later request gets the rows changed at or after the newest it holds.
    rows.clear();
    ASSERT_EQ(book.Rows(7, 10001, 1010, rows), ReceiptBook::kGranted);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].userId, 10002);
}

} // namespace
