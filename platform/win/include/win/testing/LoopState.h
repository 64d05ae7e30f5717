// For tests that run the main loop to its end and then go on using the
// user-interface thread.
#pragma once

namespace win {
namespace testing {

// Forgets that the main loop has ended (and any quit still pending).
void ResetUiLoopEnded();

} // namespace testing
} // namespace win
