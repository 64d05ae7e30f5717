/*
 * A test window that writes down what reaches it, and the helpers that open it and send it input.
 * Notifications, custom messages and timer ticks go to separate lists in arrival order, to be
 * checked after the test has acted. Notifications still go on to the base class; messages from
 * WM_USER up and timers end here.
 */
#pragma once
#include <EventWait.h>
#include <duilib/UIlib.h>

#include <QPoint>
#include <string>
#include <vector>

namespace duitest {

struct Seen {
    std::wstring type, sender;
    DuiLib::WPARAM w = 0;
    DuiLib::LPARAM l = 0;
};

// A skinned window over the test skins that records what it is told.
class TestWindow : public DuiLib::WindowImplBase {
public:
    explicit TestWindow(std::wstring skin = L"test/xml/TestFrame.xml", std::wstring cls = L"DuiTestFrame")
        : m_skin(std::move(skin))
        , m_class(std::move(cls))
    {
    }
    // Shares the list with notifications, so Of(L"InitWindow") finds it.
    void InitWindow() override { log.push_back(Seen{L"InitWindow", L"", 0, 0}); }
    void Notify(DuiLib::TNotifyUI& msg) override
    {
        // Copied, as the sender may be gone when the test looks; a null sender gives an empty
        // name. Logging first keeps this entry ahead of any the base class causes.
        log.push_back(Seen{msg.sType, msg.pSender ? msg.pSender->GetName() : L"", msg.wParam, msg.lParam});
        WindowImplBase::Notify(msg);
    }
    DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR cls) override;
    DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM w, DuiLib::LPARAM l, bool& handled) override
    {
        if (msg >= DuiLib::WM_USER) {
            // The message number takes the place of the LPARAM, which is dropped: WM_USER + 7 with
            // w 3 is kept as w 3, l WM_USER + 7, then Close(3) is called.
            messages.push_back(Seen{L"message", L"", w, static_cast<DuiLib::LPARAM>(msg)});
            if (msg == DuiLib::WM_USER + 7)
                Close(static_cast<DuiLib::UINT>(w));
            handled = true;
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
    DuiLib::LRESULT OnTimer(DuiLib::UINT, DuiLib::WPARAM w, DuiLib::LPARAM, bool& handled) override
    {
        timers.push_back(w);
        handled = true;
        return 0;
    }
    // Deletes nothing, so a window on the test's stack stays readable afterwards.
    void OnFinalMessage(DuiLib::HWND) override { finalized = true; }
    // Notifications of one type, in arrival order.
    std::vector<Seen> Of(const std::wstring& type) const;

    std::vector<Seen> log, messages;
    std::vector<DuiLib::WPARAM> timers;
    bool finalized = false;

protected:
    DuiLib::LPCTSTR GetWindowClassName() const override { return m_class.c_str(); }
    std::wstring GetSkinFolder() override { return ZELK_DUILIB_TEST_SKINS; }
    std::wstring GetSkinFile() override { return m_skin; }

private:
    std::wstring m_skin, m_class;
};

using zelktest::Pump;
// Creates, shows and lays out the window.
DuiLib::HWND Open(TestWindow& w, const std::wstring& title = L"test");
QPoint Center(DuiLib::CControlUI* c);
void Click(QWidget* host, QPoint p);
void DoubleClick(QWidget* host, QPoint p);
void RightClick(QWidget* host, QPoint p);
void Key(QWidget* target, int key, const QString& text = QString());
std::wstring SkinsDir();

} // namespace duitest
