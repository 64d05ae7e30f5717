// The department and frequent-contact answers over a real roster store, with
// the requests they chain recorded instead of sent: paging, the stamps they
// keep, what they announce and what a failure leaves behind.
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "ZelkRosterDB.h"
#include "login/LoginCookie.h"
#include "main/contacts_list/ZelkDepartmentManagerCallback.h"

#include <Ice/Ice.h>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

using namespace Zelk;

namespace {

// Texts added from any thread.
class TextLog {
public:
    void Add(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(text);
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// The requests the answers chain, as texts.
class RecordingRoster : public ZelkRoster {
public:
    using ZelkRoster::ZelkRoster;
    int ReqDepartmentList(int start, int count) override
    {
        Add("list " + std::to_string(start) + " " + std::to_string(count));
        return 0;
    }
    int ReqDepartmentMember(const std::string& tag, int did, int start, int count) override
    {
        return ReqDepartmentMemberPage(tag, did, start, count, 0);
    }
    int ReqDepartmentMemberPage(const std::string& tag, int did, int start, int count, int64_t newest) override
    {
        Add("member " + tag + " " + std::to_string(did) + " " + std::to_string(start) + " " + std::to_string(count));
        lastNewest = newest;
        return 0;
    }
    // What the last page asked for carries of the pull's stamps.
    std::atomic<int64_t> lastNewest{0};
    int ReqDepartmentVisible() override
    {
        Add("visible");
        return 0;
    }
    bool ReqUserInfo(const std::vector<int>& ids, const Ice::LocalObjectPtr& cookie, int mode) override
    {
        RosterCookiePtr c = RosterCookiePtr::dynamicCast(cookie);
        std::string text = "users";
        for (int id : ids)
            text += " " + std::to_string(id);
        Add(text + " kind " + (c ? std::to_string(c->GetType()) : "?") + " mode " + std::to_string(mode));
        return true;
    }
    bool ReqOneUserInfo(int id, const Ice::LocalObjectPtr& cookie) override
    {
        RosterCookiePtr c = RosterCookiePtr::dynamicCast(cookie);
        Add("one " + std::to_string(id) + " kind " + (c ? std::to_string(c->GetType()) : "?") + " id " +
            (c ? std::to_string(c->id) : "?"));
        return true;
    }
    std::vector<std::string> Sent() { return m_sent.All(); }

private:
    void Add(const std::string& text) { m_sent.Add(text); }
    TextLog m_sent;
};

class RecordingGroup : public ZelkGroup {
public:
    using ZelkGroup::ZelkGroup;
    bool ReqGetUserGroup(int count) override
    {
        counts.push_back(count);
        return true;
    }
    std::vector<int> counts;
};

// A store whose contact rows of the chosen ids cannot be written or removed.
class FailingStore : public Quarn::ZelkRosterDB {
public:
    bool SaveContactBrief(const int& contactId, const int& type, const int64_t& time) override
    {
        return !failing.count(contactId) && ZelkRosterDB::SaveContactBrief(contactId, type, time);
    }
    bool DeleteContact(const int& contactId) override
    {
        return !failing.count(contactId) && ZelkRosterDB::DeleteContact(contactId);
    }
    std::set<int> failing;
};

// The lines written to the Ice process logger.
class Lines : public Ice::Logger {
public:
    void print(const std::string& m) override { Add("print " + m); }
    void trace(const std::string& category, const std::string& m) override { Add("trace " + category + " " + m); }
    void warning(const std::string& m) override { Add("warning " + m); }
    void error(const std::string& m) override { Add("error " + m); }
    std::string getPrefix() override { return std::string(); }
    Ice::LoggerPtr cloneWithPrefix(const std::string&) override { return this; }
    std::vector<std::string> All() { return m_lines.All(); }

private:
    void Add(const std::string& line) { m_lines.Add(line); }
    TextLog m_lines;
};

class Announced : public sigslot::has_slots<> {
public:
    void Member(const std::string& tag, int did, const DepartmentMemberSeq& m)
    {
        events.push_back("member " + tag + " " + std::to_string(did) + " " + std::to_string(m.size()));
    }
    void Contacts(const ContactSeq& c) { events.push_back("contacts " + std::to_string(c.size())); }
    void Added(const AddContactRequest& r, bool ok)
    {
        events.push_back("added " + std::to_string(r.userIds.size()) + (ok ? " ok" : " failed"));
    }
    void Removed(const DelContactRequest& r, bool ok)
    {
        events.push_back("removed " + std::to_string(r.userIds.size()) + (ok ? " ok" : " failed"));
    }
    std::vector<std::string> events;
};

DepartmentSummary Department(int did, long long stamp)
{
    DepartmentSummary d{};
    d.did = did;
    d.name = "部门" + std::to_string(did);
    d.s_last_update = stamp;
    return d;
}

DepartmentMember Member(int did, int id, long long stamp)
{
    DepartmentMember m{};
    m.did = did;
    m.member_id = id;
    m.name = "成员" + std::to_string(id);
    m.sort_id = id;
    m.s_last_update = stamp;
    return m;
}

RosterCookiePtr PageCookie(int start, int count, int did = 0, const std::string& tag = std::string())
{
    RosterCookiePtr c = new RosterCookie();
    c->offset = start;
    c->count = count;
    c->id = did;
    c->text = tag;
    return c;
}

class DepartmentAnswersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new RecordingRoster(&m_store, nullptr);
        m_group = new RecordingGroup(&m_store, nullptr);
        ZelkRoster::SetInstanceForTesting(m_roster);
        ZelkGroup::SetInstanceForTesting(m_group);
        m_context = new LoginUnities(nullptr, nullptr, PasswordCipherSettings::Defaults());
        m_context->SetUserId(10001);
        LoginUnities::SetInstanceForTesting(m_context);
        m_seen.events.clear();
        m_roster->SignalDepartmentMember.connect(&m_seen, &Announced::Member);
        m_roster->SignalContactList.connect(&m_seen, &Announced::Contacts);
        m_roster->SignalAddContact.connect(&m_seen, &Announced::Added);
        m_roster->SignalDelContact.connect(&m_seen, &Announced::Removed);
        m_lines = new Lines;
        m_cb = new ZelkDepartmentManagerCallback(m_lines);
    }
    void TearDown() override
    {
        ZelkRoster::SetInstanceForTesting(nullptr);
        ZelkGroup::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    // An empty store and fresh helpers, for the next case of a table.
    void StartAgain()
    {
        TearDown();
        m_store.CloseDB();
        ASSERT_TRUE(QFile::remove(m_dir.path() + "/roster.db"));
        SetUp();
    }
    long long Version(int type)
    {
        int64_t v = -1;
        return m_roster->GetDataVersion(type, v) ? v : -1;
    }
    long long DepartmentStamp(int did)
    {
        int64_t v = -1;
        return m_roster->GetDepartmentLastUpdate(did, v) ? v : -1;
    }

    QTemporaryDir m_dir;
    FailingStore m_store;
    IceUtil::Handle<RecordingRoster> m_roster;
    IceUtil::Handle<RecordingGroup> m_group;
    LoginUnitiesPtr m_context;
    Announced m_seen;
    IceUtil::Handle<Lines> m_lines;
    ZelkDepartmentManagerCallbackPtr m_cb;
};

} // namespace

TEST_F(DepartmentAnswersTest, DepartmentListPagesEndAtTheFirstShortOrEmptyPage)
{
    // Page stamps of the entries: the stored mark is the newest of the last
    // page only, never of the whole pull.
    struct Case {
        const char* name;
        std::vector<int> pages; // entries per answered page
        std::vector<std::string> requests;
        long long version;
    };
    const Case cases[] = {
        {"500 in pages of 500", {500, 0}, {"list 500 500", "visible"}, -1},
        {"501 in pages of 500", {500, 1}, {"list 500 500", "visible"}, 7},
        {"499 in one page", {499}, {"visible"}, 1499},
        {"nothing changed", {0}, {"visible"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartAgain());
        int start = 0;
        int did = 1;
        for (int entries : c.pages) {
            GetDepartmentListResponse page;
            page.retCode = 0;
            for (int i = 0; i < entries; ++i, ++did)
                page.departmentList.push_back(Department(did, start == 0 ? 1000 + did : 7));
            m_cb->getDepartmentListCB(page, PageCookie(start, 500));
            start += entries;
        }
        EXPECT_EQ(m_roster->Sent(), c.requests);
        EXPECT_EQ(Version(kDataVersionDepartments), c.version);
        DepartmentSummary stored;
        EXPECT_EQ(m_roster->GetDepartmentSummary(did - 1, stored), did > 1);
    }
    // The empty page ends the pull with the trace line of the tree's pull.
    bool traced = false;
    for (const std::string& line : m_lines->All())
        traced = traced || line == "trace 组织架构 拉取组织架构完毕,开始拉取部门可见性";
    EXPECT_TRUE(traced);
}

TEST_F(DepartmentAnswersTest, MemberPagesAskOnInTwentiesAndKeepTheLastPagesStamp)
{
    struct Case {
        const char* name;
        int start, pageSize, entries;
        std::vector<std::string> requests; // after the member-details request
        long long stamp;                    // of department 9: 0, none yet, when not written
    };
    const Case cases[] = {
        {"a full page of 20", 0, 20, 20, {"member 3_9 9 20 20"}, 0},
        {"20 where 10 were asked", 0, 10, 20, {"member 3_9 9 20 20"}, 0},
        {"20 of 200 is the last", 0, 200, 20, {}, 519},
        {"a short later page", 40, 20, 5, {}, 504},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartAgain());
        ASSERT_TRUE(m_roster->SaveDepartmentSummaryList({Department(9, 1)}));
        GetDepartmentMemberResponse page;
        page.retCode = 0;
        for (int i = 0; i < c.entries; ++i)
            page.memberList.push_back(Member(9, 100 + i, 500 + i));
        m_cb->getDepartmentMemberCB(page, PageCookie(c.start, c.pageSize, 9, "3_9"));

        std::string details = "users";
        for (int i = 0; i < c.entries; ++i)
            details += " " + std::to_string(100 + i);
        std::vector<std::string> expected{details + " kind 0 mode 2"};
        expected.insert(expected.end(), c.requests.begin(), c.requests.end());
        EXPECT_EQ(m_roster->Sent(), expected);
        EXPECT_EQ(m_seen.events, std::vector<std::string>{"member 3_9 9 " + std::to_string(c.entries)});
        EXPECT_EQ(DepartmentStamp(9), c.stamp);
        DepartmentMemberSeq rows;
        ASSERT_TRUE(m_roster->GetDepartmentMemberList(9, rows));
        EXPECT_EQ(rows.size(), static_cast<size_t>(c.entries));
        EXPECT_TRUE(m_roster->IsPersonExist(100));
    }
}

// A department of a multiple of 20 ends on an empty page: it ends the pull as
// a short page does, announced (the lists learn no page follows) and with
// the newest stamp of the pull kept, so that the next opening asks only for
// what changed: the newest of all its pages, which the pages carry along. An
// empty first page (nothing changed) keeps the stamp.
TEST_F(DepartmentAnswersTest, AnEmptyPageEndsTheMemberPullAndKeepsItsStamp)
{
    struct Case {
        const char* name;
        int people;
        long long before; // the stamp stored before the pull
        std::vector<std::string> requests; // the next pages asked for
        std::vector<std::string> announced;
        long long stamp;
    };
    const Case cases[] = {
        {"twenty", 20, 0, {"member 3_9 9 20 20"}, {"member 3_9 9 20", "member 3_9 9 0"}, 600},
        {"forty", 40, 0, {"member 3_9 9 20 20", "member 3_9 9 40 20"},
         {"member 3_9 9 20", "member 3_9 9 20", "member 3_9 9 0"}, 600},
        // A short last page keeps the newest of the pull too, not its own.
        {"thirty", 30, 0, {"member 3_9 9 20 20"}, {"member 3_9 9 20", "member 3_9 9 10"}, 600},
        {"nothing changed", 0, 777, {}, {"member 3_9 9 0"}, 777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartAgain());
        ASSERT_TRUE(m_roster->SaveDepartmentSummaryList({Department(9, 1)}));
        ASSERT_TRUE(m_roster->SetDepartmentLastUpdate(9, c.before));
        // The pages as the server sends them, the stamps rising through the
        // department, the last one empty.
        for (int start = 0;; start += 20) {
            GetDepartmentMemberResponse page;
            page.retCode = 0;
            // The first page has the newest stamp of the department.
            for (int i = start; i < std::min(start + 20, c.people); ++i)
                page.memberList.push_back(Member(9, 100 + i, i == 0 ? 600 : 500 + i));
            RosterCookiePtr cookie = PageCookie(start, 20, 9, "3_9");
            cookie->newest = start == 0 ? 0 : m_roster->lastNewest.load();
            m_cb->getDepartmentMemberCB(page, cookie);
            if (page.memberList.size() < 20)
                break;
        }
        std::vector<std::string> requests;
        for (const std::string& sent : m_roster->Sent())
            if (sent.rfind("member ", 0) == 0)
                requests.push_back(sent);
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(m_seen.events, c.announced);
        EXPECT_EQ(DepartmentStamp(9), c.stamp);
    }
}

TEST_F(DepartmentAnswersTest, ARefusedMemberPageAnnouncesAndStoresNothing)
{
    ASSERT_TRUE(m_roster->SaveDepartmentSummaryList({Department(9, 1)}));
    GetDepartmentMemberResponse page;
    page.retCode = 101;
    page.memberList.push_back(Member(9, 100, 5));
    m_cb->getDepartmentMemberCB(page, PageCookie(20, 20, 9, "3_9"));
    EXPECT_TRUE(m_seen.events.empty());
    EXPECT_TRUE(m_roster->Sent().empty());
    EXPECT_FALSE(m_roster->IsPersonExist(100));
    EXPECT_EQ(DepartmentStamp(9), 0);
}

TEST_F(DepartmentAnswersTest, VisibilityReplacesTheListAndAsksForTheOwnRecordAndTheGroups)
{
    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({1, 2}));
    GetDepartmentVisibleResponse answer;
    answer.retCode = 0;
    m_cb->getDepartmentVisibleCB(answer);
    EXPECT_FALSE(m_roster->IsDepartmentVisible(1));
    EXPECT_FALSE(m_roster->IsDepartmentVisible(2));
    EXPECT_EQ(m_roster->Sent(), std::vector<std::string>{"one 10001 kind 7 id 10001"});
    EXPECT_EQ(m_group->counts, std::vector<int>{20});

