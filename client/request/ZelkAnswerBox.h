// The box an answer must show (a refusal the user has to read, such as a
// group's member limit): over the window that asked, on the user-interface
// thread. The answer's thread never waits for the user.
#pragma once

#include "main/WinMessageBox.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <functional>
#include <string>

namespace Zelk {

// then() runs on the user-interface thread once the box is closed.
inline void ShowAnswerBox(win::HWND window, const std::wstring& text, const std::function<void()>& then = {})
{
    const bool queued = win::PostToUi([window, text, then] {
        DuiLib::ShowWinMessageBox(window, L"提示", text.c_str(), L"确定", L"", 0);
        if (then)
            then();
    });
    if (!queued)
        LOG(ERROR) << "[ShowAnswerBox]==>no user-interface thread for the box";
}

} // namespace Zelk
