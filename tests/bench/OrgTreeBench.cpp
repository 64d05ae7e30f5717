// Measures the organisation tab with a corporation of 50,000 people in 2,000
// departments on the stand-in (StandIn.CorpPeople, StandIn.CorpDepartments),
// signed in as user001 through the real router with the program's parts:
// the time from the start of the organisation pull to the first tree shown,
// the time to open the department of 2,000 members from the server, the
// resident memory after, and opening that department again from the roster
// store against the store's own query for its members, in the same run; then
// the same department chosen in the contact list (the list the skin shows)
// and its members built again there, as each page of the server's answer
// does. Not a test: it only reports (see the README for how to run it).
#include "contacts_list/ContactsWindowTest.h"

#include "BenchProcesses.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkShareData.h>
#include "main/MainFrameMessages.h"
#include "main/contacts_list/ContactListManager.h"

#include <win/MessageWindow.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

using namespace DuiLib;
using namespace ZelkTest;
using Zelk::OrgNode;

namespace {

const int kPeople = 50000;
const int kDepartments = 2000;
const int kRounds = 40;
// Used by no test: its stores are removed before each run.
const wchar_t kAccount[] = L"user300";

long ResidentKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

class OrgTreeBench : public ContactsWindowTest {
protected:
    // The stand-in with the larger corporation.
    static void SetUpTestSuite()
    {
        s_env = new ZelkStandIn::StandInEnvironment(std::string(),
                                                    "StandIn.CorpPeople=" + std::to_string(kPeople) +
                                                        "\nStandIn.CorpDepartments=" + std::to_string(kDepartments));
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::GetSingleIndexCoordinatorPrx()->Init();
        ZelkIceLib::GetSingleActiveCoordinatorPrx()->Init();
        ZelkIceLib::GetSingleCommandCoordinatorPrx()->Init();
        Zelk::UserPresenceManager::GetInstance();
    }

    OrgNode* Child(OrgNode* node, int departmentId)
    {
        if (!node)
            return nullptr;
        for (const auto& c : node->children)
            if (c->kind == Zelk::kNodeDepartment && static_cast<int>(c->tag.iRealyID) == departmentId)
                return c.get();
        return nullptr;
    }
};

} // namespace

