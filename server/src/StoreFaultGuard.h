#pragma once

#include <Ice/Ice.h>

#include <string>

namespace ZelkStandIn {

// Stands in front of a service's servant. A request whose work the database
// refuses (its disk full, say) is answered ZelkException(3100) with no text
// of the server's own, and the failure goes to the server's log; what was
// stored before stays as it was, the failed request's changes are rolled
// back.
class StoreFaultGuard : public Ice::DispatchInterceptor
{
public:
    explicit StoreFaultGuard(const Ice::ObjectPtr& servant) : m_servant(servant) {}
    bool dispatch(Ice::Request& request) override;

private:
    Ice::ObjectPtr m_servant;
};

} // namespace ZelkStandIn
