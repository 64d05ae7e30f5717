// The history page as the history window sees it, on top of the page
// bridge's scripts and the window's browser control.
#pragma once

#include "message_manager/CEFMsgManagerJS.h"

#include <functional>
#include <string>

namespace Zelk {

// The page scripts the history window runs, so that the window can run
// without a web view (tests).
class IHistoryPage {
public:
    virtual ~IHistoryPage() = default;
    virtual void InsertMsgs2Mngr(const std::string& recordsJson) = 0;
    virtual void ReplacePicture(const std::string& id, const std::string& url, int width, int height, bool flag) = 0;
    virtual void SetChatInfo(const std::string& chatInfoJson) = 0;
    virtual void ToBottom(bool toBottom) = 0;
    virtual void HighLightMsg(const std::string& msgIdx, const std::string& second) = 0;
};

// The page in the window's web view: frame gives the page's main frame,
// empty until the browser exists (scripts are refused then).
class CHistoryPageScripts : public IHistoryPage {
public:
    explicit CHistoryPageScripts(std::function<CCEFMsgManagerJS::FramePtr()> frame);
    void InsertMsgs2Mngr(const std::string& recordsJson) override;
    void ReplacePicture(const std::string& id, const std::string& url, int width, int height, bool flag) override;
    void SetChatInfo(const std::string& chatInfoJson) override;
    void ToBottom(bool toBottom) override;
    void HighLightMsg(const std::string& msgIdx, const std::string& second) override;

private:
    CCEFMsgManagerJS::FramePtr Frame() const { return m_frame ? m_frame() : nullptr; }
    std::function<CCEFMsgManagerJS::FramePtr()> m_frame;
};

} // namespace Zelk
