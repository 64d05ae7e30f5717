/*
 * Checks CZelkMsgReportDB, which keeps read receipts and sent-report flags in SQLite tables whose
 * names are formed from a MsgReportKey. Row, List and Flag build the input, and the fixture opens
 * a new database with the time zone fixed to UTC. A write creates its table when needed, while a
 * read of a missing table only warns, and the log captures compare those lines exactly. Receipt
 * times are stored as local-time text, so the last tests repeat the round trip in zones with
 * summer time.
 */
#include "DataSourceTestSupport.h"
#include "ZelkMsgReportDB.h"

#include <cstdlib>
#include <functional>
#include <ctime>

using namespace Quarn;
using Quarn::testing::LogCapture;
using Quarn::testing::ScopedProgramDir;
using Quarn::testing::ScopedTimeZone;

namespace {

// The WARNING records, which the shared capture leaves out.
class WarningCapture : public zelktest::LogCapture {
public:
    // Inside this class LogCapture names the base class, not the shared capture brought in by the
    // using declaration above. WARNING is given for both severities to keep errors out.
    WarningCapture() : LogCapture(google::GLOG_WARNING, google::GLOG_WARNING) {}
};

// The user name contains a quote, so each receipt written by these tests also checks that texts
// are not pasted into the statement. The default time is 2023-11-14 22:13:20 UTC.
MsgReportRow Row(int user, const std::string& mobile, const std::string& pc, int64_t time = 1700000000)
{
    MsgReportRow r;
    r.user_id = user;
    r.user_name = "user'" + std::to_string(user);
    r.user_nameen = "en";
    r.user_nametc = "繁";
    r.department_id = 3;
    r.mobile_report = mobile;
    r.pc_report = pc;
    r.lastupdate_time = time;
    return r;
}

MsgReportList List(int msgId, int state, std::vector<MsgReportRow> rows)
{
    MsgReportList l;
    l.msg_id = msgId;
    l.msg_State = state;
    l.rows = std::move(rows);
    return l;
}

// The sender and need-report flags are true in each result; a test that needs another stored value
// has to change the row itself.
SendedFlag Flag(int msgId, bool sent, int sum, int unread)
{
    SendedFlag f;
    f.msg_id = msgId;
    f.msg_sendedflag = sent;
    f.msg_isender = true;
    f.msg_isneedreport = true;
    f.msg_sumnum = sum;
    f.msg_unreadnum = unread;
    return f;
}

class ZelkMsgReportDBTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_store.InitDB(path().c_str())); }
    std::string path() const { return m_dir.file("immsgreport.db"); }

    // Declared first, so the zone is in force before the store opens and is restored only after
    // the store is gone.
    ScopedTimeZone m_utc{"UTC0"};
    ScopedProgramDir m_dir;
    CZelkMsgReportDB m_store;
    // Both numbers end up in the table names, as in tb_msg_report_0_10025, which the raw
    // statements below spell out. Changing the key means changing those too.
    const MsgReportKey m_key{0, 10025};
};

TEST(ZelkMsgReportDBClosedTest, EveryOperationRefusesBeforeInitAndSaysWhich)
{
    CZelkMsgReportDB store;
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(store.CloseDB());
    const MsgReportKey key{4, 1213};
    MsgReportList list;
    SendedFlag flag;
    std::vector<SendedFlag> flags;
    int64_t time = 0;
    // The unread count logs the name of GetMsgReportList, and the list forms of the flag calls log
    // the name of the single form. The != 0 turns the count into the bool that the loop expects to
    // be false.
    const struct {
        std::function<bool()> call;
        const char* line;
    } cases[] = {
        {[&] { return store.UpdateMsgReportList(key, list); }, "==>UpdateMsgReportList db not Open!"},
        {[&] { return store.GetMsgReportList(key, list); }, "==>GetMsgReportList db not Open!"},
        {[&] { return store.GetMsgReportUnreadCount(key, 1) != 0; }, "==>GetMsgReportList db not Open!"},
        {[&] { return store.GetMaxLastUpdatetime(key, 1, time); }, "==>GetMaxLastUpdatetime db not Open!"},
        {[&] { return store.UpdateSendedMsgReportFlag(key, flag); }, "==>UpdateSendedMsgReportFlag db not Open!"},
        {[&] { return store.UpdateSendedMsgReportFlagList(key, flags); }, "==>UpdateSendedMsgReportFlag db not Open!"},
        {[&] { return store.GetSendedMsgReportFlag(key, flag); }, "==>GetSendedMsgReportFlag db not Open!"},
        {[&] { return store.GetSendedMsgReportFlagList(key, flags); }, "==>GetSendedMsgReportFlag db not Open!"},
    };
    for (const auto& c : cases) {
        // A new capture for each case lets the comparison require exactly one line per refused
        // call.
        LogCapture log;
        EXPECT_FALSE(c.call()) << c.line;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
    }
}

