// Dates of the message history window: the time ranges it offers, the texts
// of its session list and date boxes, and the local times its searches are
// bounded by. Pure functions of their arguments ("now" and "today" are
// passed in), so any thread may call them.
#pragma once

#include "common/SystemHelper.h"

#include <cstdint>
#include <string>

namespace DuiLib {

// The ranges of the range combo ("Combo_Search_time_" + range).
enum HistoryRange : int {
    kRangeWeek = 0,
    kRangeMonth = 1,
    kRangeThreeMonths = 2,
    kRangeHalfYear = 3,
    kRangeCustom = 5,
};

bool IsLeapYear(int year);
// Days of month (1 to 12) in year.
int DaysInMonth(int year, int month);

// Moves date back by days, months (at most 12) and years; the time of day
// becomes 00:00:00. A date on the last day of its month stays on the last day
// when only months and years are subtracted, and a day the earlier month does
// not have becomes its last day. False, date unchanged, for a negative count
// or a month count above 12.
bool SubtractDate(Zelk::SYSTEMTIME& date, int days, int months, int years);

// Seconds of a local date and time, daylight saving as the date has it; -1
// when it has none.
int64_t LocalTime(int year, int month, int day, int hour, int minute, int second);
int64_t LocalTime(const Zelk::SYSTEMTIME& date, int hour, int minute, int second);

// The range's bounds: end = now, start = 00:00:00 of the day the range begins
// (a week, one, three or six months before today). For other ranges only the
// end is set.
void GetRangeTimes(int range, int64_t now, int32_t& start, int32_t& end);

// The time shown for a session's last message: the time of day for today,
// month and day for earlier days of this year, the full date for earlier
// years.
std::wstring FormatSessionTime(int64_t seconds, int64_t now);

// "2016-10-05" (the window's date boxes and the day label).
std::wstring DateText(const Zelk::SYSTEMTIME& date);
std::wstring DateText(int year, int month, int day);
// The number after the last hyphen is the day, the one before it the month,
// the rest the year. False when a part is missing or not a number.
bool ParseDateText(const std::wstring& text, int& year, int& month, int& day);

} // namespace DuiLib
