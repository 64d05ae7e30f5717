/*
 * Forwards each history page script to the bridge method of the same name, asking Frame() anew on
 * every call, so a browser that appears or goes away in between is noticed.
 */
#include "message_manager/HistoryPageScripts.h"

#include <utility>

namespace Zelk {

CHistoryPageScripts::CHistoryPageScripts(std::function<CCEFMsgManagerJS::FramePtr()> frame)
    : m_frame(std::move(frame))
{
}

void CHistoryPageScripts::InsertMsgs2Mngr(const std::string& recordsJson)
{
    // The result is dropped: a script refused for want of a frame is neither reported to the
    // caller nor kept for later.
    CCEFMsgManagerJS::InsertMsgs2Mngr(Frame(), recordsJson);
}

void CHistoryPageScripts::ReplacePicture(const std::string& id, const std::string& url, int width, int height,
                                         bool flag)
{
    CCEFMsgManagerJS::ReplacePicture(Frame(), id, url, width, height, flag);
}

void CHistoryPageScripts::SetChatInfo(const std::string& chatInfoJson)
{
    CCEFMsgManagerJS::SetChatInfo(Frame(), chatInfoJson);
}

void CHistoryPageScripts::ToBottom(bool toBottom)
{
    CCEFMsgManagerJS::ToBottom(Frame(), toBottom);
}

void CHistoryPageScripts::HighLightMsg(const std::string& msgIdx, const std::string& second)
{
    CCEFMsgManagerJS::HighLightMsg(Frame(), msgIdx, second);
}

} // namespace Zelk