TEST(ZelkMsgReportDBOpenTest, FailedInitLogsThePathAndCodeAndStaysClosed)
{
    ScopedProgramDir dir;
    const std::string path = dir.file("no/such/folder/immsgreport.db");
    CZelkMsgReportDB store;
    LogCapture log;
    EXPECT_FALSE(store.InitDB(path.c_str()));
    EXPECT_FALSE(store.IsOpen());
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // Code 14 is SQLITE_CANTOPEN. Only the last line is compared, which leaves room for lines
    // logged before it.
    EXPECT_EQ(lines.back(), "==>MsgReportDB::InitDB Connect[DBName" + path + "][errorCode=14]");
}

TEST_F(ZelkMsgReportDBTest, CloseAndReopen)
{
    EXPECT_TRUE(m_store.IsOpen());
    EXPECT_TRUE(m_store.CloseDB());
    EXPECT_FALSE(m_store.IsOpen());
    EXPECT_FALSE(m_store.CloseDB());
    ASSERT_TRUE(m_store.InitDB(path().c_str()));
    ASSERT_TRUE(m_store.InitDB(path().c_str())) << "opening twice replaces the connection";
    EXPECT_TRUE(m_store.UpdateSendedMsgReportFlag(m_key, Flag(1, true, 2, 1)));
}

TEST_F(ZelkMsgReportDBTest, ReceiptRowsArePerReaderAndReplaced)
{
    ASSERT_TRUE(m_store.UpdateMsgReportList(m_key, List(900, 1, {Row(1, "0", "0"), Row(2, "1", "0")})));
    ASSERT_TRUE(m_store.UpdateMsgReportList(m_key, List(901, 0, {Row(1, "0", "0")})));
    // Replaces reader 2 of message 900 and gives that row state 2. Reader 1 keeps state 1, and
    // message 901 is not touched.
    ASSERT_TRUE(m_store.UpdateMsgReportList(m_key, List(900, 2, {Row(2, "1", "1", 1700000100)})));

    MsgReportList read;
    read.msg_id = 900;
    ASSERT_TRUE(m_store.GetMsgReportList(m_key, read));
    ASSERT_EQ(read.rows.size(), 2u);
    EXPECT_EQ(read.msg_State, 1) << "from the first row";
    EXPECT_EQ(read.rows[0].user_name, "user'1");
    EXPECT_EQ(read.rows[0].user_nametc, "繁");
    EXPECT_EQ(read.rows[0].lastupdate_time, 1700000000);
    EXPECT_EQ(read.rows[1].pc_report, "1");
    EXPECT_EQ(read.rows[1].lastupdate_time, 1700000100);

    MsgReportList none;
    none.msg_id = 902;
    // The table exists here but has no row for this message, which also counts as not found.
    EXPECT_FALSE(m_store.GetMsgReportList(m_key, none));
    EXPECT_TRUE(none.rows.empty());
}

TEST_F(ZelkMsgReportDBTest, MissingTablesAreReportedOnReads)
{
    const MsgReportKey other{1, 77};
    MsgReportList list;
    int64_t time = 5;
    SendedFlag flag;
    std::vector<SendedFlag> flags(1);
    LogCapture errors; // a missing table is a warning, never an error
    WarningCapture warnings;
    EXPECT_FALSE(m_store.GetMsgReportList(other, list));
    EXPECT_FALSE(m_store.GetMaxLastUpdatetime(other, 1, time));
    // A missing table leaves the caller's time alone, whereas an existing table without receipts
    // for the message sets it to 0.
    EXPECT_EQ(time, 5);
    EXPECT_EQ(m_store.GetMsgReportUnreadCount(other, 1), 0);
    EXPECT_FALSE(m_store.GetSendedMsgReportFlag(other, flag));
    EXPECT_FALSE(m_store.GetSendedMsgReportFlagList(other, flags));
    EXPECT_TRUE(errors.Lines().empty()) << errors.Text();
    const std::string reportMissing = "==>GetMsgReportList[tb=tb_msg_report_1_77]!IsExistsTable";
    const std::string flagMissing = "==>GetSendedMsgReportFlag[tb=tb_msg_sendedreportflag_1_77]!IsExistsTable";
    // Three receipt reads and two flag reads make five warnings; the unread count again reports
    // under GetMsgReportList.
    EXPECT_EQ(warnings.Lines(),
              (std::vector<std::string>{reportMissing, reportMissing, reportMissing, flagMissing, flagMissing}));
}