    answer.departmentIds = {4, 5};
    m_cb->getDepartmentVisibleCB(answer);
    EXPECT_TRUE(m_roster->IsDepartmentVisible(4));
    EXPECT_TRUE(m_roster->IsDepartmentVisible(5));
}

TEST_F(DepartmentAnswersTest, FrequentContactsAreStoredOnlyWhenTheServerAndTheStoreAgree)
{
    auto contact = [](int id, long long stamp) {
        Contact c{};
        c.contact_id = id;
        c.type = 0;
        c.s_last_update = stamp;
        return c;
    };
    GetContactResponse all;
    all.retCode = 106; // nothing newer: silence, even with rows in the answer
    all.contactList = {contact(20, 5)};
    m_cb->getContactCB(all);
    all.retCode = 0;
    all.contactList.clear();
    m_cb->getContactCB(all);
    EXPECT_TRUE(m_seen.events.empty());
    EXPECT_EQ(Version(kDataVersionContacts), -1);
    all.contactList = {contact(20, 5), contact(21, 9)};
    m_cb->getContactCB(all);
    EXPECT_EQ(m_seen.events, std::vector<std::string>{"contacts 2"});
    EXPECT_EQ(Version(kDataVersionContacts), 9);

    // Adding: a refusal writes nothing; a row the store cannot take makes the
    // whole change a failure and leaves the stamp, so the next pull brings it.
    m_seen.events.clear();
    RosterCookiePtr add = new RosterCookie();
    add->addContact.userIds = {30, 31};
    AddContactResponse added;
    added.retCode = 610;
    added.lastUpdate = 50;
    m_cb->addContactCB(added, add);
    EXPECT_FALSE(m_roster->IsContactExist(30));
    m_store.failing = {31};
    added.retCode = 0;
    m_cb->addContactCB(added, add);
    EXPECT_EQ(Version(kDataVersionContacts), 9);
    m_store.failing.clear();
    m_cb->addContactCB(added, add);
    EXPECT_TRUE(m_roster->IsContactExist(31));
    EXPECT_EQ(Version(kDataVersionContacts), 50);

    RosterCookiePtr del = new RosterCookie();
    del->delContact.userIds = {30, 20};
    DelContactResponse removed;
    removed.retCode = 0;
    removed.lastUpdate = 60;
    m_store.failing = {20};
    m_cb->delContactCB(removed, del);
    EXPECT_EQ(Version(kDataVersionContacts), 50);
    m_store.failing.clear();
    m_cb->delContactCB(removed, del);
    EXPECT_FALSE(m_roster->IsContactExist(20));
    EXPECT_EQ(Version(kDataVersionContacts), 60);
    EXPECT_EQ(m_seen.events, (std::vector<std::string>{"added 2 failed", "added 2 failed", "added 2 ok",
                                                       "removed 2 failed", "removed 2 ok"}));
    // Each failure is one error line naming the class.
    int errors = 0;
    for (const std::string& line : m_lines->All())
        errors += line.rfind("error [ZelkDepartmentManagerCallback]==>", 0) == 0;
    EXPECT_EQ(errors, 3);
}

