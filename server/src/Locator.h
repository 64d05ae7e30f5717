#pragma once

#include <Ice/Ice.h>

namespace ZelkStandIn {

// The router resolves the clients' endpoint-less proxies ("Zelk.UserManager.ID")
// through this locator: every object of the service adapter is well known.
class LocatorI : public Ice::Locator
{
public:
    explicit LocatorI(const Ice::ObjectAdapterPtr& services) : m_services(services) {}
    void findObjectById_async(const Ice::AMD_Locator_findObjectByIdPtr& cb, const Ice::Identity& id,
                              const Ice::Current& current) const override;
    void findAdapterById_async(const Ice::AMD_Locator_findAdapterByIdPtr& cb, const std::string& id,
                               const Ice::Current& current) const override;
    Ice::LocatorRegistryPrx getRegistry(const Ice::Current& current) const override;

private:
    Ice::ObjectAdapterPtr m_services;
};

} // namespace ZelkStandIn
