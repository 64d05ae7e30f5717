// The one rule a chat-file upload passes before anything moves, whichever
// window or path starts it: the facade applies it to every upload, and a
// window asks it first when it must refuse a file before showing it.
#pragma once

#include "TransferInfo.h"

namespace Zelk {

enum class UploadRefusal { kNone = 0, kTooLarge = 1 };

// Why an upload may not start, with what the user is told about it.
struct UploadCheck {
    UploadRefusal refusal = UploadRefusal::kNone;
    int limitMb = 0; // the send limit the file was measured against, in MB
    bool Refused() const { return refusal != UploadRefusal::kNone; }
};

// A file (not a picture or a head picture) larger than limitMb megabytes is
// refused; one of exactly the limit goes. A path that cannot be measured is
// left to the transfer, which reports it with its own code.
UploadCheck CheckUpload(const TransferInfo& info, int limitMb);

} // namespace Zelk
