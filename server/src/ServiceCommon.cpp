/*
 * Stateless helpers for the services: they check the size and encoding of text, make random bytes,
 * turn bytes into hex and back, and build the error for an operation that is not implemented.
 */
#include "ServiceCommon.h"

#include <openssl/rand.h>

#include <cctype>

namespace ZelkStandIn {

// The size is fixed at 14, so taking a name out without lowering it would leave a null pointer at
// the end.
const char* const kServiceIdentities[14] = {
    "Zelk.SystemRouter.ID",   "Zelk.DeviceManager.ID",    "Zelk.UserManager.ID",      "Zelk.VersionManager.ID",
    "Zelk.SystemStat.ID",     "Zelk.MessageSession.ID",   "Zelk.P2PMessage.ID",       "Zelk.GroupMessage.ID",
    "Zelk.BroadcastMessage.ID", "Zelk.SmsMessage.ID",     "Zelk.AppManager.ID",       "Zelk.AppMessage.ID",
    "Zelk.DepartmentManager.ID", "Zelk.ResourceTransfer.ID"};

// Measures bytes, not characters; a text of exactly max passes.
bool TextsWithin(size_t max, std::initializer_list<const std::string*> texts)
{
    for (const std::string* text : texts)
        if (text->size() > max)
            return false;
    return true;
}

bool IsUtf8(const unsigned char* text, size_t size)
{
    size_t i = 0;
    while (i < size) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte tells how many bytes follow, its own share of the bits, and the least code
        // that needs this length. E2 82 AC goes 0x2, 0x82, 0x20AC, which is above 0x800 and
        // passes.
        size_t extra = 0;
        unsigned int code = 0;
        unsigned int least = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
            least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
            least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        // The bytes left include the lead byte: E2 82 at the end leaves 2 where 3 are needed, and
        // the loop below would read past the end.
        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses codes written longer than needed (C0 80 gives 0, below 0x80), surrogates, and
        // codes beyond the last Unicode one.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool IsUtf8(const std::string& text)
{
    return IsUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

bool IsUtf8(const std::vector<unsigned char>& text)
{
    return IsUtf8(text.data(), text.size());
}

size_t Utf8Length(const std::string& text)
{
    // Skips continuation bytes, so U+1F600 counts as 1 here. The count is of characters only if
    // the text is valid UTF-8.
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string RandomBytes(size_t n)
{
    std::string out(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(n));
    return out;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool FromHex(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    // Assigned only after the whole string was read, so a failure leaves the caller's bytes as
    // they were. An empty string succeeds and gives empty bytes.
    bytes = out;
    return true;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

Zelk::ZelkException NotImplemented(const std::string& operation)
{
    // Returned, not thrown: the throw is left to the caller.
    return Zelk::ZelkException(kNotImplementedCode, "not implemented: " + operation);
}

} // namespace ZelkStandIn
