// The recent list without widgets: time texts, the unread badge, the order
// of nodes, what a written record shows and the side records of drafts and
// mentions.
#include "main/session_label/RecentListModel.h"

#include "common/PeerText.h"
#include "common/StringHelper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace Zelk;

namespace {

// The tests drive a RecentListModel through the fixture below, with a clock the tests can move and
// a roster that knows one person. Put finds or adds the node for a record, writes the record into
// it and leaves the resulting look in m_look, where the tests read the title, line, time and
// badge. Writing does not reorder the nodes, so a test about order asks the model for a position
// or an order and applies it itself. Drafts and mentions are read back by session type and key
// rather than by node index.
constexpr int kOwnId = 100;

// Seconds of a local date and time (the tests run with TZ=UTC).
int64_t At(int year, int month, int day, int hour = 12, int minute = 0)
{
    // mktime wants years since 1900 and months from 0, so At(2026, 3, 15) fills in 126 and 2. It
    // reads the fields as local time, which is why the time zone has to be fixed before a test
    // calls this.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A negative value leaves it to mktime to find out whether summer time applies.
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

class RecentListModelTest : public ::testing::Test {
protected:
    // Runs once before the first fixture object is built, so the initialiser of m_now already sees
    // the fixed zone.
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // The lambdas made by Sources() hold this fixture's address, so the model must not outlive it.
    // As a member it cannot.
    RecentListModelTest() : m_model(Sources()) {}

    RecentListModel::Sources Sources()
    {
        RecentListModel::Sources s;
        s.ownUserId = kOwnId;
        // The clock reads m_now at each call, so a test that changes m_now moves the model's time
        // without building a new model.
        s.now = [this] { return m_now; };
        s.personName = [](int id, std::wstring& name) {
            // Only id 42 is on the roster. For other ids the name is left alone and false is
            // returned, which lets a test check the fallback to the name stored in the record.
            if (id != 42)
                return false;
            name = L"张三";
            return true;
        };
        // Widens byte by byte, which is right for ASCII only. A test that needs other characters
        // in the summary has to replace this source, as the peer text test does.
        s.summary = [](const Quarn::SESSION_INFO& r) { return std::wstring(r.lastMessage.begin(), r.lastMessage.end()); };
        return s;
    }

    // A pinned time of 0 means not pinned.
    static Quarn::SESSION_INFO Record(int type, int typeID, int64_t lastMsgTime, int64_t pinned = 0)
    {
        Quarn::SESSION_INFO r;
        r.sessionID = typeID * 10;
        r.sessionType = type;
        r.typeID = typeID;
        r.creater = kOwnId;
        r.typeName = "group";
        r.lastMsgTime = lastMsgTime;
        r.activeTime = lastMsgTime;
        r.setTopTime = pinned;
        // With -1 as the sender the line gets no name in front, so group records show plain
        // "hello" unless a test sets a sender.
        r.lastSender = -1;
        r.lastMessage = "hello";
        return r;
    }

    // Adds and writes a record; the node's index.
    size_t Put(const Quarn::SESSION_INFO& r, const std::wstring& draft = L"", bool selected = false)
    {
        // The lookup goes through SessionKey because the key is not the typeID for every kind:
        // types 4 and 6 have fixed keys. Putting the same session twice therefore rewrites one
        // node and adds no second one.
        int index = m_model.Find(r.sessionType, m_model.SessionKey(r));
        if (index < 0)
            index = m_model.Add(r.sessionType, m_model.SessionKey(r), false);
        RecentNodeLook look;
        // An EXPECT is needed here, since gtest's fatal ASSERT macros cannot be used in a function
        // that returns a value. The fifth argument says that the main window is visible.
        EXPECT_TRUE(m_model.Write(static_cast<size_t>(index), r, draft, selected, true, look));
        m_look = look;
        return static_cast<size_t>(index);
    }

    // The keys from top to bottom, which makes the order comparable in one line.
    std::vector<int> Keys() const
    {
        std::vector<int> keys;
        for (size_t i = 0; i < m_model.Size(); ++i)
            keys.push_back(m_model.At(i).key);
        return keys;
    }

    int64_t m_now = At(2026, 3, 15, 16, 0);
    RecentListModel m_model;
    RecentNodeLook m_look;
};

TEST_F(RecentListModelTest, TimeTextsNameThePartOfTodayYesterdayOrTheDate)
{
    // The pairs 05:59 and 06:00 fix the border between two parts of the day. The year appears only
    // when it differs from that of now, and a time of 0 or below gives an empty text.
    const struct {
        int64_t now;
        int64_t t;
        const wchar_t* text;
    } cases[] = {
        {At(2026, 3, 15, 16), At(2026, 3, 15, 0, 30), L"凌晨00:30"},
        {At(2026, 3, 15, 16), At(2026, 3, 15, 5, 59), L"凌晨05:59"},
        {At(2026, 3, 15, 16), At(2026, 3, 15, 6, 0), L"早上06:00"},
        {At(2026, 3, 15, 16), At(2026, 3, 15, 12, 5), L"中午12:05"},
        {At(2026, 3, 15, 16), At(2026, 3, 15, 14, 5), L"下午14:05"},
        {At(2026, 3, 15, 20), At(2026, 3, 15, 18, 0), L"晚上18:00"},
        {At(2026, 3, 15, 16), At(2026, 3, 14, 23, 0), L"昨天"},
        {At(2026, 4, 1, 9), At(2026, 3, 31, 23, 0), L"3月31日"}, // the day of the month only counts
        {At(2026, 3, 15, 16), At(2026, 1, 2, 8, 0), L"1月2日"},
        {At(2026, 1, 1, 9), At(2025, 12, 31, 22, 0), L"2025年12月31日"},
        {At(2026, 3, 15, 16), 0, L""},
        {At(2026, 3, 15, 16), -5, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatRecentTime(c.t, c.now), c.text) << c.t;
}

TEST_F(RecentListModelTest, TheBadgeShowsUpTo99AndNothingForNoneOrANegativeDifference)
{
    // 99 and 100 are the two sides of the limit: 99 keeps the narrow width of 16, while 100 turns
    // into "99+" and needs 36.
    const struct {
        int count;
        const wchar_t* text;
        int width;
        bool visible;
    } cases[] = {{0, L"", 0, false}, {1, L"1", 16, true}, {99, L"99", 16, true}, {100, L"99+", 36, true},
                 {-3, L"", 0, false}};
    for (const auto& c : cases) {
        const UnreadBadge badge = MakeUnreadBadge(c.count);
        EXPECT_EQ(badge.text, c.text) << c.count;
        EXPECT_EQ(badge.width, c.width) << c.count;
        EXPECT_EQ(badge.visible, c.visible) << c.count;
    }
}

TEST_F(RecentListModelTest, UnreadCountsOnlyWhileTheNodeIsNotShownOrTheUserIsAMember)
{
    Quarn::SESSION_INFO r = Record(1, 7, m_now);
    // The count is the newest index minus the read index, here 41 - 40 = 1.
    r.maxMessageIndex = 41;
    r.userReadIndex = 40;
    const size_t index = Put(r);
    EXPECT_EQ(m_look.badge.text, L"1");
    RecentNodeLook look;
    ASSERT_TRUE(m_model.Write(index, r, L"", true, true, look));
    EXPECT_FALSE(look.badge.visible) << "selected in a visible main window";
    ASSERT_TRUE(m_model.Write(index, r, L"", true, false, look));
    EXPECT_TRUE(look.badge.visible) << "selected but the main window is hidden";
    // The difference is still 1 and the node is not selected, so the member state alone hides the
    // badge.
    r.memberState = 1;
    ASSERT_TRUE(m_model.Write(index, r, L"", false, true, look));
    EXPECT_FALSE(look.badge.visible) << "no longer a member";
    r.memberState = 0;
    // 41 - 45 = -4, which has to count as nothing unread.
    r.userReadIndex = 45; // a read mark ahead of the newest index
    ASSERT_TRUE(m_model.Write(index, r, L"", false, true, look));
    EXPECT_FALSE(look.badge.visible);
}

TEST_F(RecentListModelTest, PinnedSessionsComeFirstThenTheNewestActivity)
{
    Put(Record(0, 1, At(2026, 3, 10)));
    Put(Record(0, 2, At(2026, 3, 14)));
    Put(Record(0, 3, At(2026, 3, 1), At(2026, 3, 2)));  // pinned, old
    Put(Record(0, 4, At(2026, 3, 12), At(2026, 3, 5))); // pinned later
    // The nodes are still in the order they were put in, 1 to 4, until this applies the sorted
    // order.
    m_model.ApplyOrder(m_model.SortedOrder());
    EXPECT_EQ(Keys(), (std::vector<int>{4, 3, 2, 1}));

    // A new message moves one node with one walk.
    Quarn::SESSION_INFO newer = Record(0, 1, At(2026, 3, 15));
    // The node is rewritten in place at index 3. Its activity of 15 March beats key 2 with 14
    // March, but it may not pass the two pinned nodes at 0 and 1, so its position is 2.
    const size_t index = Put(newer);
    const size_t to = m_model.SortPosition(index);
    EXPECT_EQ(to, 2u) << "below the pinned ones";
    m_model.Move(index, to);
    EXPECT_EQ(Keys(), (std::vector<int>{4, 3, 1, 2}));

    // A draft counts as activity.
    const size_t old = static_cast<size_t>(m_model.Find(0, 2));
    m_now = At(2026, 3, 16);
    // The draft is stamped with the clock, 16 March, so key 2 outranks key 1 with 15 March
    // although its own message is from the 14th. The index in old stays valid because Put moves
    // nothing.
    Put(Record(0, 2, At(2026, 3, 14)), L"draft");
    EXPECT_EQ(m_model.SortPosition(old), 2u);
}

TEST_F(RecentListModelTest, AMovedNodeWithEqualActivityStaysAtOrBelowItsPlace)
{
    // All three have the same activity and sit at indexes 0 to 2. Equal nodes must not overtake
    // one another, or rewriting a node without news would make the list jump.
    for (int key : {1, 2, 3})
        Put(Record(0, key, At(2026, 3, 10)));
    EXPECT_EQ(m_model.SortPosition(0), 0u);
    EXPECT_EQ(m_model.SortPosition(1), 1u);
    EXPECT_EQ(m_model.SortPosition(2), 2u);
}

TEST_F(RecentListModelTest, TitlesFollowTheSessionKind)
{
    // A one-to-one session made by somebody else carries the own id as typeID, so its title is the
    // creator's name. If the own user made it, the roster name of typeID wins over the stored "x".
    // Equal typeID and creater mark the phone session.
    const struct {
        int type, typeID, creater;
        const char* typeName;
        const char* createrName;
        const wchar_t* title;
    } cases[] = {
        {4, 999, kOwnId, "x", "", L"广播消息"},
        {6, 998, kOwnId, "x", "", L"短信"},
        {1, 7, kOwnId, "项目组", "", L"项目组"},
        {0, 55, 55, "x", "", L"我的手机"},
        {0, kOwnId, 42, "x", "李四", L"李四"},
        {0, 42, kOwnId, "x", "", L"张三"},
        {0, 43, kOwnId, "王五", "", L"王五"}, // not in the roster
    };
    for (const auto& c : cases) {
        Quarn::SESSION_INFO r;
        r.sessionType = c.type;
        r.typeID = c.typeID;
        r.creater = c.creater;
        r.typeName = c.typeName;
        r.createrName = c.createrName;
        EXPECT_EQ(m_model.SessionTitle(r), c.title) << c.type << "/" << c.typeID;
    }
}

TEST_F(RecentListModelTest, PseudoSessionsAndOwnPhoneNodesAreNamedAndFound)
{
    Quarn::SESSION_INFO broadcast = Record(4, 5555, m_now);
    // The typeID of 5555 plays no part: these two kinds have one fixed key each.
    EXPECT_EQ(m_model.SessionKey(broadcast), 1213);
    Quarn::SESSION_INFO sms = Record(6, 5556, m_now);
    EXPECT_EQ(m_model.SessionKey(sms), 1214);

    // The name holds the type and the key, 0 and 100, and parsing must give both back.
    EXPECT_EQ(RecentListModel::NodeName(0, kOwnId, true), L"RecentContactsTreefix_A0_100");
    int type = -1;
    int key = -1;
    ASSERT_TRUE(RecentListModel::ParseNodeName(L"RecentContactsTreefix_A0_100", type, key));
    EXPECT_EQ(type, 0);
    EXPECT_EQ(key, kOwnId);

    // An own phone node and a plain node may share type and key. The phone node is found while it
    // is alone, but once both exist the plain one at index 1 wins over the earlier index 0.
    m_model.Add(0, kOwnId, true);
    bool ownPhone = false;
    EXPECT_EQ(m_model.Find(0, kOwnId, &ownPhone), 0);
    EXPECT_TRUE(ownPhone);
    m_model.Add(0, kOwnId, false);
    EXPECT_EQ(m_model.Find(0, kOwnId, &ownPhone), 1) << "the plain node first";
    EXPECT_FALSE(ownPhone);
}

TEST_F(RecentListModelTest, SharedSessionsPrefixTheSenderUnlessOwnOrAnEvent)
{
    // The name is put in front for types 1 and 2 only, and not for the own id, a sender of -1 or
    // content type 6.
    const struct {
        int type, sender, contentType;
        const wchar_t* line;
    } cases[] = {
        {1, 42, 1, L"小明: hello"}, {2, 42, 1, L"小明: hello"}, {1, kOwnId, 1, L"hello"},
        {1, 42, 6, L"hello"},       {1, -1, 1, L"hello"},      {0, 42, 1, L"hello"},
    };
    for (const auto& c : cases) {
        // The cases of type 1 all write to key 71, so a prefix left over from the case before
        // would show up.
        Quarn::SESSION_INFO r = Record(c.type, 70 + c.type, m_now);
        r.lastSender = c.sender;
        r.senderName = "小明";
        r.contentType = c.contentType;
        Put(r);
        EXPECT_EQ(m_look.line, c.line) << c.type << "/" << c.sender << "/" << c.contentType;
    }
}

TEST_F(RecentListModelTest, MentionsAndDraftsMarkTheLineUntilTheSessionIsSelected)
{
    Quarn::SESSION_INFO r = Record(1, 7, m_now);
    r.atState = 1;
    r.atMsgID = 9;
    const size_t index = Put(r);
    EXPECT_EQ(m_look.line, L"[有人@我]hello");
    EXPECT_EQ(m_look.lineColour, kRecentMarkedColour);
    RecentTagInfo tag;
    ASSERT_TRUE(m_model.GetTag(1, 7, tag));
    EXPECT_EQ(tag.atMsg.atMsgID, 9);

    r.atState = 0;
    Put(r, L"", true); // written while selected: the mention is seen
    EXPECT_EQ(m_look.line, L"hello");
    EXPECT_EQ(m_look.lineColour, kRecentPlainColour);

    // Moves the clock off the message time, so that the draft's time can be told apart from it.
    m_now += 60;
    Put(r, L"Draft");
    EXPECT_EQ(m_look.line, L"[草稿]Draft");
    ASSERT_TRUE(m_model.GetTag(1, 7, tag));
    const int64_t draftTime = tag.draftTime;
    EXPECT_EQ(draftTime, m_now);
    EXPECT_EQ(m_model.At(index).record.draftTime, draftTime);

    m_now += 60;
    Put(r, L"DRAFT"); // the same text in other letter case keeps its time
    ASSERT_TRUE(m_model.GetTag(1, 7, tag));
    EXPECT_EQ(tag.draftTime, draftTime);
    Put(r, L"Draft", true);
    EXPECT_EQ(m_look.line, L"hello") << "the selected node shows no draft";
    // Nor its time: a change to the open session's record (pinned, say)
    // keeps the time of its last message.
    const std::wstring messageTime = FormatRecentTime(r.lastMsgTime, m_now);
    r.setTopTime = m_now;
    Put(r, L"typing", true);
    EXPECT_EQ(m_look.timeText, messageTime);
    r.setTopTime = 0;

    RecentNodeLook look;
    // An empty draft removes the old one: the line falls back to the summary and the draft time to
    // 0, without a new record being written.
    m_model.ShowDraft(index, L"", look);
    EXPECT_EQ(look.line, L"hello");
    EXPECT_EQ(m_model.At(index).record.draftTime, 0);
}

// Summaries and titles alike: a group's name is whatever its owner typed.
TEST_F(RecentListModelTest, RowsShowPeerTextOnOneLineAndCutShort)
{
    // The source below captures this by reference, so assigning to it changes what the next write
    // shows. It is declared before the model in order to outlive it.
    std::wstring summary;
    RecentListModel::Sources sources = Sources();
    sources.summary = [&summary](const Quarn::SESSION_INFO&) { return summary; };
    RecentListModel model(sources);
    const size_t index = static_cast<size_t>(model.Add(1, 7, false));
    const std::wstring at = L"[有人@我]";
    // Each unwanted character becomes one space and runs are not merged, so "\r\n" gives two.
    // Spaces at the ends are trimmed, but after a notice the first one is no longer at an end and
    // stays. The notice's 6 characters count towards kMaxRowTextChars; the ellipsis does not.
    // Literals are split after a hex escape because a following b, c or e would be read as another
    // digit.
    const struct {
        const char* what;
        std::wstring text;
        std::wstring line;
        std::wstring atLine; // with the mention notice
    } cases[] = {
        {"line breaks", L"a\r\nb\nc", L"a  b c", at + L"a  b c"},
        {"line and paragraph separators", L"a\x2028" L"b\x2029" L"c", L"a b c", at + L"a b c"},
        {"a control character and NUL", std::wstring(L"a\x01" L"b\0c", 5), L"a b c", at + L"a b c"},
        {"bidirectional overrides and isolates", L"\x202E" L"exe.txt\x202C\x202A\x2066" L"b\x2069\x2067\x2068" L"c",
         L"exe.txt   b   c", at + L" exe.txt   b   c"},
        {"a long text", std::wstring(300, L'长'), std::wstring(kMaxRowTextChars, L'长') + L"…",
         at + std::wstring(kMaxRowTextChars - at.size(), L'长') + L"…"},
    };
    for (const auto& c : cases) {
        summary = c.text;
        Quarn::SESSION_INFO r = Record(1, 7, m_now);
        RecentNodeLook look;
        ASSERT_TRUE(model.Write(index, r, L"", false, true, look));
        EXPECT_EQ(look.line, c.line) << c.what;
        r.atState = 1;
        ASSERT_TRUE(model.Write(index, r, L"", false, true, look));
        EXPECT_EQ(look.line, c.atLine) << c.what;
        // Takes away the mention before the next case, whose first line is expected without the
        // notice. These writes are never selected, so the mention has not been seen.
        model.SetAtText(1, 7, L"");
        // The same text as the group's name: the title is cleaned as the line
        // (a stored name ends at a NUL, as all peer text the client reads).
        summary = L"hello";
        r.atState = 0;
        // Without a NUL, find gives npos and substr keeps the whole text.
        r.typeName = Zelk::WideToUtf8(c.text.substr(0, c.text.find(L'\0')));
        ASSERT_TRUE(model.Write(index, r, L"", false, true, look));
        // Cleaning replaces characters one for one, so the NUL's position in the raw text also
        // cuts the expected line: at 3, "a b c" becomes "a b".
        EXPECT_EQ(look.title, c.line.substr(0, c.text.find(L'\0'))) << c.what;
    }
    // A BEL, a NUL, and a name made of spaces and breaks only.
    Quarn::SESSION_INFO r = Record(1, 7, m_now);
    RecentNodeLook look;
    r.typeName = std::string("a\x01" "b\0c", 5);
    ASSERT_TRUE(model.Write(index, r, L"", false, true, look));
    EXPECT_EQ(look.title, L"a b");
    r.typeName = "\a周会\a";
    ASSERT_TRUE(model.Write(index, r, L"", false, true, look));
    EXPECT_EQ(look.title, L"周会");
    // The last three bytes are U+2028 in UTF-8. Everything turns into spaces and is trimmed away,
    // and no substitute title is made up.
    r.typeName = "\r\n \xE2\x80\xA8";
    ASSERT_TRUE(model.Write(index, r, L"", false, true, look));
    EXPECT_EQ(look.title, L"");
}

TEST_F(RecentListModelTest, ARecordOfAnotherSessionLeavesTheNodeUntouched)
{
    const size_t index = Put(Record(1, 7, m_now));
    RecentNodeLook look;
    // The key differs here and the type in the next line; either is enough to refuse. The time is
    // 10 seconds later so that a partial write would show in the node's record.
    EXPECT_FALSE(m_model.Write(index, Record(1, 8, m_now + 10), L"", false, true, look));
    EXPECT_FALSE(m_model.Write(index, Record(2, 7, m_now + 10), L"", false, true, look));
    EXPECT_EQ(m_model.At(index).record.lastMsgTime, m_now);
}

TEST_F(RecentListModelTest, SideRecordsOutliveTheirNodes)
{
    const size_t index = Put(Record(1, 7, m_now), L"unsent");
    m_model.Remove(index);
    EXPECT_EQ(m_model.Find(1, 7), -1);
    RecentTagInfo tag;
    ASSERT_TRUE(m_model.GetTag(1, 7, tag));
    EXPECT_EQ(tag.draftText, L"unsent");
}

} // namespace
