// The request road on its own, with a fake proxy that answers on a thread of
// its own as Ice's client threads do: a request that cannot be issued, one
// the server refuses (answered or thrown), one the server does, one whose
// answer fails in its store work, one that fails in Ice. Each reports once,
// on the thread its answer names.
#include "ZelkRequestRoad.h"

#include "LogCapture.h"
#include <EventWait.h>

#include <ZelkIce/CoordinatorProxy.h>
#include <sigslot/sigslot.h>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zelk;

namespace {

struct FakeResponse {
    int retCode = 0;
    int value = 0;
};

// What the fake server does with the next call.
enum class Serve { kNoSession, kAnswer, kThrowRefusal, kLoseConnection };

class FakeProxy {
public:
    explicit FakeProxy(Serve serve, FakeResponse response = {}) : m_serve(serve), m_response(response) {}
    ~FakeProxy()
    {
        for (std::thread& t : m_threads)
            t.join();
    }

    void begin_ask(int value, std::function<void(const FakeResponse&)> answer,
                   std::function<void(const Ice::Exception&)> failure)
    {
        if (m_serve == Serve::kNoSession)
            throw Ice::ConnectionLostException(__FILE__, __LINE__);
        const Serve serve = m_serve;
        FakeResponse response = m_response;
        response.value = value;
        m_threads.emplace_back([serve, response, answer, failure] {
            if (serve == Serve::kAnswer) {
                answer(response);
            } else if (serve == Serve::kThrowRefusal) {
                ZelkException refusal;
                refusal.code = 323;
                failure(refusal);
            } else {
                failure(Ice::ConnectionLostException(__FILE__, __LINE__));
            }
        });
    }

private:
    Serve m_serve;
    FakeResponse m_response;
    std::vector<std::thread> m_threads;
};

// A request helper and its answer object, as the client's helpers use the road.
class AskHelper {
public:
    sigslot::signal2<int, const RequestOutcome&> SignalAsk;
    bool storeWorks = true;
    ReportThread thread = ReportThread::kUserInterface;

    bool ReqAsk(FakeProxy& proxy, int value, const std::function<void(const RequestOutcome&)>& notIssued)
    {
        return IssueRequest(
            RequestLabel("ReqAsk"),
            [&] {
                proxy.begin_ask(
                    value, [this](const FakeResponse& r) { askCB(r); },
                    [this](const Ice::Exception& ex) {
                        AnswerFailure(thread, ex, [this](const RequestOutcome& o) { SignalAsk(0, o); });
                    });
            },
            notIssued);
    }

private:
    void askCB(const FakeResponse& response)
    {
        AnswerRequest(
            thread,
            [&] {
                if (response.retCode != 0)
                    return RequestOutcome::FromRetCode(response.retCode);
                if (!storeWorks)
                    throw ZelkLocalException(__FILE__, __LINE__, 23002, "not stored");
                return RequestOutcome::Answered();
            },
            [this, response](const RequestOutcome& outcome) { SignalAsk(response.value, outcome); });
    }
};

struct Seen : sigslot::has_slots<> {
    struct Report {
        int value;
        RequestOutcome outcome;
        bool onUiThread;
    };
    std::mutex mutex;
    std::vector<Report> reports;

    void Ask(int value, const RequestOutcome& outcome)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back({value, outcome, QThread::currentThread() == QCoreApplication::instance()->thread()});
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    }
};

bool WaitForReports(Seen& seen, size_t count)
{
    return zelktest::WaitUntil([&] { return seen.Count() >= count; }, 90000);
}

// Anything posted late would show up here.
void DrainUi()
{
    zelktest::ServeFor(20);
}

