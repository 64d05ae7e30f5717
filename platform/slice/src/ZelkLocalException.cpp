/*
 * Implements a local error that carries a code and a text through the Ice exception interface, so
 * it can be printed, cloned and rethrown like other Ice exceptions.
 */
#include "ZelkSlice/ZelkLocalException.h"

#include <ostream>

namespace Zelk {

ZelkLocalException::ZelkLocalException(const char* file, int line, int code, const std::string& text)
    : IceUtil::Exception(file, line), m_code(code), m_text(text)
{
}

ZelkLocalException::~ZelkLocalException() throw() = default;

std::string ZelkLocalException::ice_id() const
{
    return "::Zelk::ZelkLocalException";
}

void ZelkLocalException::ice_print(std::ostream& os) const
{
    IceUtil::Exception::ice_print(os);
    os << ": " << m_text << " (" << m_code << ")";
}

ZelkLocalException* ZelkLocalException::ice_clone() const
{
    return new ZelkLocalException(*this);
}

void ZelkLocalException::ice_throw() const
{
    // Thrown from here, a clone held by base pointer keeps its full type.
    throw *this;
}

} // namespace Zelk
