/*
 * Holds the pane's state and turns it into store queries. The selecting, paging, context and day
 * methods only change fields; BuildPageRequest then reads session, page, keyword and times from
 * them, so a change must come before the request is built. A keyword takes precedence over the day
 * view when the filter is chosen, and the context view saves the keyword and page it replaces.
 */
#include "message_manager/HistoryViewState.h"

#include "message_manager/HistoryTime.h"

#include "common/StringHelper.h"

namespace DuiLib {

int LastPageOf(int total)
{
    if (total <= 0)
        return 0;
    // Twenty messages fit on page 0, so 20 gives 0, 21 gives 1 and 40 still gives 1.
    return (total - 1) / kHistoryPageSize;
}

Quarn::SearchQuery HistoryViewState::BuildPageRequest() const
{
    Quarn::SearchQuery q;
    q.k0 = sessionType;
    q.k1 = sessionKey;
    q.pageIndex = page;
    q.pageSize = kHistoryPageSize;
    q.contentType = kHistorySearchContentType;
    q.keyword = Zelk::WideToUtf8(keyword);
    q.startTime = dayView ? dayStart : rangeStart;
    q.endTime = dayView ? dayEnd : rangeEnd;
    // ShowDay clears the keyword, so a day normally takes the second branch, which has no content
    // type filter.
    if (!keyword.empty())
        q.filterFlags = Quarn::kSearchByContentType | Quarn::kSearchFromTime | Quarn::kSearchUntilTime;
    else if (dayView)
        q.filterFlags = Quarn::kSearchFromTime | Quarn::kSearchUntilTime;
    else
        q.filterFlags = 0;
    return q;
}

Quarn::SearchQuery HistoryViewState::BuildCountRequest(int type, int key, const std::string& keywordUtf8) const
{
    Quarn::SearchQuery q;
    q.k0 = type;
    q.k1 = key;
    q.pageIndex = 0;
    q.pageSize = kHistoryPageSize;
    q.contentType = kHistorySearchContentType;
    q.keyword = keywordUtf8;
    q.startTime = rangeStart;
    q.endTime = rangeEnd;
    q.filterFlags = Quarn::kSearchByContentType | Quarn::kSearchFromTime | Quarn::kSearchUntilTime;
    return q;
}

void HistoryViewState::RangeUpTo(int64_t now)
{
    if (!rangeEndsNow)
        return;
    // A custom range keeps its start and only its end moves; the others are computed afresh, so
    // their start moves on with the day too.
    if (range == kRangeCustom)
        rangeEnd = lastValidEnd = static_cast<int32_t>(now);
    else
        GetRangeTimes(range, now, rangeStart, rangeEnd);
}

bool HistoryViewState::MovePage(Move move)
{
    switch (move) {
    case Move::Oldest:
        if (!OlderEnabled())
            return false;
        page = lastPage;
        scrollToBottom = false;
        return true;
    case Move::Older:
        if (!OlderEnabled())
            return false;
        ++page;
        // Going one page back continues from that page's end, next to the messages just read;
        // Newer continues from the top.
        scrollToBottom = true;
        return true;
    case Move::Newer:
        if (!NewerEnabled())
            return false;
        --page;
        scrollToBottom = false;
        return true;
    case Move::Newest:
        if (!NewerEnabled())
            return false;
        page = 0;
        scrollToBottom = true;
        return true;
    }
    return false;
}

void HistoryViewState::SelectSession(int type, int key)
{
    sessionKey = key;
    sessionType = type;
    selectionShown = true;
    scrollToBottom = true;
    page = 0;
    // A search confined to one session ends with it. Leaving a context view instead brings back
    // the keyword it had put aside, so the new session is still searched for it.
    if (searchInSelected) {
        contextView = false;
        searchInSelected = false;
        keyword.clear();
    } else if (contextView) {
        contextView = false;
        keyword = savedKeyword;
    }
}

void HistoryViewState::EnterContextView(double msgIdx, int sessionMessages, int upToMessage)
{
    contextMsgIdx = msgIdx;
    // From one context to another the way back stays the search's.
    if (!contextView) {
        savedKeyword = keyword;
        savedPage = page;
    }
    keyword.clear();
    contextView = true;
    // With 65 messages and 20 up to this one, 45 are newer, and 45 / 20 puts it on page 2.
    const int newer = sessionMessages - upToMessage;
    page = newer > 0 ? newer / kHistoryPageSize : 0;
}

void HistoryViewState::CancelContextView()
{
    contextView = false;
    keyword = savedKeyword;
    page = savedPage;
}

void HistoryViewState::ShowDay(int year, int month, int day)
{
    page = 0;
    dayView = true;
    dayStart = static_cast<int32_t>(LocalTime(year, month, day, 0, 0, 0));
    dayEnd = static_cast<int32_t>(LocalTime(year, month, day, 23, 59, 59));
    keyword.clear();
}

void HistoryViewState::ResetDayView()
{
    dayView = false;
    dayStart = 0;
    dayEnd = 0;
}

} // namespace DuiLib
