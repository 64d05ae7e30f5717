// The reply-list windows over a real configuration store: key indexes,
// limits, the chosen entry, and what is stored when.
#include "setting/SettingAutoReplyMessageFrame.h"
#include "setting/SettingFasterReplyMessageFrame.h"
#include "setting/WriteAutoReplyMessageFrame.h"

#include "main/WinMessageBox.h"

#include "ZelkConfigDB.h"
#include "ZelkShareData.h"

#include <EventWait.h>
#include <Screenshot.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// Hands a click notification straight to the window's Notify, as if the control had raised it. An
// unknown name fails the test but leaves only this helper, because ASSERT returns from the
// function it stands in.
void Click(WindowImplBase& window, const wchar_t* name)
{
    CControlUI* control = window.FindControl(name);
    ASSERT_NE(control, nullptr) << QString::fromStdWString(name).toStdString();
    TNotifyUI msg;
    msg.sType = L"click";
    msg.pSender = control;
    window.Notify(msg);
}

// Pumps first, so that pending layout and painting are done before the widget behind the window is
// captured.
void Picture(WindowImplBase& window, const char* name)
{
    Pump();
    EXPECT_TRUE(zelktest::SaveScreenshot(GetHostWidget(window.GetHWND()), name)) << name;
}

// One entry, used both for what a window shows and for what the store holds. The name is the key
// index, and the number is the position shown, which stays empty for stored entries.
struct Row {
    std::wstring number;
    std::wstring name;
    std::wstring text;
    bool marked;
    bool operator==(const Row& o) const
    {
        return number == o.number && name == o.name && text == o.text && marked == o.marked;
    }
};

// Lets gtest print a row in a failed comparison: number 2 with key 3, marked, reads 2/3/text*.
std::ostream& operator<<(std::ostream& out, const Row& r)
{
    return out << QString::fromStdWString(r.number + L"/" + r.name + L"/" + r.text).toStdString()
               << (r.marked ? "*" : "");
}

// Both windows work on m_config, a store in a temporary folder, so a test can act through a window
// and check the stored result without it.
class ReplyListTest : public ::testing::Test {
protected:
    ReplyListTest()
    {
        // EXPECT is used because ASSERT contains a return statement with a value, which a
        // constructor does not allow.
        EXPECT_TRUE(m_config.OpenDB(m_dir.filePath("Config.db").toStdString().c_str()));
        SetMessageBoxShownHook([this](CWinMessageBox& box) {
            m_boxes.push_back(box.GetMessageText());
            // Closing the box from the hook keeps a test from waiting for a user.
            box.Close(1);
        });
    }
    ~ReplyListTest() override
    {
        // Windows still open are closed and pumped while m_config, whose address they were given,
        // still exists. The hook is removed last, so a box raised during closing is still
        // answered.
        for (WindowImplBase* window : {static_cast<WindowImplBase*>(m_auto.get()),
                                       static_cast<WindowImplBase*>(m_quick.get())}) {
            if (window && window->GetHWND())
                window->Close(1);
        }
        Pump();
        SetMessageBoxShownHook(nullptr);
    }

    void OpenAuto()
    {
        // Replaces an earlier frame, so a test that opens the list a second time closes the first
        // window beforehand.
        m_auto = std::make_unique<CSettingAutoReplyMessageFrame>(&m_config);
        // Takes the place of the editor: it records title and text, then answers with the next
        // queued text. With nothing queued it returns an empty text, which counts as a cancelled
        // edit.
        m_auto->SetEditorRunner([this](HWND, const std::wstring& title, const std::wstring& text) {
            m_editorCalls.push_back(title + L":" + text);
            if (m_editorAnswers.empty())
                return std::wstring();
            const std::wstring answer = m_editorAnswers.front();
            m_editorAnswers.pop_front();
            return answer;
        });
        ASSERT_TRUE(m_auto->Create(nullptr, L"自动回复", 0x100, 0));
        Pump();
    }

    void OpenQuick()
    {
        m_quick = std::make_unique<CSettingFasterReplyMessageFrame>(&m_config);
        ASSERT_TRUE(m_quick->Create(nullptr, L"快速回复", 0x100, 0));
        Pump();
    }

    // Reads the rows as they are shown. An entry counts as marked when its lab_selected control
    // has a background image.
    std::vector<Row> AutoRows()
    {
        std::vector<Row> rows;
        auto* list = m_auto->FindControl<CListUI>(L"list_message");
        for (int i = 0; list && i < list->GetCount(); ++i) {
            auto* row = dynamic_cast<CContainerUI*>(list->GetItemAt(i));
            rows.push_back({row->FindSubControl(L"lab_index")->GetText(), row->GetName(),
                            row->FindSubControl(L"lab_message")->GetText(),
                            !row->FindSubControl(L"lab_selected")->GetBkImage().empty()});
        }
        return rows;
    }

