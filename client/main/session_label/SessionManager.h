// The object behind the session tab: the one receiver of every chat-related
// signal (outgoing and incoming messages, history requests, the answers of
// the chat, group, roster, presence and SMS helpers). The main window makes
// one after the first successful login and keeps it until the client exits.
//
// Threading: Init, Stop, the destructor and the ISessionClear operations run
// on the user-interface thread. Slots run on the thread that emits their
// signal (see the table in SessionManager.cpp); a slot that runs on an Ice
// thread hands its work, with copies of its arguments, to the user-interface
// thread through RunOnUi before it touches a control, a chat window or the
// recent list, and never waits for it: the signal's lock is held while the
// slot runs.
#pragma once

#include "main/session_label/ISessionClear.h"
#include "main/session_label/ISessionTabOwner.h"
#include "main/session_label/SessionManagerParts.h"

#include "msg/ISessionAnswers.h"

#include "login/DeviceSessionSignals.h"
#include "setting/ZelkSMSMessageHelper.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIRoster.h"

#include <json/json.h>
#include <sigslot/sigslot.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quarn {
class IZelkConfigDB;
class IZelkShareData;
} // namespace Quarn

namespace DuiLib {

class CControlUI;
class CPaintManagerUI;
class CSessionTab;
class CTabLayoutUI;
class CBroadTipFrame;

class CSessionManager : public sigslot::has_slots<>, public Zelk::ISessionClear, public Zelk::ISessionTabOwner {
public:
    // Installs the makers of the reaper, the tip manager and the session pane
    // (the program does, before the first session manager is made).
    static void InstallParts(const Zelk::SessionManagerParts& parts);

    explicit CSessionManager(CPaintManagerUI* paintManager);
    ~CSessionManager() override;

    // Connects every slot, finds the session tab's controls, binds the
    // data-source library and starts the reaper.
    virtual void Init();
    // Disconnects every slot and stops the reaper; no slot runs afterwards.
    virtual void Stop();

    void ClearSession(int key, int sessionType) override;
    // Shows again the pop-up tips the user had not closed when the client
    // last ended (Init does, once).
    void RestoreAppTips();
    void RefreshSessionActivity() override;
    // What the session pane tells the reaper: a chat window was made or
    // removed, a session was selected in the recent list.
    void OnSessionWindowCreated(int sessionType, int key);
    void OnSessionWindowRemoved(int sessionType, int key);
    void OnSessionSelected(int sessionType, int key);

    // ---- the session tab's owner (SessionManagerTabOwner.cpp) -------------------------------
    int MarkRecentRead(int type, int key) override;
    void AskSessionInfo(int sessionID, int context) override;
    void TouchSession(int type, int key) override;
    Quarn::IZelkImmsgDB* GetImmsgStore() override { return m_immsgDB; }
    Quarn::IZelkConfigDB* GetConfigStore() override { return m_configDB; }
    // The session tab when the program installed it (null in tests without one).
    CSessionTab* GetSessionTab() const;

    // Runs the work on the user-interface thread, later; dropped when this
    // object is gone by then.
    void RunOnUi(std::function<void()> work);

    // The session shown in the chat pane; (-1, -1) until one is opened.
    int GetCurrentSessionType() const { return m_currentSessionType; }
    int GetCurrentSessionKey() const { return m_currentSessionKey; }

    Quarn::IZelkImmsgDB* GetImmsgDB() const { return m_immsgDB; }
    // For tests without the data-source library: the message store to read
    // session records and local settings from.
    void SetImmsgDBForTesting(Quarn::IZelkImmsgDB* immsgDB) { m_immsgDB = immsgDB; }
    // For tests without the data-source library: the settings the tips read.
    void SetConfigDBForTesting(Quarn::IZelkConfigDB* configDB) { m_configDB = configDB; }

