#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkMessage.h>

#include <functional>

namespace ZelkStandIn {

// A user's sessions: the list since a time, single records, pages of
// history, and his own setting of a session (deletion).
class MessageSessionI : public Zelk::MessageSession
{
public:
    explicit MessageSessionI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::SetSessionConfigResponse setSessionConfig(const Zelk::SetSessionConfigRequest&, const Ice::Current&) override;
    Zelk::GetSessionMessageResponse getSessionMessage(const Zelk::GetSessionMessageRequest&,
                                                      const Ice::Current&) override;
    Zelk::CancelMessageResponse cancelMessage(const Zelk::CancelMessageRequest&, const Ice::Current&) override;
    Zelk::CancelMessageByAdminResponse cancelMessageByAdmin(const Zelk::CancelMessageByAdminRequest&,
                                                            const Ice::Current&) override;
    Zelk::SendMessageReportResponse sendMessageReport(const Zelk::SendMessageReportRequest&,
                                                      const Ice::Current&) override;
    Zelk::GetMessageReportResponse getMessageReport(const Zelk::GetMessageReportRequest&, const Ice::Current&) override;
    Zelk::GetSessionListResponse getSessionList(const Zelk::GetSessionListRequest&, const Ice::Current&) override;
    Zelk::GetSessionInfoResponse getSessionInfo(const Zelk::GetSessionInfoRequest&, const Ice::Current&) override;
    Zelk::SetTopSessionResponse setTopSession(const Zelk::SetTopSessionRequest&, const Ice::Current&) override;
    Zelk::CancelTopSessionResponse cancelTopSession(const Zelk::CancelTopSessionRequest&, const Ice::Current&) override;
    Zelk::SwitchMessageOffResponse switchMessageOff(const Zelk::SwitchMessageOffRequest&, const Ice::Current&) override;
    Zelk::SwitchMessageOnResponse switchMessageOn(const Zelk::SwitchMessageOnRequest&, const Ice::Current&) override;

private:
    // Group records carry the group's current name.
    void NameGroups(Zelk::SessionRecordSeq& records);
    // The caller's own setting of a session he is in (pin, reminders): the
    // result code of the checks, or of change.
    int ChangeOwnSetting(const char* operation, int deviceRegId, int userId, const Ice::ByteSeq& ticket,
                         int sessionId, const Ice::Current& current, const std::function<bool()>& change);

    // Withdraws a message of the session (byAdmin: a manager deletes a
    // member's message): checks the caller's right, marks the stored message
    // and tells every device of every member through a recall event. The
    // result code.
    int Withdraw(const char* operation, int deviceRegId, int userId, const Ice::ByteSeq& ticket, int sessionId,
                 int msgId, int msgIdx, bool byAdmin, const Ice::Current& current);
    // The corporation's recall time in seconds; 0 or less: no limit.
    int RecallSeconds();

    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