TEST_F(DepartmentAnswersTest, APageWithoutAPageSizeEndsThePull)
{
    // Nothing to measure the page by: whatever the server sent, no page
    // follows (the bound of endless full pages is the helpers' test).
    GetDepartmentListResponse page;
    page.retCode = 0;
    page.departmentList = {Department(1, 5), Department(2, 5)};
    m_cb->getDepartmentListCB(page, PageCookie(0, 0));
    ASSERT_TRUE(m_roster->SaveDepartmentSummaryList({Department(9, 1)}));
    GetDepartmentMemberResponse members;
    members.retCode = 0;
    members.memberList = {Member(9, 100, 5)};
    m_cb->getDepartmentMemberCB(members, PageCookie(0, 0, 9, "t"));
    EXPECT_EQ(m_roster->Sent(), std::vector<std::string>{"users 100 kind 0 mode 2"});
}

TEST(RosterCookieTest, ListenersActOnlyOnTheirOwnKind)
{
    // One queryUserInfo answer for the user card (kind 4) of user 7.
    const Ice::LocalObjectPtr answer = new RosterCookie(7, kRosterCookieCard);
    RosterCookiePtr card = RosterAnswerOfKind(answer, kRosterCookieCard);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->id, 7);
    EXPECT_FALSE(RosterAnswerOfKind(answer, kRosterCookieGroupMembers));
    EXPECT_FALSE(RosterAnswerOfKind(new Ice::LocalObject, kRosterCookieCard));
    EXPECT_FALSE(RosterAnswerOfKind(nullptr, kRosterCookieCard));
}