    // ---- outgoing messages (SessionManagerRoutingOut.cpp) --------------------------------------
    bool RemovePendingSend(const Zelk::SendUserMessageReqUI& reqUI);
    size_t PendingSendCount() const { return m_vecSendingMsg.size(); }
    // Follow-ups of the session-info answer asked after a send (3) or a failed send (4).
    void GetSsionInfo2SendMsgCall(Quarn::SESSION_INFO record);
    void GetSsionInfo2SendFailCall(Quarn::SESSION_INFO record);

    // ---- broadcasts (SessionManagerBroadcast.cpp) ------------------------------------------------
    // The message a broadcast request carries for the record.
    static Zelk::SessionMessage BroadcastRequestMessage(const Zelk::_tagUserMsg& record, int deviceRegId);
    // Issues the send; false (the failure already shown) when it could not go out.
    bool SendBroadcastMessageC2S(const Zelk::_tagUserMsg& record, const std::vector<int>& userIds,
                                 const std::vector<int>& departmentIds, const std::vector<int>& otherIds);
    // The send's answer, on the user-interface thread; a failure carries a
    // non-zero retCode (-1 lost in transport).
    void SendedBroadMsg(const Zelk::SendBroadcastResponse& response, int sessionType, int key,
                        const std::string& msgId);
    size_t PendingBroadcastCount() const { return m_mapSendedBroadMsg.size(); }
    bool IsBroadcastResultShown() const;
    // How long the result pop-up stays before the main window's timer
    // closes it.
    static constexpr unsigned kBroadcastResultShowMs = 2500;
    // Destroys the result pop-up when one is shown.
    void CloseBroadcastResult();

    // ---- incoming messages (SessionManagerRoutingIn.cpp) ---------------------------------------
    // This client's own message to the own-device session, pushed back.
    static bool IsOwnDeviceEcho(const std::string& flag);
    // The (type, key) under which an incoming message is stored and listed;
    // false for a message of a type that is dropped. key 0: a group session
    // that neither store knows.
    bool IncomingSessionKey(const Zelk::_tagUserMsg& record, int sessionID, int& key);
    void CloseGroupUploads(int key, int sessionType);
    Quarn::IZelkConfigDB* GetConfigDB() const { return m_configDB; }
    Quarn::IZelkShareData* GetShareData() const { return m_shareData; }

    // ---- the session list and whole-session operations (SessionManagerSync.cpp) ------------------
    // Asks the server for the sessions changed since lastTime; the answer
    // goes to the main window's list synchronisation.
    void getSessionList(int64_t lastTime);
    void SetTopSessionC2S(int sessionID, int sessionType, int key);
    void CancelTopSessionC2S(int sessionID, int sessionType, int key);
    void SwitchMessageOffC2S(int sessionID, int sessionType, int key);
    void SwitchMessageOnC2S(int sessionID, int sessionType, int key);
    // The answers; any thread (handed to the user-interface thread).
    void GetSessionInfoS2C(const Zelk::GetSessionInfoResponse& response, int purpose);
    void SetTopSessionS2C(const Zelk::SetTopSessionResponse& response, int sessionType, int key);
    void CancelTopSessionS2C(const Zelk::CancelTopSessionResponse& response, int sessionType, int key);
    void SwitchMessageOffS2C(const Zelk::SwitchMessageOffResponse& response, int sessionType, int key);
    void SwitchMessageOnS2C(const Zelk::SwitchMessageOnResponse& response, int sessionType, int key);
    // The server confirmed the read index of the session (type, key).
    void ReadAlreadyMsgS2C(int readIndex, int sessionType, int key);
    // Held by the answer objects: false once this object is gone.
    std::weak_ptr<bool> AliveToken() const { return m_aliveToken; }
    // An event or a message of a session the client did not know: the
    // server's record of it.
    void GetSsionInfo2EventCall(Quarn::SESSION_INFO record);
    // Deletes the session of the node (type, key); remote also deletes it on
    // the server (the node goes when the answer comes). True when the node
    // went or the delete request was issued.
    bool OnDelSsion(int sessionType, int key, bool remote);
    // Removes the node of a record the server reports deleted.
    bool RemoveRecentItem(const Quarn::SESSION_INFO& record);
    // The server's session record as the recent list keeps it.
    static Quarn::SESSION_INFO ConvertSessionRecord(const Zelk::SessionRecord& record);
    // The selected session of the recent list; false when none is.
    bool GetSelectedSession(int& sessionType, int& key);
    // Clears the selection and shows the empty pane.
    void ClearSessionSelection();
    // Selects the session's node and opens the session.
    void SelectSession(int sessionType, int key);

