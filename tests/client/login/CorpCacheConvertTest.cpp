/*
 * Turns corporation info, server lists and system settings into protobuf bytes and back, and
 * checks what survives. The records come from the Sample functions, so a field lost in either
 * direction fails its own comparison. The last test feeds the parsers empty, shortened and
 * mismatched bytes and expects false from each call.
 */
#include "login/CorpCacheConvert.h"

#include "CorpCacheTestData.h"

#include <ZelkPB/ZelkPbClientData.pb.h>

#include <gtest/gtest.h>

using namespace Zelk;
using namespace ZelkTest;

TEST(CorpCacheConvert, CorpInfoRoundTripKeepsAllButTheTwoUnkeptTexts)
{
    const GetCorpInfoNewResponse sent = SampleCorpInfo();
    std::string bytes;
    ASSERT_TRUE(CorpInfoToPb(sent, bytes));

    GetCorpInfoNewResponse got;
    // Preset so that the check below can tell a field the parser leaves alone from one it clears.
    // Both texts are filled in the sent record, yet neither may arrive.
    got.corp.corpText1 = "caller's";
    ASSERT_TRUE(PbToCorpInfo(bytes, got));
    EXPECT_EQ(got.retCode, sent.retCode);
    EXPECT_EQ(got.corp.corpID, sent.corp.corpID);
    EXPECT_EQ(got.corp.corpCode, sent.corp.corpCode);
    EXPECT_EQ(got.corp.corpName, sent.corp.corpName);
    EXPECT_EQ(got.corp.logo, sent.corp.logo);
    EXPECT_EQ(got.corp.authType, sent.corp.authType);
    EXPECT_EQ(got.corp.corpUrlVersion, sent.corp.corpUrlVersion);
    EXPECT_EQ(got.corp.corpConfigVersion, sent.corp.corpConfigVersion);
    EXPECT_EQ(got.corp.lastUpdate, sent.corp.lastUpdate);
    EXPECT_EQ(got.corp.corpText1, "caller's");
    EXPECT_EQ(got.corp.corpText2, "");
}

TEST(CorpCacheConvert, ListsRoundTripInOrder)
{
    const GetCorpUrlResponse urls = SampleCorpUrl();
    std::string bytes;
    ASSERT_TRUE(CorpUrlToPb(urls, bytes));
    GetCorpUrlResponse gotUrls;
    ASSERT_TRUE(PbToCorpUrl(bytes, gotUrls));
    EXPECT_EQ(gotUrls.retCode, urls.retCode);
    EXPECT_EQ(gotUrls.corpUrlVersion, urls.corpUrlVersion);
    EXPECT_EQ(gotUrls.urlList, urls.urlList);

    const GetSystemConfigResponse config = SampleSystemConfig();
    // The buffer still holds the URL record, so this round trip also relies on the converter
    // replacing the old content.
    ASSERT_TRUE(SystemConfigToPb(config, bytes));
    GetSystemConfigResponse gotConfig;
    ASSERT_TRUE(PbToSystemConfig(bytes, gotConfig));
    EXPECT_EQ(gotConfig.retCode, config.retCode);
    EXPECT_EQ(gotConfig.corpConfigVersion, config.corpConfigVersion);
    EXPECT_EQ(gotConfig.configList, config.configList);

    // An empty list is a valid record too.
    GetSystemConfigResponse empty;
    empty.retCode = 0;
    empty.corpConfigVersion = 0;
    ASSERT_TRUE(SystemConfigToPb(empty, bytes));
    GetSystemConfigResponse gotEmpty;
    ASSERT_TRUE(PbToSystemConfig(bytes, gotEmpty));
    EXPECT_TRUE(gotEmpty.configList.empty());
}

TEST(CorpCacheConvert, IncompleteOrForeignBytesFail)
{
    std::string info, urls, config;
    CorpInfoToPb(SampleCorpInfo(), info);
    CorpUrlToPb(SampleCorpUrl(), urls);
    SystemConfigToPb(SampleSystemConfig(), config);

    // A record missing a required field, written by the schema itself.
    ZelkClient::msgCorpInfoResponse partial;
    partial.set_retcode(0);
    partial.mutable_corpinfo()->set_corpid(1);
    // The partial variant skips the check for required fields that SerializeAsString makes, which
    // is how an incomplete record can be written at all.
    const std::string missing = partial.SerializePartialAsString();

    GetCorpInfoNewResponse i;
    GetCorpUrlResponse u;
    GetSystemConfigResponse c;
    EXPECT_FALSE(PbToCorpInfo("", i));
    EXPECT_FALSE(PbToCorpInfo(info.substr(0, info.size() - 3), i));
    EXPECT_FALSE(PbToCorpInfo(missing, i));
    // A complete record of another kind has to fail as well, not just damaged bytes.
    EXPECT_FALSE(PbToCorpInfo(urls, i));
    EXPECT_FALSE(PbToCorpUrl("", u));
    EXPECT_FALSE(PbToCorpUrl(urls.substr(0, urls.size() / 2), u));
    EXPECT_FALSE(PbToSystemConfig("", c));
    EXPECT_FALSE(PbToSystemConfig(config.substr(0, config.size() - 1), c));
    // Each 0xff byte has the varint continuation bit set, so the first field tag never ends.
    EXPECT_FALSE(PbToSystemConfig("\xff\xff\xff", c));
}
