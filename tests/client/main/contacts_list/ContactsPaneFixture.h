// The contacts page of the main window's skin in a window of its own, over a
// real roster store, with every server request the tabs make recorded instead
// of sent and the messages they post to the main window caught.
#pragma once

#include "ZelkRosterDB.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/CustomControls.h"
#include "main/WinMessageBox.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/search_session/SearchSessionFrame.h"
#include "main/summaries/SessionSharedIcon.h"

#include <EventWait.h>

#include <win/MessageWindow.h>

#include <QApplication>
#include <QDir>
#include <QWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace ContactsPane {

using zelktest::Pump;

using namespace DuiLib;

inline std::string N(long long v) { return std::to_string(v); }

// What the tabs asked of the server and posted to the main window, in order;
// the contact list's worker records from its own thread.
inline std::mutex& SentMutex()
{
    // A static inside an inline function is one object for the whole program, however many test
    // files include this header, and its creation on first use is thread-safe.
    static std::mutex mutex;
    return mutex;
}

inline std::vector<std::string>& SentTexts()
{
    // To be touched with SentMutex held, as Record and TakeSent do; the reference returned here
    // carries no protection of its own.
    static std::vector<std::string> sent;
    return sent;
}

inline void Record(std::string text)
{
    std::lock_guard<std::mutex> lock(SentMutex());
    SentTexts().push_back(std::move(text));
}

// Swaps the list out under the lock, so reading also empties it. Each call returns what was
// recorded since the previous one, and a test can check one step at a time.
inline std::vector<std::string> TakeSent()
{
    std::lock_guard<std::mutex> lock(SentMutex());
    std::vector<std::string> out;
    out.swap(SentTexts());
    return out;
}

// Joins the ids with commas: 1002 and 1003 give "1002,1003", and an empty list gives an empty
// text.
inline std::string Ids(const std::vector<int>& ids)
{
    std::string text;
    for (int id : ids)
        text += (text.empty() ? "" : ",") + N(id);
    return text;
}

// Each override writes down its arguments and returns a fixed value without calling the base
// class, so nothing is sent and no answer arrives. The remaining methods read the real store.
class RecordingRoster : public Zelk::ZelkRoster {
public:
    using ZelkRoster::ZelkRoster;
    bool ReqOneUserInfo(int id, const Ice::LocalObjectPtr& cookie) override
    {
        // Null when the cookie is missing or of another class, and then "?" is recorded as the
        // kind.
        Zelk::RosterCookiePtr c = Zelk::RosterCookiePtr::dynamicCast(cookie);
        Record("user " + N(id) + " kind " + (c ? N(c->GetType()) : "?"));
        return true;
    }
    bool ReqAddContact(const Zelk::AddContactRequest& request) override
    {
        Record("add contact " + Ids(request.userIds) + " by " + N(request.userId));
        return true;
    }
    bool ReqDelContact(const Zelk::DelContactRequest& request) override
    {
        Record("remove contact " + Ids(request.userIds) + " by " + N(request.userId));
        return true;
    }
    int ReqDepartmentMember(const std::string& tag, int did, int start, int count) override
    {
        Record("members " + tag + " " + N(did) + " " + N(start) + " " + N(count));
        return 0;
    }
    int ReqDepartmentList(int start, int count) override
    {
        Record("departments " + N(start) + " " + N(count));
        return 0;
    }
};

// The group side of the same arrangement: quitting a group is recorded but changes nothing in the
// store, so 7001 and 7002 stay there.
class RecordingGroup : public Zelk::ZelkGroup {
public:
    using ZelkGroup::ZelkGroup;
    bool ReqGetGroupInfo(int gid, int type, int requester) override
    {
        Record("group " + N(gid) + " type " + N(type) + " by " + N(requester));
        return true;
    }
    bool ReqUserQuitGroup(int gid, int type) override
    {
        Record("quit " + N(gid) + " type " + N(type));
        return true;
    }
    bool ReqGetUserGroup(int count) override
    {
        Record("user groups " + N(count));
        return true;
    }
};

