/*
 * Holds the single set of installed parts, empty until the first install.
 */
#include "main/MainFrameParts.h"

#include <utility>

namespace DuiLib {

namespace {

MainFrameParts& Parts()
{
    static MainFrameParts parts;
    return parts;
}

} // namespace

// References returned earlier stay valid and show the new set.
void SetMainFrameParts(MainFrameParts parts) { Parts() = std::move(parts); }
const MainFrameParts& GetMainFrameParts() { return Parts(); }

} // namespace DuiLib
