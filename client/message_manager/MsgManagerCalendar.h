// The month calendar that the history window pops up to pick the start or
// end of a custom range, or a day to show. Its cells (six weeks of seven
// days, Sunday first) come from CalendarMonth, which knows nothing of
// controls; days after today cannot be picked. A picked day is sent to the
// owner as UM_CALENDAR_DATE, then the pop-up closes; it also closes when it
// loses the focus. The owner deletes the object. User-interface thread.
#pragma once

#include "common/SystemHelper.h"

#include <duilib/UIlib.h>

#include <array>

namespace DuiLib {

// Sent (blocking) to the owner: wParam the mode, lParam a CalendarDate*
// valid during the send.
constexpr UINT UM_CALENDAR_DATE = 5416;

enum CalendarMode : int { kCalendarStart = 0, kCalendarEnd = 1, kCalendarDay = 2 };

struct CalendarDate {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0; // 0 Sunday
    uint16_t day = 0;
};

class CalendarMonth {
public:
    static constexpr int kCells = 42;
    struct Cell {
        int day = 0; // 0: an empty cell
        bool enabled = false;
        bool selected = false;
    };

    // The weekday of the 1st of the month, 0 for Sunday.
    static int FirstWeekday(int year, int month);

    // The month shown, the date drawn highlighted, and today (no later day
    // can be picked).
    CalendarMonth(int year, int month, int selectedYear, int selectedMonth, int selectedDay,
                  const Zelk::SYSTEMTIME& today);

    int Year() const { return m_year; }
    int Month() const { return m_month; }
    void ChangeYear(int delta);
    void ChangeMonth(int delta);

    std::array<Cell, kCells> Cells() const;
    // Only while the shown year, or month, lies before today's.
    bool NextYearEnabled() const;
    bool NextMonthEnabled() const;
    // The date of a cell; false for an empty one.
    bool DateOf(int cell, CalendarDate& date) const;

private:
    int m_year;
    int m_month;
    int m_selectedYear;
    int m_selectedMonth;
    int m_selectedDay;
    Zelk::SYSTEMTIME m_today;
};

class CMsgManagerCalendar : public WindowImplBase {
public:
    explicit CMsgManagerCalendar(int mode);
    // today: a test's clock; the system's otherwise.
    CMsgManagerCalendar(int mode, const Zelk::SYSTEMTIME& today);

    void SetOwnerWnd(HWND owner) { m_owner = owner; }
    // The month shown and the date highlighted.
    void SetDate(int year, int month, int day);
    int Mode() const { return m_mode; }
    const CalendarMonth& Month() const { return m_month; }

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"MsgManagerClaendar"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"message_manager/xml/message_manager_calender.xml"; }
    LRESULT OnKillFocus(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM w) override;

private:
    void DrawMonth();
    void UpdateLabels();

    HWND m_owner = nullptr;
    int m_mode;
    Zelk::SYSTEMTIME m_today;
    CalendarMonth m_month;
    bool m_closing = false;
};

} // namespace DuiLib
