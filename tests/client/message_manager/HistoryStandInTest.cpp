// The history window end to end: user001 (the client in this process, signed
// in through the login window, the main window with the program's parts)
// chats with user002 (a chat_window_peer process) through the real router and
// the stand-in, then opens the history from the chat window's button, pages,
// jumps to today through the calendar and searches a keyword. What the
// history page shows is read back from its document and compared with the
// messages in user001's store. Draws the window into
// build/bin/screenshots/HistoryWindow-user001.png.
#include "HistoryPageReader.h"
#include "MainWindowStandInTest.h"
#include "PeerProcess.h"

#include "common/StringHelper.h"
#include "main/session_label/SessionPaneExtras.h"
#include "message_manager/HistoryTime.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

using namespace DuiLib;
using namespace ZelkTest;
using historytest::PageAnswers;
using historytest::PageReader;
using historytest::ReadableFrame;

namespace {

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value, false);
    return value;
}

// The text items of a stored message's content, joined.
std::string TextOf(const Quarn::ChatMessage& m)
{
    const Json::Value root = Parse(std::string(m.content.begin(), m.content.end()));
    std::string text;
    for (const Json::Value& item : root["content"])
        if (item["text"].isString())
            text += item["text"].asString();
    return text;
}

class HistoryStandInTest : public MainWindowStandInTest {
protected:
    void SetUp() override
    {
        MainWindowStandInTest::SetUp();
        // History windows come from the program's wiring, with a page the
        // test can read.
        auto commands = std::dynamic_pointer_cast<CSessionCommandWindows>(GetMainFrameParts().commandWindows);
        ASSERT_TRUE(commands);
        commands->SetHistoryWindowMaker([this](HWND mainWnd) -> HWND {
            auto* frame = new ReadableFrame(DefaultHistoryWindowServices(), m_answers);
            frame->SetMainWnd(mainWnd);
            if (!frame->Create(nullptr, L"消息管理器", UI_WNDSTYLE_FRAME, 0)) {
                delete frame;
                return nullptr;
            }
            frame->ShowWindow(true, true);
            frame->CenterWindow();
            m_history = frame;
            m_historyWnd = frame->GetHWND();
            return frame->GetHWND();
        });
    }
    void TearDown() override
    {
        if (m_historyWnd && win::IsWindow(m_historyWnd))
            win::DestroyWindow(m_historyWnd);
        MainWindowStandInTest::TearDown();
    }

    // user001's confirmed messages with the peer, oldest first.
    std::vector<Quarn::ChatMessage> Confirmed(int key)
    {
        std::vector<Quarn::ChatMessage> out;
        for (const Quarn::ChatMessage& m : m_probe->Stored(0, key))
            if (m.msg_idx == static_cast<int>(m.msg_idx))
                out.push_back(m);
        return out;
    }

    void ClickIn(WindowImplBase* window, const wchar_t* name)
    {
        CControlUI* control = window->GetPaintManager().FindControl(name);
        ASSERT_TRUE(control) << Zelk::WideToUtf8(name);
        window->GetPaintManager().SendNotify(control, DUI_MSGTYPE_CLICK);
        zelktest::Pump(5);
    }

    std::shared_ptr<PageAnswers> m_answers = std::make_shared<PageAnswers>();
    CMessageManagerFrame* m_history = nullptr;
    HWND m_historyWnd = nullptr;
};

} // namespace