TEST_F(ZelkMsgReportDBTest, UnreadCountsReadersWhoReadOnNeitherDevice)
{
    // Readers 1 and 4 count as unread: "0" and an empty text mean the same, and a "1" on either
    // device is enough to count as read. Reader 1 of message 901 must not be added.
    ASSERT_TRUE(m_store.UpdateMsgReportList(
        m_key, List(900, 1, {Row(1, "0", "0"), Row(2, "1", "0"), Row(3, "0", "1"), Row(4, "", "")})));
    ASSERT_TRUE(m_store.UpdateMsgReportList(m_key, List(901, 1, {Row(1, "0", "0")})));
    EXPECT_EQ(m_store.GetMsgReportUnreadCount(m_key, 900), 2);
    EXPECT_EQ(m_store.GetMsgReportUnreadCount(m_key, 999), 0);
}

TEST_F(ZelkMsgReportDBTest, NewestReceiptTimePerMessage)
{
    // The newest time is in the middle row, so neither the first nor the last row would give the
    // right answer by chance.
    ASSERT_TRUE(m_store.UpdateMsgReportList(
        m_key, List(900, 1, {Row(1, "0", "0", 1700000000), Row(2, "1", "0", 1700003600), Row(3, "", "", 1600000000)})));
    int64_t time = -1;
    ASSERT_TRUE(m_store.GetMaxLastUpdatetime(m_key, 900, time));
    EXPECT_EQ(time, 1700003600);
    ASSERT_TRUE(m_store.GetMaxLastUpdatetime(m_key, 901, time));
    EXPECT_EQ(time, 0);
}

TEST_F(ZelkMsgReportDBTest, SentReportFlagsRoundTrip)
{
    ASSERT_TRUE(m_store.UpdateSendedMsgReportFlag(m_key, Flag(900, true, 5, 2)));
    ASSERT_TRUE(m_store.UpdateSendedMsgReportFlagList(m_key, {Flag(901, false, 3, 3), Flag(900, true, 5, 1)}));
    EXPECT_TRUE(m_store.UpdateSendedMsgReportFlagList(m_key, {}));

    SendedFlag flag;
    flag.msg_id = 900;
    ASSERT_TRUE(m_store.GetSendedMsgReportFlag(m_key, flag));
    EXPECT_TRUE(flag.msg_sendedflag);
    EXPECT_TRUE(flag.msg_isender);
    EXPECT_EQ(flag.msg_sumnum, 5);
    EXPECT_EQ(flag.msg_unreadnum, 1) << "written again: replaced";

    SendedFlag missing = Flag(902, true, 9, 9);
    // A single read that finds nothing returns false and keeps the caller's values. The list read
    // below differs: it returns true and resets the entry it did not find.
    EXPECT_FALSE(m_store.GetSendedMsgReportFlag(m_key, missing));
    EXPECT_TRUE(missing.msg_sendedflag) << "left as it was";
    EXPECT_EQ(missing.msg_sumnum, 9);

    std::vector<SendedFlag> flags{Flag(901, true, 0, 0), Flag(902, true, 9, 9)};
    ASSERT_TRUE(m_store.GetSendedMsgReportFlagList(m_key, flags));
    EXPECT_FALSE(flags[0].msg_sendedflag);
    EXPECT_EQ(flags[0].msg_sumnum, 3);
    EXPECT_FALSE(flags[1].msg_sendedflag);
    EXPECT_FALSE(flags[1].msg_isender);
    EXPECT_EQ(flags[1].msg_sumnum, 0);
    EXPECT_EQ(flags[1].msg_unreadnum, 0);
}

TEST_F(ZelkMsgReportDBTest, AnyNonZeroFlagReadsAsTrue)
{
    ASSERT_TRUE(m_store.UpdateSendedMsgReportFlag(m_key, Flag(900, false, 1, 1)));
    CDBBase raw;
    ASSERT_TRUE(raw.Connect(path().c_str()));
    // The setters take bools, so 2 has to be written directly. Both columns are turned round from
    // what was saved, false to 2 and true to 0, so the read must come from the row.
    ASSERT_TRUE(raw.ExecuteSQL("update tb_msg_sendedreportflag_0_10025 set msg_sendedflag = 2, msg_isender = 0"));
    SendedFlag flag;
    flag.msg_id = 900;
    ASSERT_TRUE(m_store.GetSendedMsgReportFlag(m_key, flag));
    EXPECT_TRUE(flag.msg_sendedflag);
    EXPECT_FALSE(flag.msg_isender);
}

