// The history window's logic apart from its controls: its dates and ranges,
// the session time texts, the page arithmetic and views, and the calendar's
// month.
#include "message_manager/HistoryTime.h"
#include "message_manager/HistoryViewState.h"
#include "message_manager/MsgManagerCalendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace DuiLib;
using Zelk::SYSTEMTIME;

namespace {

// A time zone for the test's lifetime.
class ScopedZone {
public:
    // The old value is copied into m_old before setenv, since the pointer from getenv need not
    // stay valid once the variable changes. tzset makes the C library's local time conversions
    // take up the new zone.
    explicit ScopedZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts TZ back and calls tzset again, because the variable belongs to the whole process: tests
    // run later would otherwise convert their times in this zone.
    ~ScopedZone()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells an unset TZ from one set to an empty text. m_old is empty in both cases, but the
    // destructor must remove the variable in the first and set it in the second.
    bool m_had = false;
    std::string m_old;
};

// Stores the numbers unchecked, so callers pass real calendar dates. The time defaults to
// midnight, the time of day that the ranges are expected to start at.
SYSTEMTIME Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    SYSTEMTIME t;
    t.wYear = static_cast<uint16_t>(year);
    t.wMonth = static_cast<uint16_t>(month);
    t.wDay = static_cast<uint16_t>(day);
    t.wHour = static_cast<uint16_t>(hour);
    t.wMinute = static_cast<uint16_t>(minute);
    t.wSecond = static_cast<uint16_t>(second);
    return t;
}

// Writes a time at fixed width, so that results compare as strings and a failure prints a readable
// date.
std::string Text(const SYSTEMTIME& t)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    return buffer;
}

} // namespace

TEST(HistoryTimeTest, SubtractDateMovesBackByDaysMonthsAndYears)
{
    // The time of day is dropped, as the first case shows: 15:20:05 becomes midnight. A count of
    // days may cross a month's end: 40 days before 20 March 2017 are 20 back to 28 February and 20
    // more to the 8th.
    const struct {
        SYSTEMTIME from;
        int days, months, years;
        const char* expected;
    } cases[] = {
        // The last day of a month stays the last day, leap years counted.
        {Date(2016, 3, 31, 15, 20, 5), 0, 1, 0, "2016-02-29 00:00:00"},
        {Date(2017, 3, 31), 0, 1, 0, "2017-02-28 00:00:00"},
        {Date(2016, 2, 29), 0, 0, 1, "2015-02-28 00:00:00"},
        {Date(2017, 4, 30), 0, 1, 0, "2017-03-31 00:00:00"},
        // A day the earlier month lacks becomes its last day.
        {Date(2017, 3, 30), 0, 1, 0, "2017-02-28 00:00:00"},
        {Date(2017, 8, 15), 0, 6, 0, "2017-02-15 00:00:00"},
        {Date(2017, 1, 10), 0, 3, 0, "2016-10-10 00:00:00"},
        // Days cross into earlier months.
        {Date(2017, 3, 3), 7, 0, 0, "2017-02-24 00:00:00"},
        {Date(2016, 3, 3), 7, 0, 0, "2016-02-25 00:00:00"},
        {Date(2017, 1, 1), 1, 0, 0, "2016-12-31 00:00:00"},
        {Date(2017, 3, 7), 7, 0, 0, "2017-02-28 00:00:00"},
        {Date(2017, 3, 20), 40, 0, 0, "2017-02-08 00:00:00"},
    };
    for (const auto& c : cases) {
        // SubtractDate changes its argument in place, so each case works on a copy and c.from
        // stays intact for the failure message.
        SYSTEMTIME date = c.from;
        ASSERT_TRUE(SubtractDate(date, c.days, c.months, c.years)) << c.expected;
        EXPECT_EQ(Text(date), c.expected) << Text(c.from) << " -" << c.days << "d -" << c.months << "m";
    }
    // A negative count and more than twelve months are refused. The one date goes through both
    // calls, and its text afterwards shows that a refusal leaves it untouched.
    SYSTEMTIME unchanged = Date(2017, 3, 3);
    EXPECT_FALSE(SubtractDate(unchanged, -1, 0, 0));
    EXPECT_FALSE(SubtractDate(unchanged, 0, 13, 0));
    EXPECT_EQ(Text(unchanged), "2017-03-03 00:00:00");
}

