// The capture library: the same tool run inside the calling program, which
// must have a QApplication and call from its user-interface thread. The
// clipboard keeps the picture for as long as the caller runs.
#include <shotlet/CaptureOverlay.h>

extern "C" __attribute__((visibility("default"))) int ShotletOperate(void* /*owner*/)
{
    return shotlet::CaptureToClipboard() ? 1 : 0;
}
