#pragma once

#include <ZelkIce/ZelkError.h>

#include <IceUtil/Exception.h>

#include <string>

namespace Zelk {

// Texts of the server's result codes and of the client's local failure codes,
// and the error record a caught exception becomes on a coordinator's signal.
class Error2String
{
public:
    // A server result code; unknown codes give a generic text with the code.
    static std::string Err2Str(int code);
    // A local failure code of the client.
    static std::string LocalErr2Str(int code);
    // ZelkException: its code and reason (server); ZelkLocalException: its
    // code and text (client); anything else: a network failure, code -1.
    static CZelkError Exception2Str(const IceUtil::Exception& ex);
};

} // namespace Zelk
