// Answers of the MessageSession calls, on Ice client threads. The chat
// helper's answers go out on its signals; the session manager's go back to
// the session manager that issued them. Nothing here writes to a store.
#pragma once

#include "msg/ISessionAnswers.h"
#include "msg/ZelkChatMsgCookie.h"

#include <Ice/Exception.h>
#include <IceUtil/Shared.h>

namespace Zelk {

class ZelkMessageSessionCallback : public IceUtil::Shared {
public:
    // The chat helper's calls: no owner.
    ZelkMessageSessionCallback() = default;
    // The session manager's calls; context3 is the code GetSessionInfoS2C
    // dispatches on.
    ZelkMessageSessionCallback(ISessionAnswers* owner, int context1, int context2, int context3)
        : owner(owner), context1(context1), context2(context2), context3(context3)
    {
    }

    void getSessionMessageCB(const GetSessionMessageResponse& response, const ZelkChatMsgCookiePtr& cookie);
    void getSessionMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie);
    void cancelMessageCB(const CancelMessageResponse& response, const ZelkChatMsgCookiePtr& cookie);
    void cancelMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie);
    void cancelMessageByAdminCB(const CancelMessageByAdminResponse& response, const ZelkChatMsgCookiePtr& cookie);
    void cancelMessageByAdminFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie);
    void sendMessageReportCB(const SendMessageReportResponse& response, const ZelkChatMsgCookiePtr& cookie);
    void sendMessageReportFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie);
    void getMessageReportCB(const GetMessageReportResponse& response, const ZelkChatMsgCookiePtr& cookie);
    void getMessageReportFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie);
    void setSessionConfigCB(const SetSessionConfigResponse& response, const ZelkChatMsgCookiePtr& cookie);
    void setSessionConfigFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie);

    void getSessionListCB(const GetSessionListResponse& response);
    void getSessionInfoCB(const GetSessionInfoResponse& response);
    void setTopSessionCB(const SetTopSessionResponse& response);
    void cancelTopSessionCB(const CancelTopSessionResponse& response);
    void switchMessageOffCB(const SwitchMessageOffResponse& response);
    void switchMessageOnCB(const SwitchMessageOnResponse& response);
    // Failures of the session manager's calls report nothing.
    void sessionFailureCB(const Ice::Exception& ex);

    ISessionAnswers* const owner = nullptr;
    const int context1 = 0;
    const int context2 = 0;
    const int context3 = 0;
};
typedef IceUtil::Handle<ZelkMessageSessionCallback> ZelkMessageSessionCallbackPtr;

} // namespace Zelk
