/*
 * Tests the dispatcher that queues the calls of page script and runs the bound native callbacks on
 * a worker thread once the calls have paused. A manual clock stands in for real time: a test binds
 * names, pushes calls, lets the idle period run out on the clock and then looks at what the
 * callbacks recorded. Nothing is recorded before that period ends, so the order bind, push, run,
 * check matters. Further tests cover destruction with calls pending, blocked or running, and the
 * two helpers that build script text for the other direction.
 */
#include "TestSupport.h"

#include <cef/BindJS.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using DuiLib::CBindJS;
using DuiLib::EscapeJSString;
using DuiLib::FormatJSCall;
using cef::V8Value;
using zelk_test::ErrorLogCapture;
using zelk_test::ManualBindJSClock;

namespace {

struct Call {
    std::string tag;
    std::vector<std::wstring> args;
};

// Callbacks get a Recorder as their context; the tag tells bindings apart.
struct Recorder {
    // Callbacks run on the dispatcher's worker thread while the test reads, so calls is touched
    // under this lock alone.
    std::mutex mutex;
    std::vector<Call> calls;

    void Add(std::string tag, const std::vector<std::wstring>& args)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({std::move(tag), args});
    }
    std::vector<Call> Calls()
    {
        // Hands out a copy, so a test can index the result after the lock is gone.
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

int RecordA(const std::vector<std::wstring>& args, void* context)
{
    static_cast<Recorder*>(context)->Add("A", args);
    return 0;
}

int RecordB(const std::vector<std::wstring>& args, void* context)
{
    static_cast<Recorder*>(context)->Add("B", args);
    return 0;
}

// Serves as the handler of the bound functions; the tests give their calls to PushCall directly,
// so Execute has no part in them.
class NullHandler : public cef::V8Handler {
public:
    bool Execute(const std::wstring&, const cef::V8ValueList&) override { return true; }
};

class BindJSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = std::make_shared<ManualBindJSClock>();
        dispatcher = std::make_unique<CBindJS>(clock);
        global = V8Value::CreateObject();
        handler = std::make_shared<NullHandler>();
        ASSERT_TRUE(clock->WaitUntilIdle());
    }

    void Bind(const std::string& name, DuiLib::JSCallback callback = RecordA)
    {
        dispatcher->BindFunction(global, handler, name, callback, &recorder);
    }

    std::shared_ptr<ManualBindJSClock> clock;
    std::unique_ptr<CBindJS> dispatcher;
    std::shared_ptr<V8Value> global;
    std::shared_ptr<NullHandler> handler;
    Recorder recorder;
};

cef::V8ValueList Strings(std::initializer_list<const wchar_t*> texts)
{
    cef::V8ValueList list;
    for (const wchar_t* text : texts)
        list.push_back(V8Value::CreateString(text));
    return list;
}

} // namespace

TEST_F(BindJSTest, BindingPutsANamedFunctionOnTheObjectAndRebindingReplacesTheCallback)
{
    Bind("OnBnClickedViewMore");
    auto function = global->GetValue(L"OnBnClickedViewMore");
    ASSERT_TRUE(function && function->IsFunction());
    EXPECT_EQ(function->GetFunctionName(), L"OnBnClickedViewMore");
    EXPECT_EQ(function->GetFunctionHandler(), handler);

    Bind("OnBnClickedViewMore", RecordB);
    EXPECT_EQ(global->GetProperties().size(), 1u);
    dispatcher->PushCall("OnBnClickedViewMore", {});
    ASSERT_TRUE(clock->RunIdlePeriod(CBindJS::kIdleMs));
    auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tag, "B");
}

TEST_F(BindJSTest, IdleWorkerSleepsUntilACallComes)
{
    Bind("f");
    // A page left open for an hour without calling wakes nobody.
    ASSERT_TRUE(clock->Advance(3600 * 1000));
    // A worker that polled with a timeout would have let some waits expire during that hour.
    EXPECT_EQ(clock->ExpiredWaits(), 0u);
    EXPECT_TRUE(recorder.Calls().empty());

    dispatcher->PushCall("f", Strings({L"x"}));
    ASSERT_TRUE(clock->RunIdlePeriod(CBindJS::kIdleMs));
    ASSERT_EQ(recorder.Calls().size(), 1u);
    EXPECT_EQ(recorder.Calls()[0].args, std::vector<std::wstring>{L"x"});
}

