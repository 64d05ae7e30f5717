/*
 * Supplies the values that make the shared meeting window and bridge the phone one; window and
 * bridge get the same record, so the messages the bridge posts are the ones the window handles.
 */
#include "PhoneMeeting/PhoneMeetFrame.h"
#include "PhoneMeeting/WebkitPhoneMeetJS.h"

namespace DuiLib {

const MeetingTraits& PhoneMeetingTraits()
{
    // The base classes keep a reference, so the record has static storage. Its values are matched
    // to MeetingTraits by position.
    static const MeetingTraits traits = {
        L"CPhoneMeetingFrameClassName",
        L"phonemeeting/xml/PhoneMeetingFrame.xml",
        L"web_phonemeet",
        5411,
        5417,
        9,
        8,
        0x10000,
        L"PhoneManagerMemberDlg",
        "Phone Meeting Read Owner PersonInfo Fail!",
        "Phone Meeting Read Owner PhoneNumer Empty",
        "==CWebkitPhoneMeetJS[",
        false,
    };
    return traits;
}

CPhoneMeetingFrame::CPhoneMeetingFrame(HWND mainWnd, const std::wstring& url)
    : CMeetingFrame(PhoneMeetingTraits(), url, mainWnd)
{
}

std::shared_ptr<CMeetingJS> CPhoneMeetingFrame::MakeBridge()
{
    return std::make_shared<CWebkitPhoneMeetJS>(GetHWND());
}

CWebkitPhoneMeetJS::CWebkitPhoneMeetJS(HWND window) : CMeetingJS(window, PhoneMeetingTraits()) {}

} // namespace DuiLib