// The main window's skin; the chats and cards it is asked for are recorded.
class Host : public DuiLib::WindowImplBase {
public:
    LPCTSTR GetWindowClassName() const override { return L"ContactsPaneTestHost"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"main/xml/MainFrame.xml"; }
    // Makes the custom controls by their tag in the skin. Any other tag gets a plain container, so
    // the result is not null for a tag missing here.
    DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override
    {
        const std::wstring tag(pstrClass);
        if (tag == L"StatusIcon")
            return new DuiLib::CStatusIconUI;
        if (tag == L"TabLayoutEx")
            return new DuiLib::CTabLayoutExUI;
        if (tag == L"OptionNum")
            return new DuiLib::COptionNumUI;
        if (tag == L"SearchSession")
            return new DuiLib::CSearchSessionUI;
        return new DuiLib::CContainerUI;
    }

protected:
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override
    {
        // Only writes the two parameters down; the message then goes on to the base class like any
        // other.
        if (msg == 4361)
            Record("open " + N(static_cast<long long>(w)) + " " + N(l));
        else if (msg == 5379)
            Record("info " + N(static_cast<long long>(w)) + " " + N(l));
        return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
    }
};

// Leaves type and state at zero, meaning an ordinary open department, and gives each one the same
// count of 3.
inline Zelk::DepartmentSummary Department(int did, int parent, int sort, const std::string& name)
{
    Zelk::DepartmentSummary d{};
    d.did = did;
    d.parent_id = parent;
    d.name = name;
    d.sort_id = sort;
    d.s_user_num = 3;
    return d;
}

// The type stays zero, so each row made here is a person and not a department.
inline Zelk::DepartmentMember Membership(int did, int id, const std::string& name, int sort, int state = 0)
{
    Zelk::DepartmentMember m{};
    m.did = did;
    m.member_id = id;
    m.name = name;
    m.sort_id = sort;
    m.state = state;
    return m;
}

