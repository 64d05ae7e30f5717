// How the chat message store turns record members into column values and back.
// Kept apart from the store so that the encodings can be checked on their own.
#pragma once

#include "CppSQLite3.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn {

// A local index as the stores have always keyed it: SQLite's "%0.3f" text.
std::string MsgIdxText(double msgIdx);

// Binds the seconds that DATETIME(?, 'unixepoch', 'localtime') turns into the
// stored local date text. A time before 1970 is bound as NULL: it has no date
// in these tables, and its write fails on the NOT NULL column.
void BindTime(CppSQLite3Statement& stmt, int param, int64_t seconds);

enum class LocalTimeParse { Ok, Invalid, OutsideLocaltimeRange };
// The local date text SQLite stored ("YYYY-MM-DD HH:MM:SS") back to seconds,
// with daylight saving as the time zone has it, so that a stored time reads
// back as the same instant. SQLite works out the local time of dates outside
// 1971-2037 by a rule of its own; those are left to it (OutsideLocaltimeRange).
LocalTimeParse ParseLocalDateText(const std::string& text, int64_t& seconds);

// The mention list as the protobuf record msgIntList (field 1, repeated int32,
// not packed); an empty list is the empty text.
std::string EncodeMentionList(const std::vector<int32_t>& ids);
// Appends the ids; a text that does not parse adds nothing.
void DecodeMentionList(const std::string& bytes, std::vector<int32_t>& ids);

// "10025 300" and back; reading stops at the first token that is not a number.
std::string JoinIdList(const std::vector<int32_t>& ids);
std::vector<int32_t> SplitIdList(const std::string& text);

// The text items of a content JSON, each followed by one blank. Throws the JSON
// library's error for an item whose type is not a number.
std::string GetTextFromContentJson(const std::string& content);

// A message search keyword as it is searched for: up to its first zero byte
// (no stored text holds one: texts are stored up to it), an overlong one cut
// (SearchKeyword).
std::string MessageSearchKeyword(const std::string& keyword);

// A LIKE pattern (with ESCAPE '/') that finds the keyword literally anywhere;
// the keyword is taken as MessageSearchKeyword gives it.
std::string MakeLikePattern(const std::string& keyword);

// The server index of the message a recall event names and whether an
// administrator recalled it; false when the content is not a recall event.
bool ParseRecallEvent(const std::string& content, int32_t& serverIdx, bool& byAdmin);

} // namespace Quarn
