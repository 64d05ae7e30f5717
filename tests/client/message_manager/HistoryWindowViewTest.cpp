// The history window with its real page over a real message store: a
// session browsed, a hostile text shown as text, a keyword searched (its hits
// marked), a hit in its context and the day calendar; read back from the
// page's document and drawn into screenshots/History*.png.
#include "HistoryPageReader.h"
#include "HistoryTestStore.h"

#include <cef/Runtime.h>
#include <duilib/UIlib.h>

#include <QDir>

#include <gtest/gtest.h>

using namespace DuiLib;
using namespace historytest;

namespace {

const char kHostile[] = "'\"<script>window.__pwned=1</script><img src=x onerror=\"window.__pwned=2\">\\";

class HistoryWindowViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(cef::Initialize(cef::Settings())); }
    static void TearDownTestSuite() { cef::Shutdown(); }

    void SetUp() override
    {
        Quarn::ChatMessage m;
        m.msg_gid = "x1";
        m.msg_idx = 3;
        m.sender = 2004;
        m.senderText = "赵六";
        m.sendTime = LocalTime(2016, 10, 20, 9, 30, 0);
        m.contentType = 4;
        m.sessionType = 1;
        const std::string content = RichContent(kHostile);
        m.content.assign(content.begin(), content.end());
        m.body_content = kHostile;
        m_store.Db().SaveMessage({1, kGroup}, m);

        m_frame = new ReadableFrame(m_store.Services(nullptr), m_answers);
        ASSERT_TRUE(m_frame->Create(nullptr, L"消息管理器", UI_WNDSTYLE_FRAME, 0));
        m_frame->GetWidget()->resize(1000, 680);
        m_frame->ShowWindow(true, true);
        m_reader = std::make_unique<PageReader>(m_frame, m_answers);
        ASSERT_TRUE(PumpFor([&] { return Sessions() && Sessions()->GetCount() > 0; }, 60000))
            << "the page did not load";
    }

    void TearDown() override
    {
        m_reader.reset();
        if (m_frame && m_frame->GetHWND())
            m_frame->Close();
        PumpFor([] { return false; }, 100);
    }

    CListUI* Sessions() { return dynamic_cast<CListUI*>(m_frame->FindControl(L"list_session_item")); }

    static void Save(const QImage& image, const char* name)
    {
        QDir().mkpath(QStringLiteral("screenshots"));
        EXPECT_TRUE(image.save(QStringLiteral("screenshots/") + QString::fromUtf8(name))) << name;
    }

    static std::string Text(const QJsonValue& record)
    {
        return record.toObject().value(QStringLiteral("text")).toString().toStdString();
    }

    HistoryStore m_store;
    std::shared_ptr<PageAnswers> m_answers = std::make_shared<PageAnswers>();
    ReadableFrame* m_frame = nullptr;
    std::unique_ptr<PageReader> m_reader;
};

} // namespace

