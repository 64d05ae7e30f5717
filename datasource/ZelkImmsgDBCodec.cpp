/*
 * Converts values of the message store between their in-memory form and the text or bytes they are
 * kept or sent as. It covers message index keys, local dates, mention lists, id lists, LIKE
 * patterns and recall events. The functions share no state, so they can be called in any order.
 * The parsers treat their input as possibly malformed: the date and recall parsers report failure
 * through their result, while the mention list decoder leaves its output as it was.
 */
#include "ZelkImmsgDBCodec.h"

#include "CppSQLite3.h"
#include "DataSourceHelpers.h"

#include <common/OutsideJson.h>
#include <common/StringHelper.h>

#include <json/json.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>

namespace Quarn {

std::string MsgIdxText(double msgIdx)
{
    // SQLite's formatter, not printf: its rounding of halves is what every
    // stored key was made with.
    SqlBuffer buf;
    // Three decimals are kept, so 12.5 becomes "12.500", and indexes that round to the same
    // thousandth share one key. A null result becomes an empty string.
    const char* text = buf.Format("%0.3f", msgIdx);
    return text ? std::string(text) : std::string();
}

void BindTime(CppSQLite3Statement& stmt, int param, int64_t seconds)
{
    // A negative value means no time, matching the -1 that ParseLocalDateText leaves on failure; 0
    // is still stored as a time.
    if (seconds < 0)
        stmt.BindNull(param);
    else
        stmt.BindInt64(param, seconds);
}

namespace {

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, or the lookup leaves the array; ParseLocalDateText tests
    // the month before it calls this.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

} // namespace

namespace {

// sscanf's "%d" on a run of the text: blanks, a sign, digits.
bool ScanInt(const char*& p, int& value)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        // Nine significant digits at most are kept, so the result fits an int; the rest are
        // consumed and dropped: "12345678901" reads as 123456789.
        if (v < 100000000)
            v = v * 10 + (*p - '0');
        ++p;
    }
    value = static_cast<int>(negative ? -v : v);
    return true;
}

// The fields of "%d-%d-%d %d:%d:%d"; those after the first mismatch stay 0.
void ScanLocalDate(const std::string& text, int fields[6])
{
    const char separators[] = {'-', '-', ' ', ':', ':'};
    const char* p = text.c_str();
    for (int i = 0; i < 6; ++i) {
        if (!ScanInt(p, fields[i]))
            return;
        // No separator follows the sixth field, so returning here keeps the index inside the
        // array. Text after the seconds is ignored.
        if (i == 5)
            return;
        // A blank matches any run of blanks, even none. In "2024-01-02T10:00:00" the hour then
        // fails at the T, and the date reads as midnight.
        if (separators[i] == ' ') {
            while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
                ++p;
        } else if (*p++ != separators[i]) {
            return;
        }
    }
}

} // namespace

LocalTimeParse ParseLocalDateText(const std::string& text, int64_t& seconds)
{
    seconds = -1;
    int f[6] = {0, 0, 0, 0, 0, 0};
    ScanLocalDate(text, f);
    const int year = f[0], month = f[1], day = f[2], hour = f[3], minute = f[4], second = f[5];
    // The range a system date record accepts.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return LocalTimeParse::Invalid;
    // A valid date outside these years gets its own result, with seconds still -1.
    if (year < 1971 || year > 2037)
        return LocalTimeParse::OutsideLocaltimeRange;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The inverse of the localtime_r that SQLite wrote the text with. Not
    // mktime: it looks at the zone file again on every call, which costs more
    // than the rest of reading a row.
    const time_t asUtc = timegm(&tm);
    std::tm local{};
    if (!localtime_r(&asUtc, &local))
        return LocalTimeParse::Invalid;
    // The text is first read as UTC, then shifted by the zone's offset: 12:00 at UTC+1 gives 11:00
    // UTC.
    time_t guess = asUtc - local.tm_gmtoff;
    if (!localtime_r(&guess, &local))
        return LocalTimeParse::Invalid;
    if (asUtc - local.tm_gmtoff != guess) {
        // The offset changed between the two: take the one in force at the result.
        const time_t other = asUtc - local.tm_gmtoff;
        std::tm check{};
        // Say the offset goes from +1 to +2 at 01:00 UTC. Local 01:30 first gives 23:30 UTC, where
        // +1 holds, so 00:30 is tried and accepted. Local 02:30 never occurs: the second try,
        // 01:30 UTC, has offset +2, so the first guess of 00:30 UTC stays.
        if (localtime_r(&other, &check) && check.tm_gmtoff == local.tm_gmtoff)
            guess = other;
    }
    seconds = static_cast<int64_t>(guess);
    return LocalTimeParse::Ok;
}

