// A user signed in against the stand-in on this process's command connection,
// with the login context left as the login chain leaves it.
#pragma once

#include "CorpCacheTestData.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"
#include "ZelkShareData.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace ZelkTest {

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Signs account in on the command connection in a folder of its own below
// the environment's and fills share and context: login info, user, ticket,
// corporation and device registration. A failure is fatal to the calling
// test (see HasFatalFailure()).
inline void SignInContext(ZelkStandIn::StandInEnvironment& env, const std::string& account,
                          std::unique_ptr<ZelkStandIn::SignedInUser>& me, Quarn::CZelkShareData& share,
                          Zelk::LoginUnities& context)
{
    const std::string dir = env.Dir() + "/client-" + account;
    std::filesystem::create_directories(dir);
    me.reset(new ZelkStandIn::SignedInUser);
    std::string reason;
    ASSERT_TRUE(me->SignIn(env, dir, account, "client-of-" + account, reason, false,
                           ZelkIceLib::GetSingleCommandCoordinatorPrx()))
        << reason;
    share.SetLoginInfo(Zelk::Utf8ToWide(account).c_str(), L"", Zelk::Utf8ToWide(env.Host()).c_str(),
                       env.RouterPort());
    context.SetUserId(me->UserId());
    context.SetLoginTicket(me->Ticket());
    ASSERT_TRUE(context.SaveCorpInfo(SampleCorpInfo()));
    ASSERT_EQ(context.GetCorpId(), 1001);
    Zelk::RegisterDeviceResponse device;
    device.deviceRegId = me->DeviceRegId();
    const std::string key = me->Device().keyPem;
    const std::string cert = ReadWholeFile(me->Device().certFile);
    device.privateKey.assign(key.begin(), key.end());
    device.certificate.assign(cert.begin(), cert.end());
    ASSERT_TRUE(context.SaveDeviceRegistration(device));
    ASSERT_EQ(context.GetDeviceRegId(), me->DeviceRegId());
}

} // namespace ZelkTest