    // ---- history pages (SessionManagerHistory.cpp) -----------------------------------------------
    // True when the page was complete in the store (and shown).
    bool LoadLocalMsg(int sessionType, int key, double msgIdx, int count, int sessionID, bool clickMore);
    // The stored page (newest first) is contiguous up to the asked index and full.
    static bool CheckLocalMsgList(double msgIdx, int count, bool clickMore,
                                  const std::vector<Quarn::ChatMessage>& records);
    bool ReqMsgList(int sessionType, int key, double msgIdx, int count, int sessionID, bool clickMore);
    bool LoadLocalMsgForS(int sessionType, int key, double msgIdx, int count, int sessionID, bool clickMore);
    void SuccessMsgHandleListForLoad(std::vector<Zelk::_tagUserMsg>& batch, int sessionType, int key, bool top);
    static Zelk::_tagUserMsg ChatMsgToUserMsg(const Quarn::ChatMessage& record);
    // A local message with a provisional index (not confirmed by the server).
    static bool IsUnconfirmedIdx(double msgIdx);

    // ---- read marks (SessionManagerReadMarks.cpp) ----------------------------------------------
    // The selected session is read (the chat pane was shown again).
    void MarkSelectedSessionRead();
    // Marks the session read; the number of newer messages its chat window
    // does not show yet.
    int OnRecentReadAlready(int sessionType, int key);