TEST_F(BindJSTest, PendingCallsRunInArrivalOrderAndOnlyExactRepeatsCollapse)
{
    // The names are bound and called out of alphabetical order, so a queue sorted by name would
    // give another result. Six calls go in and five come out: the third repeats the first in name
    // and arguments and is merged into it, at the place of the first, while msg1 with true differs
    // by its second argument.
    Bind("b", RecordB);
    Bind("a");
    Bind("Z", RecordB);
    // Two clicks on two messages, a repeated click, then other functions:
    // every distinct call runs, in the order the page made them.
    dispatcher->PushCall("b", Strings({L"msg1"}));
    dispatcher->PushCall("b", Strings({L"msg2"}));
    dispatcher->PushCall("b", Strings({L"msg1"}));
    dispatcher->PushCall("a", Strings({L"x"}));
    dispatcher->PushCall("Z", Strings({L"y"}));
    dispatcher->PushCall("b", Strings({L"msg1", L"true"}));
    ASSERT_TRUE(clock->RunIdlePeriod(CBindJS::kIdleMs));
    auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 5u);
    const std::vector<std::vector<std::wstring>> expected = {
        {L"msg1"}, {L"msg2"}, {L"x"}, {L"y"}, {L"msg1", L"true"}};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(calls[i].args, expected[i]) << i;

    // Once dispatched, the same call again is a call of its own.
    dispatcher->PushCall("b", Strings({L"msg1"}));
    ASSERT_TRUE(clock->RunIdlePeriod(CBindJS::kIdleMs));
    calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[5].args, std::vector<std::wstring>{L"msg1"});
}

TEST_F(BindJSTest, ArgumentsBecomeTextsAndUnsupportedOnesAreLeftOutWithALog)
{
    struct Row {
        const char* name;
        cef::V8ValueList values;
        std::vector<std::wstring> expected;
        std::vector<std::string> logs;
    };
    const std::string unknown = "发现未知的参数类型。函数名称：";
    // Int, bool and string arguments turn into text; the others are left out with one log line
    // each, and the rest close up. An empty string is still an argument, so the row "others"
    // yields one empty text. The smallest int is written as a subtraction because 2147483648 does
    // not fit an int.
    const std::vector<Row> rows = {
        {"doubleThenString", {V8Value::CreateDouble(1.5), V8Value::CreateString(L"x")}, {L"x"}, {unknown + "doubleThenString"}},
        {"undefinedThenInt", {V8Value::CreateUndefined(), V8Value::CreateInt(7)}, {L"7"}, {"JS对象未定义。函数名称：undefinedThenInt"}},
        {"invalid", {V8Value::CreateInvalid(), V8Value::CreateBool(true)}, {L"true"}, {"JS对象不可用。函数名称：invalid"}},
        {"scalars",
         {V8Value::CreateInt(-2147483647 - 1), V8Value::CreateBool(false), V8Value::CreateString(L"中文 \"q\"")},
         {L"-2147483648", L"false", L"中文 \"q\""},
         {}},
        {"others",
         {V8Value::CreateNull(), V8Value::CreateObject(), V8Value::CreateArray(), V8Value::CreateDate(),
          V8Value::CreateFunction(L"", nullptr), V8Value::CreateString(L"")},
         {L""},
         {unknown + "others", unknown + "others", unknown + "others", unknown + "others", unknown + "others"}},
        {"none", {}, {}, {}},
    };

    for (const auto& row : rows)
        Bind(row.name);
    ErrorLogCapture logs;
    for (const auto& row : rows)
        dispatcher->PushCall(row.name, row.values);
    // Taken before the idle period runs, so the lines have to come from PushCall itself and not
    // from the later dispatch.
    const auto lines = logs.Lines();
    ASSERT_TRUE(clock->RunIdlePeriod(CBindJS::kIdleMs));

    auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), rows.size());
    // Runs on across the rows, so log lines must come in the order of the calls; the check after
    // the loop finds surplus ones.
    size_t line = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bool found = false;
        // All rows are bound to RecordA, so the tag cannot name the row. The expected lists all
        // differ, so equal arguments pick out the right call.
        for (const auto& call : calls) {
            if (call.args == row.expected) {
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found);
        for (const auto& expected : row.logs) {
            ASSERT_LT(line, lines.size());
            EXPECT_EQ(lines[line++], expected);
        }
    }
    EXPECT_EQ(line, lines.size());
}

