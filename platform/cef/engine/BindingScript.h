#pragma once

#include <QString>

namespace cef::detail {

// Name under which each browser's channel object is registered.
inline constexpr char kChannelObjectName[] = "zelkNative";

// The script put into every document of a browser's main frame before the
// page's own scripts run. It asks native code, through a prompt carrying
// promptKey, to create the document's context, and defines what native code
// set on the global object: the object itself under a name, or a function that
// forwards (context token, name, typed arguments) over the channel.
QString BuildBindingScript(const QString& promptKey);

} // namespace cef::detail
