// Binding another device by QR code: the controller asks the server for a
// code of the own user, writes each answer's picture to a file (CQrModule)
// and shows it in the QR window. Made on the stack of the main window's
// click, it lives while the window is shown; its pictures go with it.
#pragma once

#include "setting/devicebind/DeviceBindQrWnd.h"
#include "setting/devicebind/QrModule.h"

#include <sigslot/sigslot.h>

#include <functional>
#include <string>

namespace DuiLib {

// What the controller needs of the rest of the client; the program's are the
// defaults, tests pass their own.
struct QrBindServices {
    // The user's own PC is not known as online in the presence cache.
    std::function<bool(int userId)> isPcOffline;
    // Hands the app-message request for a code of text at size to the server;
    // false when it could not go out.
    std::function<bool(const std::string& text, int size)> requestImage;
    // Where the pictures are written; empty: the temporary folder.
    std::string folder;
};

QrBindServices DefaultQrBindServices();

class CDeviceBindQrController : public sigslot::has_slots<>, public CQrModule {
public:
    static constexpr int kQrSize = 200;
    static constexpr int kOfflineCode = 210; // no request was sent
    static constexpr int kIceFailureCode = -1;

    explicit CDeviceBindQrController(int userId, QrBindServices services = DefaultQrBindServices());
    ~CDeviceBindQrController() override;

    // Connects the window and the answers and shows the window, modally
    // unless modeless is set. Always true.
    bool ShowQrWindow(HWND owner, bool modeless);
    void DisconnectSignals();

    void RequestQrImage();
    // Any thread (the answers come on an Ice thread).
    void OnQrImageAnswer(int code, const std::string& text);

    CDeviceBindQrWnd& Window() { return m_wnd; }

private:
    CDeviceBindQrWnd m_wnd;
    QrBindServices m_services;
    std::string m_qrData;
    int m_userId;
    bool m_connected = false;
};

// The main window's "bind device" button: the window modally over mainWnd.
void RunQrDeviceBind(HWND mainWnd, int userId);

} // namespace DuiLib