TEST_F(HistoryStandInTest, AfterAChatTheHistoryPagesJumpsToADayAndFindsWhatTheStoreHolds)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithWindowPeer());
    PeerProcess& peer = *m_peer;
    const int own = m_ctx->GetUserId();
    const int other = peer.UserId();
    const std::string mine = " 0 " + std::to_string(own);

    // user001 writes 21 messages, every seventh about the review; user002
    // answers twice, once about it.
    ASSERT_TRUE(m_probe->OpenFromContacts(0, other));
    for (int n = 1; n <= 21; ++n) {
        Json::Value items(Json::arrayValue);
        items.append(n % 7 == 0 ? "第" + std::to_string(n) + "条：明天上午评审" : "第" + std::to_string(n) + "条消息");
        ASSERT_TRUE(m_probe->Type(0, other, items));
        ASSERT_TRUE(m_probe->PressEnter(0, other));
    }
    ASSERT_TRUE(WaitUntil([&] { return Confirmed(other).size() >= 21; }, 120000));
    ASSERT_EQ(peer.Ask("OPEN" + mine, "OPENED "), "1");
    ASSERT_EQ(peer.Ask("TYPE" + mine + R"( ["评审材料我来准备"])", "TYPED "), "1");
    ASSERT_EQ(peer.Ask("SEND" + mine, "PRESSED "), "1");
    ASSERT_EQ(peer.Ask("TYPE" + mine + R"( ["好的"])", "TYPED "), "1");
    ASSERT_EQ(peer.Ask("SEND" + mine, "PRESSED "), "1");
    ASSERT_TRUE(WaitUntil([&] { return Confirmed(other).size() >= 23; }, 120000));
    const std::vector<Quarn::ChatMessage> stored = Confirmed(other);
    ASSERT_EQ(stored.size(), 23u);

    // The history button of the chat window opens the history on this session.
    ClickIn(m_probe->ChatWindow(0, other), L"btn_msg_history");
    ASSERT_TRUE(WaitUntil([&] { return m_history != nullptr; }, 60000));
    PageReader reader(m_history, m_answers);
    std::vector<std::string> newest;
    for (size_t i = stored.size() - 20; i < stored.size(); ++i)
        newest.push_back(stored[i].msg_gid);
    std::string times;
    for (const Quarn::ChatMessage& m : stored)
        times += std::to_string(m.msg_idx) + "@" + std::to_string(m.sendTime) + " ";
    EXPECT_EQ(PageReader::Ids(reader.Records(20)), newest) << times;
    EXPECT_EQ(m_history->View().sessionKey, other);

    // The oldest page holds the first three.
    ClickIn(m_history, L"btn_former");
    EXPECT_EQ(PageReader::Ids(reader.Records(3)),
              (std::vector<std::string>{stored[0].msg_gid, stored[1].msg_gid, stored[2].msg_gid}));

    // Today through the day calendar: the newest twenty of today.
    ClickIn(m_history, L"btn_calendar");
    CMsgManagerCalendar* calendar = m_history->Calendar();
    ASSERT_TRUE(calendar && calendar->GetHWND());
    const Zelk::SYSTEMTIME today = Zelk::Time64ToSystemTime(static_cast<int64_t>(std::time(nullptr)));
    CControlUI* cell = nullptr;
    for (int i = 0; i < CalendarMonth::kCells && !cell; ++i) {
        CControlUI* candidate = calendar->FindControl(L"btn_" + std::to_wstring(i));
        if (candidate && candidate->GetText() == std::to_wstring(today.wDay))
            cell = candidate;
    }
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->IsEnabled());
    calendar->GetPaintManager().SendNotify(cell, DUI_MSGTYPE_CLICK);
    zelktest::Pump(5);
    EXPECT_EQ(m_history->FindControl(L"lab_calendar")->GetText(), DateText(today));
    EXPECT_TRUE(m_history->View().dayView);
    EXPECT_EQ(PageReader::Ids(reader.Records(20)), newest);

    // A keyword: the page shows exactly the stored messages whose text holds
    // it, as the store's LIKE finds them.
    std::vector<std::string> hits;
    for (const Quarn::ChatMessage& m : stored)
        if (TextOf(m).find("评审") != std::string::npos)
            hits.push_back(m.msg_gid);
    ASSERT_EQ(hits.size(), 4u);
    dynamic_cast<CEditUI*>(m_history->FindControl(L"edit_search"))->SetText(L"评审");
    m_history->Search();
    const QJsonArray found = reader.ReadUntil(historytest::kPageRecords, [](const QJsonValue& v) {
        return v.toArray().size() == 4 &&
               !v.toArray().at(0).toObject().value(QStringLiteral("marks")).toArray().isEmpty();
    }).toArray();
    EXPECT_EQ(PageReader::Ids(found), hits);
    EXPECT_EQ(m_history->FindControl(L"lab_search_tip")->GetText(), L"已搜索到4条消息记录");

    const std::string shots = QDir::current().absoluteFilePath(QStringLiteral("screenshots")).toStdString();
    QDir().mkpath(QString::fromStdString(shots));
    EXPECT_TRUE(reader.Shot().save(QString::fromStdString(shots + "/HistoryWindow-user001.png")));
    peer.Send("QUIT");
}
