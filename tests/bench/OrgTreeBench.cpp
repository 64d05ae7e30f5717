// Measures the contacts tab with a corporation of 50,000 people in 2,000
// departments on the stand-in (StandIn.CorpPeople, StandIn.CorpDepartments),
// signed in through the real router with the program's parts, each time from
// the click to what the user sees, the server's pages included where the
// click brings them: the time from the start of the organisation pull to the
// first tree shown; in the contact list (the list the skin shows), the first
// opening of the department of 2,000 from the server (the first rows, all of
// them, and the user-interface thread's work for the click and every page)
// beside one reading of the whole department from the store, and its opening
// again from the store beside the store's own query for its members; then
// the same in the organisation tree, hidden in the skin: opened again with
// all its pages from the server, and from the store. Not a test: it only
// reports (see the README for how to run it).
#include "contacts_list/ContactsWindowTest.h"

#include "BenchProcesses.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkShareData.h>
#include "main/MainFrameMessages.h"
#include "main/contacts_list/ContactListManager.h"

#include <win/MessageWindow.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

using namespace DuiLib;
using namespace ZelkTest;
using Zelk::OrgNode;

namespace {

const int kPeople = 50000;
const int kDepartments = 2000;
const int kRounds = 40;
// The stand-in's last department.
const size_t kLargeDepartment = 2000;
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

// Processor time of the calling thread, in ms.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Serves the user-interface thread as the client's own loop does: it sleeps
// until something comes, and done() is asked each time what came has been
// served. Waiting so costs the thread nothing, and the thread's processor
// time is the work done for what came.
bool ServeUntil(const std::function<bool()>& done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(ms);
    const QMetaObject::Connection check =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
            if (done())
                loop.quit();
        });
    loop.exec();
    QObject::disconnect(check);
    return done();
}

// The member pages the roster announces (on Ice threads): how many came for a
// department, and whether the one that ends its answer (shorter than a page)
// came.
class Pages : public sigslot::has_slots<> {
public:
    void Page(const std::string&, int did, const Zelk::DepartmentMemberSeq& members)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count[did];
            if (members.size() >= 20)
                return;
            m_ended.insert(did);
        }
        // The user-interface thread may sleep already, all it was handed
        // done: it is woken to see the end (an empty turn), or it would
        // count whatever wakes it next.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count.clear();
        m_ended.clear();
    }
    bool Ended(int did)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended.count(did) != 0;
    }
    int Count(int did)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count[did];
    }