TEST(HistoryTimeTest, RangesEndNowAndStartAtMidnightOfTheirFirstDay)
{
    // Must come before the first LocalTime call. Summer time began on 27 March 2016 in this zone,
    // so the week from 24 to 31 March holds one hour less than seven full days. Taking 7 * 86400
    // seconds from midnight of the 31st would land at 23:00 on the 23rd.
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const int64_t now = LocalTime(2016, 3, 31, 15, 20, 5);
    const struct {
        int range;
        SYSTEMTIME start;
    } cases[] = {
        {kRangeWeek, Date(2016, 3, 24)},
        {kRangeMonth, Date(2016, 2, 29)},
        {kRangeThreeMonths, Date(2015, 12, 31)},
        {kRangeHalfYear, Date(2015, 9, 30)},
    };
    for (const auto& c : cases) {
        int32_t start = 0;
        int32_t end = 0;
        GetRangeTimes(c.range, now, start, end);
        // The range times are 32-bit while now is 64-bit, so this equality can hold just for times
        // that fit in 32 bits, as those of 2016 do.
        EXPECT_EQ(end, now);
        EXPECT_EQ(Text(Zelk::Time64ToSystemTime(start)), Text(c.start)) << c.range;
    }
    // Midnight of a summer day is that midnight, not the hour after.
    EXPECT_EQ(Text(Zelk::Time64ToSystemTime(LocalTime(2016, 7, 14, 0, 0, 0))), "2016-07-14 00:00:00");
}

