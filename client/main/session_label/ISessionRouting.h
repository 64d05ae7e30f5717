// The windows that message routing drives: an open chat window, and the
// recent list, session layout, main window and tray as one view. Their owners
// implement these; the session manager calls them on the user-interface
// thread only.
#pragma once

#include "login/DeviceSessionSignals.h"
#include "ZelkUIChatMsg.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <string>

namespace Zelk {

// One session's open chat window.
class IChatWindow {
public:
    virtual ~IChatWindow() = default;
    // Keeps the window's map of shown messages in step with the store.
    virtual void AddMsgInfo(const std::string& msgId, double msgIndex, int type, int key, int serverMsgId,
                            int serverIndex) = 0;
    virtual void UpdateMsgInfo(const std::string& msgId, double msgIndex, int serverMsgId, int serverIndex) = 0;
    // Shows an outgoing message (skips a message id it shows already).
    virtual void InsertMsgEx(const _tagUserMsg& record) = 0;
    // Shows a received message (drops a recall event itself).
    virtual void InsertMsg(const _tagUserMsg& record) = 0;
    virtual void SetInputFocus() = 0;
    virtual void AddFailSignature(const SendUserMessageReqUI& reqUI) = 0;
    virtual void SendMsgFailure(const SendUserMessageReqUI& reqUI) = 0;
    // Explains in its bubble when the user can no longer act in the session.
    virtual void IsCanSession(bool oneToOne) = 0;
    virtual void RemoveSendTxtPicParam(const std::string& msgId) = 0;
    // Times are decimal seconds.
    virtual void ReplaceMsgsTime(const std::string& msgId, const std::string& oldTime,
                                 const std::string& newTime) = 0;
    virtual void SetSendMsgStatus(const std::string& msgId) = 0;
    virtual void SetLastMsgIdx(int serverIndex) = 0;
    virtual void SetMsgStatus(const _tagUserMsg& record, int status) = 0;
    // The shown message msgId now goes by the server id (a sent broadcast).
    virtual void RekeyMsgEntry(int /*serverMsgId*/, const std::string& /*msgId*/) {}
    virtual void SetCancelMessageStatus(int msgID, int serverIndex, int byAdmin, const std::string& senderName,
                                        int senderId) = 0;
    // Cancels the window's unfinished uploads.
    virtual void CloseAllUploads() = 0;
    // The answers of a recall the window asked for.
    virtual void OnReqCancelMessage(const CancelMessageReqUI& reqUI, const CancelMessageResponse& response) = 0;
    virtual void OnReqCancelMessageByAdmin(const CancelMessageReqUI& reqUI,
                                           const CancelMessageByAdminResponse& response) = 0;
};

// The recent list, the session layout, the main window and the tray.
class ISessionRoutingView {
public:
    virtual ~ISessionRoutingView() = default;
    // Null when the session has no open chat window.
    virtual IChatWindow* FindSessionFrame(int type, int key) = 0;
    // The session's recent record; false when it has no node.
    virtual bool FindRecentItem(int type, int key, Quarn::SESSION_INFO& record) = 0;
    // The selected node's session; false when none is selected.
    virtual bool GetSelectedItem(int& type, int& key) = 0;
    // The node shows the mention line until the session is read.
    virtual void SetAtText(int type, int key, const std::wstring& text) = 0;
    virtual void UpdateRecentItem(const Quarn::SESSION_INFO& record, bool newMessage, bool ownDevice,
                                  bool titleChanged) = 0;
    virtual void SortRecentItem(int type, int key, bool scroll, bool select) = 0;
    // The main window is visible on page 0 of its function tabs.
    virtual bool IsMainWindowShowingSessions() = 0;
    virtual bool IsMainWindowForeground() = 0;
    virtual void FlashMainWindow() = 0;
    // The main window's tray entry and new-message sound (sent, not posted).
    virtual void RefreshTraySession(int type, int key) = 0;
};

} // namespace Zelk
