/*
 * Turns each outcome of a package request into one call on the dialog.
 */
#include "ZelkRouterCallback.h"

#include "ZelkUpdateDlg.h"

#include <win/MessageWindow.h>

#include <sstream>

namespace Zelk {

void ZelkRouterCallback::downloadPackageCB(const DownloadPackageResponse& response)
{
    // The lambda captures copies and not this, so the posted call does not need the callback
    // object.
    CZelkUpdateDlg* dialog = m_dialog;
    win::PostToUiWhileAlive(m_alive, [dialog, response] { dialog->OnChunk(response); });
}

void ZelkRouterCallback::downloadPackageFailureCB(const Ice::Exception& ex)
{
    std::ostringstream os;
    os << ex;
    CZelkUpdateDlg* dialog = m_dialog;
    win::PostToUiWhileAlive(m_alive, [dialog, reason = os.str()] { dialog->OnChunkFailed(reason); });
}

} // namespace Zelk
