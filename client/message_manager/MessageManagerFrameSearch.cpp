// The history window's searches, pages and views: keyword searches across
// sessions or in the selected one, the page of the selected session, paging,
// the day view, the context view of one message, the custom range dates and
// the calendar pop-up.
#include "message_manager/MessageManagerFrame.h"

#include "message_manager/HistoryTime.h"

#include "main/CustomControls.h"
#include "main/WinMessageBox.h"

#include "common/StringHelper.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdio>

namespace DuiLib {

namespace {

// User input changes m_view first, and requests for the loader are then built from it. Search
// either lists the sessions again, reads a page of the selected session, or filters sessions by
// name and has their keyword hits counted. Page reads come back in ShowMessagePage and counts in
// ShowSearchSessions, where a tag tells an awaited count from an outdated one. Paging, the day
// view and the context view all end in LoadPage, so the view must be complete before that call.
enum MessageTab { kTabUsage = 0, kTabNoRecords = 1, kTabLoading = 2, kTabPage = 3 };
enum SessionTab { kTabMaking = 0, kTabSessions = 1 };

std::string StyledJson(const Json::Value& value)
{
    return Json::StyledWriter().write(value);
}

} // namespace

void CMessageManagerFrame::Search()
{
    const int64_t now = m_services.now();
    m_view.RangeUpTo(now);
    Zelk::SYSTEMTIME yearAgo = Zelk::Time64ToSystemTime(now);
    SubtractDate(yearAgo, 0, 0, 1);
    // The limit is midnight at the start of the day one year back, so a range starting on that
    // very day still passes. The refusal comes before the page number, the views and the lists are
    // touched, so what is on show stays.
    if (m_view.rangeStart < LocalTime(yearAgo, 0, 0, 0)) {
        m_shell->MessageBox(GetHWND(), L"最长只能查询最近一年的聊天记录，请更换日期后再查询", true);
        return;
    }
    m_view.page = 0;
    m_view.contextView = false;
    // Marks the selected row's messages as replaced, so that selecting the same row again shows
    // them anew.
    m_view.selectionShown = false;
    m_view.scrollToBottom = true;
    ResetDayView(false);
    m_page->HighLightMsg(std::string(), std::string());

    const std::wstring keyword = Zelk::TrimWString(m_searchEdit ? m_searchEdit->GetText() : std::wstring());
    std::wstring sessionText = m_sessionEdit ? m_sessionEdit->GetText() : std::wstring();
    // For type 1 and key 42 this is "List_Session_key_1_42", the name its row has in the session
    // list. The search stays inside the selected session when the session box carries this same
    // name as its user data.
    const std::wstring selectedName =
        L"List_Session_key_" + std::to_wstring(m_view.sessionType) + L"_" + std::to_wstring(m_view.sessionKey);
    const bool inSelected = m_sessionEdit && m_sessionEdit->GetUserData() == selectedName;
    sessionText = Zelk::TrimWString(sessionText);
    const int type = SelectedType();
    // Both texts are trimmed, so blanks alone count as no search and bring back the plain list of
    // the selected type.
    if (keyword.empty() && sessionText.empty()) {
        SelectSessionTabs(kTabMaking);
        LoadSessions();
        ShowSessionsOfType(type);
        return;
    }
    // SearchSessions reads the keyword and the session text from m_view, so they are stored before
    // it is called.
    m_view.searchInSelected = inSelected;
    m_view.keyword = keyword;
    m_view.sessionText = sessionText;
    SearchSessions(type, inSelected);
}

// Goes one of three ways: a keyword within the selected session reads its page at once, a session
// name alone lists the matching sessions, and a keyword across sessions posts a count job whose
// result arrives later.
void CMessageManagerFrame::SearchSessions(int type, bool inSelected)
{
    // Disowns a count that is still running. Tags start at 1, so none of them matches 0.
    m_awaitedCounts = 0;
    if (inSelected && !m_view.keyword.empty()) {
        const std::wstring keep =
            L"List_Session_key_" + std::to_wstring(m_view.sessionType) + L"_" + std::to_wstring(m_view.sessionKey);
        if (m_sessionList) {
            // Runs from the end because RemoveAt shifts the rows behind it: removing row 2 of four
            // moves row 3 to place 2, which has already been visited.
            for (int i = m_sessionList->GetCount() - 1; i >= 0; --i) {
                CControlUI* item = m_sessionList->GetItemAt(i);
                if (item && item->GetName() != keep)
                    m_sessionList->RemoveAt(i);
            }
        }
        SendChatInfo();
        LoadPage();
        return;
    }
    const std::vector<Quarn::SESSION_INFO>* source = SessionsOfType(type);
    if (!source)
        return;
    std::vector<Quarn::SESSION_INFO> candidates;
    const std::string wanted = Zelk::WideToUtf8(m_view.sessionText);
    for (const Quarn::SESSION_INFO& session : *source) {
        // Without a session name every session of the type is a candidate, whatever its last
        // message time. With one, the session must also have a message at or after the range
        // start. The match is a case-sensitive part of the name: "Tea" finds "Team A", "tea" does
        // not.
        if (wanted.empty() ||
            (session.lastMsgTime >= m_view.rangeStart && DisplayName(session).find(wanted) != std::string::npos))
            candidates.push_back(session);
    }
    if (candidates.empty()) {
        // The list no longer shows sessions the search did not find.
        FillSessionItemList({});
        SelectSessionTabs(kTabSessions);
        SelectMessageTabs(kTabNoRecords);
        return;
    }
    if (m_view.keyword.empty()) {
        SelectMessageTabs(kTabUsage);
        ShowSessionList(candidates);
        return;
    }
    SelectMessageTabs(kTabLoading);
    SelectSessionTabs(kTabMaking);
    LoaderJob job;
    job.kind = LoaderJob::kCountHits;
    // The newest count becomes the awaited one. If a second search starts while job 1 runs, 2 is
    // awaited and the result tagged 1 is dropped on arrival.
    job.tag = m_awaitedCounts = ++m_countJobs;
    const std::string keyword = Zelk::WideToUtf8(m_view.keyword);
    for (const Quarn::SESSION_INFO& session : candidates) {
        // Hits are counted under the id shown for the session, not the raw session id; a session
        // that resolves to the user's own id is left out.
        const int id = DisplayId(session);
        if (id == m_ownUserId)
            continue;
        job.queries.push_back(m_view.BuildCountRequest(session.sessionType, id, keyword));
    }
    if (m_loader)
        m_loader->PostJob(std::move(job));
}

void CMessageManagerFrame::ShowSearchSessions(const std::vector<Quarn::ConversationHitCount>& counts, int tag)
{
    // A result from a search that was given up or replaced must not overwrite the lists now on
    // show.
    if (tag != m_awaitedCounts)
        return;
    m_awaitedCounts = 0;
    std::vector<Quarn::SESSION_INFO> sessions;
    for (const Quarn::ConversationHitCount& count : counts) {
        // Sessions without hits are dropped here, and so are those the store cannot find below.
        if (count.count <= 0 || !m_stores.immsg)
            continue;
        bool found = false;
        const Quarn::SESSION_INFO session = m_stores.immsg->GetSession(count.k0, count.k1, &found);
        if (found)
            sessions.push_back(session);
    }
    if (sessions.empty()) {
        // Cleared before UpdateSearchTip, which chooses its text by the keyword; otherwise the
        // line would stay and announce 0 hits.
        m_view.keyword.clear();
        // Nothing of the search before stays in sight: its sessions, its
        // count, its page.
        UpdateSearchTip(0);
        FillSessionItemList({});
        SelectSessionTabs(kTabSessions);
        SelectMessageTabs(kTabNoRecords);
        return;
    }
    // Newest conversation first; sessions with equal times keep the order in which the counts
    // came.
    std::stable_sort(sessions.begin(), sessions.end(), [](const Quarn::SESSION_INFO& a, const Quarn::SESSION_INFO& b) {
        return a.lastMsgTime > b.lastMsgTime;
    });
    ShowSessionList(sessions);
}

// Posts a read of the page that m_view describes at this moment; later changes to the view do not
// reach the request. The paging buttons stay off until ShowMessagePage turns them on again, so
// they cannot start another move while the read runs.
void CMessageManagerFrame::LoadPage()
{
    SelectMessageTabs(kTabLoading);
    EnablePageButtons(false);
    LoaderJob job;
    job.kind = LoaderJob::kReadPage;
    job.queries.push_back(m_view.BuildPageRequest());
    if (m_loader)
        m_loader->PostJob(std::move(job));
}

void CMessageManagerFrame::ShowMessagePage(const Quarn::ChatMessageList& messages, int total)
{
    // An empty page counts as no records even if the total is above zero. The keyword is cleared
    // before the tip and the chat info are renewed, since both are made from it.
    if (messages.empty() || total == 0) {
        m_view.keyword.clear();
        UpdateSearchTip(0);
        SendChatInfo();
        SelectMessageTabs(kTabNoRecords);
        EnablePageButtons(false);
        return;
    }
    // The total goes into the view before the buttons are set, because EnablePageButtons asks the
    // view which directions are open.
    m_view.SetTotal(total);
    EnablePageButtons(true);
    UpdateSearchTip(total);

    Json::Value records(Json::arrayValue);
    std::map<std::string, std::string> pictures;
    for (const Quarn::ChatMessage& msg : messages) {
        Json::Value record = BuildHistoryRecord(msg, pictures);
        // BuildHistoryRecord gives null when there is no record host; such entries are not sent to
        // the page.
        if (!record.isNull())
            records.append(record);
    }
    // The records go in before their pictures: ShowPagePictures replaces placeholders by id, and
    // these must exist on the page by then.
    m_page->InsertMsgs2Mngr(StyledJson(records));
    ShowPagePictures(pictures);
    if (m_view.contextView) {
        char index[64];
        // "%f" writes six decimals, so 12.5 is sent as "12.500000". The context view marks this
        // message instead of setting the scroll position through ToBottom.
        std::snprintf(index, sizeof index, "%f", m_view.contextMsgIdx);
        m_page->HighLightMsg(index, std::string());
    } else {
        m_page->ToBottom(m_view.scrollToBottom);
    }
    // Switched last, so the loading tab covers the transcript until the records and pictures have
    // been handed over.
    SelectMessageTabs(kTabPage);
}

// Passing true does not switch all four buttons on: each pair also needs the view to have a page
// in its direction. Passing false switches both pairs off.
void CMessageManagerFrame::EnablePageButtons(bool enable)
{
    const bool older = enable && m_view.OlderEnabled();
    const bool newer = enable && m_view.NewerEnabled();
    for (const wchar_t* name : {L"btn_former", L"btn_previous"}) {
        if (CControlUI* button = FindControl(name))
            button->SetEnabled(older);
    }
    for (const wchar_t* name : {L"btn_next", L"btn_final"}) {
        if (CControlUI* button = FindControl(name))
            button->SetEnabled(newer);
    }
}

void CMessageManagerFrame::UpdateSearchTip(int total)
{
    CControlUI* line = FindControl(L"hor_search_tip");
    if (!line)
        return;
    CControlUI* label = FindControl(L"lab_search_tip");
    CControlUI* cancel = FindControl(L"btn_search_cancel");
    // A keyword takes precedence over the context view. The total appears in the keyword text
    // alone, and the cancel button is hidden there because it belongs to the context view.
    if (!m_view.keyword.empty()) {
        line->SetVisible(true);
        if (label)
            label->SetText(Zelk::FormatWString(L"已搜索到%d条消息记录", total));
        if (cancel)
            cancel->SetVisible(false);
    } else if (m_view.contextView) {
        bool found = false;
        const Quarn::SESSION_INFO session = m_stores.immsg
                                                ? m_stores.immsg->GetSession(m_view.sessionType, m_view.sessionKey, &found)
                                                : Quarn::SESSION_INFO();
        if (found) {
            if (label)
                label->SetText(L"在“" + Zelk::Utf8ToWide(DisplayName(session)) + L"”中的消息记录");
            if (cancel)
                cancel->SetVisible(true);
        }
    } else {
        line->SetVisible(false);
    }
}

// The page gets a snapshot of the keyword and chat type, so this has to run again after either
// changes. Callers that start a read send it before LoadPage, ahead of the records.
void CMessageManagerFrame::SendChatInfo()
{
    m_page->SetChatInfo(StyledJson(
        BuildHistoryChatInfo(m_ownUserId, Zelk::WideToUtf8(m_view.keyword), HistoryChatType(m_view.sessionType))));
}

// Puts today's date back in the day label and resets the view's day state; enable decides whether
// the calendar button can be used afterwards.
void CMessageManagerFrame::ResetDayView(bool enable)
{
    if (CControlUI* day = FindControl(L"lab_calendar"))
        day->SetText(DateText(Zelk::Time64ToSystemTime(m_services.now())));
    if (CControlUI* button = FindControl(L"btn_calendar"))
        button->SetEnabled(enable);
    m_view.ResetDayView();
}

void CMessageManagerFrame::Page(HistoryViewState::Move move)
{
    // MovePage returns false when there is nothing to load, and the page on show is then left
    // alone.
    if (m_view.MovePage(move))
        LoadPage();
}

void CMessageManagerFrame::ViewNearMessage(double msgIdx)
{
    // Shown first because the two counts below run on the calling thread, not in the loader.
    SelectMessageTabs(kTabLoading);
    Quarn::SearchQuery all;
    all.k0 = m_view.sessionType;
    all.k1 = m_view.sessionKey;
    all.pageSize = kHistoryPageSize;
    all.contentType = kHistorySearchContentType;
    // One count covers the session without a keyword, the other its messages up to msgIdx;
    // EnterContextView gets both to place the message. A count whose service is not set stays 0.
    int messages = 0;
    int upTo = 0;
    if (m_services.history)
        m_services.history->CountSearchHits(all, messages);
    if (m_services.countUpTo)
        m_services.countUpTo(m_view.sessionType, m_view.sessionKey, msgIdx, upTo);
    m_view.EnterContextView(msgIdx, messages, upTo);
    SendChatInfo();
    LoadPage();
}

void CMessageManagerFrame::CancelNearView()
{
    // The view leaves the context first, since the chat info and the page request are both built
    // from it.
    m_view.CancelContextView();
    SendChatInfo();
    LoadPage();
}

void CMessageManagerFrame::ShowDay(int year, int month, int day)
{
    m_view.ShowDay(year, month, day);
    SelectMessageTabs(kTabLoading);
    SendChatInfo();
    LoadPage();
}

void CMessageManagerFrame::Refresh()
{
    if (m_sessionList)
        m_sessionList->RemoveAll();
    SelectMessageTabs(kTabUsage);
    SelectSessionTabs(kTabMaking);
    LoadSessions();
    FillTimeCombo();
    // The type list is refilled before its first row is selected at the end, and the sessions are
    // loaded before that too.
    FillSessionTypeList();
    if (m_searchEdit)
        m_searchEdit->SetText(std::wstring());
    ClearSessionBox();
    if (m_typeList && m_typeList->GetCount() > 0)
        m_typeList->SelectItem(0, false, true);
}

void CMessageManagerFrame::OnCalendarDate(int mode, const CalendarDate& date)
{
    auto dateOf = [](int32_t seconds) { return DateText(Zelk::Time64ToSystemTime(seconds)); };
    if (mode == kCalendarStart || mode == kCalendarEnd) {
        const bool start = mode == kCalendarStart;
        // A start counts from 00:00:00 and an end up to 23:59:59, so the chosen day is covered
        // whole. The same day can be both: with 3 May as start and end, the start is still the
        // smaller value.
        const int32_t chosen = static_cast<int32_t>(
            start ? LocalTime(date.year, date.month, date.day, 0, 0, 0) : LocalTime(date.year, date.month, date.day, 23, 59, 59));
        auto* box = FindControl<CEditUI>(start ? L"edit_start_time" : L"edit_end_time");
        const bool inOrder = start ? chosen < m_view.rangeEnd : m_view.rangeStart < chosen;
        if (inOrder) {
            if (start)
                m_view.rangeStart = m_view.lastValidStart = chosen;
            else {
                // A chosen end is a fixed date, so the range is no longer marked as ending now.
                m_view.rangeEnd = m_view.lastValidEnd = chosen;
                m_view.rangeEndsNow = false;
            }
            if (box)
                box->SetText(DateText(date.year, date.month, date.day));
            return;
        }
        // A start of 10 May against an end of 8 May is refused: the range goes back to the last
        // valid value, and the box shows that date again below the balloon.
        if (start)
            m_view.rangeStart = m_view.lastValidStart;
        else
            m_view.rangeEnd = m_view.lastValidEnd;
        if (box) {
            m_PaintManager.SetFocusNeeded(box);
            box->ShowBalloonTip(std::wstring(), start ? L"起始日期不能比截止日期大" : L"截止日期不能比起始日期小");
            box->SetText(dateOf(start ? m_view.lastValidStart : m_view.lastValidEnd));
        }
        return;
    }
    // The day view has its own date and leaves the start and end of the range alone.
    if (mode == kCalendarDay) {
        if (CControlUI* day = FindControl(L"lab_calendar"))
            day->SetText(DateText(date.year, date.month, date.day));
        ShowDay(date.year, date.month, date.day);
    }
}

void CMessageManagerFrame::ShowCalendar(int mode, const std::wstring& dateText)
{
    // One calendar exists at a time. Its window is destroyed while the object is still there to
    // receive the window's last messages, and only then is the object freed. The handle can be
    // null when an earlier Create failed.
    if (m_calendar) {
        if (m_calendar->GetHWND())
            win::DestroyWindow(m_calendar->GetHWND());
        m_calendar.reset();
    }
    m_calendar = std::make_unique<CMsgManagerCalendar>(mode, Zelk::Time64ToSystemTime(m_services.now()));
    m_calendar->SetOwnerWnd(GetHWND());
    int year = 0;
    int month = 0;
    int day = 0;
    // Text that is no date leaves the calendar on the current time it was constructed with.
    if (ParseDateText(dateText, year, month, day))
        m_calendar->SetDate(year, month, day);
    if (!m_calendar->Create(GetHWND(), L"日历", WS_POPUP, WS_EX_TOOLWINDOW))
        LOG(ERROR) << "[CMessageManagerFrame]==>the calendar could not be made";
}

} // namespace DuiLib
