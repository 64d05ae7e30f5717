/*
 * Holds one signal for the whole process, created at first use.
 */
#include "setting/SettingNotices.h"

namespace DuiLib {

sigslot::signal0<>& SendKeyChanged()
{
    static sigslot::signal0<> signal;
    return signal;
}

} // namespace DuiLib
