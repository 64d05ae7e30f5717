// What the user is told when local store files were found damaged and moved
// aside: which of his data they held, where the damaged copies went, and what
// comes back from where. The login window says it for the login store, the
// main window for the account's stores.
#pragma once

#include <string>
#include <vector>

namespace Zelk {

// setAsideFiles: where the stores moved their damaged files (a store's file
// name with ".damaged-" and a date). Empty text for none.
std::wstring DamagedStoresText(const std::vector<std::string>& setAsideFiles);

} // namespace Zelk
