// Answers of the group requests: each checks the server's result code, brings
// the roster store up to date and moves the synchronisation marks on the Ice
// client thread, then emits the helper's signal on the user-interface thread
// and, after member changes, asks for the members again. Every failure (a
// refusal, a store write, Ice's) ends in one report that logs it and emits
// the request's failure signal or shows the member-limit box.
#pragma once

#include "ZelkRequestRoad.h"
#include "ZelkUIGroup.h"

#include <Ice/Logger.h>
#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkMessage.h>

#include <string>

namespace Zelk {

class ZelkGroupMessageCallback : public IceUtil::Shared {
public:
    ZelkGroupMessageCallback(const Ice::LoggerPtr& logger, const ZelkIceLib::CoordinatorProxyPtr& coordinator)
        : m_logger(logger), m_coordinator(coordinator)
    {
    }

    void createGroupCB(const CreateGroupResponse& response, const GroupCookiePtr& cookie);
    void modifyGroupInfoCB(const ModifyGroupInfoResponse& response, const GroupCookiePtr& cookie);
    void addGroupMemberCB(const AddGroupMemberResponse& response, const GroupCookiePtr& cookie);
    void deleteGroupMemberCB(const DeleteGroupMemberResponse& response, const GroupCookiePtr& cookie);
    void setGroupManagerCB(const SetGroupManagerResponse& response, const GroupCookiePtr& cookie);
    void deleteGroupCB(const DeleteGroupResponse& response, const GroupCookiePtr& cookie);
    void getGroupInfoCB(const GetGroupInfoResponse& response, const GroupCookiePtr& cookie);
    void getGroupMemberCB(const GetGroupMemberResponse& response, const GroupCookiePtr& cookie);
    void userQuitGroupCB(const UserQuitGroupResponse& response, const GroupCookiePtr& cookie);
    void getUserGroupCB(const GetUserGroupResponse& response, const GroupCookiePtr& cookie);
    void getGroupPersonCB(const GetGroupPersonResponse& response, const GroupCookiePtr& cookie);

    // Ice's failure of any group call (a refusal the server throws among them).
    void OnFailure(const Ice::Exception& ex, const GroupCookiePtr& cookie);

private:
    template <class Settle, class Report>
    void Answer(const GroupCookiePtr& cookie, Settle&& settle, Report report);
    // Every failure: a server refusal, a store failure or Ice's. User-interface thread.
    void ReportFailure(const RequestOutcome& outcome, const GroupCookiePtr& cookie);

    Ice::LoggerPtr m_logger;
    ZelkIceLib::CoordinatorProxyPtr m_coordinator; // kept for the request's life; the answers do not use it
};
typedef IceUtil::Handle<ZelkGroupMessageCallback> ZelkGroupMessageCallbackPtr;

} // namespace Zelk
