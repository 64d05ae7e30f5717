#pragma once

#include <string>

namespace ZelkStandIn {

// The cipher form a client sends a changed password in: AES-128-CBC with the
// corporation's key and IV, as upper-case hexadecimal text.
struct PasswordCipher
{
    std::string key; // 16 bytes
    std::string iv;  // 16 bytes

    // A 16-character key and a 32-digit hexadecimal IV; either missing or
    // malformed keeps the pair the client ships with.
    static PasswordCipher FromSettings(const std::string& key, const std::string& ivHex);
    // False for text that is no cipher of this pair.
    bool Decrypt(const std::string& hexText, std::string& plain) const;
};

} // namespace ZelkStandIn
