// The flag an outgoing message carries, decided here for every message the
// user sends (chat windows, the session manager, broadcasts), and the
// questions a stored or received flag answers.
//
// The second character '1' asks the receivers for read receipts; "AA1" marks
// a message between the user's own devices (it asks for none), "AA2" one that
// came from the user's other device.
#pragma once

#include <string>

namespace Zelk {

// The user's setting for a session (its local user configuration, JSON):
// new messages ask for read receipts.
bool ConfigAsksForReceipts(const std::string& localUserConfig);

// The flag of a new outgoing message.
std::string OutgoingMsgFlag(bool receipts, bool ownDevice);
// A broadcast always asks for receipts.
std::string BroadcastMsgFlag();

// The message, by its flag, asked its receivers for read receipts.
bool FlagAsksForReceipts(const std::string& msgFlag);
// The message, by its flag, went between the user's own devices.
bool FlagMarksOwnDevice(const std::string& msgFlag);

} // namespace Zelk
