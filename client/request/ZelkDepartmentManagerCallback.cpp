#include "main/contacts_list/ZelkDepartmentManagerCallback.h"

#include "ZelkRequestRoad.h"
#include "ZelkUIGroup.h"
#include "login/LoginCookie.h"
#include "login/ZelkUserManagerCallback.h"

#include <ZelkIce/Error2String.h>

#include <glog/logging.h>

#include <algorithm>
#include <sstream>

namespace Zelk {

namespace {

const int kNothingChanged = 106;
const int kMemberPageSize = 20;

template <class Seq>
int64_t NewestStamp(const Seq& items)
{
    int64_t newest = 0;
    for (const auto& item : items)
        newest = std::max<int64_t>(newest, item.s_last_update);
    return newest;
}

// The next page starts at start + received. A chain ends with an error when
// the page did not move it on (no page size to measure it by) or when it
// would run past the bound: a server that keeps answering full pages must
// not keep the client asking forever.
bool NextPageAllowed(const char* what, int start, int pageSize, size_t received, int& next)
{
    const long long candidate = static_cast<long long>(start) + static_cast<long long>(received);
    if (pageSize <= 0 || candidate <= start) {
        LOG(ERROR) << "[ZelkDepartmentManagerCallback]==>" << what << " page does not advance [start=" << start
                   << "][count=" << pageSize << "]; the synchronisation stops";
        return false;
    }
    if (candidate >= kMaxPagedItems) {
        LOG(ERROR) << "[ZelkDepartmentManagerCallback]==>" << what << " pages do not end after " << candidate
                   << " items; the synchronisation stops";
        return false;
    }
    next = static_cast<int>(candidate);
    return true;
}

const char kTraceCategory[] = "组织架构";

} // namespace

void ZelkDepartmentManagerCallback::HandleError(const RequestOutcome& outcome)
{
    std::ostringstream os;
    os << "[ZelkDepartmentManagerCallback]==>";
    if (outcome.kind() == RequestOutcome::kLocalFailure)
        os << outcome.text();
    else
        os << outcome.Describe();
    m_logger->error(os.str());
}

// Every answer below settles and reports on the Ice client thread that
// delivered it, where the roster's signals are emitted for their receivers
// (the tree, the contact list, the roster worker), which hand window work
// over themselves. The report is the failure's log line, and for a contact
// change its signal.
template <class Settle>
void ZelkDepartmentManagerCallback::Answer(Settle&& settle)
{
    ZelkDepartmentManagerCallbackPtr self(this);
    AnswerRequest(ReportThread::kIceClient, std::forward<Settle>(settle), [self](const RequestOutcome& outcome) {
        if (!outcome.ok())
            self->HandleError(outcome);
    });
}

void ZelkDepartmentManagerCallback::getDepartmentListCB(const GetDepartmentListResponse& response,
                                                        const RosterCookiePtr& cookie)
{
    Answer([&]() -> RequestOutcome {
        if (response.retCode != 0)
            return RequestOutcome::FromRetCode(response.retCode);
        ZelkRosterPtr roster = ZelkRoster::GetInstance();
        const DepartmentSummarySeq& list = response.departmentList;
        if (list.empty()) {
            m_logger->trace(kTraceCategory, "拉取组织架构完毕,开始拉取部门可见性");
            LOG(INFO) << "拉取组织架构完毕,开始拉取部门可见性";
            roster->ReqDepartmentVisible();
            return RequestOutcome::Answered();
        }
        if (!roster->SaveDepartmentSummaryList(list))
            return RequestOutcome::Local(22000);
        const int start = cookie ? cookie->offset : 0;
        const int count = cookie ? cookie->count : 0;
        if (static_cast<long long>(list.size()) < count) {
            roster->ReqDepartmentVisible();
            if (!roster->SetDataVersion(kDataVersionDepartments, NewestStamp(list)))
                return RequestOutcome::Local(22008);
            return RequestOutcome::Answered();
        }
        int next = 0;
        if (NextPageAllowed("department list", start, count, list.size(), next))
            roster->ReqDepartmentList(next, count);
        return RequestOutcome::Answered();
    });
}

void ZelkDepartmentManagerCallback::getDepartmentMemberCB(const GetDepartmentMemberResponse& response,
                                                          const RosterCookiePtr& cookie)
{
    Answer([&]() -> RequestOutcome {
        if (response.retCode != 0)
            return RequestOutcome::FromRetCode(response.retCode);
        const DepartmentMemberSeq& members = response.memberList;
        if (!cookie)
            return RequestOutcome::Answered();
        ZelkRosterPtr roster = ZelkRoster::GetInstance();
        if (members.empty())
            return EndMemberPull(*roster, *cookie);
        if (!roster->SaveDepartmentMemberList(members))
            return RequestOutcome::Local(22004);
        if (!roster->SavePersonBriefList(members))
            return RequestOutcome::Local(21008);
        roster->SignalDepartmentMember(cookie->text, cookie->id, members);
        std::vector<int> ids;
        for (const DepartmentMember& m : members)
            ids.push_back(m.member_id);
        roster->ReqUserInfo(ids, new RosterCookie(ids, 0), 2);
        // The pages come in the server's order, not by stamp: the newest of
        // all of them is what the pull has brought.
        const int64_t newest = std::max<int64_t>(cookie->newest, NewestStamp(members));
        if (static_cast<long long>(members.size()) < cookie->count) {
            if (!roster->SetDepartmentLastUpdate(cookie->id, newest))
                return RequestOutcome::Local(22009);
            return RequestOutcome::Answered();
        }
        int next = 0;
        if (NextPageAllowed("department member", cookie->offset, cookie->count, members.size(), next))
            roster->ReqDepartmentMemberPage(cookie->text, cookie->id, next, kMemberPageSize, newest);
        return RequestOutcome::Answered();
    });
}

// A department whose size is a multiple of the page size ends on an empty
// page: it ends the pull as a short page would. The listeners learn that no
// page follows, and the newest stamp of the pull's pages is kept, so that the
// next opening asks only for what changed. An empty first page (nothing
// changed since the stamp) leaves the stamp as it is.
RequestOutcome ZelkDepartmentManagerCallback::EndMemberPull(ZelkRoster& roster, const RosterCookie& cookie)
{
    roster.SignalDepartmentMember(cookie.text, cookie.id, DepartmentMemberSeq());
    if (cookie.offset > 0 && !roster.SetDepartmentLastUpdate(cookie.id, cookie.newest))
        return RequestOutcome::Local(22009);
    return RequestOutcome::Answered();
}

void ZelkDepartmentManagerCallback::getDepartmentVisibleCB(const GetDepartmentVisibleResponse& response)
{
    Answer([&]() -> RequestOutcome {
        if (response.retCode != 0)
            return RequestOutcome::FromRetCode(response.retCode);
        ZelkRosterPtr roster = ZelkRoster::GetInstance();
        if (!roster->SaveVisibleDepartmentList(response.departmentIds))
            return RequestOutcome::Local(22004);
        m_logger->trace(kTraceCategory, "拉取部门可见性完毕");
        LOG(INFO) << "拉取部门可见性完毕";
        const int self = LoginUnities::GetInstance()->GetUserId();
        roster->ReqOneUserInfo(self, new RosterCookie(self, kRosterCookieOwnUser));
        ZelkGroup::GetInstance()->ReqGetUserGroup(20);
        return RequestOutcome::Answered();
    });
}

// A contact change is stored row by row; when a row cannot be written the
// change counts as failed and the contacts' stamp stays where it was, so the
// next getContact brings the row again. Answered or not, the change's signal
// tells how it ended, once.
template <class Settle>
void ZelkDepartmentManagerCallback::ContactAnswer(Settle&& settle, std::function<void(bool)> announce)
{
    ZelkDepartmentManagerCallbackPtr self(this);
    AnswerRequest(ReportThread::kIceClient, std::forward<Settle>(settle),
                  [self, announce](const RequestOutcome& outcome) {
                      announce(outcome.ok());
                      if (!outcome.ok())
                          self->HandleError(outcome);
                  });
}

void ZelkDepartmentManagerCallback::addContactCB(const AddContactResponse& response, const RosterCookiePtr& cookie)
{
    const AddContactRequest request = cookie ? cookie->addContact : AddContactRequest();
    ContactAnswer(
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            ZelkRosterPtr roster = ZelkRoster::GetInstance();
            bool stored = true;
            for (int id : request.userIds)
                stored = roster->SaveContactBrief(id, 0, response.lastUpdate) && stored;
            for (int id : request.groupIds)
                stored = roster->SaveContactBrief(id, 1, response.lastUpdate) && stored;
            if (!stored || !roster->SetDataVersion(kDataVersionContacts, response.lastUpdate))
                return RequestOutcome::Local(22006);
            return RequestOutcome::Answered();
        },
        [request](bool done) { ZelkRoster::GetInstance()->SignalAddContact(request, done); });
}

