/*
 * Encodes replies by hand for interfaces without a servant: Ice's ping and type check succeed, and
 * other operations are recorded and answered with a NotImplemented exception.
 */
#include "NotImplementedI.h"

#include "ServiceCommon.h"

namespace ZelkStandIn {

bool NotImplementedI::ice_invoke(const std::vector<Ice::Byte>&, std::vector<Ice::Byte>& outParams,
                                 const Ice::Current& current)
{
    Ice::OutputStream out(current.adapter->getCommunicator());
    out.startEncapsulation(current.encoding, Ice::DefaultFormat);
    // The object itself exists: answer Ice's own operations normally.
    if (current.operation == "ice_ping" || current.operation == "ice_isA") {
        // The asked type id is not read: the answer is true whatever it names.
        if (current.operation == "ice_isA")
            out.write(true);
        out.endEncapsulation();
        out.finished(outParams);
        return true;
    }
    std::string op = m_interface + "." + current.operation;
    m_state->Record(op, current.ctx, "not implemented");
    // The exception takes the place of the results in the encapsulation; the false returned below
    // tells Ice so.
    out.writeException(NotImplemented(op));
    out.endEncapsulation();
    out.finished(outParams);
    return false;
}

} // namespace ZelkStandIn
