// The bridge of a phone meeting page document.
#pragma once

#include "main/work/MeetingFrame.h"

namespace DuiLib {

class CWebkitPhoneMeetJS : public CMeetingJS {
public:
    explicit CWebkitPhoneMeetJS(HWND window);
};

} // namespace DuiLib
