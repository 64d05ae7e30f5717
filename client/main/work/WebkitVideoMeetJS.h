// The bridge of a video meeting page document.
#pragma once

#include "main/work/MeetingFrame.h"

namespace DuiLib {

class CWebkitVideoMeetJS : public CMeetingJS {
public:
    explicit CWebkitVideoMeetJS(HWND window);
};

} // namespace DuiLib
