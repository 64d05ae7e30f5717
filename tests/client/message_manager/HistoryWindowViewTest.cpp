// The history window with its real page over a real message store: a
// session browsed, a hostile text shown as text, a keyword searched (its hits
// marked), a hit in its context and the day calendar; read back from the
// page's document and drawn into screenshots/History*.png.
#include "HistoryPageReader.h"
#include "HistoryTestStore.h"

#include "main/EmojiCodeTable.h"

#include <EventWait.h>

#include <cef/Runtime.h>
#include <duilib/UIlib.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

using namespace DuiLib;
using namespace historytest;

namespace {

// Each part breaks something different if it is not escaped: the quotes end a script string, the
// tags become elements, and the final backslash swallows a closing quote. Whichever part ran would
// set window.__pwned to a number.
const char kHostile[] = "'\"<script>window.__pwned=1</script><img src=x onerror=\"window.__pwned=2\">\\";

// Runs a real window with its web page over a fresh store for each test. The browser runtime is
// started once for the suite, while store, window and reader are made anew, so a test starts
// without the selection or search of the one before.
class HistoryWindowViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The page's clicks come from scripts here, not from a user: sound
        // may play without a gesture.
        const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        // Appended to flags already set in the environment, not replacing them. It has to happen
        // before Initialize(), since the engine reads the variable when it starts.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --autoplay-policy=no-user-gesture-required");
        ASSERT_TRUE(cef::Initialize(cef::Settings()));
    }
    static void TearDownTestSuite() { cef::Shutdown(); }

    void SetUp() override
    {
        Quarn::ChatMessage m;
        m.msg_gid = "x1";
        // Follows the group's messages 1 and 2, and its time of 09:30 is after their last at
        // 09:05, so it becomes the third and lowest record.
        m.msg_idx = 3;
        m.sender = 2004;
        m.senderText = "赵六";
        m.sendTime = LocalTime(2016, 10, 20, 9, 30, 0);
        m.contentType = 4;
        m.sessionType = 1;
        const std::string content = RichContent(kHostile);
        m.content.assign(content.begin(), content.end());
        m.body_content = kHostile;
        // Saved before the window exists, so the window's first read of the group already finds
        // it.
        m_store.Db().SaveMessage({1, kGroup}, m);

        // No log is passed, so the window gets its real page, whose answers the reader collects
        // through m_answers.
        m_frame = new ReadableFrame(m_store.Services(nullptr), m_answers);
        ASSERT_TRUE(m_frame->Create(nullptr, L"消息管理器", UI_WNDSTYLE_FRAME, 0));
        // A fixed size keeps the screenshots comparable and leaves room for the calendar placed
        // over the window later.
        m_frame->GetWidget()->resize(1000, 680);
        m_frame->ShowWindow(true, true);
        m_reader = std::make_unique<PageReader>(m_frame, m_answers);
        // The session list fills some time after the window is shown. The null check covers a list
        // control that cannot be found yet.
        ASSERT_TRUE(zelktest::WaitUntil([&] { return Sessions() && Sessions()->GetCount() > 0; }, 60000))
            << "the page did not load";
    }

    void TearDown() override
    {
        // The reader works on the frame, so it goes first. The window check covers a SetUp() that
        // stopped before the window was created.
        m_reader.reset();
        if (m_frame && m_frame->GetHWND())
            m_frame->Close();
        // Lets the pending close events run while the store and the browser runtime still exist;
        // the window's services point into the store.
        zelktest::ServeFor(100);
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

    // Declared first and so destroyed last, after the other members that may still reach it.
    HistoryStore m_store;
    std::shared_ptr<PageAnswers> m_answers = std::make_shared<PageAnswers>();
    ReadableFrame* m_frame = nullptr;
    std::unique_ptr<PageReader> m_reader;
};

} // namespace