    // Reads the store and not the window, turning each UTF-8 text into wide text, so it also shows
    // what remains after a window is closed.
    std::vector<Row> Stored(bool quick)
    {
        Quarn::ReplyMessageList list;
        if (quick)
            m_config.GetFasterReplyMessageList(list);
        else
            m_config.GetAutoReplyMessageList(list);
        std::vector<Row> rows;
        for (const auto& r : list)
            rows.push_back({L"", std::to_wstring(r.key_index), QString::fromStdString(r.msg_value).toStdWString(),
                            r.selected});
        return rows;
    }

    // The quick-reply drop-down: (number shown, key index) of each item.
    std::vector<std::pair<std::wstring, std::wstring>> QuickItems()
    {
        std::vector<std::pair<std::wstring, std::wstring>> items;
        auto* combo = m_quick->FindControl<CComboUI>(L"combo_faster_message_index");
        for (int i = 0; combo && i < combo->GetCount(); ++i)
            items.emplace_back(combo->GetItemAt(i)->GetText(), combo->GetItemAt(i)->GetName());
        return items;
    }
    CComboUI* Combo() { return m_quick->FindControl<CComboUI>(L"combo_faster_message_index"); }
    CRichEditUI* QuickBox() { return m_quick->FindControl<CRichEditUI>(L"richedit_faster_message"); }

    // The order of these members matters: the store takes the address of m_share and its file lies
    // in m_dir, while the windows take the address of m_config. Members are destroyed in reverse,
    // so the windows go first and the folder last.
    QTemporaryDir m_dir;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkConfigDB m_config{&m_share};
    std::unique_ptr<CSettingAutoReplyMessageFrame> m_auto;
    std::unique_ptr<CSettingFasterReplyMessageFrame> m_quick;
    // Answers for the coming editor calls, used up from the front.
    std::deque<std::wstring> m_editorAnswers;
    // Title and initial text of each editor call with a colon between them; adding starts with an
    // empty text, so nothing follows the colon.
    std::vector<std::wstring> m_editorCalls;
    std::vector<std::wstring> m_boxes;
};

} // namespace

// ---- automatic replies -------------------------------------------------------------------

TEST_F(ReplyListTest, KeyIndexesStayWithTheirEntriesAndTheNextOneIsNew)
{
    OpenAuto();
    EXPECT_TRUE(AutoRows().empty());
    m_editorAnswers = {L"在开会", L"稍后回复", L"出差中"};
    for (int i = 0; i < 3; ++i)
        Click(*m_auto, L"btn_add_message");
    EXPECT_EQ(m_editorCalls, (std::vector<std::wstring>{L"添加自动回复:", L"添加自动回复:", L"添加自动回复:"}));
    EXPECT_EQ(AutoRows(), (std::vector<Row>{{L"1", L"1", L"在开会", false},
                                            {L"2", L"2", L"稍后回复", false},
                                            {L"3", L"3", L"出差中", true}}))
        << "each new entry becomes the chosen one";

    // Deleting the chosen second entry chooses the one that moves up.
    auto* list = m_auto->FindControl<CListUI>(L"list_message");
    // The entry with key 2 goes, and the third moves up: it now shows number 2 but keeps key 3.
    list->SelectItem(1);
    Click(*m_auto, L"btn_del_message");
    EXPECT_EQ(AutoRows(), (std::vector<Row>{{L"1", L"1", L"在开会", false}, {L"2", L"3", L"出差中", true}}));
    EXPECT_EQ(Stored(false), (std::vector<Row>{{L"", L"1", L"在开会", false}, {L"", L"3", L"出差中", true}}));

    m_editorAnswers = {L"休假"};
    Click(*m_auto, L"btn_add_message");
    // With keys 1 and 3 left, the new entry takes 4 and not the freed 2, while its shown number is
    // 3.
    EXPECT_EQ(AutoRows().back(), (Row{L"3", L"4", L"休假", true}));

    // The list opened again shows the store's entries, the chosen one marked,
    // and goes on with the next key.
    m_auto->Close(1);
    Pump();
    OpenAuto();
    EXPECT_EQ(AutoRows(), (std::vector<Row>{{L"1", L"1", L"在开会", false},
                                            {L"2", L"3", L"出差中", false},
                                            {L"3", L"4", L"休假", true}}));
    m_editorAnswers = {L"马上回来"};
    Click(*m_auto, L"btn_add_message");
    // The store held the keys 1, 3 and 4, so the fourth entry gets key 5 although the window is
    // new.
    EXPECT_EQ(AutoRows().back().name, L"5");
}

