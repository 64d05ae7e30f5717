#include "main/contacts_list/ZelkDepartmentManagerCallback.h"

#include "ZelkUIGroup.h"
#include "login/LoginCookie.h"
#include "login/ZelkUserManagerCallback.h"

#include <ZelkIce/Error2String.h>
#include <ZelkSlice/ZelkLocalException.h>

#include <glog/logging.h>

#include <algorithm>
#include <sstream>

namespace Zelk {

namespace {

const int kNothingChanged = 106;
const int kMemberPageSize = 20;

void ThrowIfRefused(int retCode)
{
    if (retCode != 0)
        throw ZelkException(retCode, Error2String::Err2Str(retCode));
}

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

void ZelkDepartmentManagerCallback::HandleError(const IceUtil::Exception& ex)
{
    std::ostringstream os;
    os << "[ZelkDepartmentManagerCallback]==>";
    if (const auto* server = dynamic_cast<const ZelkException*>(&ex))
        os << server->reason << "(" << server->code << ")";
    else if (const auto* local = dynamic_cast<const ZelkLocalException*>(&ex))
        os << Error2String::LocalErr2Str(local->code());
    else
        os << ex.what();
    m_logger->error(os.str());
}

void ZelkDepartmentManagerCallback::getDepartmentListCB(const GetDepartmentListResponse& response,
                                                        const RosterCookiePtr& cookie)
{
    try {
        ThrowIfRefused(response.retCode);
        ZelkRosterPtr roster = ZelkRoster::GetInstance();
        const DepartmentSummarySeq& list = response.departmentList;
        if (list.empty()) {
            m_logger->trace(kTraceCategory, "拉取组织架构完毕,开始拉取部门可见性");
            LOG(INFO) << "拉取组织架构完毕,开始拉取部门可见性";
            roster->ReqDepartmentVisible();
            return;
        }
        if (!roster->SaveDepartmentSummaryList(list))
            throw ZelkLocalException(__FILE__, __LINE__, 22000, "保存部门列表失败");
        const int start = cookie ? cookie->offset : 0;
        const int count = cookie ? cookie->count : 0;
        if (static_cast<long long>(list.size()) < count) {
            roster->ReqDepartmentVisible();
            if (!roster->SetDataVersion(kDataVersionDepartments, NewestStamp(list)))
                throw ZelkLocalException(__FILE__, __LINE__, 22008, "保存部门版本失败");
            return;
        }
        int next = 0;
        if (NextPageAllowed("department list", start, count, list.size(), next))
            roster->ReqDepartmentList(next, count);
    } catch (const IceUtil::Exception& ex) {
        HandleError(ex);
    }
}

void ZelkDepartmentManagerCallback::getDepartmentMemberCB(const GetDepartmentMemberResponse& response,
                                                          const RosterCookiePtr& cookie)
{
    try {
        ThrowIfRefused(response.retCode);
        const DepartmentMemberSeq& members = response.memberList;
        if (!cookie)
            return;
        ZelkRosterPtr roster = ZelkRoster::GetInstance();
        if (members.empty()) {
            EndMemberPull(*roster, *cookie);
            return;
        }
        if (!roster->SaveDepartmentMemberList(members))
            throw ZelkLocalException(__FILE__, __LINE__, 22004, "保存部门成员列表失败");
        if (!roster->SavePersonBriefList(members))
            throw ZelkLocalException(__FILE__, __LINE__, 21008, "保存人员信息失败");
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
                throw ZelkLocalException(__FILE__, __LINE__, 22009, "保存部门成员版本失败");
            return;
        }
        int next = 0;
        if (NextPageAllowed("department member", cookie->offset, cookie->count, members.size(), next))
            roster->ReqDepartmentMemberPage(cookie->text, cookie->id, next, kMemberPageSize, newest);
    } catch (const IceUtil::Exception& ex) {
        HandleError(ex);
    }
}

// A department whose size is a multiple of the page size ends on an empty
// page: it ends the pull as a short page would. The listeners learn that no
// page follows, and the newest stamp of the pull's pages is kept, so that the
// next opening asks only for what changed. An empty first page (nothing
// changed since the stamp) leaves the stamp as it is.
void ZelkDepartmentManagerCallback::EndMemberPull(ZelkRoster& roster, const RosterCookie& cookie)
{
    roster.SignalDepartmentMember(cookie.text, cookie.id, DepartmentMemberSeq());
    if (cookie.offset > 0 && !roster.SetDepartmentLastUpdate(cookie.id, cookie.newest))
        throw ZelkLocalException(__FILE__, __LINE__, 22009, "保存部门成员版本失败");
}

void ZelkDepartmentManagerCallback::getDepartmentVisibleCB(const GetDepartmentVisibleResponse& response)
{
    try {
        ThrowIfRefused(response.retCode);
        ZelkRosterPtr roster = ZelkRoster::GetInstance();
        if (!roster->SaveVisibleDepartmentList(response.departmentIds))
            throw ZelkLocalException(__FILE__, __LINE__, 22004, "保存部门成员列表失败");
        m_logger->trace(kTraceCategory, "拉取部门可见性完毕");
        LOG(INFO) << "拉取部门可见性完毕";
        const int self = LoginUnities::GetInstance()->GetUserId();
        roster->ReqOneUserInfo(self, new RosterCookie(self, kRosterCookieOwnUser));
        ZelkGroup::GetInstance()->ReqGetUserGroup(20);
    } catch (const IceUtil::Exception& ex) {
        HandleError(ex);
    }
}

// A contact change is stored row by row; when a row cannot be written the
// change counts as failed and the contacts' stamp stays where it was, so the
// next getContact brings the row again.
void ZelkDepartmentManagerCallback::addContactCB(const AddContactResponse& response, const RosterCookiePtr& cookie)
{
    const AddContactRequest request = cookie ? cookie->addContact : AddContactRequest();
    try {
        ThrowIfRefused(response.retCode);
        ZelkRosterPtr roster = ZelkRoster::GetInstance();
        bool stored = true;
        for (int id : request.userIds)
            stored = roster->SaveContactBrief(id, 0, response.lastUpdate) && stored;
        for (int id : request.groupIds)
            stored = roster->SaveContactBrief(id, 1, response.lastUpdate) && stored;
        if (!stored || !roster->SetDataVersion(kDataVersionContacts, response.lastUpdate))
            throw ZelkLocalException(__FILE__, __LINE__, 22006, "保存常用联系人列表失败");
        roster->SignalAddContact(request, true);
    } catch (const IceUtil::Exception& ex) {
        ZelkRoster::GetInstance()->SignalAddContact(request, false);
        HandleError(ex);
    }
}

void ZelkDepartmentManagerCallback::delContactCB(const DelContactResponse& response, const RosterCookiePtr& cookie)
{
    const DelContactRequest request = cookie ? cookie->delContact : DelContactRequest();
    try {
        ThrowIfRefused(response.retCode);
        ZelkRosterPtr roster = ZelkRoster::GetInstance();
        bool stored = true;
        for (int id : request.userIds)
            stored = roster->DeleteContact(id) && stored;
        for (int id : request.groupIds)
            stored = roster->DeleteContact(id) && stored;
        if (!stored || !roster->SetDataVersion(kDataVersionContacts, response.lastUpdate))
            throw ZelkLocalException(__FILE__, __LINE__, 22006, "保存常用联系人列表失败");
        roster->SignalDelContact(request, true);
    } catch (const IceUtil::Exception& ex) {
        ZelkRoster::GetInstance()->SignalDelContact(request, false);
        HandleError(ex);
    }
}

void ZelkDepartmentManagerCallback::getContactCB(const GetContactResponse& response)
{
    try {
        if (response.retCode == kNothingChanged)
            return;
        ThrowIfRefused(response.retCode);
        if (response.contactList.empty())
            return;
        ZelkRosterPtr roster = ZelkRoster::GetInstance();
        if (!roster->SaveContactList(response.contactList))
            throw ZelkLocalException(__FILE__, __LINE__, 22006, "保存常用联系人列表失败");
        if (!roster->SetDataVersion(kDataVersionContacts, NewestStamp(response.contactList)))
            throw ZelkLocalException(__FILE__, __LINE__, 23000, "保存常用联系人版本失败");
        roster->SignalContactList(response.contactList);
    } catch (const IceUtil::Exception& ex) {
        HandleError(ex);
    }
}

void ZelkDepartmentManagerCallback::failureCB(const Ice::Exception& ex) { HandleError(ex); }

void ZelkDepartmentManagerCallback::failureCookieCB(const Ice::Exception& ex, const RosterCookiePtr&)
{
    HandleError(ex);
}

void ZelkDepartmentManagerCallback::addContactFailureCB(const Ice::Exception& ex, const RosterCookiePtr& cookie)
{
    ZelkRoster::GetInstance()->SignalAddContact(cookie ? cookie->addContact : AddContactRequest(), false);
    HandleError(ex);
}

void ZelkDepartmentManagerCallback::delContactFailureCB(const Ice::Exception& ex, const RosterCookiePtr& cookie)
{
    ZelkRoster::GetInstance()->SignalDelContact(cookie ? cookie->delContact : DelContactRequest(), false);
    HandleError(ex);
}

} // namespace Zelk