// One window goes through all the steps, and each starts from the selection, search and date left
// by the one before, so they cannot be reordered freely.
TEST_F(HistoryWindowViewTest, BrowsingSearchingAndTheCalendarAreDrawn)
{
    // 李四's session: the newest page, oldest at the top.
    Sessions()->SelectItem(1, false, true);
    QJsonArray shown = m_reader->Records(20);
    ASSERT_EQ(shown.size(), 20);
    // Of 45 messages the newest twenty are 26 to 45. Message 26 is even and therefore the user's
    // own, 27 is the peer's, which the two checks of "own" below rely on.
    EXPECT_EQ(Text(shown.first()), HistoryStore::PeerText(26));
    EXPECT_EQ(Text(shown.last()), HistoryStore::PeerText(45));
    EXPECT_TRUE(shown.at(0).toObject().value(QStringLiteral("own")).toBool());
    EXPECT_FALSE(shown.at(1).toObject().value(QStringLiteral("own")).toBool());
    Save(m_reader->Shot(), "HistoryList.png");

    // The group's hostile text is text in the page and runs nothing.
    Sessions()->SelectItem(0, false, true);
    shown = m_reader->Records(3);
    ASSERT_EQ(shown.size(), 3);
    // An exact comparison: a character lost or escaped twice on the way from store to page would
    // fail here.
    EXPECT_EQ(Text(shown.at(2)), kHostile);
    // Had either piece of script run, the variable would be a number and typeof would say so.
    EXPECT_EQ(m_reader->Read("typeof window.__pwned").toString(), QStringLiteral("undefined"));
    // Looks for elements made from the text. Pictures are matched only with an onerror attribute,
    // so ordinary images among the records do not count.
    EXPECT_EQ(m_reader->Read("document.querySelectorAll('#records script, #records img[onerror]').length").toInt(), 0);

    // A keyword search over every session (the session box emptied): the
    // sessions with hits, the hits marked.
    m_frame->GetPaintManager().SendNotify(m_frame->FindControl(L"btn_edit_delete"), DUI_MSGTYPE_CLICK);
    dynamic_cast<CEditUI*>(m_frame->FindControl(L"edit_search"))->SetText(L"评审");
    m_frame->Search();
    // The size alone is not enough to wait for: the single record must also carry its marks, which
    // are checked next. It is the group's one message with the keyword.
    shown = m_reader->ReadUntil(kPageRecords, [](const QJsonValue& v) {
        return v.toArray().size() == 1 && !v.toArray().at(0).toObject().value(QStringLiteral("marks")).toArray().isEmpty();
    }).toArray();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).toObject().value(QStringLiteral("marks")).toArray().at(0).toString(), QStringLiteral("评审"));
    Sessions()->SelectItem(1, false, true);
    shown = m_reader->Records(9);
    // The peer's nine hits are messages 5, 10, ... 45; the newest is at the bottom, so the last id
    // is p45.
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
    // Collects the highlighted records instead of stopping at the first, so a second highlight
    // would fail the comparison.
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
    // Placed in screen coordinates from the window's corner. The calendar ends at 560 + 252 = 812
    // and 330 + 262 = 592, inside the 1000 by 680 window, so the picture shows it whole.
    m_frame->Calendar()->MoveWindow(static_cast<int>(at.left) + 560, static_cast<int>(at.top) + 330, 252, 262);
    m_frame->Calendar()->ShowWindow(true, false);
    Save(m_reader->Shot(), "HistoryCalendar.png");

    // A day without messages: the window says so, nothing of the day shown
    // before stays in sight.
    m_frame->Calendar()->Close();
    // Makes sure records are on the page before the empty day is chosen; otherwise the checks that
    // they disappear would prove nothing.
    ASSERT_EQ(m_reader->Records(9).size(), 9);
    // The day goes in the fourth field, with the third left at 0, and the label then reads
    // 2016-10-16. The earliest October message in the store is from the evening of the 17th, so
    // this day is empty.
    m_frame->OnCalendarDate(kCalendarDay, CalendarDate{2016, 10, 0, 16});
    EXPECT_EQ(m_frame->FindControl(L"lab_calendar")->GetText(), L"2016-10-16");
    auto* tabs = dynamic_cast<CTabLayoutUI*>(m_frame->FindControl(L"tab_msg_show"));
    // Tab 1 is what an empty result shows, here and for the keywords below. The load finishes
    // later, so the hidden controls are checked only after the tab has changed.
    ASSERT_TRUE(zelktest::WaitUntil([&] { return tabs->GetCurSel() == 1; }, 10000));
    EXPECT_FALSE(m_frame->FindControl(L"ie_msg")->IsVisible());
    EXPECT_FALSE(m_frame->FindControl(L"hor_search_tip")->IsVisible());
    Save(m_reader->Shot(), "HistoryEmptyDay.png");

    // A keyword nobody wrote, in the selected session and then in all after
    // one with hits: no count, no records, no sessions of the search before.
    auto search = [&](const wchar_t* keyword) {
        // Returns before the results arrive, so each caller waits for the tab that its result
        // should bring up.
        dynamic_cast<CEditUI*>(m_frame->FindControl(L"edit_search"))->SetText(keyword);
        m_frame->Search();
    };
    search(L"没人写过的词");
    ASSERT_TRUE(zelktest::WaitUntil([&] { return tabs->GetCurSel() == 1; }, 10000));
    // The session box still names a session, so the search stays within it and that one session
    // remains listed even without hits.
    EXPECT_EQ(Sessions()->GetCount(), 1);
    EXPECT_FALSE(m_frame->FindControl(L"hor_search_tip")->IsVisible());
    m_frame->GetPaintManager().SendNotify(m_frame->FindControl(L"btn_edit_delete"), DUI_MSGTYPE_CLICK);
    search(L"评审");
    // Tab 3 is the view of a search with hits. The word is stored in three sessions, but the quiet
    // one's message dates from 1 September, more than a week before Now(), and two sessions are
    // expected.
    ASSERT_TRUE(zelktest::WaitUntil([&] { return tabs->GetCurSel() == 3 && Sessions()->GetCount() == 2; }, 10000));
    EXPECT_TRUE(m_frame->FindControl(L"hor_search_tip")->IsVisible());
    // The first session with hits is selected and named in the session box.
    m_frame->GetPaintManager().SendNotify(m_frame->FindControl(L"btn_edit_delete"), DUI_MSGTYPE_CLICK);
    search(L"没人写过的词");
    ASSERT_TRUE(zelktest::WaitUntil([&] { return tabs->GetCurSel() == 1; }, 10000));
    // With the session box emptied, the search covers the sessions together, so no hits means an
    // empty list, unlike the single session left above.
    EXPECT_EQ(Sessions()->GetCount(), 0);
    EXPECT_FALSE(m_frame->FindControl(L"hor_search_tip")->IsVisible());
    EXPECT_FALSE(m_frame->FindControl(L"ie_msg")->IsVisible());
    Save(m_reader->Shot(), "HistoryNoHits.png");
}