TEST_F(BindJSTest, CallsOfUnboundNamesAreDroppedSilently)
{
    Bind("bound");
    ErrorLogCapture logs;
    dispatcher->PushCall("unbound", Strings({L"x"}));
    dispatcher->PushCall("bound", Strings({L"y"}));
    ASSERT_TRUE(clock->RunIdlePeriod(CBindJS::kIdleMs));
    auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::wstring>{L"y"});
    EXPECT_TRUE(logs.Lines().empty());
}

TEST_F(BindJSTest, DestroyingWithCallsPendingDispatchesNone)
{
    Bind("f");
    dispatcher->PushCall("f", Strings({L"x"}));
    // The clock has not moved, so the call is still waiting here; the destructor must drop it and
    // not flush it.
    dispatcher.reset();
    EXPECT_TRUE(recorder.Calls().empty());
}

namespace {

// A callback that blocks until released, as a bridge's send to a window
// thread that is busy destroying the dispatcher would.
struct Blocker {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the callback and awaited by the test, while released goes the other way. Both, and
    // calls, are guarded by mutex.
    bool entered = false;
    bool released = false;
    int calls = 0;
};

int Block(const std::vector<std::wstring>&, void* context)
{
    auto* blocker = static_cast<Blocker*>(context);
    std::unique_lock<std::mutex> lock(blocker->mutex);
    ++blocker->calls;
    blocker->entered = true;
    blocker->changed.notify_all();
    // Waiting gives the mutex up, so the test can lock it while the callback blocks; the predicate
    // keeps a spurious wake-up from ending the wait.
    blocker->changed.wait(lock, [&] { return blocker->released; });
    return 0;
}

} // namespace

