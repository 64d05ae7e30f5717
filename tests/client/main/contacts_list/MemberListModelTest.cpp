// The persons of the department the contact list shows, as data: their order
// under each person order, pages of an answer taking their places as if the
// department had been read whole, persons who leave, and presence that
// changes what a person shows but not where he stands.
#include "main/contacts_list/contactslist/MemberListModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zelk;

namespace {

std::vector<int> Ids(const CMemberListModel& model)
{
    std::vector<int> ids;
    for (size_t i = 0; i < model.Count(); ++i)
        ids.push_back(model.At(i).id);
    return ids;
}

MemberRecord Person(int id, int order, const std::string& name, int status = kMemberOffline)
{
    return MemberRecord{id, order, name, status};
}

// Sixty people: weights (some below zero), presence and names mixed so that
// every rule of the order decides somewhere; two of them share name, weight
// and presence.
std::vector<MemberRecord> Sixty()
{
    const char* const names[] = {"王伟", "李娜", "Alice", "bob", "张敏", "陈静", "刘强", "杨洋", "赵磊", "孙七"};
    const int weights[] = {10, 0, -3, 0, 7};
    std::vector<MemberRecord> people;
    for (int i = 0; i < 60; ++i)
        people.push_back(Person(2000 + i, weights[(i * 7) % 5], names[(i * 3) % 10] + std::to_string(i % 4),
                                i % 5 == 0 ? 0 : (i % 7 == 0 ? 2 : kMemberOffline)));
    people.push_back(Person(2060, 0, "王伟1"));
    return people;
}

// The persons from start on, at most count of them: a page of the answer.
std::vector<MemberRecord> PageOf(const std::vector<MemberRecord>& people, size_t start, size_t count)
{
    const size_t end = std::min(start + count, people.size());
    return std::vector<MemberRecord>(people.begin() + static_cast<std::ptrdiff_t>(start),
                                     people.begin() + static_cast<std::ptrdiff_t>(end));
}

// Department 11 in the mode, holding the records (none: waiting for its pages).
CMemberListModel Department(int mode, const std::vector<MemberRecord>& records = {})
{
    CMemberListModel model;
    model.Reset(11, mode);
    model.Assign(records);
    return model;
}

} // namespace

TEST(MemberListModel, PersonsStandInEachPersonOrder)
{
    // Alice online weighing 5, bob busy weighing 5, 赵磊 offline weighing 1,
    // 孙七 not known (offline) weighing 0.
    const std::vector<MemberRecord> people{Person(1001, 1, "赵磊"), Person(1002, 5, "Alice", 0),
                                           Person(1003, 5, "bob", 2), Person(1009, 0, "孙七")};
    struct Case {
        int mode;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {1, {1002, 1003, 1001, 1009}}, // online first, the weight, the name without case
        {2, {1002, 1003, 1001, 1009}}, // the weight, online first, the initials
        {3, {1002, 1003, 1001, 1009}}, // the weight, the initials
        {4, {1002, 1003, 1009, 1001}}, // online first, the initials (SQ before ZL)
        {5, {1002, 1003, 1009, 1001}}, // the initials
        {0, {1001, 1002, 1003, 1009}}, // no order: as they came
        {9, {1001, 1002, 1003, 1009}},
    };
    for (const Case& c : cases) {
        CMemberListModel model;
        model.Reset(11, c.mode);
        model.Assign(people);
        EXPECT_EQ(Ids(model), c.ids) << "mode " << c.mode;
        EXPECT_EQ(model.At(0).sortKey.empty(), !OrderReadsInitials(c.mode)) << "mode " << c.mode;
    }
}