TEST_F(HistoryWindowViewTest, BrowsingSearchingAndTheCalendarAreDrawn)
{
    // 李四's session: the newest page, oldest at the top.
    Sessions()->SelectItem(1, false, true);
    QJsonArray shown = m_reader->Records(20);
    ASSERT_EQ(shown.size(), 20);
    EXPECT_EQ(Text(shown.first()), HistoryStore::PeerText(26));
    EXPECT_EQ(Text(shown.last()), HistoryStore::PeerText(45));
    EXPECT_TRUE(shown.at(0).toObject().value(QStringLiteral("own")).toBool());
    EXPECT_FALSE(shown.at(1).toObject().value(QStringLiteral("own")).toBool());
    Save(m_reader->Shot(), "HistoryList.png");

    // The group's hostile text is text in the page and runs nothing.
    Sessions()->SelectItem(0, false, true);
    shown = m_reader->Records(3);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(Text(shown.at(2)), kHostile);
    EXPECT_EQ(m_reader->Read("typeof window.__pwned").toString(), QStringLiteral("undefined"));
    EXPECT_EQ(m_reader->Read("document.querySelectorAll('#records script, #records img[onerror]').length").toInt(), 0);

    // A keyword search over every session (the session box emptied): the
    // sessions with hits, the hits marked.
    m_frame->GetPaintManager().SendNotify(m_frame->FindControl(L"btn_edit_delete"), DUI_MSGTYPE_CLICK);
    dynamic_cast<CEditUI*>(m_frame->FindControl(L"edit_search"))->SetText(L"评审");
    m_frame->Search();
    shown = m_reader->ReadUntil(kPageRecords, [](const QJsonValue& v) {
        return v.toArray().size() == 1 && !v.toArray().at(0).toObject().value(QStringLiteral("marks")).toArray().isEmpty();
    }).toArray();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).toObject().value(QStringLiteral("marks")).toArray().at(0).toString(), QStringLiteral("评审"));
    Sessions()->SelectItem(1, false, true);
    shown = m_reader->Records(9);
    ASSERT_EQ(shown.size(), 9);
    EXPECT_EQ(PageReader::Ids(shown).back(), "p45");
    Save(m_reader->Shot(), "HistorySearch.png");

    // The context of a hit: its page, the hit highlighted.
    m_frame->ViewNearMessage(10.0);
    shown = m_reader->ReadUntil(kPageRecords, [](const QJsonValue& v) {
        for (const QJsonValue& r : v.toArray())
            if (r.toObject().value(QStringLiteral("hl")).toBool())
                return true;
        return false;
    }).toArray();
    std::vector<std::string> highlighted;
    for (const QJsonValue& r : shown)
        if (r.toObject().value(QStringLiteral("hl")).toBool())
            highlighted.push_back(Text(r));
    EXPECT_EQ(highlighted, std::vector<std::string>{HistoryStore::PeerText(10)});

    // The day calendar over the window.
    m_frame->CancelNearView();
    m_frame->ShowCalendar(kCalendarDay, L"2016-10-18");
    ASSERT_TRUE(m_frame->Calendar() && m_frame->Calendar()->GetHWND());
    const RECT at = m_frame->GetWindowRect();
    m_frame->Calendar()->MoveWindow(static_cast<int>(at.left) + 560, static_cast<int>(at.top) + 330, 252, 262);
    m_frame->Calendar()->ShowWindow(true, false);
    Save(m_reader->Shot(), "HistoryCalendar.png");

    // A day without messages: the window says so, nothing of the day shown
    // before stays in sight.
    m_frame->Calendar()->Close();
    ASSERT_EQ(m_reader->Records(9).size(), 9);
    m_frame->OnCalendarDate(kCalendarDay, CalendarDate{2016, 10, 0, 16});
    EXPECT_EQ(m_frame->FindControl(L"lab_calendar")->GetText(), L"2016-10-16");
    auto* tabs = dynamic_cast<CTabLayoutUI*>(m_frame->FindControl(L"tab_msg_show"));
    ASSERT_TRUE(PumpFor([&] { return tabs->GetCurSel() == 1; }, 10000));
    EXPECT_FALSE(m_frame->FindControl(L"ie_msg")->IsVisible());
    EXPECT_FALSE(m_frame->FindControl(L"hor_search_tip")->IsVisible());
    Save(m_reader->Shot(), "HistoryEmptyDay.png");

    // A keyword nobody wrote, in the selected session and then in all after
    // one with hits: no count, no records, no sessions of the search before.
    auto search = [&](const wchar_t* keyword) {
        dynamic_cast<CEditUI*>(m_frame->FindControl(L"edit_search"))->SetText(keyword);
        m_frame->Search();
    };
    search(L"没人写过的词");
    ASSERT_TRUE(PumpFor([&] { return tabs->GetCurSel() == 1; }, 10000));
    EXPECT_EQ(Sessions()->GetCount(), 1);
    EXPECT_FALSE(m_frame->FindControl(L"hor_search_tip")->IsVisible());
    m_frame->GetPaintManager().SendNotify(m_frame->FindControl(L"btn_edit_delete"), DUI_MSGTYPE_CLICK);
    search(L"评审");
    ASSERT_TRUE(PumpFor([&] { return tabs->GetCurSel() == 3 && Sessions()->GetCount() == 2; }, 10000));
    EXPECT_TRUE(m_frame->FindControl(L"hor_search_tip")->IsVisible());
    // The first session with hits is selected and named in the session box.
    m_frame->GetPaintManager().SendNotify(m_frame->FindControl(L"btn_edit_delete"), DUI_MSGTYPE_CLICK);
    search(L"没人写过的词");
    ASSERT_TRUE(PumpFor([&] { return tabs->GetCurSel() == 1; }, 10000));
    EXPECT_EQ(Sessions()->GetCount(), 0);
    EXPECT_FALSE(m_frame->FindControl(L"hor_search_tip")->IsVisible());
    EXPECT_FALSE(m_frame->FindControl(L"ie_msg")->IsVisible());
    Save(m_reader->Shot(), "HistoryNoHits.png");
}