// Covers two answers that leave the store alone, an empty text when adding and the unchanged text
// when altering, and then the limit of ten.
TEST_F(ReplyListTest, CancelledOrUnchangedEditsStoreNothingAndTheEleventhIsRefused)
{
    OpenAuto();
    m_editorAnswers = {L""};
    Click(*m_auto, L"btn_add_message");
    EXPECT_TRUE(Stored(false).empty()) << "a cancelled editor adds nothing";

    m_editorAnswers = {L"原文"};
    Click(*m_auto, L"btn_add_message");
    // Two answers for two clicks: the first hands back the old text, the second a new one. The
    // editor is opened with the old text both times.
    m_editorAnswers = {L"原文", L"新的"};
    m_editorCalls.clear();
    Click(*m_auto, L"btn_alter_message");
    EXPECT_EQ(Stored(false), (std::vector<Row>{{L"", L"1", L"原文", true}}));
    Click(*m_auto, L"btn_alter_message");
    EXPECT_EQ(m_editorCalls, (std::vector<std::wstring>{L"修改自动回复:原文", L"修改自动回复:原文"}));
    EXPECT_EQ(Stored(false), (std::vector<Row>{{L"", L"1", L"新的", true}}));
    EXPECT_EQ(AutoRows().front().text, L"新的");

    // One entry exists already, so nine more reach the limit of ten.
    for (int i = 2; i <= 10; ++i) {
        m_editorAnswers = {L"回复" + std::to_wstring(i)};
        Click(*m_auto, L"btn_add_message");
    }
    EXPECT_EQ(AutoRows().size(), 10u);
    m_editorCalls.clear();
    // The answers are used up by now, so the entry count alone would not tell a refusal from a
    // cancelled edit; the empty call list and the box do.
    Click(*m_auto, L"btn_add_message");
    EXPECT_TRUE(m_editorCalls.empty()) << "no editor for an eleventh entry";
    EXPECT_EQ(m_boxes, (std::vector<std::wstring>{L"只能添加10条自动回复"}));
    EXPECT_EQ(Stored(false).size(), 10u);
    Picture(*m_auto, "Settings-auto-replies.png");
}

// Opens the real editor window, which the tests of the list replace with the runner set in
// OpenAuto.
TEST_F(ReplyListTest, TheEditorRefusesAnEmptyTextAndHandsBackWhatWasTyped)
{
    CWriteAutoReplyMessageFrame editor;
    ASSERT_TRUE(editor.Create(nullptr, L"添加自动回复", 0x100, 0));
    editor.SetReplyTitle(L"添加自动回复");
    Pump();
    EXPECT_EQ(editor.FindControl(L"lab_title")->GetText(), L"添加自动回复");
    Click(editor, L"btn_add_ok");
    EXPECT_EQ(m_boxes, (std::vector<std::wstring>{L"留言不能为空"}));
    EXPECT_TRUE(IsWindow(editor.GetHWND())) << "the editor stays open";

    editor.SetReplyText(L"我在开会");
    Picture(editor, "Settings-auto-reply-editor.png");
    Click(editor, L"btn_add_ok");
    Pump();
    // The text is read when the window is already gone, so the frame object has to keep it beyond
    // the life of its controls.
    EXPECT_EQ(editor.GetReplyText(), L"我在开会");
    EXPECT_FALSE(IsWindow(editor.GetHWND()));
}

// ---- quick replies -----------------------------------------------------------------------

TEST_F(ReplyListTest, AnEmptyListOffersOneEmptyEntryThatIsStoredOnlyWithText)
{
    OpenQuick();
    // This item exists in the window alone; closing without a text leaves the store empty.
    EXPECT_EQ(QuickItems(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"1", L"1"}}));
    EXPECT_EQ(Combo()->GetCurSel(), 0);
    // Another entry can be added only when the current one has a text, so this click brings the
    // box and the list stays at one item.
    Click(*m_quick, L"btn_add_message");
    EXPECT_EQ(m_boxes, (std::vector<std::wstring>{L"留言不能为空"}));
    EXPECT_EQ(QuickItems().size(), 1u);
    Click(*m_quick, L"btn_close");
    Pump();
    EXPECT_TRUE(Stored(true).empty());
}