    // ---- slots, in the order Init connects them -------------------------------------
    // A chat window sent a text: its answer is awaited.
    virtual void OnSendingUserMsg(const Zelk::SendUserMessageReqUI& reqUI);
    virtual void OnRequestRecordMsg(int sessionType, int key, double msgIdx, int count, int sessionID,
                                    bool clickMore);
    virtual void OnP2pMsg(const Zelk::_tagUserMsg& record, const Zelk::SessionMessage& message, int sessionID);
    virtual void OnSignalReadElsewhere(int sessionID, int readIndex);
    // textId: the id the result is told under; a new one when empty.
    virtual void OnSendBroadcastRequest(const std::vector<int>& userIds, const std::vector<int>& departmentIds,
                                        const std::vector<int>& otherIds, const std::string& content,
                                        const std::string& textId = std::string());
    virtual void OnResendUserMsg(const Zelk::SendUserMessageReqUI& reqUI);
    virtual void OnSignalModifyGroupInfo(int groupId, const std::string& error);
    // The users whose presence changed together (one answer, one push).
    virtual void OnSignalPresencesChanged(const std::vector<int>& userIds);
    virtual void OnSignalSearchUser(const Zelk::UserSummarySeq& users, bool answered, void* requester);
    virtual void OnSignalUserInfo(const Ice::LocalObjectPtr& cookie);
    virtual void OnSignalUserIconChanged(int userId, bool flag);
    virtual void OnSignalReqDeleteSession(const int& sessionID, const bool& result);
    virtual void OnSignalReqReadUserMessage(const Zelk::ReadUserMessageReqUI& reqUI,
                                            const Zelk::ReadUserMessageResponse& response);
    virtual void OnSignalReqSendUserMessage(const Zelk::SendUserMessageReqUI& reqUI,
                                            const Zelk::SendUserMessageResponse& response);
    virtual void OnSignalReqSessionMessage(const Zelk::SessionMessageReqUI& reqUI,
                                           const Zelk::GetSessionMessageResponse& response);
    virtual void OnSignalReqSendGroupMessage(const Zelk::SendUserMessageReqUI& reqUI,
                                             const Zelk::SendGroupMsgResponse& response);
    virtual void OnSignalReqReadGroupMessage(const Zelk::ReadUserMessageReqUI& reqUI,
                                             const Zelk::ReadGroupMessageResponse& response);
    virtual void OnSignalReadSmsMessage(const Zelk::ReadSmsMessageReqUI& reqUI, const bool& result,
                                        const int& readIndex);
    virtual void OnSignalReqCancelMessage(const Zelk::CancelMessageReqUI& reqUI,
                                          const Zelk::CancelMessageResponse& response);
    virtual void OnSignalReqCancelMessageByAdmin(const Zelk::CancelMessageReqUI& reqUI,
                                                 const Zelk::CancelMessageByAdminResponse& response);
    // The recent list's id of the session; sessionId is left alone when the list has none.
    virtual void OnRecentSessionId(int sessionType, int sessionKey, int& sessionId);

protected:
    // Operations of the session tab that routing starts and that are built
    // with their own features; each logs until then. Tests record them.
    virtual void GetSessionInfoC2S(int sessionID, int context);
    // A read mark of a one-to-one or group session; the receipts that wait
    // for the session go with it.
    void ReadUserMessageC2S(int msgIndex, int sessionID, int sessionType, int key);
    void ReadGroupMessageC2S(int msgIndex, int sessionID, int sessionType, int key);
    // The read-mark request itself (group: of a group or discussion).
    virtual void IssueReadMark(const Zelk::ReadUserMessageReqUI& reqUI, bool group);
    virtual void ReadBroadcastC2S(int msgIndex, int sessionID, int sessionType, int key);
    virtual void ReadSmsMessageC2S(int msgIndex, int sessionID, int sessionType, int key);
    virtual void RemoveGroupContact(int groupId);
    // Both read-mark answers: a taken mark moves the recent entry to it.
    void OnReadMarkAnswer(const Zelk::ReadUserMessageReqUI& reqUI, int retCode, int readIndex);
    // The receipts that wait for the session go out after a read mark.
    virtual void SendPendingReadReports(int sessionType, int key);
    // Whether the user's own PC shows offline (nothing may be deleted then).
    virtual bool IsOwnPcOffline();
    virtual void ProcessAppMsg(int sessionType, int contentType, const Zelk::_tagUserMsg& record);
    virtual void ShowBroadcastTip(const Zelk::_tagUserMsg& record, int sessionID);
    // The result pop-up of a broadcast send; none while one is on screen.
    virtual void ShowBroadcastResult(bool succeeded);
    // The receipt worker learns the server id of a message that asks for receipts.
    virtual void MapMsgId(int sessionType, int key, const std::string& msgId, int serverMsgId);
    // Requests of the group and roster helpers.
    virtual void ReqGroupInfo(int groupId, int kind);
    virtual void ReqGroupMembers(int groupId, int kind);
    virtual void ReqUserGroups();
    virtual void ReqPersonInfo(int userId);

    // The session's open chat window, or null.
    Zelk::IChatWindow* FindSessionFrame(int type, int key) const;

