/*
 * Passes each request on to the wrapped servant and turns a DatabaseError that escapes it into a
 * log entry, naming the object and operation, and a ZelkException for the client. Other exceptions
 * go through this catch untouched.
 */
#include "StoreFaultGuard.h"

#include "Database.h"
#include "ServiceCommon.h"

#include <ZelkSlice/ZelkTypes.h>

#include <iostream>

namespace ZelkStandIn {

bool StoreFaultGuard::dispatch(Ice::Request& request)
{
    try {
        return m_servant->ice_dispatch(request);
    } catch (const DatabaseError& ex) {
        const Ice::Current& current = request.getCurrent();
        std::cerr << "zelk_standin_server: " << current.id.name << " " << current.operation << ": "
                  << (ex.Full() ? "the disk is full, nothing was stored: " : "the database refused the request: ")
                  << ex.what() << std::endl;
        // The client shows its own text for the code.
        throw Zelk::ZelkException(kServerFault, std::string());
    }
}

} // namespace ZelkStandIn
