/*
 * Keeps a last error code per thread, initially ERROR_SUCCESS.
 */
#include <win/WinTypes.h>

namespace win {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD code)
{
    t_lastError = code;
}

} // namespace win
