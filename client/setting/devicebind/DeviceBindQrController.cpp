/*
 * Shows a window with a QR code for the user id and supplies its image. The window's start and
 * refresh signals both lead to RequestQrImage; the answer arrives through the helper's
 * SignalQRCodeImage in OnQrImageAnswer, which posts an image path or a failure code to the window.
 * ShowQrWindow connects these signals, and DisconnectSignals releases them.
 */
#include "setting/devicebind/DeviceBindQrController.h"

#include "login/UserPresenceManager.h"
#include "share/AppMessageEx/ZelkAppMessageHelper.h"

#include <glog/logging.h>

namespace DuiLib {

QrBindServices DefaultQrBindServices()
{
    QrBindServices s;
    s.isPcOffline = [](int userId) { return Zelk::UserPresenceManager::GetInstance()->IsPcOffline(userId); };
    s.requestImage = [](const std::string& text, int size) {
        return Zelk::ZAMHelper::GetInstance()->ReqQRCodeImage(text, size);
    };
    return s;
}

// The base is initialised first, so services.folder is read before services is moved from.
CDeviceBindQrController::CDeviceBindQrController(int userId, QrBindServices services)
    : CQrModule(services.folder), m_services(std::move(services)), m_qrData(std::to_string(userId)), m_userId(userId)
{
}

CDeviceBindQrController::~CDeviceBindQrController()
{
    DisconnectSignals();
}

bool CDeviceBindQrController::ShowQrWindow(HWND owner, bool modeless)
{
    // Connected before Create, so a start signal raised during creation is not lost.
    m_wnd.SignalRefreshQr.connect(this, &CDeviceBindQrController::RequestQrImage);
    m_wnd.SignalStartQr.connect(this, &CDeviceBindQrController::RequestQrImage);
    Zelk::ZAMHelper::GetInstance()->SignalQRCodeImage.connect(this, &CDeviceBindQrController::OnQrImageAnswer);
    m_connected = true;
    if (!m_wnd.Create(owner, L"device_bind", WS_POPUP, WS_EX_TOOLWINDOW))
        return true;
    // A modeless call returns with the window still open, so the controller must outlive it.
    if (modeless)
        m_wnd.ShowWindow(true);
    else
        m_wnd.ShowModal();
    return true;
}

// m_connected makes a repeated call harmless: RunQrDeviceBind calls this, then the destructor does
// again.
void CDeviceBindQrController::DisconnectSignals()
{
    if (!m_connected)
        return;
    m_wnd.SignalRefreshQr.disconnect(this);
    m_wnd.SignalStartQr.disconnect(this);
    Zelk::ZAMHelper::GetInstance()->SignalQRCodeImage.disconnect(this);
    m_connected = false;
}

void CDeviceBindQrController::RequestQrImage()
{
    // Local failures take the same path as a server's answer, so the window gets a code either
    // way.
    if (m_services.isPcOffline && m_services.isPcOffline(m_userId)) {
        OnQrImageAnswer(kOfflineCode, std::string());
        return;
    }
    if (!m_services.requestImage || !m_services.requestImage(m_qrData, kQrSize)) {
        LOG(WARNING) << "[CDeviceBindQrController]==>the QR request could not go out";
        OnQrImageAnswer(kIceFailureCode, std::string());
    }
}

void CDeviceBindQrController::OnQrImageAnswer(int code, const std::string& text)
{
    if (code != 0) {
        m_wnd.PostQrFail(code);
        return;
    }
    const std::string path = SaveQrImage(text);
    if (!path.empty())
        m_wnd.PostQrImage(path);
}

void RunQrDeviceBind(HWND mainWnd, int userId)
{
    CDeviceBindQrController controller(userId);
    controller.ShowQrWindow(mainWnd, false);
    controller.DisconnectSignals();
}

} // namespace DuiLib
