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
        const Entries removed = AddMenuEntriesWithoutRight([&](const std::string& name, bool& value) {
            auto it = c.rights.find(name);
            if (it == c.rights.end())
                return false;
            value = it->second;
            return true;
        });
        EXPECT_EQ(removed, c.removed);
    }
}

TEST(SessionPaneMenusTest, TheRecentMenuFitsItsSession)
{
    struct Case {
        const char* name;
        int type;
        int sessionId, creater, typeId, memberState;
        long long setTop;
        bool groupNormal;
        Entries removed, disabled;
    };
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
        QFile file(skin.first);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::string text = file.readAll().toStdString();
        for (const std::wstring& entry : skin.second)
            EXPECT_NE(text.find("name=\"" + Utf8(entry) + "\""), std::string::npos) << Utf8(entry);
    }
}