TEST_F(BindJSTest, DestructionStopsWaitingForABlockedCallbackAfterTheBoundedWait)
{
    auto blocker = std::make_shared<Blocker>();
    dispatcher->BindFunction(global, handler, "blocking", Block, blocker.get());
    dispatcher->PushCall("blocking", {});
    // The callback will not return until it is released, so the test goes on to wait for entered
    // itself, in real time and with a limit that keeps a failure from hanging it.
    ASSERT_TRUE(clock->EndPause(CBindJS::kIdleMs));
    {
        std::unique_lock<std::mutex> lock(blocker->mutex);
        ASSERT_TRUE(blocker->changed.wait_for(lock, std::chrono::seconds(20), [&] { return blocker->entered; }));
    }
    // Stays queued behind the blocked call. The destructor has to throw it away, which the count
    // of 1 at the end shows.
    dispatcher->PushCall("blocking", {});

    // The destructor is the only one waiting on the clock while the worker blocks.
    std::thread timeKeeper([this] {
        // The clock may be moved only once the destructor waits on it, since time that passed
        // earlier would not end a wait begun later.
        clock->WaitUntilIdle();
        clock->Advance(CBindJS::kStopWaitMs);
    });
    // Has to return although the callback is still blocked: released is set only further down.
    dispatcher.reset();
    timeKeeper.join();

    {
        std::lock_guard<std::mutex> lock(blocker->mutex);
        blocker->released = true;
    }
    blocker->changed.notify_all();
    // The worker ends on its own and releases the state it shares (and the clock).
    for (int i = 0; i < 20000 && clock.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(clock.use_count(), 1);
    std::lock_guard<std::mutex> lock(blocker->mutex);
    EXPECT_EQ(blocker->calls, 1);
}

namespace {

struct SelfOwner {
    std::unique_ptr<CBindJS> dispatcher;
    // Atomic because the worker sets it and the test thread reads it.
    std::atomic<bool> done{false};
};

int DestroyOwnDispatcher(const std::vector<std::wstring>&, void* context)
{
    auto* owner = static_cast<SelfOwner*>(context);
    // Runs the destructor on the dispatcher's own worker thread, where a join would wait for
    // itself. The next line is reached only if the destructor returned.
    owner->dispatcher.reset();
    owner->done = true;
    return 0;
}

} // namespace

TEST_F(BindJSTest, ACallbackMayReleaseItsOwnDispatcher)
{
    // A clock of its own lets use_count show the worker's end; the fixture's clock is held by the
    // fixture's dispatcher as well.
    auto ownClock = std::make_shared<ManualBindJSClock>();
    SelfOwner owner;
    owner.dispatcher = std::make_unique<CBindJS>(ownClock);
    owner.dispatcher->BindFunction(global, handler, "close", DestroyOwnDispatcher, &owner);
    ASSERT_TRUE(ownClock->WaitUntilIdle());
    owner.dispatcher->PushCall("close", {});
    ASSERT_TRUE(ownClock->EndPause(CBindJS::kIdleMs));
    // owner lives on this stack, so the test has to stay until the worker, which still writes
    // done, has let go of the clock.
    for (int i = 0; i < 20000 && ownClock.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(owner.done);
    EXPECT_EQ(ownClock.use_count(), 1);
}

TEST(FormatJSCallTest, DirectivesInsertTheirValues)
{
    // %s takes text, %b an int shown as true or false, %n an int and %d a double with six
    // decimals, so 2.5 becomes 2.500000. The arguments are used up from left to right.
    EXPECT_EQ(FormatJSCall("f('%s', %b, %n, %d);", "x", 0, -12, 2.5), "f('x', false, -12, 2.500000);");
    EXPECT_EQ(FormatJSCall("%b%b", 7, -1), "truetrue");
    EXPECT_EQ(FormatJSCall("SetFilePos('%s', %d, %n);", "id", 1048576.0, 50), "SetFilePos('id', 1048576.000000, 50);");
    EXPECT_EQ(FormatJSCall("InsertMsgs('%s',%b);", "[{\"a\":1}]", 1), "InsertMsgs('[{\"a\":1}]',true);");
}

TEST(FormatJSCallTest, UnknownDirectivesAndStrayPercentSignsProduceNothingAndConsumeNothing)
{
    EXPECT_EQ(FormatJSCall("a%%b"), "ab");
    // %q takes no argument, so 5 is still there for %n.
    EXPECT_EQ(FormatJSCall("%q%n", 5), "5");
    EXPECT_EQ(FormatJSCall("end%"), "end");
    EXPECT_EQ(FormatJSCall("%s|", static_cast<const char*>(nullptr)), "|");
    EXPECT_EQ(FormatJSCall(nullptr), "");
}

TEST(EscapeJSStringTest, EveryByteThatCouldEndTheLiteralOrTheScriptIsEscaped)
{
    // The literals with hex escapes are split because a following b or c would be read as a
    // further hex digit. The text with a zero byte needs its length of 8 given, as a plain literal
    // would end at the zero.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"line\nfeed", "line\\nfeed"},
        {"carriage\rreturn", "carriage\\rreturn"},
        {"it's", "it\\'s"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"</script><script>alert(1)</script>", "<\\/script><script>alert(1)<\\/script>"},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c"},
        {std::string("nul\0byte", 8), "nul\\u0000byte"},
        // Other text, multi-byte sequences that share the lead byte included, is copied.
        {"中文 … <b>&amp;", "中文 … <b>&amp;"},
        {"\t\x01", "\t\x01"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeJSString(c.first), c.second) << c.first;
}