private:
    std::mutex m_mutex;
    std::map<int, int> m_count;
    std::set<int> m_ended;
};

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

    // Where a click on the node's row lands, scrolled into view.
    DuiLib::POINT RowCentre(OrgNode* node)
    {
        DuiLib::CTreeElementUI* widget = m_list->ScrollToNode(node);
        if (!widget)
            return DuiLib::POINT{-1, -1};
        m_frame->GetPaintManager().UpdateLayout();
        const DuiLib::RECT r = widget->GetNodeData()->GetPos();
        return DuiLib::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // The click as the tree reports it; nothing else is served.
    void TreeClick(DuiLib::POINT at)
    {
        m_frame->GetPaintManager().SendNotify(m_list->GetTree(), DUI_MSGTYPE_TREECLICK, 0,
                                              DuiLib::MakeLParamPoint(at.x, at.y));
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

    const int did = large.did;
    const int parentDid = large.parent_id;
    Pages pages;
    roster->SignalDepartmentMember.connect(&pages, &Pages::Page);

    // The contact list, the list the skin shows: the organisation category,
    // the department's parent chosen.
    auto* views = dynamic_cast<CMainContactViews*>(m_frame->GetContactViews());
    ASSERT_NE(views, nullptr);
    CContactListManager* contacts = views->GetContactList();
    CContactListFrame* pane = contacts->GetFrame();
    ASSERT_NE(pane, nullptr);
    auto showTree = [&](bool tree) {
        m_frame->GetPaintManager().FindControl(L"tree_contact_list")->SetVisible(tree);
        m_frame->GetPaintManager().FindControl(L"list_contact_type")->SetVisible(!tree);
        m_frame->GetPaintManager().UpdateLayout();
    };
    showTree(false);
    CListUI* categories = contacts->GetCategoryList();
    for (int i = 0; i < categories->GetCount(); ++i)
        if (categories->GetItemAt(i)->GetName() ==
            CContactListManager::kCategoryPrefix + std::to_wstring(kContactOrganisation))
            categories->SelectItem(i);
    pane->OnItemClick(kContactDepartment, parentDid);
    ASSERT_TRUE(ServeUntil([&] { return pane->GetRowCount() > 0; }, 60000));
    auto chooseParent = [&] {
        const std::wstring name = ContactItemName(kDepartNodePrefix, kContactDepartment, parentDid);
        COptionUI* crumb = nullptr;
        CVerticalLayoutUI* crumbs = pane->GetBreadcrumb();
        for (int r = 0; r < crumbs->GetCount() && !crumb; ++r) {
            auto* row = dynamic_cast<CContainerUI*>(crumbs->GetItemAt(r));
            for (int i = 0; row && i < row->GetCount() && !crumb; ++i)
                if (row->GetItemAt(i)->GetName() == name)
                    crumb = dynamic_cast<COptionUI*>(row->GetItemAt(i));
        }
        ASSERT_NE(crumb, nullptr);
        crumb->Selected(true);
        ASSERT_TRUE(ServeUntil([&] { return pane->GetRowCount() > 0; }, 60000));
        pane->GetPaintManager().UpdateLayout();
    };

    // The first opening, from the server: the click and every page of the
    // answer until its last, on the user-interface thread. What the list
    // shown before still has to draw is drawn first: a user clicks a list
    // that is on the screen.
    const size_t members = kLargeDepartment;
    zelktest::ServeFor(100);
    clock.restart();
    double cpu = ThreadCpuMs();
    pane->OnItemClick(kContactDepartment, did);
    ASSERT_TRUE(ServeUntil([&] { return pane->GetBuiltMemberRows() > 0; }, 120000));
    const qint64 firstRows = clock.elapsed();
    ASSERT_TRUE(ServeUntil([&] { return pane->GetMembers().Count() >= members && pages.Ended(did); }, 300000))
        << pane->GetMembers().Count() << " of " << members << " arrived";
    QCoreApplication::sendPostedEvents();
    const double firstOpenCpu = ThreadCpuMs() - cpu;
    const qint64 firstOpen = clock.elapsed();
    const int firstPages = pages.Count(did);
    pane->GetPaintManager().UpdateLayout();
    zelktest::Pump(5);
    const long rss = ResidentKb();

    // Opened again from the store (a later start of the client), against the
    // store's own query for its members. The one of the two that runs second
    // finds the store's pages warm in the processor's caches (about a third
    // faster): they take turns.
    double listOpenMs = 0;
    double listQueryMs = 0;
    for (int round = 0; round < kRounds; ++round) {
        pages.Clear();
        ASSERT_NO_FATAL_FAILURE(chooseParent());
        pages.Clear();
        Zelk::DepartmentMemberSeq rows;
        auto query = [&] {
            QElapsedTimer t;
            t.start();
            roster->GetDepartmentMemberList(did, rows);
            listQueryMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        };
        if (round % 2)
            query();
        QElapsedTimer t;
        t.start();
        pane->OnItemClick(kContactDepartment, did);
        pane->GetPaintManager().UpdateLayout();
        listOpenMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (round % 2 == 0)
            query();
        ASSERT_GT(pane->GetBuiltMemberRows(), 0);
        ASSERT_EQ(pane->GetMembers().Count(), rows.size());
        // The server's answer: nothing changed.
        ASSERT_TRUE(ServeUntil([&] { return pages.Ended(did); }, 60000));
        ASSERT_EQ(pages.Count(did), 1);
    }
    listOpenMs /= kRounds;
    listQueryMs /= kRounds;
    const size_t listRows = pane->GetMembers().Count();
    // The list leaves the department, so that the tree's pages are the
    // tree's alone.
    ASSERT_NO_FATAL_FAILURE(chooseParent());

    // The organisation tree: the department opened with all its pages from
    // the server again (its stamp cleared; its persons stored already), the
    // click and every page on the user-interface thread. What the windows
    // still have to draw (the list leaving the department, the tree shown in
    // its place) is drawn first, as before the list's first opening: a user
    // clicks a tree that is on the screen.
    showTree(true);
    ASSERT_TRUE(roster->SetDepartmentLastUpdate(did, 0));
    const DuiLib::POINT nodeAt = RowCentre(node);
    zelktest::ServeFor(100);
    pages.Clear();
    clock.restart();
    cpu = ThreadCpuMs();
    TreeClick(nodeAt);
    ASSERT_TRUE(ServeUntil([&] { return pages.Ended(did); }, 300000));
    QCoreApplication::sendPostedEvents();
    m_frame->GetPaintManager().UpdateLayout();
    const double treeRepullCpu = ThreadCpuMs() - cpu;
    const qint64 treeRepull = clock.elapsed();
    const int treePages = pages.Count(did);
    ASSERT_GE(node->children.size(), members);

    // Opened again from the store: collapsed and its rows dropped (a later
    // start of the client) between the clicks.
    double treeOpenMs = 0;
    double treeQueryMs = 0;
    for (int round = 0; round < kRounds; ++round) {
        TreeClick(RowCentre(node));
        ASSERT_FALSE(node->expanded);
        m_list->DeleteChildNodes(node);
        m_frame->GetPaintManager().UpdateLayout();
        pages.Clear();
        Zelk::DepartmentMemberSeq rows;
        auto query = [&] {
            QElapsedTimer t;
            t.start();
            roster->GetDepartmentMemberList(did, rows);
            treeQueryMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        };
        if (round % 2)
            query();
        const DuiLib::POINT at = RowCentre(node);
        QElapsedTimer t;
        t.start();
        TreeClick(at);
        m_frame->GetPaintManager().UpdateLayout();
        treeOpenMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (round % 2 == 0)
            query();
        ASSERT_TRUE(node->expanded);
        ASSERT_GE(node->children.size(), rows.size());
        ASSERT_TRUE(ServeUntil([&] { return pages.Ended(did); }, 60000));
    }
    treeOpenMs /= kRounds;
    treeQueryMs /= kRounds;

    auto verdict = [](double ratio, double target) { return ratio <= target ? "met" : "not met"; };
    std::printf("\norganisation of %d people in %d departments (stand-in, real router), as %ls:\n", kPeople,
                kDepartments, kAccount);
    std::printf("  first tree shown after the pull started            %8lld ms  (target < 1000 ms: %s)\n",
                static_cast<long long>(firstTree), firstTree < 1000 ? "met" : "not met");
    std::printf("  the contact list (shown in the skin), the department of %zu:\n", listRows);
    std::printf("    first opening from the server: first rows after  %8lld ms\n",
                static_cast<long long>(firstRows));
    std::printf("    all of them after                                 %8lld ms  (%d pages)\n",
                static_cast<long long>(firstOpen), firstPages);
    std::printf("    user-interface thread's work, pages included     %8.2f ms\n", firstOpenCpu);
    std::printf("    one reading of the whole department (the query)  %8.2f ms\n", listQueryMs);
    std::printf("    ratio                                             %8.2fx  (target <= 5x: %s)\n",
                firstOpenCpu / listQueryMs, verdict(firstOpenCpu / listQueryMs, 5));
    std::printf("    opened again from the store: shown after         %8.2f ms\n", listOpenMs);
    std::printf("    ratio to the store's query                        %8.2fx  (target <= 2x: %s)\n",
                listOpenMs / listQueryMs, verdict(listOpenMs / listQueryMs, 2));
    std::printf("  resident memory after the first opening            %8ld kB\n", rss);
    std::printf("  the organisation tree (hidden in the skin), the same department:\n");
    std::printf("    opened with all its pages again (stamp cleared)  %8lld ms  (%d pages)\n",
                static_cast<long long>(treeRepull), treePages);
    std::printf("    user-interface thread's work, pages included     %8.2f ms\n", treeRepullCpu);
    std::printf("    the store's query for its members                %8.2f ms\n", treeQueryMs);
    std::printf("    ratio                                             %8.2fx  (target <= 5x: %s)\n",
                treeRepullCpu / treeQueryMs, verdict(treeRepullCpu / treeQueryMs, 5));
    std::printf("    opened again from the store: shown after         %8.2f ms\n", treeOpenMs);
    std::printf("    ratio to the store's query                        %8.2fx  (target <= 2x: %s)\n",
                treeOpenMs / treeQueryMs, verdict(treeOpenMs / treeQueryMs, 2));
    std::printf("  load average                                       %s\n", bench::LoadAverage().c_str());
}
