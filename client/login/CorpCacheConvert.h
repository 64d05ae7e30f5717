// Conversions between the server's corporation records and the protocol-buffer
// records the corporation cache keeps on disk.
#pragma once

#include <ZelkSlice/ZelkLogin.h>

#include <string>

namespace Zelk {

std::string ByteSeqToString(const ByteSeq& bytes);
ByteSeq StringToByteSeq(const std::string& bytes);

// The serialised record; always true.
bool CorpInfoToPb(const GetCorpInfoNewResponse& response, std::string& bytes);
bool CorpUrlToPb(const GetCorpUrlResponse& response, std::string& bytes);
bool SystemConfigToPb(const GetSystemConfigResponse& response, std::string& bytes);

// False for empty bytes and for bytes that do not parse (malformed, or a
// required field missing). The record's two corporation texts the cache does
// not keep stay as the caller had them; the lists are appended to.
bool PbToCorpInfo(const std::string& bytes, GetCorpInfoNewResponse& response);
bool PbToCorpUrl(const std::string& bytes, GetCorpUrlResponse& response);
bool PbToSystemConfig(const std::string& bytes, GetSystemConfigResponse& response);

} // namespace Zelk