// Names and initials are compared without regard to case, in every mode
// that reads them, whether the department is read whole or merged page by
// page: "Carol" goes after "bob" and "alice" before "Bob", though their
// bytes say otherwise. Letters outside ASCII are left as they are.
TEST(MemberListModel, NamesAndInitialsCompareWithoutCase)
{
    const std::vector<MemberRecord> people{Person(1, 0, "Carol"), Person(2, 0, "bob"), Person(3, 0, "Bob2"),
                                           Person(4, 0, "alice"), Person(5, 0, "ÄRGER"), Person(6, 0, "ABBY")};
    const std::vector<int> expected{6, 4, 2, 3, 1, 5};
    for (int mode = 1; mode <= 5; ++mode) {
        CMemberListModel whole = Department(mode, people);
        EXPECT_EQ(Ids(whole), expected) << "mode " << mode;
        CMemberListModel paged = Department(mode);
        for (const MemberRecord& p : people)
            paged.Merge({p}, {});
        EXPECT_EQ(Ids(paged), expected) << "mode " << mode;
    }
}

// Names that begin alike for longer than a word of bytes, one the beginning
// of another, differing only in case or in a byte above 0x7f: read whole,
// the department stands as its pages merged one by one put it, and as the
// names compare byte by byte.
TEST(MemberListModel, NamesThatBeginAlikeStandByTheirWholeText)
{
    const std::vector<MemberRecord> people{
        Person(1, 0, "成员销售部门甲组一"), Person(2, 0, "成员销售部门甲组"),  Person(3, 0, "成员销售部门甲组A"),
        Person(4, 0, "成员销售部门甲组a2"), Person(5, 0, "成员销售部门乙"),   Person(6, 0, "成员销售部门甲组a1"),
        Person(7, 0, "成员销售部门甲组"),   Person(8, 0, "成员销售部门甲组\xff"), Person(9, 0, "成员销售")};
    const std::vector<int> expected{9, 5, 2, 7, 3, 6, 4, 1, 8};
    CMemberListModel whole = Department(1, people);
    EXPECT_EQ(Ids(whole), expected);
    CMemberListModel paged = Department(1);
    for (const MemberRecord& p : people)
        paged.Merge({p}, {});
    EXPECT_EQ(Ids(paged), expected);

    // All of one name: the order they came in.
    CMemberListModel same;
    same.Reset(11, 1);
    same.Assign({Person(3, 0, "王伟"), Person(1, 0, "王伟"), Person(2, 0, "王伟")});
    EXPECT_EQ(Ids(same), (std::vector<int>{3, 1, 2}));
}

// The server's answer, 20 a page (and an empty last one), in every mode: the
// department shows what reading it whole would show.
TEST(MemberListModel, PagesTakeTheirPlacesAsIfTheDepartmentWereReadWhole)
{
    const std::vector<MemberRecord> people = Sixty();
    for (int mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        CMemberListModel whole = Department(mode, people);

        CMemberListModel paged = Department(mode);
        for (size_t start = 0; start <= people.size(); start += 20) {
            std::vector<MemberRecord> page = PageOf(people, start, 20);
            const std::vector<int> changed = paged.Merge(page, {});
            EXPECT_EQ(changed.size(), page.size());
        }
        EXPECT_EQ(Ids(paged), Ids(whole));
        for (size_t i = 0; i < paged.Count(); ++i)
            EXPECT_EQ(paged.PlaceOf(paged.At(i).id), static_cast<int>(i));
    }
}

// Pages whose persons come in any order of their ids, some between those
// already shown and one named twice as he joins: each is found by his id and
// stands where the department read whole puts him.
TEST(MemberListModel, PagesInAnyOrderOfIdsAreFoundAtTheirPlaces)
{
    std::vector<MemberRecord> people = Sixty();
    // Ids spread out, every page reaching below and between the earlier ones.
    for (size_t i = 0; i < people.size(); ++i)
        people[i].id = static_cast<int>((i * 37) % 61) * 10 + 5;
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        CMemberListModel whole = Department(mode, people);

        CMemberListModel paged = Department(mode);
        for (size_t start = 0; start < people.size(); start += 7) {
            std::vector<MemberRecord> page = PageOf(people, start, 7);
            // The first one named twice, his later row as it is.
            page.insert(page.begin(), Person(page.front().id, 99, "先到"));
            paged.Merge(page, {});
        }
        EXPECT_EQ(Ids(paged), Ids(whole));
        for (const MemberRecord& p : people) {
            ASSERT_NE(paged.Find(p.id), nullptr) << p.id;
            EXPECT_EQ(paged.Find(p.id)->name, p.name);
            EXPECT_EQ(paged.PlaceOf(p.id), whole.PlaceOf(p.id));
        }
        EXPECT_EQ(paged.Find(4), nullptr);
        EXPECT_EQ(paged.Find(1000), nullptr);
    }
}