// Leaving an entry is what saves the text in the box, whether by adding another, by selecting
// another or by closing the window.
TEST_F(ReplyListTest, SwitchingEntriesStoresTheTextLeftAndChoosesTheEntryReached)
{
    OpenQuick();
    QuickBox()->SetText(L"好的");
    Click(*m_quick, L"btn_add_message");
    EXPECT_EQ(QuickItems(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"1", L"1"}, {L"2", L"2"}}));
    EXPECT_EQ(QuickBox()->GetText(), L"");
    // Entry 1 is stored as it is left, but unmarked, because the new entry 2 is now the current
    // one. Entry 2 has no text yet and is therefore not in the store.
    EXPECT_EQ(Stored(true), (std::vector<Row>{{L"", L"1", L"好的", false}}));

    QuickBox()->SetText(L"收到");
    // Selecting the first item saves 收到 under key 2 before the box is filled with the text of key
    // 1; in the other order the typed text would be lost.
    Combo()->SelectItem(0);
    EXPECT_EQ(QuickBox()->GetText(), L"好的");
    EXPECT_EQ(Stored(true), (std::vector<Row>{{L"", L"1", L"好的", true}, {L"", L"2", L"收到", false}}));

    QuickBox()->SetText(L"好的，马上");
    Click(*m_quick, L"btn_close");
    Pump();
    EXPECT_EQ(Stored(true), (std::vector<Row>{{L"", L"1", L"好的，马上", true}, {L"", L"2", L"收到", false}}));
}

TEST_F(ReplyListTest, EmptyStoredEntriesGoDeletingRenumbersAndTheSixteenthIsRefused)
{
    // The entries are put into the store before the window opens, because empty ones are dropped
    // on opening.
    m_config.AddFasterReplyMessage({1, "一", false});
    m_config.AddFasterReplyMessage({2, "", false});
    m_config.AddFasterReplyMessage({3, "三", true});
    OpenQuick();
    EXPECT_EQ(QuickItems(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"1", L"1"}, {L"2", L"3"}}));
    // The entry without a text is gone from the store as well, not merely left out of the
    // drop-down.
    EXPECT_EQ(Stored(true), (std::vector<Row>{{L"", L"1", L"一", false}, {L"", L"3", L"三", true}}));
    EXPECT_EQ(QuickBox()->GetText(), L"三");

    Combo()->SelectItem(0);
    Click(*m_quick, L"btn_del_message");
    // Key 3 moves up to number 1 and becomes the chosen entry, keeping its key and its text.
    EXPECT_EQ(QuickItems(), (std::vector<std::pair<std::wstring, std::wstring>>{{L"1", L"3"}}));
    EXPECT_EQ(QuickBox()->GetText(), L"三");
    EXPECT_EQ(Stored(true), (std::vector<Row>{{L"", L"3", L"三", true}}));

    // Each round fills the current entry and adds an empty one, so 14 rounds turn one entry into
    // 15. The first entry has key 3, so the new ones get the keys 4 to 17.
    for (int i = 0; i < 14; ++i) {
        QuickBox()->SetText(L"回复" + std::to_wstring(i));
        Click(*m_quick, L"btn_add_message");
    }
    EXPECT_EQ(QuickItems().size(), 15u);
    EXPECT_EQ(QuickItems().back(), (std::pair<std::wstring, std::wstring>{L"15", L"17"}));
    QuickBox()->SetText(L"多一条");
    Click(*m_quick, L"btn_add_message");
    EXPECT_EQ(m_boxes, (std::vector<std::wstring>{L"只能添加15条快捷回复"}));
    EXPECT_EQ(QuickItems().size(), 15u);
    Picture(*m_quick, "Settings-quick-replies.png");

    // Deleting the last entry chooses the one before it, which takes what is
    // typed next.
    ASSERT_EQ(Combo()->GetCurSel(), 14);
    Click(*m_quick, L"btn_del_message");
    EXPECT_EQ(QuickItems().size(), 14u);
    EXPECT_EQ(Combo()->GetCurSel(), 13);
    // Round i typed its text into the entry with key i + 3, so key 16, now the last, holds the
    // text of round 13.
    EXPECT_EQ(QuickBox()->GetText(), L"回复13");
    QuickBox()->SetText(L"最后一条");
    Click(*m_quick, L"btn_close");
    Pump();
    // Key 17 went with the deleted entry, so the text typed afterwards is stored under key 16.
    EXPECT_EQ(Stored(true).back(), (Row{L"", L"16", L"最后一条", true}));
}