// The files are really written and played by the page. Their paths contain a space, and one a
// Chinese name, so the conversion from path to URL is tested as well.
TEST_F(HistoryWindowViewTest, AVoiceMessagePlaysItsSoundFileOneAtATime)
{
    // Two short voices (a fifth of a second of silence, 8 kHz mono PCM).
    QDir().mkpath(QStringLiteral("voice files"));
    auto wav = [](const QString& name) {
        const quint32 samples = 1600;
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        // QDataStream writes big-endian by default, while the numbers in a RIFF file are
        // little-endian.
        out.setByteOrder(QDataStream::LittleEndian);
        // Raw writes add no length prefix, which the stream operator would put in front of a
        // string and so spoil the header.
        out.writeRawData("RIFF", 4);
        // The size of what follows this field: 4 bytes for WAVE, 24 for the format chunk, 8 for
        // the data header, then 1600 * 2 = 3200 bytes of sound, 3236 together.
        out << quint32(36 + samples * 2);
        out.writeRawData("WAVEfmt ", 8);
        // Format chunk of 16 bytes: PCM, one channel, 8000 samples a second, 8000 * 2 = 16000
        // bytes a second, 2 bytes per sample frame, 16 bits per sample.
        out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
        out.writeRawData("data", 4);
        out << quint32(samples * 2);
        data.append(QByteArray(samples * 2, 0));
        QFile file(QDir::current().absoluteFilePath(QStringLiteral("voice files/") + name));
        // The file is written only if it could be opened. It closes when the lambda returns, so
        // the sound is complete on disk before the page is given its path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
        return file.fileName();
    };
    const QString first = wav(QStringLiteral("第一.wav"));
    const QString second = wav(QStringLiteral("second.wav"));
    QJsonArray records;
    int n = 0;
    // Newest first, as the window hands them over; the page shows the oldest on top.
    for (const QString& path : {QStringLiteral("relative/x.wav"), second, first}) {
        QJsonObject voice{{QStringLiteral("type"), 3}, {QStringLiteral("duration"), 1}, {QStringLiteral("filename"), path}};
        ++n;
        const QJsonObject info{{QStringLiteral("msgid"), QStringLiteral("v%1").arg(n)},
                               {QStringLiteral("msgidx"), n},
                               {QStringLiteral("sendtime"), 1476000000 + n}};
        const QJsonObject user{{QStringLiteral("userid"), 42}, {QStringLiteral("username"), QStringLiteral("李四")}};
        records.append(QJsonObject{{QStringLiteral("msginfo"), info},
                                   {QStringLiteral("userinfo"), user},
                                   {QStringLiteral("content"), QJsonArray{voice}}});
    }
    const QString text = QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact));
    // Turns the JSON text into a script string literal: it is serialized as the single element of
    // an array, then the brackets are cut off, leaving a quoted and escaped string. The trailing
    // ", 1" gives the script a plain value to answer with.
    m_reader->Read("(insertMsgs2Mngr(" + QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
                                            .mid(1).chopped(1).toStdString() + "), 1)");
    ASSERT_EQ(m_reader->ReadUntil("document.querySelectorAll('.voice').length", [](const QJsonValue& v) {
        return v.toInt() == 3;
    }).toInt(), 3);
    // A file that is no absolute local path offers nothing to play.
    EXPECT_EQ(m_reader->Read("Array.prototype.map.call(document.querySelectorAll('.voice'), function (v) {"
                             " return v.classList.contains('playable'); })"),
              QJsonValue(QJsonArray{true, true, false}));

    const std::string playing = "Array.prototype.map.call(document.querySelectorAll('.voice'), function (v) {"
                                " return v.classList.contains('playing'); })";
    // Gives an empty string while no player element exists. The address is decoded because src
    // holds the space and the Chinese characters percent-encoded, while the expected URL is
    // compared in readable form.
    const std::string player = "(function (p) { return p ? decodeURIComponent(p.src) : ''; })"
                               "(document.getElementById('voicePlayer'))";
    // Voice 0 is the last one handed over, since the page puts the oldest on top; the relative
    // path ends up as voice 2.
    m_reader->Read("(document.querySelectorAll('.voice')[0].click(), 1)");
    EXPECT_EQ(m_reader->Read(player).toString(), QUrl::fromLocalFile(first).toString());
    // The second stops the first; its end clears the mark.
    m_reader->Read("(document.querySelectorAll('.voice')[1].click(), 1)");
    EXPECT_EQ(m_reader->Read(player).toString(), QUrl::fromLocalFile(second).toString());
    EXPECT_EQ(m_reader->Read(playing), QJsonValue(QJsonArray{false, true, false}));
    // The sound lasts 0.2 seconds, so the ten seconds allow for a slow start of playback.
    EXPECT_EQ(m_reader->ReadUntil(playing, [](const QJsonValue& v) { return v == QJsonValue(QJsonArray{false, false, false}); },
                                  10000),
              QJsonValue(QJsonArray{false, false, false}));
    // A cleared mark alone could also come from a sound that failed to load. No error together
    // with ended shows that it played through.
    EXPECT_TRUE(m_reader->Read("document.getElementById('voicePlayer').error === null").toBool());
    EXPECT_TRUE(m_reader->Read("document.getElementById('voicePlayer').ended").toBool());
}