TEST(HistoryTimeTest, SessionTimesShowWhatIsNeededToTellTheDay)
{
    // The calendar day decides the form, not the time passed: 23:59 on the 19th is 16 hours and 31
    // minutes before now and already shows a date. An earlier year adds the year, and a time on a
    // day after now is written with date and seconds.
    const int64_t now = LocalTime(2016, 10, 20, 16, 30, 0);
    const struct {
        int64_t seconds;
        const wchar_t* text;
    } cases[] = {
        {LocalTime(2016, 10, 20, 9, 5, 0), L"09:05"},
        {LocalTime(2016, 10, 19, 23, 59, 0), L"10/19"},
        {LocalTime(2016, 2, 1, 8, 0, 0), L"02/01"},
        {LocalTime(2015, 1, 2, 8, 0, 0), L"2015/01/02"},
        {LocalTime(2016, 10, 21, 7, 8, 9), L"10/21-07:08:09"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSessionTime(c.seconds, now), c.text);
}

TEST(HistoryTimeTest, DateTextsReadBackAndBadOnesAreRefused)
{
    // DateText pads month and day to two digits. ParseDateText also takes them unpadded and with
    // spaces around the text.
    EXPECT_EQ(DateText(2016, 3, 5), L"2016-03-05");
    int y = 0, m = 0, d = 0;
    ASSERT_TRUE(ParseDateText(L"2016-10-05", y, m, d));
    // Folds the three results into one number to check them together: 2016 * 10000 + 10 * 100 + 5
    // = 20161005.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20161005);
    ASSERT_TRUE(ParseDateText(L" 2016-1-5 ", y, m, d));
    EXPECT_EQ(y * 10000 + m * 100 + d, 20160105);
    // In order: nothing at all, no day, an empty month, a year that is no number, and a character
    // left over after the day.
    for (const wchar_t* bad : {L"", L"2016-10", L"2016--5", L"x-1-2", L"2016-10-05x"})
        EXPECT_FALSE(ParseDateText(bad, y, m, d)) << std::wstring(bad).size();
}

TEST(HistoryViewStateTest, PagesOfAResultAndTheirButtons)
{
    // Pages hold 20 messages and count from 0, so the last page is (total - 1) / 20: 20 messages
    // end on page 0, 21 on page 1 and 41 on page 2.
    const struct {
        int total, lastPage;
    } totals[] = {{1, 0}, {20, 0}, {21, 1}, {40, 1}, {41, 2}};
    for (const auto& t : totals)
        EXPECT_EQ(LastPageOf(t.total), t.lastPage) << t.total;

    // Page 0 is the newest and higher numbers are older. With 41 messages the pages run from 0 to
    // 2, and a move past either end returns false.
    HistoryViewState view;
    view.SetTotal(41);
    EXPECT_TRUE(view.OlderEnabled());
    EXPECT_FALSE(view.NewerEnabled());
    EXPECT_FALSE(view.MovePage(HistoryViewState::Move::Newer));
    ASSERT_TRUE(view.MovePage(HistoryViewState::Move::Older));
    EXPECT_EQ(view.page, 1);
    // A step to the older page opens it at its bottom, next to the messages just left, while the
    // jump to the oldest page opens without that scroll.
    EXPECT_TRUE(view.scrollToBottom);
    ASSERT_TRUE(view.MovePage(HistoryViewState::Move::Oldest));
    EXPECT_EQ(view.page, 2);
    EXPECT_FALSE(view.scrollToBottom);
    EXPECT_FALSE(view.OlderEnabled());
    EXPECT_FALSE(view.MovePage(HistoryViewState::Move::Older));
    ASSERT_TRUE(view.MovePage(HistoryViewState::Move::Newer));
    EXPECT_EQ(view.page, 1);
    ASSERT_TRUE(view.MovePage(HistoryViewState::Move::Newest));
    EXPECT_EQ(view.page, 0);
}

TEST(HistoryViewStateTest, RequestsOfBrowsingTheDayAndASearch)
{
    HistoryViewState view;
    view.sessionType = 1;
    view.sessionKey = 300;
    view.rangeStart = 1000;
    view.rangeEnd = 2000;
    view.page = 3;

    Quarn::SearchQuery q = view.BuildPageRequest();
    EXPECT_EQ(q.k0, 1);
    EXPECT_EQ(q.k1, 300);
    EXPECT_EQ(q.pageIndex, 3);
    EXPECT_EQ(q.pageSize, 20);
    // The range set above adds no filter while there is neither a chosen day nor a keyword.
    EXPECT_EQ(q.filterFlags, 0);

    // Choosing a day also goes back to page 0 from page 3. Its limits are the first and last
    // second of that local day.
    view.ShowDay(2016, 10, 5);
    q = view.BuildPageRequest();
    EXPECT_EQ(q.pageIndex, 0);
    EXPECT_EQ(q.filterFlags, Quarn::kSearchFromTime | Quarn::kSearchUntilTime);
    EXPECT_EQ(q.startTime, LocalTime(2016, 10, 5, 0, 0, 0));
    EXPECT_EQ(q.endTime, LocalTime(2016, 10, 5, 23, 59, 59));

    // Leaving the day view drops the day's limits: the search below takes its times from
    // rangeStart and rangeEnd again. The keyword is wide text in the view and UTF-8 in the
    // request.
    view.ResetDayView();
    view.keyword = L"评审";
    q = view.BuildPageRequest();
    EXPECT_EQ(q.keyword, "评审");
    EXPECT_EQ(q.contentType, 4);
    EXPECT_EQ(q.startTime, 1000);
    EXPECT_EQ(q.endTime, 2000);
    EXPECT_EQ(q.filterFlags, 7);
}

TEST(HistoryViewStateTest, TheContextViewShowsTheMessagesPageAndReturnsToTheSearch)
{
    HistoryViewState view;
    view.keyword = L"发布";
    view.page = 1;
    // 46 messages up to it, 45 newer ones: the newest page holds 20 of them.
    view.EnterContextView(12.0, 91, 46);
    EXPECT_TRUE(view.contextView);
    // The 45 newer messages fill pages 0 and 1 with 40 of them, so 45 / 20 = 2 is the page that
    // holds the message.
    EXPECT_EQ(view.page, 2);
    EXPECT_TRUE(view.keyword.empty());
    // Entering the context view put keyword and page aside, and cancelling brings both back.
    view.CancelContextView();
    EXPECT_FALSE(view.contextView);
    EXPECT_EQ(view.keyword, L"发布");
    EXPECT_EQ(view.page, 1);

    // Selecting a session leaves the context view for the saved keyword, and
    // a search confined to the earlier session for no keyword at all.
    view.EnterContextView(3.0, 10, 3);
    view.SelectSession(0, 42);
    EXPECT_FALSE(view.contextView);
    EXPECT_EQ(view.keyword, L"发布");
    view.searchInSelected = true;
    view.SelectSession(0, 43);
    EXPECT_TRUE(view.keyword.empty());
    EXPECT_FALSE(view.searchInSelected);
}

TEST(CalendarMonthTest, CellsOfAMonthStartOnItsWeekday)
{
    const SYSTEMTIME today = Date(2017, 6, 15);
    // The arguments are the month shown, then the selected date, then today. Zeros for the
    // selected date, as used further down, select nothing.
    CalendarMonth october(2016, 10, 2016, 10, 5, today);
    const auto cells = october.Cells();
    EXPECT_EQ(CalendarMonth::FirstWeekday(2016, 10), 6);
    for (int i = 0; i < CalendarMonth::kCells; ++i) {
        // 1 October 2016 is a Saturday, weekday 6 counted from Sunday as 0. Day 1 is therefore in
        // cell 6 and day 31 in cell 36, which makes the day i - 5; cells outside that span are
        // blank, with day 0, and disabled.
        const int day = i >= 6 && i <= 36 ? i - 5 : 0;
        EXPECT_EQ(cells[static_cast<size_t>(i)].day, day) << i;
        EXPECT_EQ(cells[static_cast<size_t>(i)].enabled, day != 0) << i;
        EXPECT_EQ(cells[static_cast<size_t>(i)].selected, day == 5) << i;
    }
    CalendarDate date;
    // Cell 10 is day 10 - 5 = 5, a Wednesday. Cell 37 is the first blank one after the 31st, so it
    // has no date.
    ASSERT_TRUE(october.DateOf(10, date));
    EXPECT_EQ(date.year * 10000 + date.month * 100 + date.day, 20161005);
    EXPECT_EQ(date.dayOfWeek, 3);
    EXPECT_FALSE(october.DateOf(37, date));

    // February keeps its length however it is reached.
    auto days = [](const CalendarMonth& m) {
        int n = 0;
        for (const auto& cell : m.Cells())
            n += cell.day ? 1 : 0;
        return n;
    };
    CalendarMonth byYear(2017, 2, 0, 0, 0, today);
    EXPECT_EQ(days(byYear), 28);
    byYear.ChangeYear(-1);
    EXPECT_EQ(days(byYear), 29);
    CalendarMonth byMonth(2016, 3, 0, 0, 0, today);
    byMonth.ChangeMonth(-1);
    EXPECT_EQ(days(byMonth), 29);
    // A step past December must carry into the next year.
    CalendarMonth december(2015, 12, 0, 0, 0, today);
    december.ChangeMonth(1);
    EXPECT_EQ(december.Year(), 2016);
    EXPECT_EQ(december.Month(), 1);
}

TEST(CalendarMonthTest, DaysAfterTodayCannotBePicked)
{
    const SYSTEMTIME today = Date(2017, 6, 15);
    CalendarMonth june(2017, 6, 0, 0, 0, today);
    const auto cells = june.Cells();
    // Day d sits in cell first + d - 1. June 2017 starts on a Thursday, so first is 4, the 15th is
    // cell 18 and the 16th is cell 19. Today itself can still be picked.
    const int first = CalendarMonth::FirstWeekday(2017, 6);
    EXPECT_TRUE(cells[static_cast<size_t>(first + 14)].enabled);   // the 15th
    EXPECT_FALSE(cells[static_cast<size_t>(first + 15)].enabled);  // the 16th
    EXPECT_FALSE(june.NextMonthEnabled());
    EXPECT_FALSE(june.NextYearEnabled());
    CalendarMonth may(2017, 5, 0, 0, 0, today);
    EXPECT_TRUE(may.NextMonthEnabled());
    EXPECT_FALSE(may.NextYearEnabled());
    // A year on is September 2017, later than today's June, and the button is enabled all the
    // same: it is not held back by the month.
    CalendarMonth lastYear(2016, 9, 0, 0, 0, today);
    EXPECT_TRUE(lastYear.NextYearEnabled());
}
