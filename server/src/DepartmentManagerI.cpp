#include "DepartmentManagerI.h"

#include "ServiceCommon.h"

#include <algorithm>

namespace ZelkStandIn {

namespace {

// The most records one page carries, whatever was asked: the client asks
// for 500 departments, or 200 or 20 members, at a time. A department of
// tens of thousands, or a corporation of ten thousand departments, would
// otherwise make an answer over the router's message size, which closes the
// connection every user's calls share.
const int kMaxPage = 1000;

// The part of items that a page from start with count items holds.
template <class T>
std::vector<T> Page(const std::vector<T>& items, int start, int count)
{
    std::vector<T> out;
    if (start < 0 || count <= 0 || static_cast<size_t>(start) >= items.size())
        return out;
    const size_t end =
        std::min(items.size(), static_cast<size_t>(start) + static_cast<size_t>(std::min(count, kMaxPage)));
    out.assign(items.begin() + start, items.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

std::string PageText(long long lastUpdate, int start, int count)
{
    return " lastUpdate=" + std::to_string(lastUpdate) + " start=" + std::to_string(start) +
           " count=" + std::to_string(count);
}

} // namespace

// Departments the caller may not see (under a top only others see) are
// neither listed nor answered: their members are refused as not his own.
Zelk::GetDepartmentListResponse DepartmentManagerI::getDepartmentList(const Zelk::GetDepartmentListRequest& req,
                                                                      const Ice::Current& current)
{
    m_state->Record("DepartmentManager.getDepartmentList", current.ctx,
                    "userId=" + std::to_string(req.userId) + " corpId=" + std::to_string(req.corpId) +
                        PageText(req.lastUpdate, req.start, req.count));
    m_state->WaitWhileHeld();
    Zelk::GetDepartmentListResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current) || req.corpId != DemoCorp::kCorpId) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    std::vector<Zelk::DepartmentSummary> changed;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const DemoCorp& corp = m_state->corp;
        for (const Zelk::DepartmentSummary& d : corp.departments)
            if (d.s_last_update > req.lastUpdate && corp.MaySee(req.userId, d.did))
                changed.push_back(d);
    }
    std::sort(changed.begin(), changed.end(),
              [](const Zelk::DepartmentSummary& a, const Zelk::DepartmentSummary& b) { return a.did < b.did; });
    resp.departmentList = Page(changed, req.start, req.count);
    return resp;
}

Zelk::GetDepartmentMemberResponse DepartmentManagerI::getDepartmentMember(const Zelk::GetDepartmentMemberRequest& req,
                                                                          const Ice::Current& current)
{
    m_state->Record("DepartmentManager.getDepartmentMember", current.ctx,
                    "userId=" + std::to_string(req.userId) + " deptId=" + std::to_string(req.deptId) +
                        PageText(req.lastUpdate, req.start, req.count));
    m_state->WaitWhileHeld();
    Zelk::GetDepartmentMemberResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    std::vector<Zelk::DepartmentMember> members;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const DemoCorp& corp = m_state->corp;
        if (corp.IndexOfDepartment(req.deptId) >= 0 && !corp.MaySee(req.userId, req.deptId)) {
            resp.retCode = kNotAllowed;
            return resp;
        }
        // Those who left come too (state 1), so that a client drops them.
        for (const Zelk::DepartmentMember* m : corp.MembersOf(req.deptId))
            if (m->s_last_update > req.lastUpdate)
                members.push_back(*m);
    }
    resp.retCode = 0;
    resp.memberList = Page(members, req.start, req.count);
    return resp;
}

Zelk::GetDepartmentVisibleResponse DepartmentManagerI::getDepartmentVisible(
    const Zelk::GetDepartmentVisibleRequest& req, const Ice::Current& current)
{
    m_state->Record("DepartmentManager.getDepartmentVisible", current.ctx, "userId=" + std::to_string(req.userId));
    m_state->WaitWhileHeld();
    Zelk::GetDepartmentVisibleResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    resp.departmentIds = m_state->corp.VisibleTopsOf(req.userId);
    return resp;
}

} // namespace ZelkStandIn