// The history page shares the chat page's face table and pictures: every face
// shows its picture with the emoji it travels as for text.
TEST_F(HistoryWindowViewTest, EveryFaceShowsThePictureOfTheEmojiItTravelsAs)
{
    QJsonArray items;
    QString expected;
    for (int index = 0; index < Zelk::EmojiCodeTable::kCount; ++index) {
        // Faces are numbered from 1 in a message and from 0 in the table, so table entry 0 travels
        // as face 1.
        items.append(QJsonObject{{QStringLiteral("type"), 1}, {QStringLiteral("face"), index + 1}});
        const std::u16string emoji = Zelk::EmojiCodeTable::GetEmojiText(index);
        // The size is passed along because one emoji can take several UTF-16 units.
        expected += QString::fromUtf16(emoji.data(), static_cast<qsizetype>(emoji.size()));
    }
    // Nothing is added to the expected text for this face, so it must contribute neither text nor
    // a loaded picture to the two checks below.
    items.append(QJsonObject{{QStringLiteral("type"), 1}, {QStringLiteral("face"), 101}});
    const QJsonObject record{
        {QStringLiteral("msginfo"), QJsonObject{{QStringLiteral("msgid"), QStringLiteral("faces")},
                                                {QStringLiteral("msgidx"), 1},
                                                {QStringLiteral("sendtime"), 1476000000}}},
        {QStringLiteral("userinfo"),
         QJsonObject{{QStringLiteral("userid"), 42}, {QStringLiteral("username"), QStringLiteral("李四")}}},
        {QStringLiteral("content"), items}};
    const QString text = QString::fromUtf8(QJsonDocument(QJsonArray{record}).toJson(QJsonDocument::Compact));
    m_reader->Read("(insertMsgs2Mngr(" + QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
                                            .mid(1).chopped(1).toStdString() + "), 1)");
    const std::string faces = "document.querySelectorAll('#records .face, #records .face-text')";
    // A picture counts as complete once loading has ended, even if it failed, so this only tells
    // when to look; naturalWidth below tells whether there is a picture.
    const std::string loaded = "function (n) { return n.tagName !== 'IMG' || n.complete; }";
    ASSERT_TRUE(m_reader->ReadUntil("Array.prototype.every.call(" + faces + ", " + loaded + ")",
                                    [](const QJsonValue& v) { return v.toBool(); }).toBool());
    // Pictures give their emoji through alt, faces shown as text through their content. Joining
    // them in page order checks the sequence as well as each emoji.
    EXPECT_EQ(m_reader->Read("Array.prototype.map.call(" + faces + ", function (n) { return n.alt || n.textContent; })"
                             ".join('')").toString().toStdString(),
              expected.toStdString());
    // A picture that failed to load has a natural width of 0, so a missing file makes the count
    // fall short.
    EXPECT_EQ(m_reader->Read("Array.prototype.filter.call(" + faces + ", function (n) { return n.naturalWidth > 0; })"
                             ".length").toInt(),
              int{Zelk::EmojiCodeTable::kCount});
}
