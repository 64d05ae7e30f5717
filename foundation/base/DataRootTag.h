// The data root's tag in window class names ("Login" + tag, "Main" + tag):
// a second start finds the windows of the client that runs on its data root.
#pragma once

#include <string>

namespace Zelk {

// prefix followed by the root, each ' ', '\', '/' and ':' made '0'.
std::wstring DataRootTag(const std::wstring& prefix, std::wstring dataRoot);

} // namespace Zelk
