#pragma once

#include <string>

namespace Zelk {

// The error record that travels on a coordinator's error signals.
struct CZelkError
{
    // Where the error came from.
    enum Source
    {
        FromServer = 0,     // a result code or a refusal sent by the server
        FromClient = 1,     // a local failure of the client
        FromConnection = 2, // Ice or the network
    };

    CZelkError() : source(FromConnection), code(0) {}
    CZelkError(int src, int c, const std::string& t) : source(src), code(c), text(t) {}

    int source;
    int code;
    std::string text;
};

} // namespace Zelk
