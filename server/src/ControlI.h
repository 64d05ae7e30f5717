#pragma once

#include "AppNotices.h"
#include "FileStore.h"
#include "StandInState.h"

#include <ZelkStandIn/Control.h>

namespace ZelkStandIn {

class ControlI : public Control
{
public:
    explicit ControlI(const StandInStatePtr& state, std::shared_ptr<AppNotices> notices = nullptr,
                      std::shared_ptr<FileStore> files = nullptr)
        : m_state(state), m_notices(std::move(notices)), m_files(std::move(files))
    {
    }
    CallRecordSeq received(const Ice::Current&) override;
    void clearReceived(const Ice::Current&) override;
    void setAnswering(bool on, const Ice::Current&) override;
    Ice::Int dropSessions(const Ice::Current&) override;
    Ice::Int dropUserSessions(Ice::Int userId, bool signOff, const Ice::Current&) override;
    CallbackSeq callbacks(Ice::Int deviceRegId, const Ice::Current&) override;
    void invalidateDevice(Ice::Int deviceRegId, const Ice::Current&) override;
    Ice::Long bumpCorpData(const Ice::Current&) override;
    void setOfferedVersion(const Zelk::ClientVersionInfo& info, const Ice::Current&) override;
    bool setUpdatePackage(Ice::Int packageId, const std::string& path, const Ice::Current&) override;
    void lockAccount(const std::string& loginName, bool locked, const Ice::Current&) override;
    void setLoginRefusal(const std::string& loginName, Ice::Int retCode, const Ice::Current&) override;
    Ice::Int pushUserMsg(Ice::Int deviceRegId, const Zelk::SessionMessage& msg, const Ice::Current&) override;
    Ice::Int pushUserState(Ice::Int deviceRegId, Ice::Int userID, Ice::Int deviceID, Ice::Int deviceType, Ice::Int os,
                           Ice::Int presence, const Ice::Current&) override;
    Ice::Int pushKickedOff(Ice::Int deviceRegId, Ice::Int userId, const Ice::Current&) override;
    Ice::Int pushCheckState(Ice::Int deviceRegId, Ice::Int checkCode, const Ice::Current&) override;
    void dropPushes(Ice::Int userId, Ice::Int count, const Ice::Current&) override;
    Ice::Int pushToUser(Ice::Int userId, const Zelk::SessionMessage& msg, const Ice::Current&) override;
    Ice::Int storeOneToOne(Ice::Int sender, Ice::Int receiver, const Zelk::SessionMessage& msg,
                           const Ice::Current&) override;
    Zelk::SessionMessageSeq storedMessages(Ice::Int sessionID, const Ice::Current&) override;
    Ice::Int oneToOneSession(Ice::Int userA, Ice::Int userB, const Ice::Current&) override;
    Ice::Int pushAppNotice(Ice::Int userId, Ice::Int appId, const std::string& title, const std::string& text,
                           const Ice::Current&) override;
    Ice::Int pushAppBadge(Ice::Int userId, Ice::Int appId, Ice::Int count, const Ice::Current&) override;
    Ice::Int seedSessions(Ice::Int userId, Ice::Int count, Ice::Long firstTime, const Ice::Current&) override;
    Ice::Int seedSessionsAt(Ice::Int userId, Ice::Int count, Ice::Long time, const Ice::Current&) override;
    Ice::Int readyDeviceKeys(const Ice::Current&) override;
    Ice::Long putDepartment(const Zelk::DepartmentSummary& department, const Ice::Current&) override;
    Ice::Long putDepartmentMember(const Zelk::DepartmentMember& member, const Ice::Current&) override;
    Ice::Long putContact(Ice::Int userId, const Zelk::Contact& contact, const Ice::Current&) override;
    void advanceClock(Ice::Int seconds, const Ice::Current&) override;
    Ice::Int sessionCount(const Ice::Current&) override;
    void holdDatabaseSize(bool hold, const Ice::Current&) override;
    bool waitMeasured(const std::string& fileId, Ice::Int ms, const Ice::Current&) override;
    SentSmsSeq sentSms(const Ice::Current&) override;
    Ice::Int scanBindQr(const std::string& payload, const std::string& deviceName, const Ice::Current&) override;
    Zelk::StringSeq boundDevices(Ice::Int userId, const Ice::Current&) override;
    void shutdown(const Ice::Current&) override;

private:
    // The servants registered by a device (0: every device).
    std::vector<Zelk::DeviceCallbackPrx> CallbacksOf(int deviceRegId);
    // Sessions with made-up peers, active at firstTime + i * step.
    int Seed(int userId, int count, long long firstTime, int step);

    StandInStatePtr m_state;
    std::shared_ptr<AppNotices> m_notices;
    std::shared_ptr<FileStore> m_files;
};

} // namespace ZelkStandIn
