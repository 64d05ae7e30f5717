/*
 * Computes a month as a grid of 42 cells and shows it in a pop-up whose buttons btn_0 to btn_41
 * match the cell indexes. CMsgManagerCalendar keeps the shown month in a CalendarMonth; the arrow
 * buttons change it, and UpdateLabels and DrawMonth then copy it to the controls. A click on a day
 * goes back through the same index to a date, which is sent to the owner before the window closes.
 */
#include "message_manager/MsgManagerCalendar.h"

#include "message_manager/HistoryTime.h"

#include "common/StringHelper.h"

#include <ctime>

namespace DuiLib {

namespace {

constexpr DWORD kWhite = 0xFFFFFFFF;
constexpr DWORD kBlack = 0xFF000000;
constexpr DWORD kSelected = 0xFF47AFE5;
constexpr DWORD kDisabledText = 0xFFC0C4CC;

Zelk::SYSTEMTIME Today()
{
    return Zelk::Time64ToSystemTime(static_cast<int64_t>(std::time(nullptr)));
}

// Year, then month, then day.
int CompareDates(int y1, int m1, int d1, int y2, int m2, int d2)
{
    if (y1 != y2)
        return y1 < y2 ? -1 : 1;
    if (m1 != m2)
        return m1 < m2 ? -1 : 1;
    if (d1 != d2)
        return d1 < d2 ? -1 : 1;
    return 0;
}

} // namespace

// Zeller-like day formula that counts January and February as months 13 and 14 of the year before,
// so a leap day falls at the end. January 2024 becomes m = 13, y = 2023: 26 + 8 + 2023 + 505 - 20
// + 5 + 2 = 2549, and 2549 % 7 = 1, a Monday.
int CalendarMonth::FirstWeekday(int year, int month)
{
    int m = month;
    int y = year;
    if (m < 3) {
        m += 12;
        --y;
    }
    return (2 * m + 3 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400 + 2) % 7;
}

CalendarMonth::CalendarMonth(int year, int month, int selectedYear, int selectedMonth, int selectedDay,
                             const Zelk::SYSTEMTIME& today)
    : m_year(year), m_month(month), m_selectedYear(selectedYear), m_selectedMonth(selectedMonth),
      m_selectedDay(selectedDay), m_today(today)
{
}

// The month stays as it is, so a step forward can land on a month after today's; its days are then
// all disabled.
void CalendarMonth::ChangeYear(int delta)
{
    m_year += delta;
}

void CalendarMonth::ChangeMonth(int delta)
{
    // Carries into the year: December plus 1 gives 13, which becomes January of the next year;
    // January minus 1 gives 0, which becomes December of the year before.
    m_month += delta;
    while (m_month < 1) {
        m_month += 12;
        --m_year;
    }
    while (m_month > 12) {
        m_month -= 12;
        ++m_year;
    }
}

std::array<CalendarMonth::Cell, CalendarMonth::kCells> CalendarMonth::Cells() const
{
    std::array<Cell, kCells> cells{};
    const int first = FirstWeekday(m_year, m_month);
    const int length = DaysInMonth(m_year, m_month);
    // Day d sits at first + d - 1. January 2024 starts on a Monday, so it fills cells 1 to 31; the
    // others keep day 0.
    for (int d = 1; d <= length && first + d - 1 < kCells; ++d) {
        Cell& cell = cells[static_cast<size_t>(first + d - 1)];
        cell.day = d;
        cell.selected = m_year == m_selectedYear && m_month == m_selectedMonth && d == m_selectedDay;
        cell.enabled = CompareDates(m_year, m_month, d, m_today.wYear, m_today.wMonth, m_today.wDay) <= 0;
    }
    return cells;
}

bool CalendarMonth::NextYearEnabled() const
{
    return m_year < m_today.wYear;
}

bool CalendarMonth::NextMonthEnabled() const
{
    return m_year < m_today.wYear || (m_year == m_today.wYear && m_month < m_today.wMonth);
}

// Does not look at enabled: a day after today would still give its date, and it is the disabled
// button that keeps it from being picked.
bool CalendarMonth::DateOf(int cell, CalendarDate& date) const
{
    if (cell < 0 || cell >= kCells)
        return false;
    // Copied because the array returned by Cells() is a temporary that ends with this statement.
    const Cell c = Cells()[static_cast<size_t>(cell)];
    if (c.day == 0)
        return false;
    date.year = static_cast<uint16_t>(m_year);
    date.month = static_cast<uint16_t>(m_month);
    date.day = static_cast<uint16_t>(c.day);
    // Each row starts on Sunday, so the column is the weekday: cell 15 gives 1, Monday.
    date.dayOfWeek = static_cast<uint16_t>(cell % 7);
    return true;
}

CMsgManagerCalendar::CMsgManagerCalendar(int mode) : CMsgManagerCalendar(mode, Today()) {}

CMsgManagerCalendar::CMsgManagerCalendar(int mode, const Zelk::SYSTEMTIME& today)
    : m_mode(mode), m_today(today), m_month(today.wYear, today.wMonth, 0, 0, 0, today)
{
}

// Changes only the state, not the controls, so call it before InitWindow draws them. The fallback
// passes 0 as the selected date, which matches no cell. The day is not checked; one the month
// lacks just highlights nothing.
void CMsgManagerCalendar::SetDate(int year, int month, int day)
{
    // A date without a month of its own (an unreadable text) opens on today's.
    if (month < 1 || month > 12 || year < 1970)
        m_month = CalendarMonth(m_today.wYear, m_today.wMonth, 0, 0, 0, m_today);
    else
        m_month = CalendarMonth(year, month, year, month, day, m_today);
}

void CMsgManagerCalendar::InitWindow()
{
    UpdateLabels();
    DrawMonth();
}

void CMsgManagerCalendar::UpdateLabels()
{
    if (CControlUI* month = FindControl(L"lab_month"))
        month->SetText(Zelk::FormatWString(L"%d 月", m_month.Month()));
    if (CControlUI* year = FindControl(L"lab_year"))
        year->SetText(Zelk::FormatWString(L"%d 年", m_month.Year()));
}

void CMsgManagerCalendar::DrawMonth()
{
    const auto cells = m_month.Cells();
    for (int i = 0; i < CalendarMonth::kCells; ++i) {
        auto* button = FindControl<CButtonUI>(L"btn_" + std::to_wstring(i));
        if (!button)
            continue;
        const CalendarMonth::Cell& cell = cells[static_cast<size_t>(i)];
        button->SetText(cell.day ? std::to_wstring(cell.day) : std::wstring());
        button->SetBkColor(cell.selected ? kSelected : kWhite);
        // The highlight wins over the disabled colour, but a selected day after today still cannot
        // be clicked.
        button->SetTextColor(cell.selected ? kWhite : (cell.enabled ? kBlack : kDisabledText));
        button->SetEnabled(cell.day != 0 && cell.enabled);
    }
    if (CControlUI* next = FindControl(L"year_next"))
        next->SetEnabled(m_month.NextYearEnabled());
    if (CControlUI* next = FindControl(L"month_next"))
        next->SetEnabled(m_month.NextMonthEnabled());
}

void CMsgManagerCalendar::Notify(TNotifyUI& msg)
{
    if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) {
        WindowImplBase::Notify(msg);
        return;
    }
    const std::wstring name = msg.pSender->GetName();
    if (name == L"year_previous" || name == L"year_next") {
        m_month.ChangeYear(name == L"year_next" ? 1 : -1);
        UpdateLabels();
        DrawMonth();
        return;
    }
    if (name == L"month_previous" || name == L"month_next") {
        m_month.ChangeMonth(name == L"month_next" ? 1 : -1);
        UpdateLabels();
        DrawMonth();
        return;
    }
    // Empty cells have no text, so a click on one ends here.
    if (name.compare(0, 4, L"btn_") != 0 || msg.pSender->GetText().empty())
        return;
    CalendarDate date;
    if (!m_month.DateOf(Zelk::StringToInt(Zelk::WideToUtf8(name.substr(4))), date))
        return;
    // The owner handles the date before the pop-up goes.
    m_closing = true;
    if (m_owner)
        win::SendMessage(m_owner, UM_CALENDAR_DATE, static_cast<WPARAM>(m_mode), reinterpret_cast<LPARAM>(&date));
    Close(IDOK);
}

LRESULT CMsgManagerCalendar::OnKillFocus(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (!m_closing && GetHWND()) {
        m_closing = true;
        Close(IDCANCEL);
    }
    return WindowImplBase::OnKillFocus(msg, w, l, bHandled);
}

LRESULT CMsgManagerCalendar::ResponseDefaultKeyEvent(WPARAM w)
{
    // Escape closes the pop-up like a click elsewhere; Enter picks nothing.
    if (w == VK_ESCAPE)
        return WindowImplBase::ResponseDefaultKeyEvent(w);
    return 0;
}

} // namespace DuiLib