    // The pending sends and broadcasts; user-interface thread only.
    std::vector<Zelk::SendUserMessageReqUI> m_vecSendingMsg;
    std::map<std::string, Zelk::_tagUserMsg> m_mapSendedBroadMsg;

private:
    void ConnectSignals();
    void DisconnectSignals();
    void FindControls();
    void LoadDataSource();
    void StartReaper();
    // The window the tips open sessions and apps in.
    win::HWND TipMainWindow() const;
    // Runs the work now on the user-interface thread, else hands it there.
    void OnUiThread(std::function<void()> work);
    // One user's changed presence on the recent list (self: the user signed
    // in here).
    void ShowPresenceOf(CSessionTab* tab, int user, bool self);
    void RouteIncoming(const Zelk::_tagUserMsg& record, const Zelk::SessionMessage& message, int sessionID);
    // The stored message's sender may recall it, or an administrator of its group.
    bool IsRecallAllowed(int sessionType, int key, const Zelk::_tagUserMsg& record, int serverIndex, int byAdmin);
    // Group event handling of an incoming message; sets addedMe when the own
    // user was added.
    void HandleGroupEvent(int sessionType, int key, int sessionID, const Zelk::_tagUserMsg& record,
                          const std::string& event, const Json::Value& content, bool& addedMe);
    void HandleUserSendAnswer(const Zelk::SendUserMessageReqUI& reqUI, const Zelk::SendUserMessageResponse& response);
    void HandleGroupSendAnswer(const Zelk::SendUserMessageReqUI& reqUI, const Zelk::SendGroupMsgResponse& response);
    void ResendUserMsg(const Zelk::SendUserMessageReqUI& reqUI);
    bool IsPendingSend(const Zelk::SendUserMessageReqUI& reqUI) const;
    // Session operations (SessionManagerSync.cpp), on the user-interface thread.
    void HandleSessionInfo(const Zelk::GetSessionInfoResponse& response, int purpose);
    void HandlePinAnswer(int retCode, int64_t topTime, int sessionType, int key);
    void HandleReminderAnswer(int retCode, bool off, int sessionType, int key);
    void HandleDeleteAnswer(int sessionID, bool result);
    void HandleSessionPage(const Zelk::SessionMessageReqUI& reqUI, const Zelk::GetSessionMessageResponse& response);
    // The node of a server record (the key rule of the recent list).
    bool FindRecentNodeForInfo(const Quarn::SESSION_INFO& record, Quarn::SESSION_INFO& node, int& key);
    bool IsSelected(int sessionType, int key);
    // Shows a loaded page (oldest first) in the session's window; the local
    // pass re-saves what was unread and lets the window swallow recalls.
    void ShowLoadedPage(int sessionType, int key, std::vector<Quarn::ChatMessage> records, bool clickMore,
                        bool localPass);
    // Puts stored records into the window as one page, oldest first, each
    // unconfirmed one in its send state (sorts records); the part of
    // ShowLoadedPage that the server-failure page shares.
    void InsertStoredPage(int sessionType, int key, std::vector<Quarn::ChatMessage>& records, bool clickMore,
                          bool localPass);

    CPaintManagerUI* m_pPaintManager;
    CControlUI* m_pRecentTree = nullptr;
    CControlUI* m_pSessionLayout = nullptr;
    CTabLayoutUI* m_pDisplayTabs = nullptr;
    CControlUI* m_pFunctionTabs = nullptr;
    CControlUI* m_pTitleButton = nullptr;
    CControlUI* m_pOtherLabel = nullptr;
    CTabLayoutUI* m_pSearchTabs = nullptr;
    CControlUI* m_pSearchResult = nullptr;

    Quarn::IZelkShareData* m_shareData = nullptr;
    Quarn::IZelkImmsgDB* m_immsgDB = nullptr;
    Quarn::IZelkConfigDB* m_configDB = nullptr;

    std::unique_ptr<Zelk::ISessionPane> m_pane;
    std::unique_ptr<Zelk::ISessionRoutingView> m_routing;
    std::unique_ptr<Zelk::ISessionOpsView> m_ops;
    std::unique_ptr<Zelk::ISessionTipManager> m_tipManager;
    std::unique_ptr<Zelk::ISessionReaper> m_reaper;
    std::unique_ptr<CBroadTipFrame> m_broadTip;

    int m_currentSessionType = -1;
    int m_currentSessionKey = -1;
    bool m_connected = false;
    // Lets work posted to the user-interface thread see that this object is
    // gone; slots on other threads copy the weak side only.
    std::shared_ptr<bool> m_alive;
    const std::weak_ptr<bool> m_aliveToken;
};

} // namespace DuiLib
