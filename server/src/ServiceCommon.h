#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <initializer_list>
#include <string>
#include <vector>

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
// Work the server could not do (its disk full): the client's "internal
// error" text, as for the operations above.
const int kServerFault = 3100;
// A request the client should never make (wrong session path, no proxy,
// a value outside its range).
const int kBadRequest = 3101;
// A list or text longer than the service takes.
const int kTooLarge = 3102;
// A request for another user, device or session than the caller's own.
const int kNotAllowed = 3103;

// Caps of list-carrying requests: a department page asks for 200 users, the
// presence refresh for everyone watched; the answers stay far below the
// message size limit of router and server.
const size_t kUserIdsMax = 1000;
const size_t kDomainsMax = 32;
// Lengths of the text fields of requests, checked before any other work.
const size_t kNameTextMax = 128;  // accounts, versions, computer ids
const size_t kFreeTextMax = 1024; // the free texts of a request

// Every service identity the client calls; a command session reaches these
// and its own session object, nothing else.
extern const char* const kServiceIdentities[14];

// True when no text is longer than max.
bool TextsWithin(size_t max, std::initializer_list<const std::string*> texts);

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past
// U+10FFFF. Every text the server hands on to other users must be.
bool IsUtf8(const unsigned char* text, size_t size);
bool IsUtf8(const std::string& text);
bool IsUtf8(const std::vector<unsigned char>& text);
// The number of characters of well-formed UTF-8 text.
size_t Utf8Length(const std::string& text);

Zelk::ZelkException NotImplemented(const std::string& operation);

std::string RandomBytes(size_t n);
std::string Hex(const std::string& bytes);
// False for text that is not an even number of hexadecimal digits.
bool FromHex(const std::string& hex, std::string& bytes);
bool EqualsNoCase(const std::string& a, const std::string& b);

} // namespace ZelkStandIn
