// The flag of an outgoing message and what a stored or received flag says.
#include "msg/MsgFlags.h"

#include <gtest/gtest.h>

using namespace Zelk;

TEST(MsgFlags, AnOutgoingFlagFollowsTheSessionSettingAndTheOwnDevice)
{
    struct Case {
        const char* config;
        bool ownDevice;
        const char* flag;
    } cases[] = {
        {R"({"bneedmsgreport":true})", false, "A1"},
        {R"({"bneedmsgreport":false})", false, ""},
        {"{}", false, ""},
        {"", false, ""},
        {"not json", false, ""},
        {R"({"bneedmsgreport":true})", true, "AA1"},
        {"{}", true, "AA1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config) + (c.ownDevice ? " own device" : ""));
        const std::string flag = OutgoingMsgFlag(ConfigAsksForReceipts(c.config), c.ownDevice);
        EXPECT_EQ(flag, c.flag);
        // What the flag is asked later agrees with what decided it.
        EXPECT_EQ(FlagAsksForReceipts(flag), flag == "A1");
        EXPECT_EQ(FlagMarksOwnDevice(flag), c.ownDevice);
    }
    EXPECT_TRUE(FlagAsksForReceipts(BroadcastMsgFlag()));
}

TEST(MsgFlags, AStoredOrReceivedFlagIsReadByItsCharacters)
{
    struct Case {
        const char* flag;
        bool receipts;
        bool ownDevice;
    } cases[] = {
        {"", false, false},   {"A", false, false},  {"A1", true, false},  {"C1", true, false},
        {"01", true, false},  {"AA1", false, true}, {"AA1x", false, true}, {"AA2", false, false},
        {"E", false, false},  {"AA", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(FlagAsksForReceipts(c.flag), c.receipts);
        EXPECT_EQ(FlagMarksOwnDevice(c.flag), c.ownDevice);
    }
}
