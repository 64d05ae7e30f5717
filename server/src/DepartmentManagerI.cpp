#include "DepartmentManagerI.h"

#include "ServiceCommon.h"

#include <algorithm>

namespace ZelkStandIn {

namespace {

// The part of items that a page from start with count items holds.
template <class T>
std::vector<T> Page(const std::vector<T>& items, int start, int count)
{
    std::vector<T> out;
    if (start < 0 || count <= 0 || static_cast<size_t>(start) >= items.size())
        return out;
    const size_t end = std::min(items.size(), static_cast<size_t>(start) + static_cast<size_t>(count));
    out.assign(items.begin() + start, items.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

std::string PageText(long long lastUpdate, int start, int count)
{
    return " lastUpdate=" + std::to_string(lastUpdate) + " start=" + std::to_string(start) +
           " count=" + std::to_string(count);
}

} // namespace

Zelk::GetDepartmentListResponse DepartmentManagerI::getDepartmentList(const Zelk::GetDepartmentListRequest& req,
                                                                      const Ice::Current& current)
{
    m_state->Record("DepartmentManager.getDepartmentList", current.ctx,
                    "userId=" + std::to_string(req.userId) + " corpId=" + std::to_string(req.corpId) +
                        PageText(req.lastUpdate, req.start, req.count));
    m_state->WaitWhileHeld();
    Zelk::GetDepartmentListResponse resp;
    if (!m_state->TicketValid(req.userId, req.loginTicket) || req.corpId != DemoCorp::kCorpId) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    std::vector<Zelk::DepartmentSummary> changed;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (const Zelk::DepartmentSummary& d : m_state->corp.departments)
            if (d.s_last_update > req.lastUpdate)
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
    if (!m_state->TicketValid(req.userId, req.loginTicket)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    std::vector<Zelk::DepartmentMember> members;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const auto& users = m_state->corp.users;
        for (size_t i = 0; i < users.size(); ++i) {
            const Zelk::UserSummary& u = users[i];
            if (u.department_id != req.deptId || u.s_last_update <= req.lastUpdate)
                continue;
            Zelk::DepartmentMember m;
            m.did = u.department_id;
            m.member_id = u.pid;
            m.type = 0;
            m.name = u.name;
            m.position = m_state->corp.userDetails[i].position;
            m.state = u.user_state;
            m.is_default = true;
            m.sort_id = static_cast<int>(i);
            m.s_last_update = u.s_last_update;
            members.push_back(m);
        }
    }
    resp.memberList = Page(members, req.start, req.count);
    return resp;
}

Zelk::GetDepartmentVisibleResponse DepartmentManagerI::getDepartmentVisible(
    const Zelk::GetDepartmentVisibleRequest& req, const Ice::Current& current)
{
    m_state->Record("DepartmentManager.getDepartmentVisible", current.ctx, "userId=" + std::to_string(req.userId));
    m_state->WaitWhileHeld();
    Zelk::GetDepartmentVisibleResponse resp;
    if (!m_state->TicketValid(req.userId, req.loginTicket)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    // Everybody sees the whole corporation from its top department.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (const Zelk::DepartmentSummary& d : m_state->corp.departments)
        if (d.parent_id == 0)
            resp.departmentIds.push_back(d.did);
    return resp;
}

} // namespace ZelkStandIn
