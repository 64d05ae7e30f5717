// The @-mention pop-up from its own skin: which members it offers, in which
// order, how it sizes itself and what it reports to the chat window.
#include "main/session_frame/input/WndAt.h"

#include "WinTestSupport.h"

#include <EventWait.h>

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// State 0 is a present member and 1 one who has left. The record is value-initialised, so fields
// not set here are zero or empty.
Zelk::GroupMemberEx Member(int id, const char* name, const char* spelling, int state = 0)
{
    Zelk::GroupMemberEx m{};
    m.member_id = id;
    m.member_name = name;
    m.full_spell = spelling;
    m.state = state;
    return m;
}

// The pop-up is a real window owned by a recording window that stands in for the chat window, so
// tests can check both what is displayed and which messages reach the owner.
class WndAtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = wintest::CreateRecordingWindow(&recorder, L"chat");
        pop = new CWndAt(owner, 5);
        // WS_EX_NOACTIVATE keeps the pop-up from becoming the active window when clicked, so
        // typing can go on in the chat window.
        ASSERT_TRUE(pop->Create(owner, L"", WS_POPUP, WS_EX_NOACTIVATE));
        pop->MoveWindow(300, 200, 120, 100);
        Pump();
    }
    // The pop-up goes first: Windows destroys owned windows together with their owner, and the C++
    // object may only be deleted once its window is gone.
    void TearDown() override
    {
        win::DestroyWindow(pop->GetHWND());
        delete pop;
        win::DestroyWindow(owner);
    }
    std::vector<std::wstring> Rows() const
    {
        std::vector<std::wstring> rows;
        for (int i = 0; i < pop->GetList()->GetCount(); ++i)
            rows.push_back(pop->GetList()->GetItemAt(i)->GetText());
        return rows;
    }
    int Height() const
    {
        const RECT rc = pop->GetWindowRect();
        return rc.bottom - rc.top;
    }

    wintest::Recorder recorder;
    win::HWND owner = nullptr;
    CWndAt* pop = nullptr;
};

// Member 8 has left, and member 9 plays the own user, whom the caller must exclude by id. With {9}
// excluded, seven remain for an empty filter.
const Zelk::GroupMemberExSeq kGroup = {
    Member(1, "王芳", "wangfang"),   Member(2, "李雷", "lilei"),     Member(3, "张伟", "zhangwei"),
    Member(4, "陈静", "chenjing"),   Member(5, "刘洋", "liuyang"),   Member(6, "赵敏", "zhaomin"),
    Member(7, "孙丽", "sunli"),      Member(8, "离开", "likai", 1),  Member(9, "自己", "ziji"),
};

} // namespace

TEST_F(WndAtTest, SevenMatchesShowTheFirstFiveSortedByInitials)
{
    // The cut to five comes before the sorting: 孙丽 would sort ahead of 王芳, but is seventh in the
    // group and therefore missing.
    pop->FilterMembers(L"", kGroup, {9});
    // Members 1 to 5 in member order, then by initials: c, l, l, w, z.
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"陈静", L"李雷", L"刘洋", L"王芳", L"张伟"}));
    EXPECT_EQ(Height(), 100);
    EXPECT_TRUE(pop->IsVisible());
    EXPECT_EQ(pop->GetList()->GetCurSel(), 0);

    // Saving does not create directories, so the folder has to exist first; the path is relative
    // to the working directory.
    QDir().mkpath("screenshots");
    EXPECT_TRUE(pop->GetWidget()->grab().save("screenshots/WndAt.png"));
}