std::string EncodeMentionList(const std::vector<int32_t>& ids)
{
    std::string out;
    for (int32_t id : ids) {
        out.push_back('\x08'); // field 1, varint
        // int32 is sign-extended to 64 bits on the wire.
        uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(id));
        // Seven bits go out at a time, lowest first, with the high bit set while more follow: 300
        // becomes AC 02. Zero still writes one byte, and a negative id takes ten.
        do {
            uint8_t byte = v & 0x7F;
            v >>= 7;
            if (v)
                byte |= 0x80;
            out.push_back(static_cast<char>(byte));
        } while (v);
    }
    return out;
}

namespace {

bool ReadVarint(const std::string& bytes, size_t& pos, uint64_t& value)
{
    value = 0;
    // Ten bytes at most are read. Input that ends early or has no final byte by then fails, with
    // pos already moved.
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= bytes.size())
            return false;
        const auto byte = static_cast<uint8_t>(bytes[pos++]);
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

} // namespace

void DecodeMentionList(const std::string& bytes, std::vector<int32_t>& ids)
{
    // Ids are gathered here first, so malformed bytes leave the caller's list untouched; on
    // success they are appended to what it holds.
    std::vector<int32_t> found;
    size_t pos = 0;
    while (pos < bytes.size()) {
        uint64_t tag = 0;
        if (!ReadVarint(bytes, pos, tag) || (tag >> 3) == 0)
            return;
        const uint32_t field = static_cast<uint32_t>(tag >> 3);
        const uint32_t wire = tag & 7;
        uint64_t value = 0;
        switch (wire) {
        case 0:
            if (!ReadVarint(bytes, pos, value))
                return;
            // The cast keeps the low 32 bits, which undoes the sign extension of negative ids.
            // Other fields are read and skipped.
            if (field == 1)
                found.push_back(static_cast<int32_t>(value));
            break;
        case 1:
            if (bytes.size() - pos < 8)
                return;
            pos += 8;
            break;
        case 5:
            if (bytes.size() - pos < 4)
                return;
            pos += 4;
            break;
        case 2: {
            // The length is compared with the bytes left, not added to pos first, since a huge
            // value could wrap around.
            if (!ReadVarint(bytes, pos, value) || value > bytes.size() - pos)
                return;
            const size_t end = pos + static_cast<size_t>(value);
            if (field == 1) { // a packed writer
                while (pos < end) {
                    uint64_t item = 0;
                    // A number that runs past the end of its packed block rejects the whole list.
                    if (!ReadVarint(bytes, pos, item) || pos > end)
                        return;
                    found.push_back(static_cast<int32_t>(item));
                }
            }
            pos = end;
            break;
        }
        default:
            return;
        }
    }
    ids.insert(ids.end(), found.begin(), found.end());
}

std::string JoinIdList(const std::vector<int32_t>& ids)
{
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out += ' ';
        out += std::to_string(ids[i]);
    }
    return out;
}

std::vector<int32_t> SplitIdList(const std::string& text)
{
    std::vector<int32_t> ids;
    std::istringstream in(text);
    int32_t id = 0;
    // Reading stops at the first item that is not an int32, keeping those before it: "3 x 5" gives
    // only 3.
    while (in >> id)
        ids.push_back(id);
    return ids;
}

std::string GetTextFromContentJson(const std::string& content)
{
    return Zelk::GetMsgContentText(content);
}

std::string MessageSearchKeyword(const std::string& keyword)
{
    // The keyword is cut at its first NUL character; without one, find returns npos and all of it
    // is used.
    return SearchKeyword(keyword.substr(0, keyword.find('\0')));
}

std::string MakeLikePattern(const std::string& keyword)
{
    // A cleaned keyword of 50%_a becomes %50/%/_a%. The escapes work only in a LIKE that declares
    // '/' as its ESCAPE character.
    std::string pattern = "%";
    for (char c : MessageSearchKeyword(keyword)) {
        // The escape character first, so that the ones added here stay single.
        if (c == '/' || c == '%' || c == '_')
            pattern += '/';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

bool ParseRecallEvent(const std::string& content, int32_t& serverIdx, bool& byAdmin)
{
    // The content came from a peer: anything unexpected means "not a recall".
    Json::Value root;
    if (!Zelk::ParseJsonObject(content, root) || Zelk::MemberText(root, "event") != "CancelMessage")
        return false;
    serverIdx = Zelk::MemberInt(root, "msgIdex");
    byAdmin = Zelk::MemberInt(root, "byAdmin") == 1;
    // Both outputs are already written when this fails on an index of zero or less, so they count
    // only when the result is true.
    return serverIdx > 0;
}

} // namespace Quarn