TEST_F(OrgTreeBench, FiftyThousandPeopleInTwoThousandDepartments)
{
    // The client's stores are the data-source library's, in the program's
    // data root: the bench's account gets a folder of its own there, empty,
    // as on a first sign-in.
    Quarn::IZelkShareData* program = nullptr;
    Quarn::QueryDataSource(Quarn::LoadDataSource(QCoreApplication::applicationDirPath().toStdString() + "/"),
                           Quarn::IID_IZelkShareData, program);
    ASSERT_NE(program, nullptr);
    program->SetLoginInfo(kAccount, L"", Zelk::Utf8ToWide(s_env->Host()).c_str(), s_env->RouterPort());
    const QString folder = QString::fromStdWString(program->GetAccountDirFor(kAccount));
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    OpenContacts(kAccount);
    CContactslistManagerBase* tab = m_tab;
    OrgNode* structure = m_list->FindCategoryNode(Zelk::kCategoryStruct);

    // The pull, as the main window's timer starts it, to the first tree.
    QElapsedTimer clock;
    clock.start();
    win::PostMessage(m_frame->GetHWND(), UM_REQ_DEPARTMENTS, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !structure->children.empty(); }, 120000));
    m_frame->GetPaintManager().UpdateLayout();
    const qint64 firstTree = clock.elapsed();

    // The department with the most people of its own (a department's count
    // takes in the departments below it) and its chain of parents (bounded:
    // the store's data came from outside).
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    std::map<int, Zelk::DepartmentSummary> summaries;
    std::map<int, int> own;
    for (int did = 1000; did < 1000 + kDepartments; ++did) {
        Zelk::DepartmentSummary d;
        if (roster->GetDepartmentSummary(did, d) && d.type != 2)
            summaries[did] = d;
    }
    for (const auto& entry : summaries) {
        own[entry.first] += entry.second.s_user_num;
        if (summaries.count(entry.second.parent_id))
            own[entry.second.parent_id] -= entry.second.s_user_num;
    }
    const auto largest =
        std::max_element(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    ASSERT_NE(largest, own.end());
    ASSERT_GE(largest->second, 2000);
    const Zelk::DepartmentSummary large = summaries[largest->first];
    std::vector<int> chain{large.did};
    for (int guard = 0; guard < kDepartments && chain.back() != 1; ++guard) {
        Zelk::DepartmentSummary d;
        ASSERT_TRUE(roster->GetDepartmentSummary(chain.back(), d));
        chain.push_back(d.parent_id);
    }
    ASSERT_EQ(chain.back(), 1);
    std::reverse(chain.begin(), chain.end());
    OrgNode* node = Child(structure, chain[0]);
    for (size_t i = 1; i < chain.size(); ++i) {
        ASSERT_NE(node, nullptr);
        Click(node);
        OrgNode* parent = node;
        ASSERT_TRUE(WaitUntil([&] { return (node = Child(parent, chain[i])) != nullptr; }, 60000));
    }

    // Opening the large department: its members come from the server.
    clock.restart();
    Click(node);
    ASSERT_TRUE(WaitUntil([&] { return node->children.size() >= 2000u; }, 300000))
        << node->children.size() << " of " << largest->second << " arrived";
    m_frame->GetPaintManager().UpdateLayout();
    const qint64 firstOpen = clock.elapsed();
    zelktest::Pump(5);
    const long rss = ResidentKb();

    // The same department again, now from the store (a later start of the
    // client), against the store's own query for its members. The one of
    // the two that runs second finds the store's pages warm in the
    // processor's caches (about a third faster): they take turns.
    const int did = static_cast<int>(node->tag.iRealyID);
    double openMs = 0;
    double queryMs = 0;
    for (int round = 0; round < kRounds; ++round) {
        m_list->DeleteChildNodes(node);
        m_frame->GetPaintManager().UpdateLayout();
        Zelk::DepartmentMemberSeq rows;
        auto query = [&] {
            QElapsedTimer t;
            t.start();
            roster->GetDepartmentMemberList(did, rows);
            queryMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        };
        if (round % 2)
            query();
        QElapsedTimer t;
        t.start();
        tab->UpdateStructMemberNode(node, did, true);
        m_frame->GetPaintManager().UpdateLayout();
        openMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (round % 2 == 0)
            query();
        ASSERT_EQ(rows.size(), node->children.size());
    }
    openMs /= kRounds;
    queryMs /= kRounds;

    // The same department in the contact list, the visible one: chosen from
    // the organisation's page (its members built by the list's worker and
    // inserted), then built again as after each page of the server's answer.
    auto* views = dynamic_cast<CMainContactViews*>(m_frame->GetContactViews());
    ASSERT_NE(views, nullptr);
    CContactListManager* contacts = views->GetContactList();
    CContactListFrame* pane = contacts->GetFrame();
    ASSERT_NE(pane, nullptr);
    m_frame->GetPaintManager().FindControl(L"tree_contact_list")->SetVisible(false);
    m_frame->GetPaintManager().FindControl(L"list_contact_type")->SetVisible(true);
    CListUI* categories = contacts->GetCategoryList();
    for (int i = 0; i < categories->GetCount(); ++i)
        if (categories->GetItemAt(i)->GetName() ==
            CContactListManager::kCategoryPrefix + std::to_wstring(kContactOrganisation))
            categories->SelectItem(i);
    zelktest::Pump(5);
    CListUI* rowsList = pane->GetList();
    const size_t members = node->children.size();
    auto firstRow = [&] { return rowsList->GetCount() > 0 ? rowsList->GetItemAt(0) : nullptr; };
    clock.restart();
    pane->OnItemClick(kContactDepartment, did);
    ASSERT_TRUE(WaitUntil([&] { return static_cast<size_t>(rowsList->GetCount()) >= members; }, 120000));
    m_frame->GetPaintManager().UpdateLayout();
    const qint64 listOpenMs = clock.elapsed();
    // The server's pages of members each build the list again: the rounds
    // start once they are over.
    for (int quiet = 0; quiet < 600; ++quiet) {
        CControlUI* before = firstRow();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000)
            zelktest::Pump(5);
        if (firstRow() == before)
            break;
    }
    double rebuildMs = 0;
    for (int round = 0; round < kRounds; ++round) {
        CControlUI* before = firstRow();
        QElapsedTimer t;
        t.start();
        pane->RequestMembers(did);
        ASSERT_TRUE(WaitUntil([&] { return firstRow() != before; }, 60000));
        m_frame->GetPaintManager().UpdateLayout();
        rebuildMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        ASSERT_GE(static_cast<size_t>(rowsList->GetCount()), members);
    }
    rebuildMs /= kRounds;

    std::printf("\norganisation of %d people in %d departments (stand-in, real router), as %ls:\n", kPeople,
                kDepartments, kAccount);
    std::printf("  first tree shown after the pull started   %7lld ms  (target < 1000 ms)\n",
                static_cast<long long>(firstTree));
    std::printf("  department of %zu opened from the server  %7lld ms\n", node->children.size(),
                static_cast<long long>(firstOpen));
    std::printf("  resident memory after                     %7ld kB\n", rss);
    std::printf("  opening it from the store                 %7.2f ms\n", openMs);
    std::printf("  the store's query for its members         %7.2f ms\n", queryMs);
    std::printf("  ratio                                     %7.2fx  (target <= 2x: %s)\n", openMs / queryMs,
                openMs / queryMs <= 2 ? "met" : "not met");
    std::printf("  the contact list: the department chosen   %7lld ms  (%d rows)\n",
                static_cast<long long>(listOpenMs), rowsList->GetCount());
    std::printf("  the contact list: its members built again %7.2f ms  (%.2fx the store's query)\n", rebuildMs,
                rebuildMs / queryMs);
    std::printf("  load average                              %s\n", bench::LoadAverage().c_str());
}
