/*
 * Answers Ice locator queries from one object adapter: an identity registered there gets a direct
 * proxy, while a lookup by adapter id fails for any name.
 */
#include "Locator.h"

namespace ZelkStandIn {

void LocatorI::findObjectById_async(const Ice::AMD_Locator_findObjectByIdPtr& cb, const Ice::Identity& id,
                                    const Ice::Current&) const
{
    if (m_services->find(id))
        cb->ice_response(m_services->createDirectProxy(id));
    else
        cb->ice_exception(Ice::ObjectNotFoundException());
}

void LocatorI::findAdapterById_async(const Ice::AMD_Locator_findAdapterByIdPtr& cb, const std::string&,
                                     const Ice::Current&) const
{
    cb->ice_exception(Ice::AdapterNotFoundException());
}

Ice::LocatorRegistryPrx LocatorI::getRegistry(const Ice::Current&) const
{
    // Ice takes a null proxy to mean that this locator has no registry.
    return 0;
}

} // namespace ZelkStandIn
