/*
 * Builds and reads the short flag strings of messages, and reads the receipt setting from the
 * user's JSON configuration.
 */
#include "msg/MsgFlags.h"

#include "common/OutsideJson.h"

namespace Zelk {

namespace {

constexpr char kReceiptsFlag[] = "A1";
constexpr char kOwnDeviceFlag[] = "AA1";

} // namespace

bool ConfigAsksForReceipts(const std::string& localUserConfig)
{
    Json::Value config;
    return ParseJsonObject(localUserConfig, config) && MemberBool(config, "bneedmsgreport");
}

std::string OutgoingMsgFlag(bool receipts, bool ownDevice)
{
    // Own device wins over receipts.
    if (ownDevice)
        return kOwnDeviceFlag;
    return receipts ? kReceiptsFlag : std::string();
}

std::string BroadcastMsgFlag() { return OutgoingMsgFlag(true, false); }

// Tests the second character: "A1" passes, "AA1" does not, and shorter flags fail the size check.
bool FlagAsksForReceipts(const std::string& msgFlag) { return msgFlag.size() >= 2 && msgFlag[1] == '1'; }

bool FlagMarksOwnDevice(const std::string& msgFlag) { return msgFlag.compare(0, 3, kOwnDeviceFlag) == 0; }

} // namespace Zelk