void ZelkDepartmentManagerCallback::delContactCB(const DelContactResponse& response, const RosterCookiePtr& cookie)
{
    const DelContactRequest request = cookie ? cookie->delContact : DelContactRequest();
    ContactAnswer(
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            ZelkRosterPtr roster = ZelkRoster::GetInstance();
            bool stored = true;
            for (int id : request.userIds)
                stored = roster->DeleteContact(id) && stored;
            for (int id : request.groupIds)
                stored = roster->DeleteContact(id) && stored;
            if (!stored || !roster->SetDataVersion(kDataVersionContacts, response.lastUpdate))
                return RequestOutcome::Local(22006);
            return RequestOutcome::Answered();
        },
        [request](bool done) { ZelkRoster::GetInstance()->SignalDelContact(request, done); });
}

void ZelkDepartmentManagerCallback::getContactCB(const GetContactResponse& response)
{
    Answer([&]() -> RequestOutcome {
        if (response.retCode == kNothingChanged)
            return RequestOutcome::Quiet();
        if (response.retCode != 0)
            return RequestOutcome::FromRetCode(response.retCode);
        if (response.contactList.empty())
            return RequestOutcome::Quiet();
        ZelkRosterPtr roster = ZelkRoster::GetInstance();
        if (!roster->SaveContactList(response.contactList))
            return RequestOutcome::Local(22006);
        if (!roster->SetDataVersion(kDataVersionContacts, NewestStamp(response.contactList)))
            return RequestOutcome::Local(23000);
        roster->SignalContactList(response.contactList);
        return RequestOutcome::Answered();
    });
}