TEST_F(WndAtTest, FiltersByNameOrByPartOfTheSpelling)
{
    // The "zh" row shows that the initials of all characters count, not the full spelling: 赵敏 (zm)
    // comes before 张伟 (zw), although "zhangwei" sorts before "zhaomin" and 张伟 is earlier in the
    // group.
    struct Case {
        const wchar_t* filter;
        std::vector<std::wstring> rows;
    } cases[] = {
        {L"李", {L"李雷"}},
        {L"ang", {L"刘洋", L"王芳", L"张伟"}}, // inside the spelling
        {L"ANG", {}},                   // the spelling's own case only
        {L"wf", {}},                    // initials alone find nobody
        {L"lik", {}},                   // a member who left
        {L"ziji", {}},                  // the user himself
        {L"zh", {L"赵敏", L"张伟"}},
    };
    for (const Case& c : cases) {
        pop->FilterMembers(c.filter, kGroup, {9, 4});
        EXPECT_EQ(Rows(), c.rows) << QString::fromWCharArray(c.filter).toStdString();
        // Without a match the pop-up hides, so its height is only checked when there are rows: 20
        // pixels each, 60 for the three matches of "ang".
        EXPECT_EQ(pop->IsVisible(), !c.rows.empty());
        if (!c.rows.empty()) {
            EXPECT_EQ(Height(), static_cast<int>(c.rows.size()) * 20);
        }
    }
    // Already mentioned members (4) are left out too.
    pop->FilterMembers(L"chen", kGroup, {9, 4});
    EXPECT_TRUE(Rows().empty());
}

TEST_F(WndAtTest, EqualInitialsKeepMemberOrderAndTheKeysStayInsideTheList)
{
    // The three share the initials "ll". Sorting by the full spelling would move 李磊 (lilei) to the
    // front, so the order shows that ties are left as they came.
    const Zelk::GroupMemberExSeq group = {Member(1, "李亮", "liliang"), Member(2, "刘丽", "liuli"),
                                          Member(3, "李磊", "lilei")};
    pop->FilterMembers(L"l", group, {});
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"李亮", L"刘丽", L"李磊"}));

    int id = -1, type = -1;
    // The first row is already selected, so this must not move. Of the three steps down that
    // follow, two reach the last row and the third must stay there.
    pop->SelectPrevious();
    EXPECT_EQ(pop->GetSelectedMember(id, type), L"李亮");
    pop->SelectNext();
    pop->SelectNext();
    pop->SelectNext();
    EXPECT_EQ(pop->GetSelectedMember(id, type), L"李磊");
    EXPECT_EQ(id, 3);
    EXPECT_EQ(type, 0);

    // Nothing selected: the outputs stay as they were.
    pop->GetList()->SelectItem(-1);
    // A value no member has, so an unwanted write to the output would be noticed.
    id = 77;
    EXPECT_EQ(pop->GetSelectedMember(id, type), L"");
    EXPECT_EQ(id, 77);
}

TEST_F(WndAtTest, AClickedRowIsSentToTheChatWindowAndTheFocusGoesBack)
{
    AtMemberEntry chosen;
    recorder.hook = [&](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM, win::LRESULT*) {
        // The message carries only the address of the entry. It is copied while the message is
        // being handled, so the checks below do not depend on how long the pop-up keeps it.
        if (msg == UM_AT_SELECTED)
            chosen = *reinterpret_cast<const AtMemberEntry*>(w);
        return false;
    };
    pop->FilterMembers(L"zh", kGroup, {});
    // Raises the list's click notification directly, with no mouse input. Row 0 is 赵敏 because of
    // the order by initials.
    pop->GetPaintManager().SendNotify(pop->GetList()->GetItemAt(0), DUI_MSGTYPE_ITEMCLICK);
    EXPECT_EQ(chosen.name, L"赵敏");
    EXPECT_EQ(chosen.userId, 6);
    EXPECT_EQ(chosen.spelling, "zhaomin");

    // Members that arrive later are filtered with the filter already typed.
    pop->ShowMembers({Member(10, "郑州", "zhengzhou")}, {});
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"郑州"}));

    // When the pop-up gets the focus it must ask the chat window to take it back. Pumping before
    // the messages are read also covers a request that was posted rather than sent.
    win::SendMessage(pop->GetHWND(), win::WM_SETFOCUS, 0, 0);
    Pump();
    const auto messages = recorder.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), UM_AT_FOCUS_BACK), messages.end());
}