// The user is 1001 of department 11 (研发中心 under 总部, 1); 1002 and 1003
// are his colleagues and frequent contacts, 7001 a group, 7002 a discussion.
class PaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new RecordingRoster(&m_store, nullptr);
        m_group = new RecordingGroup(&m_store, nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(m_roster);
        Zelk::ZelkGroup::SetInstanceForTesting(m_group);
        // Stands for a logged-in session. Code that asks LoginUnities who the user is gets 1001,
        // the first of the seeded persons.
        m_context = new Zelk::LoginUnities(nullptr, nullptr, Zelk::PasswordCipherSettings::Defaults());
        m_context->SetUserId(1001);
        Zelk::LoginUnities::SetInstanceForTesting(m_context);
        Zelk::SessionIconSources icons;
        icons.getPersonIcon = [](int, Quarn::PersonIcon&) { return false; };
        icons.getMemberSex = [](int, int&) { return false; };
        icons.askUserInfo = [](int) { return true; };
        icons.askHeadDownload = [](int) { return true; };
        icons.holdsPicture = [](const std::wstring&) { return false; };
        // Uses the directory of the test program, with a slash at the end so that relative paths
        // can be appended.
        icons.programDir = [] { return QCoreApplication::applicationDirPath().toStdWString() + L"/"; };
        icons.nowMs = [] { return int64_t(0); };
        Zelk::SetSessionIconSources(icons);
        Seed();
        // Throws away what was recorded up to here. Requests made while the window is created and
        // its tab selected, further down, do stay in the list.
        TakeSent();
        // Created after the stores, the session and the icon sources are in place, so controls can
        // look things up from the moment they exist.
        m_host.Create(nullptr, L"通讯录", DuiLib::WS_VISIBLE | DuiLib::WS_OVERLAPPEDWINDOW, 0);
        m_host.GetWidget()->resize(1000, 640);
        m_host.ShowWindow(true);
        // Items count from zero, so this picks the second page. The cast relies on CreateControl
        // having built this control as a CTabLayoutExUI.
        static_cast<DuiLib::CTabLayoutExUI*>(Find(L"tab_fun_information_display"))->SelectItem(1);
        Pump();
    }
    void TearDown() override
    {
        // Comes first, so a message box shown during closing cannot call a hook that refers to
        // locals of the finished test.
        DuiLib::SetMessageBoxShownHook(nullptr);
        // The order from here on matters: the tab goes while its window still exists, then the
        // window, and the global instances last, since closing may still look them up.
        BeforeHostCloses();
        m_host.Close();
        Pump();
        Zelk::ResetSessionIconSources();
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(nullptr);
        Zelk::ZelkGroup::SetInstanceForTesting(nullptr);
        // The list outlives the fixture, so leftovers would otherwise turn up in the next test.
        TakeSent();
    }
    // The tab under test goes before the window it lives on.
    virtual void BeforeHostCloses() {}

    void Seed()
    {
        // 11 has sort number 5 and 12 has 3, so with larger numbers first the user's own
        // department leads below 1.
        ASSERT_TRUE(m_store.SaveDepartmentSummaryList(
            {Department(1, 0, 1, "总部"), Department(11, 1, 5, "研发中心"), Department(12, 1, 3, "市场部")}));
        ASSERT_TRUE(m_store.SaveVisibleDepartmentList({1}));
        Zelk::UserSummarySeq persons;
        for (auto p : std::vector<std::pair<int, std::string>>{{1001, "王伟"}, {1002, "李娜"}, {1003, "张磊"}}) {
            Zelk::UserSummary s{};
            s.pid = p.first;
            s.name = p.second;
            s.signature = "签名" + N(p.first);
            s.department_id = 11;
            persons.push_back(s);
        }
        ASSERT_TRUE(m_store.SavePersonList(persons, Zelk::UserDetailInfoSeq()));
        ASSERT_TRUE(m_store.SaveDepartmentMemberList(
            {Membership(11, 1001, "王伟", 3), Membership(11, 1002, "李娜", 2), Membership(11, 1003, "张磊", 1)}));
        Zelk::ContactSeq contacts;
        // Each pair is id and type. The state stays zero, so all three count as current contacts;
        // type 1 marks 7002 as a discussion.
        for (auto c : std::vector<std::pair<int, int>>{{1002, 0}, {1003, 0}, {7002, 1}}) {
            Zelk::Contact contact{};
            contact.contact_id = c.first;
            contact.type = c.second;
            contacts.push_back(contact);
        }
        ASSERT_TRUE(m_store.SaveContactList(contacts));
        for (auto g : std::vector<std::pair<int, int>>{{7001, 0}, {7002, 1}}) {
            Zelk::GroupInfo info{};
            info.gid = g.first;
            info.type = g.second;
            // The type picks the name, so the two rows can be told apart by their text as well as
            // by id.
            info.gname = g.second ? "项目讨论" : "研发中心群";
            info.user_limit_num = 200;
            ASSERT_TRUE(m_store.SaveGroup(info));
        }
    }

    // Looks the control up by its name in the skin; the result belongs to the window and must not
    // be used after the window has closed.
    DuiLib::CControlUI* Find(const wchar_t* name) { return m_host.GetPaintManager().FindControl(name); }

    void Snapshot(const char* file)
    {
        // Layout and pending events are dealt with first, so the picture shows the state after the
        // test's last change.
        m_host.GetPaintManager().UpdateLayout();
        Pump();
        // A path relative to the working directory. mkpath also succeeds when the directory is
        // already there, and the suffix of the file name chooses the picture format.
        QDir().mkpath("screenshots");
        EXPECT_TRUE(m_host.GetWidget()->grab().save(QString("screenshots/") + file));
    }

    // Destruction runs from the bottom up: the window first, then the session, the two handles,
    // the store they point into, and at last the directory with the database file.
    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    IceUtil::Handle<RecordingRoster> m_roster;
    IceUtil::Handle<RecordingGroup> m_group;
    Zelk::LoginUnitiesPtr m_context;
    Host m_host;
};

} // namespace ContactsPane
