#pragma once

#include <string>

namespace ZelkStandIn {

// The cipher form a client sends a changed password in: AES-128-CBC with the
// corporation's key and IV, as upper-case hexadecimal text.
struct PasswordCipher
{
    std::string key; // 16 bytes
    std::string iv;  // 16 bytes

    // The pair the client ships with unless its settings name another.
    static PasswordCipher Defaults();
    // False for text that is no cipher of this pair.
    bool Decrypt(const std::string& hexText, std::string& plain) const;
};

} // namespace ZelkStandIn
