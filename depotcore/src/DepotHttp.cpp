#include "DepotHttp.h"

#include "CurlLibrary.h"

#include <curl/curl.h>
#include <json/reader.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace Depotcore {

namespace {

const long kConnectTimeoutSec = 5;
const long kTrackerTimeoutSec = 120; // a commit reads the stored file through
const size_t kAnswerMax = 64 * 1024;
// A storage transfer that moves less than a byte a second for this long is
// given up (and retried by the caller).
const long kStallSeconds = 30;
const long kBufferBytes = 1024 * 1024;

struct CurlDeleter {
    void operator()(CURL* curl) const { Curl()->easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { Curl()->slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

size_t CollectAnswer(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (body->size() + n > kAnswerMax)
        return 0;
    body->append(data, n);
    return n;
}

size_t DiscardAnswer(char*, size_t size, size_t count, void*)
{
    return size * count;
}

CurlPtr NewHandle(const std::string& url)
{
    // Every handle comes from here: past it the library is loaded.
    const CurlLibrary* library = Curl();
    CurlPtr curl(library ? library->easy_init() : nullptr);
    if (!curl)
        return curl;
    Curl()->easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    Curl()->easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    Curl()->easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
    // Only the store's own addresses: no redirects, plain HTTP(S) only.
    Curl()->easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    Curl()->easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    return curl;
}

bool NotAnswered(CURLcode code)
{
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
           code == CURLE_GOT_NOTHING;
}

struct Move {
    std::function<int(char*, int)> read;
    std::function<bool(const char*, int)> write;
    std::function<bool()> cancelled;
    int64_t remaining = 0;
    bool localEnded = false;
    bool stopped = false;
    // Downloads: the handle, to read the status before the first block.
    CURL* handle = nullptr;
    int64_t offset = 0;
    bool checked = false;
    long status = 0;
    int64_t rangeStart = -1; // the first byte a 206 answer's Content-Range names
};

// The only answers whose body is the file: the whole file (200) from the
// start, the asked range (206) from an offset. Anything else (203, a redirect
// that is not followed, an error page) carries some other text, and a range
// that starts anywhere but at the offset asked is some other part of the file.
bool IsFileAnswer(int64_t offset, long status, int64_t rangeStart)
{
    if (status == 206)
        return rangeStart == offset;
    return offset == 0 && status == 200;
}

// "Content-Range: bytes <first>-<last>/<total>" of the answer; the headers of
// each answer (an interim one included) start with its status line.
size_t ReadHeader(char* data, size_t size, size_t count, void* user)
{
    auto* move = static_cast<Move*>(user);
    const size_t n = size * count;
    const std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0)
        move->rangeStart = -1;
    static const char kName[] = "content-range:";
    const size_t nameLength = sizeof kName - 1;
    if (line.size() <= nameLength ||
        !std::equal(kName, kName + nameLength, line.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        return n;
    size_t at = line.find_first_not_of(" \t", nameLength);
    if (at == std::string::npos || line.compare(at, 6, "bytes ") != 0)
        return n;
    at += 6;
    int64_t first = 0;
    size_t digits = 0;
    for (; at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) && digits < 18; ++at, ++digits)
        first = first * 10 + (line[at] - '0');
    if (digits > 0 && at < line.size() && line[at] == '-')
        move->rangeStart = first;
    return n;
}

size_t ReadBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* move = static_cast<Move*>(user);
    if (move->stopped || move->localEnded)
        return 0;
    if (move->cancelled()) {
        move->stopped = true;
        return 0;
    }
    int64_t want = static_cast<int64_t>(size * count);
    if (want > move->remaining)
        want = move->remaining;
    if (want <= 0)
        return 0;
    const int got = move->read(buffer, static_cast<int>(want));
    if (move->cancelled()) {
        move->stopped = true;
        return 0;
    }
    if (got <= 0) {
        move->localEnded = true;
        return 0;
    }
    move->remaining -= got;
    return static_cast<size_t>(got);
}

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* move = static_cast<Move*>(user);
    const size_t n = size * count;
    if (!move->checked) {
        // A range request must be answered with that range, never the whole
        // file, and no other answer is the file: nothing of a wrong answer
        // reaches the caller.
        long status = 0;
        Curl()->easy_getinfo(move->handle, CURLINFO_RESPONSE_CODE, &status);
        move->checked = true;
        move->status = status;
    }
    if (!IsFileAnswer(move->offset, move->status, move->rangeStart))
        return 0;
    if (move->cancelled() || !move->write(data, static_cast<int>(n)) || move->cancelled()) {
        move->stopped = true;
        return 0;
    }
    return n;
}

int Poll(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* move = static_cast<Move*>(user);
    if (move->cancelled()) {
        move->stopped = true;
        return 1;
    }
    return 0;
}

void SetMoveOptions(CURL* curl, Move& move)
{
    Curl()->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    Curl()->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Poll);
    Curl()->easy_setopt(curl, CURLOPT_XFERINFODATA, &move);
    Curl()->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl()->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
}

MoveResult Outcome(CURLcode code, const Move& move, long status, bool ok)
{
    if (move.stopped)
        return move.localEnded ? MoveResult::LocalEnded : MoveResult::Cancelled;
    if (move.localEnded)
        return MoveResult::LocalEnded;
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && move.checked))
        return ok ? MoveResult::Done : MoveResult::Refused;
    if (status == 0 && NotAnswered(code))
        return MoveResult::Unreachable;
    if (code == CURLE_HTTP_RETURNED_ERROR)
        return MoveResult::Refused;
    return MoveResult::Broken;
}

int PollCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

} // namespace

HttpAnswer PostJson(const std::string& baseUrl, const std::string& path, const std::string& token,
                    const std::string& json, const std::function<bool()>& cancelled)
{
    HttpAnswer answer;
    CurlPtr curl = NewHandle(baseUrl + path);
    if (!curl)
        return answer;
    ListPtr headers(Curl()->slist_append(nullptr, "Content-Type: application/json"));
    headers.reset(Curl()->slist_append(headers.release(), ("X-Depot-Token: " + token).c_str()));
    headers.reset(Curl()->slist_append(headers.release(), "Expect:"));
    Curl()->easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    Curl()->easy_setopt(curl.get(), CURLOPT_POSTFIELDS, json.c_str());
    Curl()->easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
    Curl()->easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTrackerTimeoutSec);
    Curl()->easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, CollectAnswer);
    Curl()->easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
    if (cancelled) {
        Curl()->easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        Curl()->easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, PollCancelled);
        Curl()->easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &cancelled);
    }
    const CURLcode code = Curl()->easy_perform(curl.get());
    Curl()->easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    answer.connected = code == CURLE_OK && answer.status > 0;
    if (!answer.connected)
        answer.body.clear();
    return answer;
}

MoveResult PutRange(const std::string& url, int64_t offset, int64_t total,
                    const std::function<int(char*, int)>& read, const std::function<bool()>& cancelled)
{
    CurlPtr curl = NewHandle(url);
    if (!curl)
        return MoveResult::Unreachable;
    Move move;
    move.read = read;
    move.cancelled = cancelled;
    move.remaining = total - offset;
    // A chunked body: when the transfer is cancelled or the caller's data
    // ends, the body is closed in order instead of being cut off, and the
    // storage server keeps what arrived, so a later upload continues there.
    ListPtr headers(Curl()->slist_append(nullptr, "Expect:"));
    headers.reset(Curl()->slist_append(headers.release(), "Transfer-Encoding: chunked"));
    if (offset > 0) {
        const std::string range = "Content-Range: bytes " + std::to_string(offset) + "-" + std::to_string(total - 1) +
                                  "/" + std::to_string(total);
        headers.reset(Curl()->slist_append(headers.release(), range.c_str()));
    }
    Curl()->easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    Curl()->easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    Curl()->easy_setopt(curl.get(), CURLOPT_READFUNCTION, ReadBody);
    Curl()->easy_setopt(curl.get(), CURLOPT_READDATA, &move);
    Curl()->easy_setopt(curl.get(), CURLOPT_UPLOAD_BUFFERSIZE, kBufferBytes);
    Curl()->easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, DiscardAnswer);
    SetMoveOptions(curl.get(), move);
    const CURLcode code = Curl()->easy_perform(curl.get());
    long status = 0;
    Curl()->easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return Outcome(code, move, status, status >= 200 && status < 300);
}

MoveResult GetFrom(const std::string& url, int64_t offset, const std::function<bool(const char*, int)>& write,
                   const std::function<bool()>& cancelled)
{
    CurlPtr curl = NewHandle(url);
    if (!curl)
        return MoveResult::Unreachable;
    Move move;
    move.write = write;
    move.cancelled = cancelled;
    move.handle = curl.get();
    move.offset = offset;
    // Only a success status lets data through to the caller.
    Curl()->easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    if (offset > 0)
        Curl()->easy_setopt(curl.get(), CURLOPT_RANGE, (std::to_string(offset) + "-").c_str());
    Curl()->easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, ReadHeader);
    Curl()->easy_setopt(curl.get(), CURLOPT_HEADERDATA, &move);
    Curl()->easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBody);
    Curl()->easy_setopt(curl.get(), CURLOPT_WRITEDATA, &move);
    Curl()->easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, 512L * 1024);
    SetMoveOptions(curl.get(), move);
    const CURLcode code = Curl()->easy_perform(curl.get());
    long status = 0;
    Curl()->easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return Outcome(code, move, status, IsFileAnswer(offset, status, move.rangeStart));
}

bool ParseObject(const std::string& body, Json::Value& out)
{
    if (body.empty() || body.size() > kAnswerMax)
        return false;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 8;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors) || !value.isObject())
            return false;
    } catch (const std::exception&) {
        return false;
    }
    out.swap(value);
    return true;
}

} // namespace Depotcore
