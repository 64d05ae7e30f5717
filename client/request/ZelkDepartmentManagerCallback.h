// Answers of the DepartmentManager requests (organisation tree, department
// members, visible departments) and of the frequent-contact requests. They
// store what arrived through the roster helper, chain the next page or step,
// and emit the helper's signals, on the Ice client thread that delivered the
// answer; no window work.
#pragma once

#include "ZelkUIRoster.h"

#include <Ice/Logger.h>
#include <ZelkSlice/ZelkMessage.h>
#include <ZelkSlice/ZelkService.h>

#include <functional>

namespace Zelk {

class RequestOutcome;

// A chain of pages stops past this many items, whatever the server says: a
// server that keeps answering full pages must not keep the client asking.
const int kMaxPagedItems = 100000;

class ZelkDepartmentManagerCallback : public IceUtil::Shared {
public:
    explicit ZelkDepartmentManagerCallback(const Ice::LoggerPtr& logger) : m_logger(logger) {}

    void getDepartmentListCB(const GetDepartmentListResponse& response, const RosterCookiePtr& cookie);
    void getDepartmentMemberCB(const GetDepartmentMemberResponse& response, const RosterCookiePtr& cookie);
    void getDepartmentVisibleCB(const GetDepartmentVisibleResponse& response);
    void addContactCB(const AddContactResponse& response, const RosterCookiePtr& cookie);
    void delContactCB(const DelContactResponse& response, const RosterCookiePtr& cookie);
    void getContactCB(const GetContactResponse& response);

    // Failures only log, except those of adding and removing a contact,
    // which are also announced with false.
    void failureCB(const Ice::Exception& ex);
    void failureCookieCB(const Ice::Exception& ex, const RosterCookiePtr& cookie);
    void addContactFailureCB(const Ice::Exception& ex, const RosterCookiePtr& cookie);
    void delContactFailureCB(const Ice::Exception& ex, const RosterCookiePtr& cookie);

    // One error line through the Ice process logger: a server refusal with its
    // text and code, a local failure with the text of its code, a failure of
    // Ice with its own text.
    void HandleError(const RequestOutcome& outcome);

private:
    template <class Settle>
    void Answer(Settle&& settle);
    // announce(done) tells the contact change's listeners how it ended.
    template <class Settle>
    void ContactAnswer(Settle&& settle, std::function<void(bool)> announce);
    void Failure(const Ice::Exception& ex);
    // The empty page that ends a member pull.
    RequestOutcome EndMemberPull(ZelkRoster& roster, const RosterCookie& cookie);

    Ice::LoggerPtr m_logger;
};
typedef IceUtil::Handle<ZelkDepartmentManagerCallback> ZelkDepartmentManagerCallbackPtr;

} // namespace Zelk