// A person the store names twice shows once, as his first row names him,
// whether the store gives the persons by id or not.
TEST(MemberListModel, APersonReadTwiceShowsOnceAsHisFirstRow)
{
    const struct {
        const char* what;
        std::vector<MemberRecord> read;
    } cases[] = {
        {"by id", {Person(1, 0, "a"), Person(2, 0, "b"), Person(2, 0, "bb"), Person(3, 0, "c")}},
        {"in no order", {Person(3, 0, "c"), Person(2, 0, "b"), Person(1, 0, "a"), Person(2, 0, "bb")}},
    };
    for (const auto& c : cases) {
        CMemberListModel model;
        model.Reset(11, 1);
        model.Assign(c.read);
        EXPECT_EQ(Ids(model), (std::vector<int>{1, 2, 3})) << c.what;
        ASSERT_NE(model.Find(2), nullptr) << c.what;
        EXPECT_EQ(model.Find(2)->name, "b") << c.what;
        EXPECT_EQ(model.PlaceOf(3), 2) << c.what;
    }
}

TEST(MemberListModel, AnsweredPersonsMoveAndThoseWhoLeftGo)
{
    CMemberListModel model;
    model.Reset(11, 1);
    model.Assign({Person(1, 0, "a"), Person(2, 0, "b"), Person(3, 0, "c"), Person(4, 0, "d")});

    // b now weighs more, d left, e joined; c is named twice in the page and
    // the later row wins; a stranger who left changes nothing.
    std::vector<int> changed = model.Merge({Person(2, 10, "b"), Person(3, 0, "z"), Person(5, 0, "e"), Person(3, 0, "cc")},
                                           {4, 99});
    EXPECT_EQ(Ids(model), (std::vector<int>{2, 1, 3, 5}));
    EXPECT_EQ(model.Find(3)->name, "cc");
    EXPECT_EQ(model.Find(4), nullptr);
    EXPECT_EQ(model.PlaceOf(4), -1);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    EXPECT_EQ(changed, (std::vector<int>{2, 3, 4, 5}));

    EXPECT_TRUE(model.Remove(1));
    EXPECT_FALSE(model.Remove(1));
    EXPECT_EQ(Ids(model), (std::vector<int>{2, 3, 5}));
    // Reading the department again starts over.
    model.Assign({Person(7, 0, "g")});
    EXPECT_EQ(Ids(model), std::vector<int>{7});
    EXPECT_EQ(model.Find(2), nullptr);
}

TEST(MemberListModel, PresenceChangesWhatAPersonShowsNotWhereHeStands)
{
    CMemberListModel model;
    model.Reset(11, 1);
    model.Assign({Person(1, 0, "a"), Person(2, 0, "b", 0)});
    EXPECT_EQ(Ids(model), (std::vector<int>{2, 1}));
    EXPECT_TRUE(model.SetStatus(1, 0));
    EXPECT_TRUE(model.SetStatus(2, kMemberOffline));
    EXPECT_FALSE(model.SetStatus(3, 0));
    EXPECT_EQ(Ids(model), (std::vector<int>{2, 1}));
    EXPECT_EQ(model.Find(1)->status, 0);
    // He is still found at his place, and a page that names him again
    // places him by what he shows then.
    EXPECT_EQ(model.PlaceOf(2), 0);
    model.Merge({Person(2, 0, "b", kMemberOffline)}, {});
    EXPECT_EQ(Ids(model), (std::vector<int>{1, 2}));
}
