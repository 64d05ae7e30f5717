/*
 * Checks the bridge between a page's script and native code in both directions. A recording
 * subclass stands at the receiving end: calls enter through Execute, wait for the clock's idle
 * period, and reach Deliver, which stores them for comparison. Time is virtual, so nothing is
 * delivered on a real timer. The other direction is tested only without a page to run the script
 * in.
 */
#include "TestSupport.h"

#include <cef/PageBridge.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using DuiLib::CBindJS;
using DuiLib::CPageBridge;
using cef::V8Value;
using zelk_test::ErrorLogCapture;
using zelk_test::ManualBindJSClock;

namespace {

struct Delivered {
    std::string name;
    std::vector<std::wstring> args;
    bool operator==(const Delivered& other) const { return name == other.name && args == other.args; }
};

class RecordingBridge final : public CPageBridge {
public:
    RecordingBridge(const std::vector<std::string>& names, std::shared_ptr<DuiLib::CBindJSClock> clock)
        : CPageBridge(names, std::move(clock))
    {
    }
    // Stops deliveries while m_mutex and m_calls still exist; the base destructor runs after they
    // are gone, too late for an overridden Deliver.
    ~RecordingBridge() override { StopCalls(); }

    std::vector<Delivered> Calls()
    {
        // Returns a copy made under the lock, so the caller can compare it while Deliver may still
        // append.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void Deliver(const std::string& name, const std::vector<std::wstring>& args) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({name, args});
    }

    std::mutex m_mutex;
    std::vector<Delivered> m_calls;
};

} // namespace

TEST(PageBridgeTest, PageFunctionsAreBoundOnTheDocumentAndTheirCallsDeliveredInOrder)
{
    auto clock = std::make_shared<ManualBindJSClock>();
    auto bridge = std::make_shared<RecordingBridge>(std::vector<std::string>{"open", "OnPrintLog"}, clock);
    ASSERT_TRUE(clock->WaitUntilIdle());
    auto global = V8Value::CreateObject();
    bridge->BindFunctions(global);
    EXPECT_EQ(global->GetProperties().size(), 2u);
    for (const wchar_t* name : {L"open", L"OnPrintLog"}) {
        auto function = global->GetValue(name);
        ASSERT_TRUE(function && function->IsFunction()) << name;
        EXPECT_EQ(function->GetFunctionHandler(), bridge);
    }

    // What the page calls, as its bound functions hand it over; a name the
    // bridge never bound reaches nothing.
    bridge->Execute(L"OnPrintLog", {V8Value::CreateString(L"第一行")});
    bridge->Execute(L"unbound", {V8Value::CreateString(L"x")});
    // Arguments arrive as text: the integer 2 is expected as L"2".
    bridge->Execute(L"open", {V8Value::CreateString(L"https://example.com/"), V8Value::CreateInt(2)});
    bridge->Execute(L"OnPrintLog", {});
    // Returns once the worker waits on the clock again after the pause, so Calls() then holds the
    // whole batch.
    ASSERT_TRUE(clock->RunIdlePeriod(CBindJS::kIdleMs));
    const std::vector<Delivered> expected = {
        {"OnPrintLog", {L"第一行"}}, {"open", {L"https://example.com/", L"2"}}, {"OnPrintLog", {}}};
    EXPECT_EQ(bridge->Calls(), expected);
}

TEST(PageBridgeTest, AScriptForAPageNotLoadedYetRunsNothingAndIsLogged)
{
    ErrorLogCapture logs;
    EXPECT_FALSE(CPageBridge::RunScript(nullptr, "CTestJS", "Clear", "Clear();"));
    EXPECT_EQ(logs.Lines(), std::vector<std::string>{"CEF未加载完成时执行操作！"});
}
