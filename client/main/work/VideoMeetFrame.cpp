/*
 * Supplies the values that make the shared meeting window and bridge the video one; window and
 * bridge get the same record, so the messages the bridge posts are the ones the window handles.
 */
#include "VideoMeeting/VideoMeetFrame.h"
#include "VideoMeeting/WebkitVideoMeetJS.h"

namespace DuiLib {

const MeetingTraits& VideoMeetingTraits()
{
    // The base classes keep a reference, so the record has static storage. Its values are matched
    // to MeetingTraits by position.
    static const MeetingTraits traits = {
        L"CVideoMeetingFrameClassName",
        L"videomeeting/xml/VideoMeetingFrame.xml",
        L"web_videomeet",
        5429,
        5430,
        11,
        10,
        0x10001,
        L"VideoManagerMemberDlg",
        "Video Meeting Read Owner PersonInfo Fail!",
        "Video Meeting Read Owner VideoNumer Empty",
        "==CWebkitVideoMeetJS[",
        true,
    };
    return traits;
}

CVideoMeetingFrame::CVideoMeetingFrame(HWND mainWnd, const std::wstring& url)
    : CMeetingFrame(VideoMeetingTraits(), url, mainWnd)
{
}

std::shared_ptr<CMeetingJS> CVideoMeetingFrame::MakeBridge()
{
    return std::make_shared<CWebkitVideoMeetJS>(GetHWND());
}

CWebkitVideoMeetJS::CWebkitVideoMeetJS(HWND window) : CMeetingJS(window, VideoMeetingTraits()) {}

} // namespace DuiLib