// On the user-interface thread the report waits for that thread's loop; on
// the Ice client thread it has run before the answer method returns.
TEST(RequestRoadTest, EachAnsweredRequestReportsOnceOnTheThreadItNames)
{
    struct Case {
        const char* name;
        Serve serve;
        int retCode;
        bool storeWorks;
        RequestOutcome::Kind kind;
        int code;
        int value; // what the report carries: the request's value for an answer, 0 for a failure
    };
    const Case cases[] = {
        {"answered", Serve::kAnswer, 0, true, RequestOutcome::kAnswered, 0, 7},
        {"refused in the answer", Serve::kAnswer, 106, true, RequestOutcome::kRefused, 106, 7},
        {"refused by a thrown code", Serve::kThrowRefusal, 0, true, RequestOutcome::kRefused, 323, 0},
        {"store work failed", Serve::kAnswer, 0, false, RequestOutcome::kLocalFailure, 23002, 7},
        {"lost in Ice", Serve::kLoseConnection, 0, true, RequestOutcome::kIceFailure, 0, 0},
    };
    for (const ReportThread thread : {ReportThread::kUserInterface, ReportThread::kIceClient})
    for (const Case& c : cases) {
        const bool onUi = thread == ReportThread::kUserInterface;
        SCOPED_TRACE(std::string(c.name) + (onUi ? ", user-interface thread" : ", Ice client thread"));
        AskHelper helper;
        helper.storeWorks = c.storeWorks;
        helper.thread = thread;
        Seen seen;
        helper.SignalAsk.connect(&seen, &Seen::Ask);
        int notIssued = 0;
        {
            FakeProxy proxy(c.serve, FakeResponse{c.retCode, 0});
            EXPECT_TRUE(helper.ReqAsk(proxy, 7, [&](const RequestOutcome&) { ++notIssued; }));
        } // the answer's thread has ended
        EXPECT_EQ(seen.Count(), onUi ? 0u : 1u);
        ASSERT_TRUE(WaitForReports(seen, 1));
        DrainUi();
        ASSERT_EQ(seen.reports.size(), 1u);
        const Seen::Report& report = seen.reports.front();
        EXPECT_EQ(report.onUiThread, onUi);
        EXPECT_EQ(report.value, c.value);
        EXPECT_EQ(report.outcome.kind(), c.kind);
        EXPECT_EQ(report.outcome.code(), c.code);
        EXPECT_EQ(report.outcome.ok(), c.kind == RequestOutcome::kAnswered);
        if (c.kind == RequestOutcome::kRefused) {
            EXPECT_EQ(report.outcome.text(), Error2String::Err2Str(c.code));
            EXPECT_EQ(report.outcome.Describe(), Error2String::Err2Str(c.code) + "(" + std::to_string(c.code) + ")");
        }
        if (c.kind == RequestOutcome::kIceFailure) {
            // Ice's whole text: which failure, and why.
            EXPECT_NE(report.outcome.text().find("::Ice::ConnectionLostException"), std::string::npos)
                << report.outcome.text();
            EXPECT_EQ(report.outcome.Describe(), report.outcome.text());
        }
        EXPECT_EQ(notIssued, 0);
    }
}

TEST(RequestRoadTest, ARequestThatCannotBeIssuedIsLoggedAndReportsNothing)
{
    ZelkIceLib::IniLogger(); // the Ice process logger writes to the log
    zelktest::LogCapture log;
    AskHelper helper;
    Seen seen;
    helper.SignalAsk.connect(&seen, &Seen::Ask);
    std::vector<RequestOutcome> notIssued;
    FakeProxy proxy(Serve::kNoSession);
    EXPECT_FALSE(helper.ReqAsk(proxy, 7, [&](const RequestOutcome& o) { notIssued.push_back(o); }));
    ASSERT_EQ(notIssued.size(), 1u);
    EXPECT_EQ(notIssued.front().kind(), RequestOutcome::kIceFailure);
    DrainUi();
    EXPECT_EQ(seen.Count(), 0u);
    EXPECT_NE(log.Text().find("[ReqAsk]==>"), std::string::npos) << log.Text();
}

TEST(RequestRoadTest, AnAnswerOnTheUserInterfaceThreadReportsAtOnce)
{
    AskHelper helper;
    Seen seen;
    helper.SignalAsk.connect(&seen, &Seen::Ask);
    std::atomic<int> order{0};
    AnswerRequest(ReportThread::kUserInterface, [] { return RequestOutcome::FromRetCode(0); },
                  [&](const RequestOutcome& o) {
                      order = 1;
                      helper.SignalAsk(3, o);
                  });
    EXPECT_EQ(order.load(), 1);
    EXPECT_EQ(seen.Count(), 1u);
}

// What a coordinator's error signal carries for each way an answer can end;
// a refusal the server throws keeps its code.
TEST(RequestRoadTest, AnOutcomeGivesTheErrorRecordOfItsSource)
{
    ZelkException thrown;
    thrown.code = 302;
    struct Case {
        const char* name;
        RequestOutcome outcome;
        int source;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"refused", RequestOutcome::FromRetCode(610), CZelkError::FromServer, 610, Error2String::Err2Str(610)},
        {"thrown refusal", RequestOutcome::Failed(thrown), CZelkError::FromServer, 302, Error2String::Err2Str(302)},
        {"store step", RequestOutcome::Local(21008), CZelkError::FromClient, 21008, Error2String::LocalErr2Str(21008)},
        {"Ice", RequestOutcome::Failed(Ice::TimeoutException(__FILE__, __LINE__)), CZelkError::FromConnection, -1,
         "网络异常"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CZelkError error = c.outcome.Error();
        EXPECT_EQ(error.source, c.source);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.text, c.text);
    }

    // The words a failed step or the server gave are for the log; the user
    // is shown the code's text.
    const RequestOutcome raised = RequestOutcome::Failed(ZelkLocalException(__FILE__, __LINE__, 23009, "写入文件失败"));
    EXPECT_EQ(raised.text(), Error2String::LocalErr2Str(23009));
    EXPECT_EQ(raised.Describe(), "写入文件失败(23009)");
    EXPECT_EQ(RequestOutcome::Local(23009).Describe(), Error2String::LocalErr2Str(23009) + "(23009)");
    ZelkException said;
    said.code = 302;
    said.reason = "no such group";
    const RequestOutcome refusal = RequestOutcome::Failed(said);
    EXPECT_EQ(refusal.Error().text, Error2String::Err2Str(302));
    EXPECT_EQ(refusal.Describe(), "no such group(302)");
}

} // namespace
