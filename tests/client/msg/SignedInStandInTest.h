// A suite against the real router and the stand-in: one stand-in for the
// whole suite, and user001 signed in through SignedInClient for each test.
// A suite that sets up more calls SetUp() first and returns on a fatal
// failure; its TearDown() ends with this one's.
#pragma once

#include "SignedInClient.h"
#include "StandInEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ZelkTest {

class SignedInStandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_env = new ZelkStandIn::StandInEnvironment;
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_env && s_env->Started());
        m_me.reset(new SignedInClient(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        std::string failure;
        ASSERT_TRUE(m_me->SignIn("user001", failure)) << failure;
    }
    void TearDown() override { m_me.reset(); }

    static inline ZelkStandIn::StandInEnvironment* s_env = nullptr;
    std::unique_ptr<SignedInClient> m_me;
};

} // namespace ZelkTest
