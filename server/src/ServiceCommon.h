#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <string>

namespace ZelkStandIn {

// Result codes the stand-in answers with.
const int kLoginRefused = 101;
const int kWrongPassword = 310;
const int kAccountLocked = 326;
const int kNothingChanged = 106;
// Group management: leaving a group one belongs to with one's department, a
// change by somebody who is not the group's owner or manager, too many members.
const int kQuitAsDepartment = 301;
const int kNoGroupRight = 302;
const int kTooManyMembers = 323;
// Operations the stand-in does not serve yet.
const int kNotImplementedCode = 3100;
// A request the client should never make (wrong session path, no proxy).
const int kBadRequest = 3101;

Zelk::ZelkException NotImplemented(const std::string& operation);

std::string RandomBytes(size_t n);
std::string Hex(const std::string& bytes);
// False for text that is not an even number of hexadecimal digits.
bool FromHex(const std::string& hex, std::string& bytes);
bool EqualsNoCase(const std::string& a, const std::string& b);

} // namespace ZelkStandIn
