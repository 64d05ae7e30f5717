// The session pane's menus: which add-menu entries the user's rights leave,
// how a recent node's menu is cut down for its session, where it opens.
#include "main/session_label/SessionPaneControls.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>

using namespace DuiLib;
using Entries = std::vector<std::wstring>;

namespace {

std::string Utf8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

} // namespace

TEST(SessionPaneMenusTest, TheAddMenuKeepsWhatTheRightsAllow)
{
    struct Case {
        const char* name;
        std::map<std::string, bool> rights; // absent: not set at all
        Entries removed;
    };
    // Creating groups goes the other way from the other three rights: its entry stays unless the
    // right is set to false, while the SMS, meeting and broadcast entries stay only when theirs is
    // set to true. In the third case groups are false and SMS is true, so the group entry goes,
    // and the two absent rights take their entries along.
    const Case cases[] = {
        {"no rights set: groups only", {},
         {L"btnaddmenu_onsendsms", L"btnaddmenu_onmeetingphone", L"btnaddmenu_onbroad"}},
        {"everything granted",
         {{"zelk_perm_create_group", true},
          {"zelk_perm_send_sms", true},
          {"zelk_perm_meeting_audio", true},
          {"zelk_perm_send_broadcast", true}},
         {}},
        {"groups refused, SMS granted", {{"zelk_perm_create_group", false}, {"zelk_perm_send_sms", true}},
         {L"btnaddmenu_oncreatgroup", L"btnaddmenu_onmeetingphone", L"btnaddmenu_onbroad"}},
        {"set but false", {{"zelk_perm_send_broadcast", false}, {"zelk_perm_meeting_audio", true}},
         {L"btnaddmenu_onsendsms", L"btnaddmenu_onbroad"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The return value says whether the right is set at all and value carries its setting, so
        // an absent right can be told from a refused one. On false, value is left untouched.
        const Entries removed = AddMenuEntriesWithoutRight([&](const std::string& name, bool& value) {
            auto it = c.rights.find(name);
            if (it == c.rights.end())
                return false;
            value = it->second;
            return true;
        });
        // Vectors compare element by element, so the order of the removed entries counts too, not
        // just which ones they are.
        EXPECT_EQ(removed, c.removed);
    }
}

TEST(SessionPaneMenusTest, TheRecentMenuFitsItsSession)
{
    struct Case {
        const char* name;
        int type;
        // A session id of 0 marks a session known only here, which can be neither pinned nor
        // unpinned. A creater equal to typeId marks the user's own devices, and memberState 1 a
        // group the user has left.
        int sessionId, creater, typeId, memberState;
        // Zero is unpinned and a time is pinned. The plan drops the entry that would repeat the
        // present state, so 1700000000 leaves only the unpin entry of the two.
        long long setTop;
        bool groupNormal;
        Entries removed, disabled;
    };
    // The expected lists keep the plan's order: pin or unpin first, then what the session type
    // rules out. A group left by the user shows how the lists differ: setTop 0 and type 1 remove
    // two entries, while memberState 1 leaves the info entry in the menu but disabled.
    const Case cases[] = {
        {"one-to-one, unpinned", 0, 5, 10001, 10002, 0, 0, true, {L"recent_cancel_session_top"}, {}},
        {"one-to-one, pinned", 0, 5, 10001, 10002, 0, 1700000000, true, {L"recent_set_session_top"}, {}},
        {"only known here: neither pin nor unpin", 0, 0, 10001, 10002, 0, 0, true,
         {L"recent_set_session_top", L"recent_cancel_session_top"}, {}},
        {"own devices: no info card", 0, 5, 10001, 10001, 0, 0, true,
         {L"recent_cancel_session_top", L"recent_read_session_data"}, {}},
        {"group", 1, 8, 10001, 6001, 0, 0, true, {L"recent_cancel_session_top", L"recent_add_contact"}, {}},
        {"group left", 1, 8, 10001, 6001, 1, 0, true, {L"recent_cancel_session_top", L"recent_add_contact"},
         {L"recent_read_session_data"}},
        {"group dissolved", 1, 8, 10001, 6001, 0, 0, false, {L"recent_cancel_session_top", L"recent_add_contact"},
         {L"recent_read_session_data"}},
        {"discussion", 2, 9, 10001, 7001, 0, 0, true,
         {L"recent_cancel_session_top", L"recent_send_power", L"recent_conference_call", L"recent_send_email"}, {}},
        {"broadcast: no info card", 4, 3, 10001, 1213, 0, 0, true,
         {L"recent_cancel_session_top", L"recent_read_session_data"}, {}},
        {"type 6: no info card", 6, 3, 10001, 1, 0, 0, true,
         {L"recent_cancel_session_top", L"recent_read_session_data"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quarn::SESSION_INFO record;
        record.sessionID = c.sessionId;
        record.creater = c.creater;
        record.typeID = c.typeId;
        record.memberState = c.memberState;
        record.setTopTime = c.setTop;
        const RecentMenuPlan plan = PlanRecentMenu(c.type, record, c.groupNormal);
        EXPECT_EQ(plan.removed, c.removed);
        EXPECT_EQ(plan.disabled, c.disabled);
    }
}

// The switch lies 128 pixels above the screen's bottom. With a height of 1080, 952 still gives
// left alignment alone, and 953, one pixel lower, adds the bottom flag.
TEST(SessionPaneMenusTest, NearTheScreensBottomTheRecentMenuOpensUpwards)
{
    EXPECT_EQ(RecentMenuAlignment(500, 1080), static_cast<DWORD>(eMenuAlignment_Left));
    EXPECT_EQ(RecentMenuAlignment(1080 - 128, 1080), static_cast<DWORD>(eMenuAlignment_Left));
    EXPECT_EQ(RecentMenuAlignment(1080 - 127, 1080), static_cast<DWORD>(eMenuAlignment_Left | eMenuAlignment_Bottom));
}

TEST(SessionPaneMenusTest, TheMenuSkinsHoldEveryEntryTheRulesName)
{
    // An entry the rules name but the skin lacks would silently stay in the
    // menu or never be offered.
    const std::pair<const char*, Entries> skins[] = {
        {"Res/main/xml/BtnAddMenu.xml",
         {L"btnaddmenu_oncreatgroup", L"btnaddmenu_onsendsms", L"btnaddmenu_onmeetingphone", L"btnaddmenu_onbroad"}},
        {"Res/main/xml/recent/RecentMenu.xml",
         {L"recent_set_session_top", L"recent_cancel_session_top", L"recent_read_session_data",
          L"recent_remove_session", L"recent_add_contact", L"recent_send_power", L"recent_conference_call",
          L"recent_send_email", L"recent_message_note"}},
    };
    for (const auto& skin : skins) {
        SCOPED_TRACE(skin.first);
        // The path is relative, so the test has to run from the directory that holds Res. A failed
        // open ends the whole test at the assertion below.
        QFile file(skin.first);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The skin is searched as plain text and not parsed, so an entry is found only when its
        // name attribute is written with double quotes and no spaces around the equals sign.
        const std::string text = file.readAll().toStdString();
        for (const std::wstring& entry : skin.second)
            EXPECT_NE(text.find("name=\"" + Utf8(entry) + "\""), std::string::npos) << Utf8(entry);
    }
}

// ---- what the controls start -------------------------------------------------------------------

namespace {

// The session tab as the controls see it: a selected group session.
class FakeHost : public ISessionPaneHost {
public:
    // With nothing selected it returns before touching the out parameters. The key (6001) and the
    // session id (8001) differ, so a recorded call shows which of them was passed on.
    CControlUI* GetSelectedNode(int& type, int& key, Quarn::SESSION_INFO& record) override
    {
        if (!selected)
            return nullptr;
        type = 1;
        key = 6001;
        record.sessionID = 8001;
        return &node;
    }
    bool HasSessionWindow(int, int) override { return true; }
    void DeleteSession(CControlUI* n) override { calls.push_back(n == &node ? "delete selected" : "delete other"); }
    void SetTopSession(int id, int type, int key) override { calls.push_back(Call("pin", id, type, key)); }
    void CancelTopSession(int id, int type, int key) override { calls.push_back(Call("unpin", id, type, key)); }
    void ShowDeleteButton(CControlUI*, bool show) override { calls.push_back(show ? "show delete" : "hide delete"); }
    CWindowWnd* MakeUserCard(HWND, int userId) override
    {
        calls.push_back("user card " + std::to_string(userId));
        return nullptr;
    }
    CWindowWnd* MakeGroupCard(HWND, int id, bool discussion) override
    {
        calls.push_back((discussion ? "discussion card " : "group card ") + std::to_string(id));
        return nullptr;
    }
    ISessionSearchFrame* GetSearchFrame() override { return nullptr; }
    void CloseBroadcastResultPopup() override { calls.push_back("close pop-up"); }

    static std::string Call(const char* what, int id, int type, int key)
    {
        return std::string(what) + " " + std::to_string(id) + " " + std::to_string(type) + " " + std::to_string(key);
    }

    CControlUI node;
    bool selected = true;
    std::vector<std::string> calls;
};

} // namespace

TEST(SessionPaneControlsTest, RecentMenuEntriesAndTimersReachTheirActions)
{
    CPaintManagerUI pm;
    FakeHost host;
    CSessionPaneControls controls(pm, nullptr, host, nullptr);
    // Pinning passes session id, type and key, while a group's info card is asked for by the key
    // 6001. The last three entries must not reach the host at all.
    const std::pair<const wchar_t*, std::vector<std::string>> entries[] = {
        {L"recent_set_session_top", {"pin 8001 1 6001"}},
        {L"recent_cancel_session_top", {"unpin 8001 1 6001"}},
        {L"recent_read_session_data", {"group card 6001"}},
        {L"recent_remove_session", {"delete selected"}},
        {L"recent_add_contact", {}},
        {L"recent_message_note", {}},
        {L"btnsettingmenu_logout", {}},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(Utf8(e.first));
        host.calls.clear();
        // Windows gives the same message number for the same string throughout a session, so
        // registering the entry name here yields the number the controls know it by. The result is
        // 0 for entries that do nothing as well.
        EXPECT_EQ(controls.OnRecentMenuCommand(RegisterWindowMessage(e.first)), 0);
        EXPECT_EQ(host.calls, e.second);
    }
    // Without a selected node nothing happens.
    host.selected = false;
    host.calls.clear();
    // A delete passed on with a null node would be recorded as "delete other" and fail the check.
    controls.OnRecentMenuCommand(RegisterWindowMessage(L"recent_remove_session"));
    EXPECT_TRUE(host.calls.empty());

    // Only the broadcast result pop-up's two timers close it.
    for (const UINT_PTR id : {UINT_PTR(1119), UINT_PTR(2001), UINT_PTR(2005)})
        controls.OnTimer(id);
    EXPECT_EQ(host.calls, std::vector<std::string>({"close pop-up", "close pop-up"}));
}

TEST(SessionPaneControlsTest, TheDeleteButtonRemovesTheNodeFourLevelsUp)
{
    CPaintManagerUI pm;
    // node > layout > layout > layout > button, as the node's skin nests it.
    auto* node = new CContainerUI;
    CContainerUI* parent = node;
    // Three layouts and then the button put the button four parent steps below node.
    for (int i = 0; i < 3; ++i) {
        auto* layout = new CContainerUI;
        parent->Add(layout);
        parent = layout;
    }
    auto* button = new CButtonUI;
    button->SetName(L"btn_delrssion");
    parent->Add(button);
    // FakeHost compares with its own node member, which isn't part of this tree, so this host
    // compares with the tree's top node instead.
    struct OtherHost : FakeHost {
        CControlUI* expected = nullptr;
        void DeleteSession(CControlUI* n) override { calls.push_back(n == expected ? "delete node" : "delete other"); }
    } other;
    other.expected = node;
    CSessionPaneControls deleting(pm, nullptr, other, nullptr);
    TNotifyUI click;
    click.sType = DUI_MSGTYPE_CLICK;
    click.pSender = button;
    deleting.OnClick(click);
    EXPECT_EQ(other.calls, std::vector<std::string>({"delete node"}));
    // Destroying the top container also destroys the layouts and the button it holds, so they
    // aren't deleted one by one.
    delete node;
}
