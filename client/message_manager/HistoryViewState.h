// What the message pane of the history window shows, apart from its
// controls: the selected session, the page and the highest page of the
// current result, the keyword, and the views a search, a day or a message's
// context lead to. The window reads the store requests and the paging
// buttons' states from it. User-interface thread.
#pragma once

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <cstdint>
#include <string>

namespace DuiLib {

// Messages on one page of the history page.
constexpr int kHistoryPageSize = 20;
// Messages of this type are what a keyword search looks in (rich messages).
constexpr int kHistorySearchContentType = 4;

// The highest page of a result of total messages; page 0 holds the newest.
int LastPageOf(int total);

struct HistoryViewState {
    int sessionType = 0;
    int sessionKey = -1;
    int lastPage = 0;
    int page = 0;
    std::wstring sessionText;
    // The keyword of the current search; empty when not searching.
    std::wstring keyword;
    int32_t rangeStart = 0;
    int32_t rangeEnd = 0;
    // The range chosen in the list (-1: none), and whether its end is the
    // present: every range of the list, and a custom one until an end date
    // is picked.
    int range = -1;
    bool rangeEndsNow = false;
    // The keyword search is confined to the selected session.
    bool searchInSelected = false;
    // The pane shows what selecting the session asked for, and no search's
    // result since.
    bool selectionShown = false;
    // Scroll the page to its end after the next page is shown.
    bool scrollToBottom = true;
    bool dayView = false;
    int32_t dayStart = 0;
    int32_t dayEnd = 0;
    // Where the context view returns to.
    std::wstring savedKeyword;
    int savedPage = 0;
    bool contextView = false;
    double contextMsgIdx = 0;
    // The last custom bounds that passed the order check.
    int32_t lastValidStart = 0;
    int32_t lastValidEnd = 0;

    // The store request of the page to show: the session's messages (every
    // type) when browsing, the day's messages in the day view, the keyword's
    // hits among rich messages of the range otherwise.
    Quarn::SearchQuery BuildPageRequest() const;
    // The request that counts the hits of keyword in a session of the range.
    Quarn::SearchQuery BuildCountRequest(int type, int key, const std::string& keywordUtf8) const;

    // Moves a range that ends at the present up to now: a window left open
    // lists and searches what arrived since the range was chosen.
    void RangeUpTo(int64_t now);

    // A page of total messages arrived.
    void SetTotal(int total) { lastPage = LastPageOf(total); }
    // The paging buttons: older ("btn_former", "btn_previous") and newer
    // ("btn_next", "btn_final").
    bool OlderEnabled() const { return lastPage - page > 0; }
    bool NewerEnabled() const { return page > 0; }
    enum class Move { Oldest, Older, Newer, Newest };
    // False when the move would leave 0 .. lastPage (nothing changes then).
    bool MovePage(Move move);

    // A session item was selected: its first page, leaving a keyword search
    // confined to the previous session and the context view.
    void SelectSession(int type, int key);
    // The context view of the message with index msgIdx: newer messages of
    // its session are counted (all, and those up to it) to find its page.
    void EnterContextView(double msgIdx, int sessionMessages, int upToMessage);
    void CancelContextView();
    // The day view from 00:00:00 to 23:59:59 of that day.
    void ShowDay(int year, int month, int day);
    void ResetDayView();
};

} // namespace DuiLib
