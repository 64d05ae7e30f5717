// The generated C++98 mapping as the client uses it: begin_<op> with a typed
// callback object and a cookie, answered by a real servant over loopback.
#include <ZelkSlice/ZelkLocalException.h>
#include <ZelkSlice/ZelkLogin.h>

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// The server side of the round trip. getCorpInfoNew picks its outcome from the request text; the
// other two operations return default responses and are not called by these tests.
class RouterI : public Zelk::SystemRouter
{
public:
    Zelk::GetCorpInfoNewResponse getCorpInfoNew(const Zelk::GetCorpInfoNewRequest& req, const Ice::Current&) override
    {
        // The text chooses the failure path: code 201 travels back to the client as a
        // ZelkException and ends up in onFailure. Any other text is echoed as the corp name.
        if (req.text == "refuse")
            throw Zelk::ZelkException(201, "invalid device");
        Zelk::GetCorpInfoNewResponse resp;
        resp.retCode = 0;
        resp.corp.corpID = 77;
        resp.corp.corpName = req.text;
        return resp;
    }
    Zelk::GetCorpUrlResponse getCorpUrlNew(const Zelk::GetCorpUrlRequest&, const Ice::Current&) override
    {
        return Zelk::GetCorpUrlResponse();
    }
    Zelk::GetSystemConfigResponse getSystemConfig(const Zelk::GetSystemConfigRequest&, const Ice::Current&) override
    {
        return Zelk::GetSystemConfigResponse();
    }
};

// Derives from Ice::LocalObject because Ice carries cookies as handles to that type; the typed
// callback hands it back as a StepCookiePtr.
class StepCookie : public Ice::LocalObject
{
public:
    explicit StepCookie(int t) : type(t) {}
    int type;
};
typedef IceUtil::Handle<StepCookie> StepCookiePtr;

// Records what arrived so the test thread can wait for it.
class Answers : public IceUtil::Shared
{
public:
    void onAnswer(const Zelk::GetCorpInfoNewResponse& resp, const StepCookiePtr& cookie)
    {
        // Callbacks run on an Ice thread, not the test thread. The results are written under the
        // lock before done is set, so a waiter that sees done sees them too.
        std::lock_guard<std::mutex> lock(m_mutex);
        corpID = resp.corp.corpID;
        corpName = resp.corp.corpName;
        cookieType = cookie ? cookie->type : -1;
        done = true;
        m_cv.notify_all();
    }
    void onFailure(const Ice::Exception& ex, const StepCookiePtr& cookie)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A declared server error keeps its own code. Any other Ice exception, such as a lost
        // connection, becomes -1 and so matches neither expected value.
        if (const auto* z = dynamic_cast<const Zelk::ZelkException*>(&ex))
            failureCode = z->code;
        else
            failureCode = -1;
        cookieType = cookie ? cookie->type : -1;
        done = true;
        m_cv.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Checking done also covers an answer that came before the wait began. The result is false
        // if nothing arrives within ten seconds.
        return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return done; });
    }

    // Never reset, so each call needs a new Answers object. The results below are read without the
    // lock, which is sound only after wait() has returned true.
    bool done = false;
    int corpID = 0;
    std::string corpName;
    int cookieType = 0;
    int failureCode = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};
typedef IceUtil::Handle<Answers> AnswersPtr;

class SliceRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_communicator = Ice::initialize();
        // No port is given, so the system picks a free one and the proxy returned by add carries
        // it.
        m_adapter = m_communicator->createObjectAdapterWithEndpoints("Test", "tcp -h 127.0.0.1");
        Ice::ObjectPrx obj = m_adapter->add(new RouterI, Ice::stringToIdentity("Zelk.SystemRouter.ID"));
        m_adapter->activate();
        // An unchecked cast makes no remote call to verify the type; the first traffic is the
        // test's own request.
        m_router = Zelk::SystemRouterPrx::uncheckedCast(obj);
    }
    // Ends the communicator's threads and its adapter; Ice requires destroy before the last handle
    // goes.
    void TearDown() override { m_communicator->destroy(); }

    Ice::CommunicatorPtr m_communicator;
    Ice::ObjectAdapterPtr m_adapter;
    Zelk::SystemRouterPrx m_router;
};

TEST_F(SliceRoundTrip, AsyncCallDeliversAnswerOrServerErrorWithItsCookie)
{
    struct Case
    {
        const char* text;
        int corpID;
        int failureCode;
    };
    // For "refuse" corpID stays at its initial 0 because onAnswer never runs; for "demo corp"
    // failureCode stays 0 likewise.
    const Case cases[] = {{"demo corp", 77, 0}, {"refuse", 0, 201}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AnswersPtr answers = new Answers;
        Zelk::GetCorpInfoNewRequest req;
        req.text = c.text;
        req.reserved = 0;
        // The callback holds a handle to answers, so a late reply still finds a live object if the
        // assertion on wait() leaves the test early.
        Zelk::Callback_SystemRouter_getCorpInfoNewPtr cb = Zelk::newCallback_SystemRouter_getCorpInfoNew(
            answers, &Answers::onAnswer, &Answers::onFailure);
        m_router->begin_getCorpInfoNew(req, cb, new StepCookie(4));
        ASSERT_TRUE(answers->wait());
        EXPECT_EQ(answers->cookieType, 4);
        EXPECT_EQ(answers->corpID, c.corpID);
        EXPECT_EQ(answers->failureCode, c.failureCode);
        if (c.failureCode == 0) {
            EXPECT_EQ(answers->corpName, c.text);
        }
    }
}

TEST(SliceTypes, MessageDefaultsAndLocalFailureCatchableAsIceException)
{
    Zelk::SessionMessage msg;
    EXPECT_EQ(msg.atState, 1);
    EXPECT_EQ(msg.contentType, 0);
    EXPECT_EQ(Zelk::GetSsoTokenRequest().tokenFlag, 1);

    try {
        throw Zelk::ZelkLocalException(__FILE__, __LINE__, 21001, "save failed");
    } catch (const IceUtil::Exception& ex) {
        const auto* local = dynamic_cast<const Zelk::ZelkLocalException*>(&ex);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->code(), 21001);
        EXPECT_NE(std::string(ex.what()).find("save failed"), std::string::npos);
    }
}

} // namespace
