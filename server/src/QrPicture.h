#pragma once

#include <string>
#include <vector>

namespace ZelkStandIn {

// A QR code of the text as a PNG picture of about size pixels square (whole
// pixels per module, a quiet zone of four modules); empty when the text
// does not fit a code.
std::vector<unsigned char> QrPng(const std::string& text, int size);

} // namespace ZelkStandIn
