// The main window's care of the account's stores: files replaced at sign-in
// are told of once and their data asked for again; a store that proves
// damaged while in use (on whatever thread) is opened again on the
// user-interface thread and told of, several at once in one box.
#include "main/StoreRecovery.h"

#include "login/DamagedStores.h"

#include <EventWait.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using DuiLib::CStoreRecovery;

namespace {

const char kMessages[] = "/data/Account/user001@srv/db/immsgexe.db.damaged-20250115-093012";
const char kRoster[] = "/data/Account/user001@srv/db/imroster.db.damaged-20250115-093012";

// A store file as the data source reports it: what it set aside, its handler.
class FakeStoreFile : public Quarn::IZelkStoreFile {
public:
    std::string TakeSetAsideFile() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string file;
        file.swap(m_setAside);
        return file;
    }
    void SetDamageHandler(std::function<void()> handler) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }

    void SetAside(const std::string& file)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_setAside = file;
    }
    // As a store operation that met damage does.
    void Damage()
    {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            handler = m_handler;
        }
        if (handler)
            handler();
    }

private:
    std::mutex m_mutex;
    std::string m_setAside;
    std::function<void()> m_handler;
};

struct Calls {
    std::vector<std::string> log;
    std::vector<std::wstring> told;
};

CStoreRecovery::Store Watched(FakeStoreFile& file, const std::string& name, Calls& calls,
                              const std::string& replacement = std::string())
{
    return {&file, [&file, &calls, name, replacement] {
                calls.log.push_back("reopen " + name);
                if (!replacement.empty())
                    file.SetAside(replacement);
            },
            [&calls, name](bool running) { calls.log.push_back("refill " + name + (running ? " running" : " at open")); }};
}

} // namespace

TEST(StoreRecoveryTest, FilesReplacedAtSignInAreToldOfOnceAndTheirDataAskedForAgain)
{
    Calls calls;
    FakeStoreFile messages, roster, config;
    CStoreRecovery recovery([&](const std::wstring& text) { calls.told.push_back(text); });
    recovery.Add(Watched(messages, "messages", calls));
    recovery.Add(Watched(roster, "roster", calls));
    recovery.Add(Watched(config, "config", calls));
    messages.SetAside(kMessages);
    config.SetAside("/data/db/Config.db.damaged-20250115-093012");

    const std::wstring text = recovery.TakeReplacedAtOpen();
    EXPECT_EQ(calls.log, (std::vector<std::string>{"refill messages at open", "refill config at open"}));
    EXPECT_NE(text.find(L"消息记录、本机设置"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"“immsgexe.db.damaged-20250115-093012”"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"您的消息会从服务器重新获取"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"本机设置已恢复为默认值"), std::wstring::npos) << text;
    EXPECT_TRUE(calls.told.empty()) << "the main window shows it once it is up";
    EXPECT_EQ(recovery.TakeReplacedAtOpen(), L"");
}

TEST(StoreRecoveryTest, StoresDamagedWhileInUseAreReplacedOnTheUserInterfaceThreadAndToldOfInOneBox)
{
    Calls calls;
    FakeStoreFile messages, roster;
    CStoreRecovery recovery([&](const std::wstring& text) { calls.told.push_back(text); });
    recovery.Add(Watched(messages, "messages", calls, kMessages));
    recovery.Add(Watched(roster, "roster", calls, kRoster));
    recovery.Watch();

    // Met on other threads, inside the stores' operations: nothing runs there.
    std::thread([&] {
        messages.Damage();
        roster.Damage();
        messages.Damage();
    }).join();
    EXPECT_TRUE(calls.log.empty());
    ASSERT_TRUE(zelktest::WaitUntil([&] { return !calls.told.empty(); }, 30000));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"reopen messages", "refill messages running", "reopen roster",
                                                   "refill roster running"}));
    ASSERT_EQ(calls.told.size(), 1u);
    EXPECT_NE(calls.told[0].find(L"消息记录、通讯录"), std::wstring::npos) << calls.told[0];
    EXPECT_NE(calls.told[0].find(L"您的消息、通讯录会从服务器重新获取"), std::wstring::npos) << calls.told[0];

    // The new files are watched as well.
    roster.SetAside(std::string());
    roster.Damage();
    ASSERT_TRUE(zelktest::WaitUntil([&] { return calls.told.size() == 2u; }, 30000));
    EXPECT_NE(calls.told[1].find(L"通讯录"), std::wstring::npos);
}

TEST(StoreRecoveryTest, AStoreThatCannotBeReplacedIsToldOfAndNothingIsAskedAgain)
{
    Calls calls;
    FakeStoreFile messages;
    CStoreRecovery recovery([&](const std::wstring& text) { calls.told.push_back(text); });
    recovery.Add(Watched(messages, "messages", calls));
    recovery.Watch();
    messages.Damage();
    ASSERT_TRUE(zelktest::WaitUntil([&] { return !calls.told.empty(); }, 30000));
    EXPECT_EQ(calls.log, std::vector<std::string>{"reopen messages"});
    EXPECT_NE(calls.told[0].find(L"无法换上新的文件"), std::wstring::npos) << calls.told[0];
}

TEST(StoreRecoveryTest, NothingRunsOnceTheStoresAreNoLongerWatchedOrTheRecoveryIsGone)
{
    Calls calls;
    FakeStoreFile messages;
    {
        CStoreRecovery recovery([&](const std::wstring& text) { calls.told.push_back(text); });
        recovery.Add(Watched(messages, "messages", calls, kMessages));
        recovery.Watch();
        recovery.Unwatch();
        messages.Damage();
        recovery.Watch();
        // Posted, but the recovery goes before the loop runs it.
        messages.Damage();
    }
    messages.Damage();
    zelktest::Pump(50);
    EXPECT_TRUE(calls.log.empty());
    EXPECT_TRUE(calls.told.empty());
}

TEST(StoreRecoveryTest, TheLoginStoreAsksTheUserToChooseTheServerAgain)
{
    const std::wstring text = Zelk::DamagedStoresText({"/data/db/login.db.damaged-20250115-093012"});
    EXPECT_NE(text.find(L"登录记录"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"请重新设置服务器后登录"), std::wstring::npos) << text;
    EXPECT_EQ(text.find(L"服务器重新获取"), std::wstring::npos) << text;
    // The box is not tall enough for all of it: what to do comes first.
    EXPECT_LT(text.find(L"请重新设置服务器后登录"), text.find(L"login.db.damaged-20250115-093012")) << text;
    EXPECT_EQ(Zelk::DamagedStoresText({}), L"");
}
