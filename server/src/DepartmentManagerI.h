#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkService.h>

namespace ZelkStandIn {

// The organisation tree of the demo corporation: departments changed after the
// client's stamp, paged; a department's members, paged likewise; and the
// departments the user sees at the top of the tree.
class DepartmentManagerI : public Zelk::DepartmentManager
{
public:
    explicit DepartmentManagerI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::GetDepartmentListResponse getDepartmentList(const Zelk::GetDepartmentListRequest&,
                                                      const Ice::Current&) override;
    Zelk::GetDepartmentMemberResponse getDepartmentMember(const Zelk::GetDepartmentMemberRequest&,
                                                          const Ice::Current&) override;
    Zelk::GetDepartmentVisibleResponse getDepartmentVisible(const Zelk::GetDepartmentVisibleRequest&,
                                                            const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
