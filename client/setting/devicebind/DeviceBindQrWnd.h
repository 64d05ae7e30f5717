// The QR window of device binding: shows the code the server drew, asks for a
// new one every 60 seconds and on "btn_refresh", and shows a failure panel and
// one message box with the error code. User-interface thread; the answers'
// thread reaches it only through PostQrImage and PostQrFail.
#pragma once

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <mutex>
#include <string>

namespace DuiLib {

class CDeviceBindQrWnd : public WindowImplBase, public sigslot::has_slots<> {
public:
    static constexpr UINT_PTR kTimerRefresh = 1;
    static constexpr UINT kRefreshMs = 60000;

    CDeviceBindQrWnd();

    sigslot::signal0<> SignalRefreshQr;
    sigslot::signal0<> SignalStartQr;

    // User-interface thread: shows the picture file.
    void ShowQrImage(const std::string& path);
    // Any thread: the picture file to show once the window gets to it.
    void PostQrImage(const std::string& path);
    // Any thread: "GET_QR_FAIL" with the code.
    void PostQrFail(int code);

    // What the window shows now (tests and pictures).
    std::wstring GetShownImage() const;

    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CDeviceBindQrWnd"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"qrcode/xml/device_bind.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }

private:
    void ShowFailure(int code);

    const UINT m_msgQrFail;
    CLabelUI* m_qr = nullptr;
    CControlUI* m_loading = nullptr;
    CControlUI* m_failPanel = nullptr;
    std::mutex m_pendingMutex;
    std::string m_pendingPath;
};

} // namespace DuiLib
