// The video meeting window ("视频会议") and its page bridge. Pop-ups of its
// page go to the main window, which opens them through the launcher.
#pragma once

#include "main/work/MeetingFrame.h"

namespace DuiLib {

const MeetingTraits& VideoMeetingTraits();

class CVideoMeetingFrame : public CMeetingFrame {
public:
    CVideoMeetingFrame(HWND mainWnd, const std::wstring& url);

protected:
    std::shared_ptr<CMeetingJS> MakeBridge() override;
};

} // namespace DuiLib
