/*
 * Does calendar arithmetic on local dates and converts between dates, seconds and text.
 * GetRangeTimes joins the parts: it turns now into a local date, moves that back with
 * SubtractDate, which asks DaysInMonth for month lengths, and turns the result into seconds with
 * LocalTime. FormatSessionTime compares two local dates field by field, and ParseDateText reads
 * back what DateText writes. Results depend on the arguments and the machine's time zone.
 */
#include "message_manager/HistoryTime.h"

#include "common/StringHelper.h"

#include <ctime>
#include <cwctype>

namespace DuiLib {

bool IsLeapYear(int year)
{
    // A century year is a leap year only when 400 divides it: 2000 has a 29 February, 1900 does
    // not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Keeps the table index below within 0 to 11; a month outside 1 to 12 gets a length of 30.
    if (month < 1 || month > 12)
        return 30;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool SubtractDate(Zelk::SYSTEMTIME& date, int days, int months, int years)
{
    if (days < 0 || months < 0 || years < 0 || months > 12)
        return false;
    int year = date.wYear - years;
    int month = date.wMonth;
    int day = date.wDay;
    // Taken before the month moves: 30 April less one month becomes 31 March through this flag.
    const bool lastDay = day >= DaysInMonth(date.wYear, date.wMonth);
    if (months > 0) {
        month -= months;
        // With at most 12 months to subtract, one wrap is enough: January less 3 gives -2, which
        // becomes October of the year before.
        if (month < 1) {
            month += 12;
            --year;
        }
    }
    if (days == 0) {
        const int length = DaysInMonth(year, month);
        if (lastDay || day > length)
            day = length;
    }
    // Days are taken from the month reached so far, then from the months
    // before it.
    while (days > 0) {
        if (day > days) {
            day -= days;
            break;
        }
        // Uses up the rest of this month: 3 March 2024 less 7 leaves 4 days, continues from 29
        // February and ends on 25 February.
        days -= day;
        if (--month < 1) {
            month = 12;
            --year;
        }
        day = DaysInMonth(year, month);
        // The count ended exactly at the month's start, so the last day just set is the result: 5
        // March less 5 is the last of February.
        if (days == 0)
            break;
    }
    date.wYear = static_cast<uint16_t>(year);
    date.wMonth = static_cast<uint16_t>(month);
    date.wDay = static_cast<uint16_t>(day);
    date.wHour = date.wMinute = date.wSecond = date.wMilliseconds = 0;
    return true;
}

int64_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The date's own offset: 00:00:00 of a summer day is that midnight, not
    // an hour later.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

int64_t LocalTime(const Zelk::SYSTEMTIME& date, int hour, int minute, int second)
{
    return LocalTime(date.wYear, date.wMonth, date.wDay, hour, minute, second);
}

void GetRangeTimes(int range, int64_t now, int32_t& start, int32_t& end)
{
    end = static_cast<int32_t>(now);
    Zelk::SYSTEMTIME day = Zelk::Time64ToSystemTime(now);
    bool moved = false;
    switch (range) {
    case kRangeWeek:
        moved = SubtractDate(day, 7, 0, 0);
        break;
    case kRangeMonth:
        moved = SubtractDate(day, 0, 1, 0);
        break;
    case kRangeThreeMonths:
        moved = SubtractDate(day, 0, 3, 0);
        break;
    case kRangeHalfYear:
        moved = SubtractDate(day, 0, 6, 0);
        break;
    default:
        break;
    }
    // A range without a fixed length leaves the caller's start as it was.
    if (moved)
        start = static_cast<int32_t>(LocalTime(day, 0, 0, 0));
}

std::wstring FormatSessionTime(int64_t seconds, int64_t now)
{
    const Zelk::SYSTEMTIME t = Zelk::Time64ToSystemTime(seconds);
    const Zelk::SYSTEMTIME today = Zelk::Time64ToSystemTime(now);
    if (t.wYear < today.wYear)
        return Zelk::FormatWString(L"%d/%02d/%02d", t.wYear, t.wMonth, t.wDay);
    const bool sameYear = t.wYear == today.wYear;
    if (sameYear && (t.wMonth < today.wMonth || (t.wMonth == today.wMonth && t.wDay < today.wDay)))
        return Zelk::FormatWString(L"%02d/%02d", t.wMonth, t.wDay);
    if (sameYear && t.wMonth == today.wMonth && t.wDay == today.wDay)
        return Zelk::FormatWString(L"%02d:%02d", t.wHour, t.wMinute);
    // What remains lies after today, and gets its date together with the time.
    return Zelk::FormatWString(L"%02d/%02d-%02d:%02d:%02d", t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

std::wstring DateText(int year, int month, int day)
{
    return Zelk::FormatWString(L"%d-%02d-%02d", year, month, day);
}

std::wstring DateText(const Zelk::SYSTEMTIME& date)
{
    return DateText(date.wYear, date.wMonth, date.wDay);
}

namespace {

bool ReadNumber(const std::wstring& text, int& value)
{
    // Six digits at most keep the sum far inside an int.
    if (text.empty() || text.size() > 6)
        return false;
    int n = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        n = n * 10 + (c - L'0');
    }
    value = n;
    return true;
}

} // namespace

bool ParseDateText(const std::wstring& text, int& year, int& month, int& day)
{
    const std::wstring trimmed = Zelk::TrimWString(text);
    const size_t last = trimmed.rfind(L'-');
    // A hyphen at position 0 has nothing before it, and last - 1 would wrap to npos and search the
    // whole text again.
    if (last == std::wstring::npos || last == 0)
        return false;
    const size_t before = trimmed.rfind(L'-', last - 1);
    if (before == std::wstring::npos)
        return false;
    int y = 0;
    int m = 0;
    int d = 0;
    if (!ReadNumber(trimmed.substr(0, before), y) || !ReadNumber(trimmed.substr(before + 1, last - before - 1), m) ||
        !ReadNumber(trimmed.substr(last + 1), d))
        return false;
    // Written only after all three parts were read, so a failure leaves the caller's values alone.
    year = y;
    month = m;
    day = d;
    return true;
}

} // namespace DuiLib
