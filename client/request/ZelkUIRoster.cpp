/*
 * Reads and writes of the local roster store and requests to the server meet here in one shared,
 * reference-counted object. The store half passes calls to m_rosterDB and reports false when there
 * is no store. The request half runs a lambda through IssueRequest, which opens a session, gets a
 * proxy, fills the message and starts an asynchronous Ice call. The answer then goes to a callback
 * object on its own, with a RosterCookie where the handler needs to know what was asked. The two
 * halves meet in the synchronisation marks, read from the store and sent as lastUpdate.
 * QueryUserInfoSync alone waits for its answer.
 */
#include "ZelkUIRoster.h"

#include "ZelkRequestCommon.h"
#include "ZelkRequestRoad.h"
#include "ZelkRosterUserCallback.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/ZelkUserManagerCallback.h"
#include "main/contacts_list/ZelkDepartmentManagerCallback.h"

#include <Glacier2/SessionHelper.h>
#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <ZelkIce/CoordinatorProxy.h>

#include <glog/logging.h>

#include <mutex>
#include <set>

namespace Zelk {

namespace {

// Guards g_roster, the handle itself. Calls made on the object it points to are not covered by
// this lock.
std::mutex g_rosterMutex;
ZelkRosterPtr g_roster;

// Names under which session.Proxy looks the services up. The contact requests go to the P2PMessage
// service, although their answers are handled by the same callback class as those of the
// DepartmentManager.
const char kDepartmentManagerId[] = "Zelk.DepartmentManager.ID";
const char kP2PMessageId[] = "Zelk.P2PMessage.ID";
const char kUserManagerId[] = "Zelk.UserManager.ID";
const int kDepartmentTypeAlias = 2;

// Overwrites a secret before its memory is given back.
void Wipe(std::string& text)
{
    // The volatile pointer obliges the compiler to perform the writes. Through a plain pointer
    // they could be dropped as dead stores, since the text is emptied right after them. An empty
    // text has no character to point at, hence the null, which the loop never touches because its
    // bound is 0.
    volatile char* p = text.empty() ? nullptr : &text[0];
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    // Has to come after the loop, whose bound is the text's size: cleared first, nothing would be
    // overwritten.
    text.clear();
}

} // namespace

ZelkRosterPtr ZelkRoster::GetInstance()
{
    // Two threads making the first call together must not build two objects. The constructor runs
    // with the lock held, so nothing it reaches may call GetInstance: std::mutex is not recursive
    // and the thread would wait for itself.
    std::lock_guard<std::mutex> lock(g_rosterMutex);
    if (!g_roster)
        g_roster = new ZelkRoster();
    // The copy of the handle is made before the lock is released, so the caller holds a reference
    // of its own and keeps the object alive even if SetInstanceForTesting replaces it afterwards.
    return g_roster;
}

void ZelkRoster::SetInstanceForTesting(const ZelkRosterPtr& instance)
{
    // A null instance is allowed: the next GetInstance then builds a default object. The previous
    // object is released here under the lock, and is destroyed here if no one else holds a handle
    // to it.
    std::lock_guard<std::mutex> lock(g_rosterMutex);
    g_roster = instance;
}

// SignalUserConfig is a reference member, so it has to be bound in the initialiser list. Both
// constructors bind it to the signal UserConfigArrived returns, so objects made either way share
// that signal instead of having one each.
ZelkRoster::ZelkRoster() : SignalUserConfig(UserConfigArrived())
{
    // Both pointers are null at this point through their initialisers in the class. If they are
    // still null afterwards, the object remains usable and its store calls report failure.
    BindRosterStores("ZelkRoster", m_rosterDB, m_shareData);
}

ZelkRoster::ZelkRoster(Quarn::IZelkRoster* rosterDB, Quarn::IZelkShareData* shareData)
    : SignalUserConfig(UserConfigArrived()), m_rosterDB(rosterDB), m_shareData(shareData)
{
}

ZelkRoster::~ZelkRoster()
{
    // The pointers are only forgotten, not deleted: this class does not own the stores, and
    // whoever supplied them decides how long they live.
    m_rosterDB = nullptr;
    m_shareData = nullptr;
}

bool ZelkRoster::OpenDB() { return OpenRosterStore(m_rosterDB, m_shareData); }

bool ZelkRoster::CloseDB() { return m_rosterDB && m_rosterDB->CloseDB(); }

// ---- facade -----------------------------------------------------------------------

bool ZelkRoster::SaveDepartmentSummaryList(const DepartmentSummarySeq& list)
{
    // The pattern of the whole facade: the null test comes first and short-circuits, so without a
    // store the call returns false and output arguments keep what the caller put in them. False
    // therefore can mean either no store or a refusal by the store.
    return m_rosterDB && m_rosterDB->SaveDepartmentSummaryList(list);
}

bool ZelkRoster::GetDepartmentSummary(int did, DepartmentSummary& dept)
{
    return m_rosterDB && m_rosterDB->GetDepartmentSummary(did, dept);
}

bool ZelkRoster::GetDepartmentDetail(int did, DepartmentDetail& dept)
{
    return m_rosterDB && m_rosterDB->GetDepartmentDetail(did, dept);
}

bool ZelkRoster::GetChildDepartmentList(int parentId, DepartmentSummarySeq& list)
{
    if (!m_rosterDB)
        return false;
    if (parentId != 0)
        return m_rosterDB->GetChildDepartmentList(parentId, list);
    // The top level takes two reads, first the visible ids and then their summaries. If the first
    // one fails, list has not been touched.
    std::vector<int> ids;
    if (!m_rosterDB->GetVisibleDepartmentIds(ids))
        return false;
    return m_rosterDB->GetDepartmentSummaryList(ids, list);
}

bool ZelkRoster::GetVisibleDepartmentIds(std::vector<int>& ids)
{
    return m_rosterDB && m_rosterDB->GetVisibleDepartmentIds(ids);
}

bool ZelkRoster::SaveVisibleDepartmentList(const std::vector<int>& ids)
{
    return m_rosterDB && m_rosterDB->SaveVisibleDepartmentList(ids);
}

bool ZelkRoster::IsDepartmentVisible(int did) { return m_rosterDB && m_rosterDB->IsDepartmentVisible(did); }

bool ZelkRoster::SetDepartmentLastUpdate(int did, int64_t stamp)
{
    return m_rosterDB && m_rosterDB->SetDepartmentLastUpdate(did, stamp);
}

bool ZelkRoster::GetDepartmentLastUpdate(int did, int64_t& stamp)
{
    return m_rosterDB && m_rosterDB->GetDepartmentLastUpdate(did, stamp);
}

bool ZelkRoster::SaveDepartmentMemberList(const DepartmentMemberSeq& list)
{
    return m_rosterDB && m_rosterDB->SaveDepartmentMemberList(list);
}

bool ZelkRoster::GetDepartmentMemberList(int did, DepartmentMemberSeq& list)
{
    return m_rosterDB && m_rosterDB->GetDepartmentMemberList(did, list);
}

bool ZelkRoster::GetDepartmentName(int did, std::wstring& name)
{
    DepartmentDetail detail;
    if (!GetDepartmentDetail(did, detail))
        return false;
    // The store keeps names in UTF-8 while the windows work with wide text. The name is only
    // written once the department has been found.
    name = Utf8ToWide(detail.name);
    return true;
}

// Climbs from did through parent_id until a department is not stored, which is how a normal chain
// ends above its top. With 30 under 12, 12 under 3, and 3 under an unstored 0, the names are those
// of 30, 12 and 3. They are appended to whatever the vector holds and the result only tests that
// it is not empty, so pass an empty vector.
bool ZelkRoster::GetDepartmentNameChain(int did, std::vector<std::wstring>& names)
{
    std::set<int> seen;
    int id = did;
    DepartmentDetail detail;
    while (GetDepartmentDetail(id, detail)) {
        // Insertion fails when the id was visited before; without this test a looping chain would
        // never end. If 5 has parent 8 and 8 has parent 5, the names of 5 and 8 are kept, the
        // second visit to 5 is logged, and the method still returns true.
        if (!seen.insert(id).second) {
            LOG(ERROR) << "[GetDepartmentNameChain]==>the parents of department " << did << " loop at " << id;
            break;
        }
        names.push_back(Utf8ToWide(detail.name));
        id = detail.parent_id;
    }
    return !names.empty();
}

bool ZelkRoster::GetDepartmentPath(int did, std::wstring& path)
{
    std::vector<std::wstring> names;
    if (!GetDepartmentNameChain(did, names))
        return false;
    // A chain that succeeded holds at least one name, so front is valid here.
    path = names.front();
    // The chain runs from the department upwards, so each further name goes in front. Team, Sales,
    // Corp grows from "Team" to "Sales/Team" and then to "Corp/Sales/Team".
    for (size_t i = 1; i < names.size(); ++i)
        path = names[i] + L"/" + path;
    return true;
}

bool ZelkRoster::GetRealDepartmentId(int did, int& realId)
{
    // Set before the lookup, so that realId is usable even when the method returns false.
    // ReqDepartmentMemberPage relies on this and ignores the result.
    realId = did;
    DepartmentSummary dept;
    if (!GetDepartmentSummary(did, dept))
        return false;
    // Only one step is taken: the real_id is handed out as it is, without checking whether that
    // department is stored or stands for yet another one.
    if (dept.type == kDepartmentTypeAlias)
        realId = dept.real_id;
    return true;
}

bool ZelkRoster::SavePersonList(const UserSummarySeq& persons, const UserDetailInfoSeq& details)
{
    return m_rosterDB && m_rosterDB->SavePersonList(persons, details);
}

bool ZelkRoster::SavePersonBriefList(const DepartmentMemberSeq& list)
{
    return m_rosterDB && m_rosterDB->SavePersonBriefList(list);
}

bool ZelkRoster::GetPerson(int pid, Quarn::PersonInfo& person) { return m_rosterDB && m_rosterDB->GetPerson(pid, person); }

bool ZelkRoster::IsPersonExist(int pid) { return m_rosterDB && m_rosterDB->IsPersonExist(pid); }

bool ZelkRoster::IsUserLeft(int pid)
{
    int state = 0;
    // A person whose state cannot be read counts as not having left, so false does not prove that
    // the person is known. IsPersonExist answers that question.
    return m_rosterDB && m_rosterDB->GetUserState(pid, state) && IsLeftState(state);
}

bool ZelkRoster::GetPersonDepartmentId(int pid, int& did)
{
    Quarn::PersonInfo person;
    if (!GetPerson(pid, person))
        return false;
    // The summary is read only to make sure the department is stored; its contents are not used. A
    // person pointing to a department not stored here yields false, and did keeps its old value.
    DepartmentSummary dept;
    if (!GetDepartmentSummary(person.department_id, dept))
        return false;
    did = person.department_id;
    return true;
}

bool ZelkRoster::SavePersonIcon(const Quarn::PersonIcon& icon) { return m_rosterDB && m_rosterDB->SavePersonIcon(icon); }

bool ZelkRoster::GetPersonIcon(int pid, Quarn::PersonIcon& icon)
{
    return m_rosterDB && m_rosterDB->GetPersonIcon(pid, icon);
}

bool ZelkRoster::GetPersonIconList(const std::vector<int>& pids, std::vector<Quarn::PersonIcon>& icons)
{
    return m_rosterDB && m_rosterDB->GetPersonIconList(pids, icons);
}

bool ZelkRoster::GetPersonList(const std::vector<int>& pids, std::vector<Quarn::PersonInfo>& persons)
{
    return m_rosterDB && m_rosterDB->GetPersonList(pids, persons);
}

bool ZelkRoster::GetPersonSignatureList(const std::vector<int>& pids,
                                        std::vector<std::pair<int, std::string>>& signatures)
{
    return m_rosterDB && m_rosterDB->GetPersonSignatureList(pids, signatures);
}

bool ZelkRoster::GetPersonIconUrl(int pid, std::string& url)
{
    return m_rosterDB && m_rosterDB->GetPersonIconUrl(pid, url);
}

std::wstring ZelkRoster::GetPersonIconFilePath(int pid)
{
    if (!m_shareData)
        return std::wstring();
    // The id is appended directly, with no separator and no file extension: for person 1024 the
    // result is the directory text followed by "1024". Whether such a file exists is not checked.
    // Without share data the result is an empty path.
    return m_shareData->GetUserIconCacheDir() + std::to_wstring(pid);
}

bool ZelkRoster::SaveContactList(const ContactSeq& list) { return m_rosterDB && m_rosterDB->SaveContactList(list); }

bool ZelkRoster::SaveContactBrief(int contactId, int type, int64_t stamp)
{
    return m_rosterDB && m_rosterDB->SaveContactBrief(contactId, type, stamp);
}

bool ZelkRoster::DeleteContact(int contactId) { return m_rosterDB && m_rosterDB->DeleteContact(contactId); }

bool ZelkRoster::IsContactExist(int contactId) { return m_rosterDB && m_rosterDB->IsContactExist(contactId); }

bool ZelkRoster::GetContactList(ContactSeq& list) { return m_rosterDB && m_rosterDB->GetContactList(list); }

bool ZelkRoster::SearchPerson(const std::string& keyword, UserSummarySeq& hits, int maxCount)
{
    // The store takes the limit before the output list, the reverse of this method's own order.
    // Blanks around the typed keyword are removed first.
    return m_rosterDB && m_rosterDB->SearchPerson(TrimString(keyword), maxCount, hits);
}

bool ZelkRoster::UpdateUserState(const ZelkUserStateChangeSeq& changes)
{
    return m_rosterDB && m_rosterDB->UpdateUserState(changes);
}

bool ZelkRoster::SetDataVersion(int type, int64_t stamp) { return m_rosterDB && m_rosterDB->SetDataVersion(type, stamp); }

bool ZelkRoster::GetDataVersion(int type, int64_t& stamp)
{
    return m_rosterDB && m_rosterDB->GetDataVersion(type, stamp);
}

// ---- requests ---------------------------------------------------------------------

int ZelkRoster::ReqDepartmentList(int start, int count)
{
    // The lambda captures the parameters by reference, so it must have run by the time this method
    // returns. What the answer needs later is therefore copied into the cookie, as the caller's
    // variables may be gone when it arrives.
    const bool started = IssueRequest(RequestLabel("ReqDepartmentList"), [&] {
        RequestSession session;
        ZelkDepartmentManagerCallbackPtr callback = new ZelkDepartmentManagerCallback(Ice::getProcessLogger());
        DepartmentManagerPrx manager = session.Proxy<DepartmentManagerPrx>(kDepartmentManagerId);
        RosterCookiePtr cookie = new RosterCookie();
        // The answer handler gets the page bounds back through the cookie and can work out from
        // them which page it is looking at.
        cookie->offset = start;
        cookie->count = count;
        GetDepartmentListRequest request;
        FillRequestHeader(request);
        request.corpId = LoginUnities::GetInstance()->GetCorpId();
        int64_t stamp = 0;
        // With no mark stored yet, 0 is sent. The assignment makes sure of that whatever the
        // failed read did to stamp.
        if (!GetDataVersion(kDataVersionDepartments, stamp))
            stamp = 0;
        request.lastUpdate = stamp;
        request.start = start;
        request.count = count;
        // Returns without waiting for the server. One of the two handlers is called later, the
        // first for an answer and the second for an Ice exception; the Ice callback object holds
        // its own handle to callback, so the local one may go out of scope.
        manager->begin_getDepartmentList(
            request,
            newCallback_DepartmentManager_getDepartmentList(callback,
                                                            &ZelkDepartmentManagerCallback::getDepartmentListCB,
                                                            &ZelkDepartmentManagerCallback::failureCookieCB),
            cookie);
    });
    // Here 0 means success, the opposite sense of the requests that return bool, so the result
    // must not be tested as if it were one. It speaks of the start only, not of the server's
    // answer.
    return started ? 0 : 1;
}

int ZelkRoster::ReqDepartmentMember(const std::string& tag, int did, int start, int count)
{
    // The first page of a pull: no earlier page has brought a stamp, so newest begins at 0. The
    // call is virtual, so an override of the page method sees first pages as well.
    return ReqDepartmentMemberPage(tag, did, start, count, 0);
}

int ZelkRoster::ReqDepartmentMemberPage(const std::string& tag, int did, int start, int count, int64_t newest)
{
    const bool started = IssueRequest(RequestLabel("ReqDepartmentMember"), [&] {
        int realId = did;
        // The result is ignored on purpose: for a department not stored here realId stays equal to
        // did, and the server is asked for that id. An id of 0 ends the lambda before a session is
        // opened, so nothing is sent.
        GetRealDepartmentId(did, realId);
        if (realId == 0)
            return;
        RequestSession session;
        ZelkDepartmentManagerCallbackPtr callback = new ZelkDepartmentManagerCallback(Ice::getProcessLogger());
        DepartmentManagerPrx manager = session.Proxy<DepartmentManagerPrx>(kDepartmentManagerId);
        RosterCookiePtr cookie = new RosterCookie();
        // The cookie keeps the id the caller used, while the request and the mark below use the
        // real one. If 40 is an alias of 12, the server is asked for 12 with the mark of 12, and
        // the answer can still be matched to 40.
        cookie->id = did;
        cookie->text = tag;
        cookie->offset = start;
        cookie->count = count;
        cookie->newest = newest;
        GetDepartmentMemberRequest request;
        FillRequestHeader(request);
        request.deptId = realId;
        int64_t stamp = 0;
        if (!GetDepartmentLastUpdate(realId, stamp))
            stamp = 0;
        request.lastUpdate = stamp;
        request.start = start;
        request.count = count;
        manager->begin_getDepartmentMember(
            request,
            newCallback_DepartmentManager_getDepartmentMember(callback,
                                                              &ZelkDepartmentManagerCallback::getDepartmentMemberCB,
                                                              &ZelkDepartmentManagerCallback::failureCookieCB),
            cookie);
    });
    return started ? 0 : 1;
}

int ZelkRoster::ReqDepartmentVisible()
{
    const bool started = IssueRequest(RequestLabel("ReqDepartmentVisible"), [&] {
        RequestSession session;
        ZelkDepartmentManagerCallbackPtr callback = new ZelkDepartmentManagerCallback(Ice::getProcessLogger());
        DepartmentManagerPrx manager = session.Proxy<DepartmentManagerPrx>(kDepartmentManagerId);
        GetDepartmentVisibleRequest request;
        FillRequestHeader(request);
        manager->begin_getDepartmentVisible(
            request, newCallback_DepartmentManager_getDepartmentVisible(
                         callback, &ZelkDepartmentManagerCallback::getDepartmentVisibleCB,
                         &ZelkDepartmentManagerCallback::failureCB));
    });
    return started ? 0 : 1;
}

// The request is sent as it comes in. Unlike the other requests, this one and ReqDelContact do not
// fill the header, so a caller that builds its own request must have called FillRequestHeader;
// ContactRequest does so.
bool ZelkRoster::ReqAddContact(const AddContactRequest& request)
{
    return IssueRequest(RequestLabel("ReqAddContact"), [&] {
        RequestSession session;
        ZelkDepartmentManagerCallbackPtr callback = new ZelkDepartmentManagerCallback(Ice::getProcessLogger());
        P2PMessagePrx p2p = session.Proxy<P2PMessagePrx>(kP2PMessageId);
        RosterCookiePtr cookie = new RosterCookie();
        // A full copy, because the handlers of both success and failure may run after the caller's
        // request is gone, and SignalAddContact reports the request together with its result.
        cookie->addContact = request;
        p2p->begin_addContact(request,
                              newCallback_P2PMessage_addContact(callback, &ZelkDepartmentManagerCallback::addContactCB,
                                                                &ZelkDepartmentManagerCallback::addContactFailureCB),
                              cookie);
    });
}

bool ZelkRoster::ReqDelContact(const DelContactRequest& request)
{
    return IssueRequest(RequestLabel("ReqDelContact"), [&] {
        RequestSession session;
        ZelkDepartmentManagerCallbackPtr callback = new ZelkDepartmentManagerCallback(Ice::getProcessLogger());
        P2PMessagePrx p2p = session.Proxy<P2PMessagePrx>(kP2PMessageId);
        RosterCookiePtr cookie = new RosterCookie();
        cookie->delContact = request;
        p2p->begin_delContact(request,
                              newCallback_P2PMessage_delContact(callback, &ZelkDepartmentManagerCallback::delContactCB,
                                                                &ZelkDepartmentManagerCallback::delContactFailureCB),
                              cookie);
    });
}

namespace {

// Builds a request holding a single id. The member pointer chooses both the message type and the
// list: &AddContactRequest::groupIds with 7 gives an AddContactRequest whose groupIds is 7 alone.
// As the type follows from the pointer, an add request cannot be passed to ReqDelContact by
// mistake.
template <typename Request>
Request ContactRequest(IntSeq Request::*ids, int id)
{
    Request request;
    FillRequestHeader(request);
    (request.*ids).push_back(id);
    return request;
}

} // namespace

bool ZelkRoster::ReqAddContactPerson(int userId)
{
    return ReqAddContact(ContactRequest(&AddContactRequest::userIds, userId));
}

bool ZelkRoster::ReqDelContactPerson(int userId)
{
    return ReqDelContact(ContactRequest(&DelContactRequest::userIds, userId));
}

bool ZelkRoster::ReqAddContactGroup(int groupId)
{
    return ReqAddContact(ContactRequest(&AddContactRequest::groupIds, groupId));
}

bool ZelkRoster::ReqDelContactGroup(int groupId)
{
    return ReqDelContact(ContactRequest(&DelContactRequest::groupIds, groupId));
}

int ZelkRoster::ReqGetContact()
{
    const bool started = IssueRequest(RequestLabel("ReqGetContact"), [&] {
        RequestSession session;
        ZelkDepartmentManagerCallbackPtr callback = new ZelkDepartmentManagerCallback(Ice::getProcessLogger());
        P2PMessagePrx p2p = session.Proxy<P2PMessagePrx>(kP2PMessageId);
        GetContactRequest request;
        FillRequestHeader(request);
        int64_t stamp = 0;
        if (!GetDataVersion(kDataVersionContacts, stamp))
            stamp = 0;
        request.lastUpdate = stamp;
        // No cookie goes along, so the plain failureCB is used, as in ReqDepartmentVisible;
        // failureCookieCB belongs to the calls that pass one.
        p2p->begin_getContact(request,
                              newCallback_P2PMessage_getContact(callback, &ZelkDepartmentManagerCallback::getContactCB,
                                                                &ZelkDepartmentManagerCallback::failureCB));
    });
    return started ? 0 : 1;
}

bool ZelkRoster::ReqSearchUser(const std::string& keyword, void* user, int count)
{
    return IssueRequest(RequestLabel("ReqSearchUser"), [&] {
        RequestSession session;
        ZelkRosterUserCallbackPtr callback = new ZelkRosterUserCallback(Ice::getProcessLogger());
        UserManagerPrx manager = session.Proxy<UserManagerPrx>(kUserManagerId);
        RosterCookiePtr cookie = new RosterCookie();
        // A bare pointer that is carried along and never dereferenced here. Nothing extends the
        // life of what it points to, so a listener that uses it must know it is still alive when
        // the answer comes.
        cookie->userData = user;
        SearchUserRequest request;
        FillRequestHeader(request);
        request.keyword = TrimString(keyword);
        request.count = count;
        manager->begin_searchUser(request,
                                  newCallback_UserManager_searchUser(callback, &ZelkRosterUserCallback::searchUserCB,
                                                                     &ZelkRosterUserCallback::failureSearchUserCB),
                                  cookie);
    });
}

// The cookie is passed on untouched and may be of any Ice local object type. Listeners that expect
// a RosterCookie should go through RosterAnswerOfKind, which copes with other types.
bool ZelkRoster::ReqUserInfo(const std::vector<int>& ids, const Ice::LocalObjectPtr& cookie, int mode)
{
    return IssueRequest(RequestLabel("ReqUserInfo"), [&] {
        RequestSession session;
        ZelkRosterUserCallbackPtr callback = new ZelkRosterUserCallback(Ice::getProcessLogger());
        UserManagerPrx manager = session.Proxy<UserManagerPrx>(kUserManagerId);
        QueryUserInfoRequest request;
        FillRequestHeader(request);
        request.userIds = ids;
        request.mode = mode;
        manager->begin_queryUserInfo(
            request,
            newCallback_UserManager_queryUserInfo(callback, &ZelkRosterUserCallback::queryUserInfoCB,
                                                  &ZelkRosterUserCallback::queryUserInfoFailureCB),
            cookie);
    });
}

bool ZelkRoster::ReqOneUserInfo(int id, const Ice::LocalObjectPtr& cookie)
{
    // The parentheses matter: they make a vector of one element with the value id. With braces, id
    // 57 would become the two ids 1 and 57.
    return ReqUserInfo(std::vector<int>(1, id), cookie, 2);
}

bool ZelkRoster::ReqModifyUserInfo(const Quarn::PersonInfo& person, const Quarn::PersonIcon& icon)
{
    return IssueRequest(RequestLabel("ReqModifyUserInfo"), [&] {
        RequestSession session;
        ZelkRosterUserCallbackPtr callback = new ZelkRosterUserCallback(Ice::getProcessLogger());
        UserManagerPrx manager = session.Proxy<UserManagerPrx>(kUserManagerId);
        RosterCookiePtr cookie = new RosterCookie();
        // The cookie keeps the whole person and icon as submitted, so the answer handler has the
        // new values at hand without asking the server again.
        cookie->person = person;
        cookie->personIcon = icon;
        cookie->id = person.pid;
        UpdateUserInfoRequest request;
        FillRequestHeader(request);
        // One PersonInfo is spread over two messages, and the pid has to be set in both. A new
        // profile field must be added to the half that declares it, or the change never reaches
        // the server.
        UserSummary& summary = request.user;
        summary.pid = person.pid;
        summary.name = person.name;
        summary.ename = person.ename;
        // The login name is never sent.
        summary.signature = person.signature;
        // Taken from the icon argument, not from person, so the caller must pass the current icon
        // even when only other fields change.
        summary.icon_url = icon.icon_url;
        summary.department_id = person.department_id;
        summary.user_state = person.user_state;
        summary.s_last_update = person.s_last_update;
        UserDetailInfo& detail = request.detail;
        detail.pid = person.pid;
        detail.full_spell = person.full_spell;
        detail.short_spell = person.short_spell;
        detail.source = person.source;
        detail.source_id = person.source_id;
        detail.email = person.email;
        detail.phone = person.phone;
        detail.telephone = person.telephone;
        detail.sex = person.sex;
        detail.position = person.position;
        detail.short_no = person.short_no;
        detail.region = person.region;
        // The birthday is text in PersonInfo but a 64-bit number in the message.
        detail.birthday = StringToInt64(person.birthday);
        detail.user_level = person.user_level;
        manager->begin_updateUserInfo(
            request,
            newCallback_UserManager_updateUserInfo(callback, &ZelkRosterUserCallback::updateUserInfoCB,
                                                   &ZelkRosterUserCallback::failureUpdateUserInfoCB),
            cookie);
    });
}

bool ZelkRoster::ReqModifyPassword(const std::wstring& oldPassword, const std::wstring& newPassword)
{
    // Made outside the request lambda, unlike in the other requests, because the second lambda
    // needs the same object to wipe the plain passwords when IssueRequest reports the outcome to
    // it.
    RosterCookiePtr cookie = new RosterCookie();
    return IssueRequest(
        RequestLabel("ReqModifyPassword"),
        [&] {
            RequestSession session;
            ZelkRosterUserCallbackPtr callback = new ZelkRosterUserCallback(Ice::getProcessLogger());
            UserManagerPrx manager = session.Proxy<UserManagerPrx>(kUserManagerId);
            cookie->oldPassword = WideToAnsi(oldPassword);
            cookie->newPassword = WideToAnsi(newPassword);
            ModifyPasswordRequest request;
            FillRequestHeader(request);
            // Both passwords travel in the cipher form of mode 1.
            LoginUnitiesPtr context = LoginUnities::GetInstance();
            // Encrypted from the cookie's texts, which therefore have to be filled first. The
            // request holds only the results, so wiping the cookie later does not alter what is
            // sent.
            request.oldPassword = context->EncryptPassword(cookie->oldPassword, 1);
            request.newPassword = context->EncryptPassword(cookie->newPassword, 1);
            manager->begin_modifyPassword(
                request,
                newCallback_UserManager_modifyPassword(callback, &ZelkRosterUserCallback::modifyPasswordCB,
                                                       &ZelkRosterUserCallback::modifyPasswordFailureCB),
                cookie);
        },
        [&](const RequestOutcome&) { WipePasswords(*cookie); });
}

RosterCookiePtr RosterAnswerOfKind(const Ice::LocalObjectPtr& cookie, int kind)
{
    // The cast gives null for a null cookie and for one of another class, so GetType is only
    // called on a real RosterCookie. A cookie of kind 7 asked for as kind 4 also gives null. The
    // id is not compared; a listener waiting for one person has to do that itself.
    RosterCookiePtr roster = RosterCookiePtr::dynamicCast(cookie);
    return roster && roster->GetType() == kind ? roster : RosterCookiePtr();
}

void WipePasswords(RosterCookie& cookie)
{
    Wipe(cookie.oldPassword);
    Wipe(cookie.newPassword);
}

// Does not go through IssueRequest, so an exception from the session or the call leaves this
// method and response keeps its old contents. It never returns false: failure shows only as an
// exception, and callers need a try block.
bool ZelkRoster::QueryUserInfoSync(int userId, QueryUserInfoResponse& response)
{
    RequestSession session;
    QueryUserInfoRequest request;
    FillRequestHeader(request);
    request.userIds.push_back(userId);
    // The same mode ReqOneUserInfo uses for a single person, so the two should be changed
    // together.
    request.mode = 2;
    response = session.Proxy<UserManagerPrx>(kUserManagerId)->queryUserInfo(request);
    return true;
}

} // namespace Zelk
