// The library's two conversations over HTTP (libcurl): JSON requests to a
// tracker, and the data of one file to or from the storage address a tracker
// handed out. Nothing here logs a token, an address or file data.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Depotcore {

struct HttpAnswer {
    bool connected = false; // false: nothing answered (refused, unreachable, timed out)
    long status = 0;
    std::string body;
};

// POST of a JSON body to baseUrl + path with the token in "X-Depot-Token".
// cancelled(), when given, is polled: a cancelled request ends at once,
// unanswered, instead of waiting out a tracker that does not answer.
HttpAnswer PostJson(const std::string& baseUrl, const std::string& path, const std::string& token,
                    const std::string& json, const std::function<bool()>& cancelled = nullptr);

// Outcome of one storage transfer.
enum class MoveResult {
    Done,
    Cancelled,
    LocalEnded,   // the caller's data ended before the size
    Unreachable,  // the storage server did not answer
    Refused,      // it answered with an error status
    Broken        // the connection broke off during the data
};

// Sends length bytes, starting at offset of a file of total bytes, to a
// signed storage address. read(buffer, max) gives the next bytes (0: no
// more); cancelled() is polled. An offset above 0 continues a stored part.
MoveResult PutRange(const std::string& url, int64_t offset, int64_t total,
                    const std::function<int(char*, int)>& read, const std::function<bool()>& cancelled);

// Fetches a signed storage address from offset to its end. write(data, n)
// takes each block and returns false to stop; cancelled() is polled.
MoveResult GetFrom(const std::string& url, int64_t offset, const std::function<bool(const char*, int)>& write,
                   const std::function<bool()>& cancelled);

// Parses an answer body; false for anything but a JSON object of bounded
// size. Never throws.
bool ParseObject(const std::string& body, Json::Value& out);

} // namespace Depotcore
