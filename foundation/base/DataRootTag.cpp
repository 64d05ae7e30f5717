/*
 * Overwrites characters in its own copy of the root: "/home/a b" becomes "0home0a0b".
 */
#include "base/DataRootTag.h"

namespace Zelk {

std::wstring DataRootTag(const std::wstring& prefix, std::wstring dataRoot)
{
    for (wchar_t& c : dataRoot)
        if (c == L' ' || c == L'\\' || c == L'/' || c == L':')
            c = L'0';
    return prefix + dataRoot;
}

} // namespace Zelk