TEST_F(ZelkMsgReportDBTest, AFailingRowStopsTheListAndKeepsEarlierRows)
{
    // Writing an empty list creates the table, which must exist before the trigger can be attached
    // to it.
    ASSERT_TRUE(m_store.UpdateMsgReportList(m_key, List(900, 1, {})));
    CDBBase raw;
    ASSERT_TRUE(raw.Connect(path().c_str()));
    ASSERT_TRUE(raw.ExecuteSQL("CREATE TRIGGER refuse BEFORE INSERT ON tb_msg_report_0_10025 WHEN NEW.user_id = 666 "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    raw.Close();
    LogCapture log;
    EXPECT_FALSE(
        m_store.UpdateMsgReportList(m_key, List(900, 1, {Row(1, "0", "0"), Row(666, "0", "0"), Row(3, "0", "0")})));
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // Code 19 is SQLITE_CONSTRAINT, which RAISE(ABORT) produces.
    EXPECT_EQ(lines.back(), "==>MsgReportDB::UpdateMsgReportList ExecuteStatement[errorCode=19]");
    MsgReportList read;
    read.msg_id = 900;
    ASSERT_TRUE(m_store.GetMsgReportList(m_key, read));
    // Reader 1 was stored, 666 was refused and 3 was never tried. The list is therefore not
    // written as one unit that is undone on failure.
    ASSERT_EQ(read.rows.size(), 1u);
    EXPECT_EQ(read.rows[0].user_id, 1);
}

TEST(ZelkMsgReportDBTimeTest, LocalTimeTextsBecomeSeconds)
{
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(CZelkMsgReportDB::LocalTimeTextToTime("2023-11-14 22:13:20"), 1700000000);
    EXPECT_EQ(CZelkMsgReportDB::LocalTimeTextToTime(""), 0);
    // Text that cannot be read as a time gives 0, just like an empty text.
    EXPECT_EQ(CZelkMsgReportDB::LocalTimeTextToTime("garbage"), 0);
    // Only the low 32 bits are kept: 2106-02-07 06:28:16 is 2^32.
    EXPECT_EQ(CZelkMsgReportDB::LocalTimeTextToTime("2106-02-07 06:28:17"), 1);
}

// Receipt times are written as local time by SQLite and must read back as the
// same instant, in summer as in winter, or the newest-change time sent to the
// server is off by the summer-time hour.
class ZelkMsgReportDBZoneTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ZelkMsgReportDBZoneTest, ReceiptTimesReadBackAsTheSameInstant)
{
    ScopedTimeZone zone(GetParam());
    ScopedProgramDir dir;
    CZelkMsgReportDB store;
    ASSERT_TRUE(store.InitDB(dir.file("immsgreport.db").c_str()));
    const MsgReportKey key{0, 10025};
    const int64_t winter = 1700000000; // 2023-11-14
    const int64_t summer = 1689000000; // 2023-07-10
    // The same table gets one time from each half of the year. In central Europe they are stored
    // as 23:13:20 and 16:40:00, one and two hours ahead of UTC, so a single fixed offset could not
    // restore both.
    ASSERT_TRUE(store.UpdateMsgReportList(key, List(900, 1, {Row(1, "0", "0", winter), Row(2, "1", "0", summer)})));
    // Message 901 has only the summer time. In message 900 the later winter time would be the
    // maximum and hide an error in the other.
    ASSERT_TRUE(store.UpdateMsgReportList(key, List(901, 1, {Row(1, "0", "0", summer)})));

    MsgReportList read;
    read.msg_id = 900;
    ASSERT_TRUE(store.GetMsgReportList(key, read));
    ASSERT_EQ(read.rows.size(), 2u);
    EXPECT_EQ(read.rows[0].lastupdate_time, winter);
    EXPECT_EQ(read.rows[1].lastupdate_time, summer);
    int64_t newest = 0;
    ASSERT_TRUE(store.GetMaxLastUpdatetime(key, 901, newest));
    EXPECT_EQ(newest, summer);
}

// These are POSIX zone rules, which carry their own changeover dates and need no zone database.
// They cover no summer time, central Europe ahead of UTC, and the eastern United States behind it.
INSTANTIATE_TEST_SUITE_P(Zones, ZelkMsgReportDBZoneTest,
                         ::testing::Values("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"));

} // namespace