void ZelkDepartmentManagerCallback::failureCB(const Ice::Exception& ex) { Failure(ex); }

void ZelkDepartmentManagerCallback::failureCookieCB(const Ice::Exception& ex, const RosterCookiePtr&) { Failure(ex); }

void ZelkDepartmentManagerCallback::Failure(const Ice::Exception& ex)
{
    ZelkDepartmentManagerCallbackPtr self(this);
    AnswerFailure(ReportThread::kIceClient, ex, [self](const RequestOutcome& outcome) { self->HandleError(outcome); });
}

void ZelkDepartmentManagerCallback::addContactFailureCB(const Ice::Exception& ex, const RosterCookiePtr& cookie)
{
    const AddContactRequest request = cookie ? cookie->addContact : AddContactRequest();
    ZelkDepartmentManagerCallbackPtr self(this);
    AnswerFailure(ReportThread::kIceClient, ex, [self, request](const RequestOutcome& outcome) {
        ZelkRoster::GetInstance()->SignalAddContact(request, false);
        self->HandleError(outcome);
    });
}

void ZelkDepartmentManagerCallback::delContactFailureCB(const Ice::Exception& ex, const RosterCookiePtr& cookie)
{
    const DelContactRequest request = cookie ? cookie->delContact : DelContactRequest();
    ZelkDepartmentManagerCallbackPtr self(this);
    AnswerFailure(ReportThread::kIceClient, ex, [self, request](const RequestOutcome& outcome) {
        ZelkRoster::GetInstance()->SignalDelContact(request, false);
        self->HandleError(outcome);
    });
}

} // namespace Zelk
