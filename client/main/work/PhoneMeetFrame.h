// The phone meeting window ("电话会议") and its page bridge. Pop-ups of its
// page open nowhere.
#pragma once

#include "main/work/MeetingFrame.h"

namespace DuiLib {

const MeetingTraits& PhoneMeetingTraits();

class CPhoneMeetingFrame : public CMeetingFrame {
public:
    CPhoneMeetingFrame(HWND mainWnd, const std::wstring& url);

protected:
    std::shared_ptr<CMeetingJS> MakeBridge() override;
};

} // namespace DuiLib
